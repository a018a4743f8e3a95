#include "RowOutput.h"

#include "RowFormats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quenlo::cli {

namespace {

FileDescriptor OpenForAppending(const std::string& path) {
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw UnusableOutput(path + ": " + std::strerror(errno));
    return fd;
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

void Append(int fd, const std::string& bytes, const std::string& path) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t done = write(fd, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw UnusableOutput(path + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(done);
    }
}

} // namespace

RowOutput::RowOutput(const std::optional<std::string>& csvPath,
                     const std::optional<std::string>& jsonPath) {
    if (csvPath) {
        Sink sink{{}, STDOUT_FILENO, &CsvLine};
        if (*csvPath != "-") {
            sink.owned = OpenForAppending(*csvPath);
            sink.fd = sink.owned.get();
            const std::string header = FirstLine(sink.fd, *csvPath);
            if (!header.empty() && header != CsvHeader())
                throw UnusableOutput(*csvPath + ": its header is \"" + header + "\", not \"" +
                                     CsvHeader() + "\"");
            if (lseek(sink.fd, 0, SEEK_END) == 0)
                Append(sink.fd, CsvHeader() + "\r\n", *csvPath);
        } else {
            Append(STDOUT_FILENO, CsvHeader() + "\r\n", "stdout");
        }
        sinks_.push_back(std::move(sink));
    }
    if (jsonPath) {
        Sink sink{{}, STDOUT_FILENO, &JsonLine};
        if (*jsonPath != "-") {
            sink.owned = OpenForAppending(*jsonPath);
            sink.fd = sink.owned.get();
        }
        sinks_.push_back(std::move(sink));
    }
    if (sinks_.empty())
        sinks_.push_back({{}, STDOUT_FILENO, &ReadableLine});
}

void RowOutput::Write(const WatchRow& row) {
    for (const Sink& sink : sinks_)
        WriteAll(sink, sink.format(row));
}

void RowOutput::WriteAll(const Sink& sink, const std::string& bytes) {
    if (sink.fd == STDOUT_FILENO && beforeStandardOutput)
        beforeStandardOutput();
    Append(sink.fd, bytes, sink.fd == STDOUT_FILENO ? "stdout" : "output file");
}

} // namespace quenlo::cli
