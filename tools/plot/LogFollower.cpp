/*
 * Reads a log by offset: each look opens the path afresh, decides whether it is still the file
 * read before, and feeds the bytes past offset_ to a WatchLogReader built on the shared TrendData.
 * Timer and watcher signals all end in Check, which does nothing until Follow is called. The first
 * problem is final: problem_ stays set, ReadNew then refuses to read, and following stops.
 */
#include "LogFollower.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quenlo::plot {

namespace {

constexpr std::size_t ChunkBytes = 4 << 20;

// Closes the descriptor however the read ends.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

LogFollower::LogFollower(QString path, TrendData& data, QObject* parent)
    : QObject(parent), path_(std::move(path)), data_(data),
      reader_(std::make_unique<WatchLogReader>(data)) {
    poll_.setInterval(PollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &LogFollower::Check);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &LogFollower::Check);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &LogFollower::Check);
}

// Offset, head and reader belong to one file and are reset together: head_ grows only while its
// size equals offset_, so clearing just one would leave the new file without a head to compare.
void LogFollower::Restart() {
    data_.Clear();
    reader_ = std::make_unique<WatchLogReader>(data_);
    offset_ = 0;
    head_.clear();
}

bool LogFollower::BeginsAsRead(int fd) const {
    // A head of 0 bytes matches whatever the file holds, as pread then returns 0.
    std::string now(head_.size(), '\0');
    const ssize_t got = pread(fd, now.data(), now.size(), 0);
    return got == static_cast<ssize_t>(now.size()) && now == head_;
}

bool LogFollower::ReadNew() {
    if (problem_)
        return false;
    const QByteArray localPath = QFile::encodeName(path_);
    OpenFile file{open(localPath.constData(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || fstat(file.fd, &status) != 0) {
        if (!opened_)
            problem_ = ReadProblem{0, std::strerror(errno)};
        // A file opened before may be missing during a rotation, so this reports success and the
        // next look tries again.
        return !problem_;
    }
    if (S_ISDIR(status.st_mode)) {
        problem_ = ReadProblem{0, "is a directory"};
        return false;
    }
    if (opened_ && (status.st_dev != device_ || status.st_ino != inode_ ||
                    status.st_size < offset_ || !BeginsAsRead(file.fd)))
        Restart();
    opened_ = true;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    std::vector<char> chunk;
    for (;;) {
        chunk.resize(ChunkBytes);
        const ssize_t got = pread(file.fd, chunk.data(), chunk.size(), offset_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem_ = ReadProblem{0, std::strerror(errno)};
            return false;
        }
        if (got == 0)
            return true;
        const std::string_view read(chunk.data(), static_cast<std::size_t>(got));
        // Must run before offset_ moves. After a first read of 100 bytes the head holds 100; a
        // next read of 1000 adds 412 and fills it to 512.
        if (head_.size() < HeadBytes && static_cast<off_t>(head_.size()) == offset_)
            head_.append(read.substr(0, HeadBytes - head_.size()));
        offset_ += got;
        if (!reader_->Feed(read)) {
            problem_ = reader_->Problem();
            return false;
        }
    }
}

bool LogFollower::ReadAll() {
    if (!ReadNew())
        return false;
    if (!reader_->Finish()) {
        problem_ = reader_->Problem();
        return false;
    }
    return true;
}

void LogFollower::Follow() {
    following_ = true;
    WatchPath();
    poll_.start();
}

void LogFollower::WatchPath() {
    // Watching the folder too sees the file replaced by a rename, which ends the file's watch.
    const QStringList watched = watcher_.files() + watcher_.directories();
    QStringList wanted{QFileInfo(path_).absolutePath()};
    if (QFileInfo::exists(path_))
        wanted << path_;
    for (const QString& path : wanted) {
        if (!watched.contains(path))
            watcher_.addPath(path);
    }
}

void LogFollower::Check() {
    if (!following_)
        return;
    const std::uint64_t generation = data_.Generation();
    const std::int64_t rows = data_.Rows();
    const bool readable = ReadNew();
    WatchPath();
    // The generation counts too, since a log read again from its start can end with as many rows
    // as before. Changed goes out before Failed, so rows read ahead of a problem are still
    // announced.
    if (data_.Generation() != generation || data_.Rows() != rows)
        emit Changed();
    if (!readable) {
        following_ = false;
        poll_.stop();
        emit Failed();
    }
}

} // namespace quenlo::plot
