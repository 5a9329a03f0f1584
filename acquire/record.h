// The record lines of a run of snapshots, in the formats every program that
// records writes alike: text for a person, CSV (RFC 4180, a header row,
// CR LF), JSON Lines, and InfluxDB line protocol (the client's). Each line is
// made in a fixed buffer, with the volts texts made once per count, so a line
// costs no allocation.
#pragma once

#include "c2_transfers.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acquire {

enum class Format { Text, Csv, Json, Influx };

// The format a file's name asks for by its extension, in any case: .csv,
// .json or .jsonl (JSON Lines), .txt (text); nothing for any other or none.
// Every program that writes records to a file it is given chooses by it.
std::optional<Format> FormatOfFileName(std::string_view path);

// One snapshot as it is recorded.
struct Record {
    // The board's index; written only by a writer made with withDevice.
    int device = 0;
    // When the reply came, on the system clock (written in UTC).
    std::chrono::system_clock::time_point time{};
    // Since the run's (or the recording's) first snapshot.
    std::chrono::microseconds elapsed{0};
    std::array<std::uint16_t, c2::ChannelCount> counts{};
};

// One line of output in a fixed buffer: no allocation per line. Every line
// written is far shorter than the buffer.
class LineBuffer {
public:
    void clear() { size_ = 0; }
    void put(char c) {
        if (size_ < sizeof data_) {
            data_[size_++] = c;
        }
    }
    void put(std::string_view text);
    // value in decimal.
    void number(std::uint64_t value);
    // value as exactly width digits, leading zeros kept.
    void fixed(std::uint64_t value, int width);
    // Appends length characters of text, copying a fixed Padded bytes (text
    // must hold that many), which is quicker than a copy of any length.
    static constexpr std::size_t Padded = 32;
    void putPadded(const char* text, std::size_t length) { putCopy<Padded>(text, length); }
    // The same with ShortPadded bytes (text must hold that many).
    static constexpr std::size_t ShortPadded = 8;
    void putShortPadded(const char* text, std::size_t length) {
        putCopy<ShortPadded>(text, length);
    }
    std::string_view view() const { return {data_, size_}; }

private:
    template <std::size_t Bytes> void putCopy(const char* text, std::size_t length) {
        if (size_ + Bytes <= sizeof data_) {
            std::memcpy(data_ + size_, text, Bytes);
            size_ += length < Bytes ? length : Bytes;
        } else {
            put({text, length});
        }
    }

    char data_[4096];
    std::size_t size_ = 0;
};

// A UTC time in ISO 8601 with microseconds: 2026-12-18T15:30:00.123456Z. The
// date and time to the second are formatted once per second.
class TimestampText {
public:
    void append(LineBuffer& line, std::chrono::system_clock::time_point time);

private:
    std::int64_t cachedSecond_ = 0;
    bool cached_ = false;
    char prefix_[32]{};
    std::size_t prefixLength_ = 0;
};

std::string IsoTimestamp(std::chrono::system_clock::time_point time);

// Seconds with six decimals from microseconds: 1.500000.
void AppendSeconds(LineBuffer& line, std::chrono::microseconds elapsed);
// The same seconds as the shortest text that reads back to the same double
// (as std::to_chars writes elapsed.count() / 1e6: 0.5, 3e-06, 1e+06), made
// from the digits of the microseconds, which costs far less.
void AppendShortestSeconds(LineBuffer& line, std::chrono::microseconds elapsed);

class RecordWriter {
public:
    // withDevice: each line starts with the board's index (a "device" column
    // in CSV and JSON, a "[0] " prefix in text), for runs over several boards.
    // withCapture: each line starts with the number of its capture (before
    // the board's index: a "capture" column in CSV and JSON, a "1 " prefix in
    // text; in influx a capture field after the volts), for triggered runs
    // that repeat; setCapture gives the number of the lines that follow.
    RecordWriter(Format format, bool withDevice, bool withCapture = false);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    Format format() const { return format_; }
    // The line end of the format: CR LF in CSV, LF otherwise.
    const char* eol() const { return format_ == Format::Csv ? "\r\n" : "\n"; }

    // The header row with its line end (CSV), empty for the other formats.
    std::string header() const;
    // The record's line with its line end; valid until the next call.
    std::string_view line(const Record& record);

    // Influx: the start of the lines of the records of that device, up to
    // the fields (acquire::LineProtocolKey); set for each device written.
    void setSeriesKey(std::int32_t device, std::string key);
    void setCapture(std::uint64_t capture) { capture_ = capture; }

private:
    struct Texts;
    Format format_;
    bool withDevice_;
    bool withCapture_;
    std::uint64_t capture_ = 1;
    LineBuffer line_;
    TimestampText timestamps_;
    // Per count: its volts as the shortest text that reads back to the same
    // double (CSV, JSON), and the bar label "8000 / 0" (text).
    std::unique_ptr<Texts> texts_;
    std::vector<std::pair<std::int32_t, std::string>> seriesKeys_;
};

} // namespace acquire
