/*
 * Writes snapshots as CSV lines straight to a file descriptor and keeps the file whole when a
 * write fails. Opening starts afresh and writes the header; each append formats its batch into one
 * buffer and hands it to the private write, which loops until all is out or rolls back and closes.
 * The descriptor doubles as the state: it is negative while no recording is active.
 */
#include "recorder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

QString SystemError(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

Recorder::~Recorder() {
    close();
}

bool Recorder::open(const QString& path, QString& error) {
    close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = SystemError(errno);
        return false;
    }
    // Set before the header is written, because write() uses fd_ and closes it on failure.
    fd_ = fd;
    path_ = path;
    bytes_ = 0;
    lines_ = 0;
    first_.reset();
    writer_.emplace(acquire::Format::Csv, false);
    return write(writer_->header(), error);
}

bool Recorder::append(std::span<const Snapshot> snapshots, QString& error) {
    if (!active() || snapshots.empty()) {
        return active();
    }
    buffer_.clear();
    acquire::Record record;
    for (const Snapshot& s : snapshots) {
        // The first snapshot after open() becomes time zero, so its elapsed is 0.
        if (!first_) {
            first_ = s.tick;
        }
        record.time = s.time;
        record.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(s.tick - *first_);
        record.counts = s.counts;
        buffer_.append(writer_->line(record));
    }
    if (!write(buffer_, error)) {
        return false;
    }
    lines_ += snapshots.size();
    return true;
}

bool Recorder::write(std::string_view text, QString& error) {
    // The size to return to: the end of the last complete write.
    const std::uint64_t before = bytes_;
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Read before ftruncate() and close() can change errno.
            error = SystemError(errno);
            // A full disk takes part of the text before it refuses the
            // rest: the file is cut back to its last whole line, so that it
            // stays a complete record of the snapshots before.
            if (bytes_ != before && ::ftruncate(fd_, static_cast<off_t>(before)) == 0) {
                bytes_ = before;
            }
            close();
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        bytes_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool Recorder::unlinked() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool Recorder::close(QString* error) {
    if (fd_ < 0) {
        return true;
    }
    const int result = ::close(fd_);
    // Forgotten even when close() failed, so the same number is never closed twice.
    fd_ = -1;
    writer_.reset();
    if (result != 0 && error) {
        *error = SystemError(errno);
        return false;
    }
    return result == 0;
}

} // namespace monitor
