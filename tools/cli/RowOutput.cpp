#include "RowOutput.h"

#include "RowFormats.h"
#include "TextEncoding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlo::cli {

using engine::EscapedBytes;

namespace {

const char* const StandardOutputName = "standard output";
constexpr std::size_t ShownHeaderLength = 80;

FileDescriptor OpenForAppending(const std::string& path) {
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw UnusableOutput(path + ": " + std::strerror(errno));
    return fd;
}

bool IsRegularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool IsEmpty(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_size == 0;
}

std::string HeaderLine() {
    return CsvHeader() + "\r\n";
}

// The file's first line, without its line ending; empty for an empty file.
std::string FirstLine(int fd, const std::string& path) {
    std::string line;
    char buffer[256];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0)
            throw UnusableOutput(path + ": " + std::strerror(errno));
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const std::size_t end = chunk.find('\n');
        line.append(chunk.substr(0, end));
        if (got == 0 || end != std::string_view::npos || line.size() > 4096)
            break;
        offset += got;
    }
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

// A foreign header as a message can show it: on one line, readable, short.
std::string ShownHeader(const std::string& header) {
    if (header.size() <= ShownHeaderLength)
        return EscapedBytes(header);
    return EscapedBytes(std::string_view(header).substr(0, ShownHeaderLength)) + "...";
}

// Writes the bytes in one write, or as many as it takes when one is short; when one fails, cuts
// the file back to where it ended before them and returns the errno (0 when all were written).
int WriteOrCutBack(int fd, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t done = write(fd, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            const int error = errno;
            const off_t end = lseek(fd, 0, SEEK_CUR); // fails on a pipe or a terminal: no cut
            if (written > 0 && end >= 0) {
                // Nothing better is left to do when the cut fails too.
                [[maybe_unused]] const int cut = ftruncate(fd, end - static_cast<off_t>(written));
            }
            return error;
        }
        written += static_cast<std::size_t>(done);
    }
    return 0;
}

} // namespace

RowOutput::Sink RowOutput::OpenSink(const std::string& path,
                                    std::string (*format)(const WrittenRow&)) {
    if (path == "-")
        return Sink{{}, STDOUT_FILENO, StandardOutputName, format};
    Sink sink{OpenForAppending(path), -1, path, format};
    sink.fd = sink.owned.get();
    if (format == &CsvLine && IsRegularFile(sink.fd)) {
        const std::string header = FirstLine(sink.fd, path);
        if (!header.empty() && header != CsvHeader())
            throw UnusableOutput(path + ": its header is \"" + ShownHeader(header) + "\", not \"" +
                                 CsvHeader() + "\"");
        sink.headed = true;
    }
    return sink;
}

RowOutput::RowOutput(const std::optional<std::string>& csvPath,
                     const std::optional<std::string>& jsonPath) {
    if (csvPath) {
        Sink sink = OpenSink(*csvPath, &CsvLine);
        // A pipe, a device or standard output takes the header once; a regular file when empty.
        if (!sink.headed || IsEmpty(sink.fd))
            WriteWhole(sink, HeaderLine());
        sinks_.push_back(std::move(sink));
    }
    if (jsonPath)
        sinks_.push_back(OpenSink(*jsonPath, &JsonLine));
    if (sinks_.empty())
        sinks_.push_back({{}, STDOUT_FILENO, StandardOutputName, &ReadableLine});
}

void RowOutput::Write(const WrittenRow& row) {
    for (const Sink& sink : sinks_) {
        std::string bytes = sink.format(row);
        // Truncated under the watch (copytruncate): the file begins with the header again.
        if (sink.headed && IsEmpty(sink.fd))
            bytes.insert(0, HeaderLine());
        WriteWhole(sink, bytes);
    }
}

std::vector<std::string> RowOutput::Reopen() {
    std::vector<std::string> problems;
    for (Sink& sink : sinks_) {
        if (!sink.owned)
            continue;
        try {
            Sink reopened = OpenSink(sink.name, sink.format);
            if (reopened.headed && IsEmpty(reopened.fd))
                WriteWhole(reopened, HeaderLine());
            sink = std::move(reopened);
        } catch (const UnusableOutput& error) {
            problems.emplace_back(error.what());
        }
    }
    return problems;
}

void RowOutput::WriteWhole(const Sink& sink, const std::string& bytes) {
    if (failure_)
        return;
    if (sink.fd == STDOUT_FILENO && beforeStandardOutput)
        beforeStandardOutput();
    if (const int error = WriteOrCutBack(sink.fd, bytes)) {
        failure_ = sink.name + ": " + std::strerror(error);
        if (onFailure)
            onFailure();
    }
}

} // namespace quenlo::cli
