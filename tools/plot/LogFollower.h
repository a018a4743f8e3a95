#pragma once

#include "TrendData.h"
#include "WatchLogReader.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quenlo::plot {

// Reads a watch log into a TrendData, and for the window keeps reading it as it grows: the
// file-system watcher tells at once, a poll every PollInterval catches what it misses (files on
// network mounts, a watch lost when the file is replaced). A file that is replaced by another
// (logrotate's create), shrinks, or no longer begins with the bytes it began with (truncated and
// written again between two looks: logrotate's copytruncate) is read again from its start.
class LogFollower : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 300;
    // Past the header, into the first rows, whose times tell one log from the next.
    static constexpr std::size_t HeadBytes = 512;

    LogFollower(QString path, TrendData& data, QObject* parent = nullptr);

    // Reads what the file holds beyond what was read. False once the log is unreadable; a
    // missing file counts only before anything was read (a log being replaced is waited for).
    bool ReadNew();
    // ReadNew, then the end of the file is the end of the log.
    bool ReadAll();
    // Calls ReadNew whenever the file may have changed; Changed tells when it brought rows.
    void Follow();

    // line 0 for a problem with the file itself.
    const std::optional<ReadProblem>& Problem() const { return problem_; }
    const std::optional<ReadProblem>& OutOfRangeTemperature() const {
        return reader_->OutOfRangeTemperature();
    }
    bool Following() const { return following_; }

signals:
    void Changed();
    void Failed();

private:
    void Check();
    void Restart();
    bool BeginsAsRead(int fd) const;
    void WatchPath();

    QString path_;
    TrendData& data_;
    std::unique_ptr<WatchLogReader> reader_;
    off_t offset_ = 0;
    std::string head_; // the file's first bytes as read, up to HeadBytes
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool opened_ = false;
    bool following_ = false;
    std::optional<ReadProblem> problem_;
    QFileSystemWatcher watcher_;
    QTimer poll_;
};

} // namespace quenlo::plot
