// One recording: every snapshot appended to a file in the command-line
// client's CSV format (acquire::RecordWriter: its header, RFC 4180, CR LF,
// the shortest volts text, UTC timestamps), elapsed_s 0 at the recording's
// first snapshot. Each append writes whole lines only, so a reader of the
// file, or the file after a crash, never ends in half a line.
#pragma once

#include "acquisition.h"
#include "record.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace monitor {

class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates (or empties) the file and writes the header. On failure the
    // text says why, and no recording is active.
    bool open(const QString& path, QString& error);
    bool active() const { return fd_ >= 0; }
    // Appends the snapshots' lines; on a write failure the recording is
    // closed, the file cut back to the lines written before (none of this
    // call's), and the text says why.
    bool append(std::span<const Snapshot> snapshots, QString& error);
    // Closes the file; false with a text when the close failed.
    bool close(QString* error = nullptr);

    // The open file has no name left (st_nlink 0: it was deleted, or its
    // folder was), so what is written reaches no reader.
    bool unlinked() const;

    const QString& path() const { return path_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t lines() const { return lines_; }

private:
    bool write(std::string_view text, QString& error);

    int fd_ = -1;
    QString path_;
    std::uint64_t bytes_ = 0;
    std::uint64_t lines_ = 0;
    std::optional<std::chrono::steady_clock::time_point> first_;
    std::optional<acquire::RecordWriter> writer_;
    std::string buffer_;
};

} // namespace monitor
