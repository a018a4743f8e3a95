#pragma once

#include <stdexcept>
#include <string>

namespace quenlo::cli {

// The process ID written to a file for as long as the watch runs, so that logrotate's postrotate
// can send it SIGHUP; removed at the end. Throws UnusablePidFile naming the file.
class PidFile {
public:
    explicit PidFile(std::string path);
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

private:
    std::string path_;
};

class UnusablePidFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quenlo::cli
