// Reading back the recordings that RecordWriter writes (the client's
// `read -o`, the monitor's Record…): text, CSV and JSON Lines, with or
// without the --meta lines, one board or several (a device column, key or
// "[0] " prefix), and the capture column of triggered runs that repeat.
// Line protocol (influx) is refused: it is for a database, not a recording.
//
// The parser is fed the file's bytes in chunks of any size (a line may be
// split across chunks) and appends each complete row it reads to a vector
// the caller keeps and reuses, so a row costs no allocation. The counts are
// read exactly (0..65535); the volts columns are only counted, not read. The
// first bad line stops the parse with "FILE:LINE: reason" (lines counted
// from 1 in the file); every row before it stays valid. A last line without
// its line end is waited for while more may come, and is the bad line at
// finish(). No input makes it throw, crash or hang: a line longer than
// MaxLine is a bad line.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acquire {

enum class RecordingFormat { Text, Csv, Json };

// "text", "csv", "json".
const char* RecordingFormatName(RecordingFormat format);

struct RecordingRow {
    // The board's index; 0 in a file without a device column.
    int device = 0;
    // elapsed_s as written: since the run's start, or relative to the
    // trigger snapshot in a triggered run.
    double elapsed = 0;
    // The timestamp, in microseconds since 1970-01-01T00:00:00Z.
    std::int64_t timestampMicros = 0;
    std::array<std::uint16_t, c2::ChannelCount> counts{};
    // The capture's number (from 1); 0 in a file without a capture column.
    std::uint64_t capture = 0;
};

class RecordingParser {
public:
    static constexpr std::size_t MaxLine = 64 * 1024;

    // fileName only names the file in error messages.
    explicit RecordingParser(std::string fileName);

    // Parses bytes, the next part of the file, appending its complete rows
    // to rows. False once a bad line has stopped the parse (then and later).
    bool feed(std::string_view bytes, std::vector<RecordingRow>& rows);
    // The file is complete: a last line without its line end is a bad line,
    // and so is a file with no recording in it at all. False on an error.
    bool finish(std::vector<RecordingRow>& rows);

    bool failed() const { return !error_.empty(); }
    // "FILE:LINE: reason", empty while no line was bad.
    const std::string& error() const { return error_; }
    // The bad line's number (0: none).
    std::size_t errorLine() const { return errorLine_; }
    // Complete lines read so far (meta and header included).
    std::size_t lines() const { return line_; }
    // Bytes fed that made complete lines.
    std::uint64_t consumed() const { return consumed_; }
    // Rows read so far.
    std::uint64_t rows() const { return rowCount_; }
    // Whether a line end is still awaited for a part of a line.
    bool pendingLine() const { return !pending_.empty(); }

    // Known once the first line that is not a meta line has been read.
    std::optional<RecordingFormat> format() const { return format_; }
    bool hasDevice() const { return withDevice_; }
    bool hasCapture() const { return withCapture_; }
    // The meta lines' keys and values in their order (json: each board of
    // "boards" gives its own keys; values as text, strings without quotes).
    const std::vector<std::pair<std::string, std::string>>& meta() const { return meta_; }
    // The boards' indices seen in rows, in the order first seen.
    const std::vector<int>& devices() const { return devices_; }

private:
    void line(std::string_view text);
    bool firstDataLine(std::string_view text);
    bool csvHeader(std::string_view text);
    void jsonLayout(std::string_view text);
    bool metaComment(std::string_view text);
    bool jsonMeta(std::string_view text);
    bool csvRow(std::string_view text, RecordingRow& row);
    bool textRow(std::string_view text, RecordingRow& row);
    bool jsonRow(std::string_view text, RecordingRow& row);
    bool timestamp(std::string_view text, std::int64_t& micros);
    void fail(std::string reason);
    void seeDevice(int device);

    std::string fileName_;
    std::string error_;
    std::size_t errorLine_ = 0;
    std::size_t line_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t rowCount_ = 0;
    std::string pending_;
    std::vector<RecordingRow>* out_ = nullptr;

    std::optional<RecordingFormat> format_;
    bool withDevice_ = false;
    bool withCapture_ = false;
    // csv: the header was read; json: the first row gave the layout.
    bool headerSeen_ = false;
    bool metaDone_ = false;
    std::vector<std::pair<std::string, std::string>> meta_;
    std::vector<int> devices_;
    int lastDevice_ = -1;

    // The timestamp's text up to its seconds, and their value, of the
    // last line: most lines share them with the line before.
    char cachedPrefix_[19]{};
    bool cached_ = false;
    std::int64_t cachedSeconds_ = 0;
};

} // namespace acquire
