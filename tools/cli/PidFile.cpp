/*
 * Ties a file holding the process ID to an object's lifetime: the constructor writes it and the
 * destructor removes it.
 */
#include "PidFile.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quenlo::cli {

PidFile::PidFile(std::string path) : path_(std::move(path)) {
    const FileDescriptor fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        throw UnusablePidFile(path_ + ": " + std::strerror(errno));
    const std::string text = std::to_string(getpid()) + "\n";
    const ssize_t written = write(fd.get(), text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
        const std::string reason = written < 0 ? std::strerror(errno) : "written in part";
        // A constructor that throws gets no destructor call, so the incomplete file is removed
        // here. The reason is taken first, since unlink may change errno.
        unlink(path_.c_str());
        throw UnusablePidFile(path_ + ": " + reason);
    }
}

PidFile::~PidFile() {
    unlink(path_.c_str());
}

} // namespace quenlo::cli
