#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A --targets file in the test's temporary folder, removed with it; Write replaces its text as a
// site's tool would, by renaming a whole new file over it.
class TemporaryTargets {
public:
    explicit TemporaryTargets(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("quenlo-modbus-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        Write(text);
    }
    ~TemporaryTargets() { std::filesystem::remove(path_); }
    void Write(const std::string& text) const {
        const auto next = path_.string() + ".new";
        std::ofstream(next) << text;
        std::filesystem::rename(next, path_);
    }
    std::string Path() const { return path_.string(); }

private:
    static inline int count_ = 0;
    std::filesystem::path path_;
};
