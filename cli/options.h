// The client's options and the words of its command line: numbers in
// decimal digits, rates, intervals, durations and lists of boards, each
// checked while the command line is parsed.
#pragma once

#include "record.h"

#include <vordaq/vordaq.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcli {

// What the command line asks for, once parsed.
struct Options {
    // The board each command addresses (DeviceIndexOnly: the one present);
    // read takes several.
    std::int32_t device = DeviceIndexOnly;
    std::vector<std::int32_t> devices;
    std::string format; // --format as given; empty: not given (see FormatOf)
    int phase = 0;
    std::string block;
    std::string source;
    bool decode = false;
    bool allowIncompatible = false;
    // read: what ends the run and its pace. No count: no limit.
    std::optional<std::uint64_t> count = 1;
    std::chrono::nanoseconds interval{0};
    bool paced = false; // a rate or an interval was given
    std::optional<std::chrono::nanoseconds> duration;
    std::string output; // -o FILE; empty: stdout
    bool meta = false;
    // read and stats in line protocol: the measurement (empty: the
    // command's own); label is a tag there, and a --meta key elsewhere.
    std::string measurement;
    // read --trigger CHANNEL:EDGE:VOLTS[:HYSTERESIS] and the words that go
    // with it (--pre, --repeat, --trigger-timeout, --trigger-device), as
    // given and checked while parsing; empty: not given. read.cpp.
    std::string triggerText, preText, repeatText, triggerTimeoutText, triggerDeviceText;
    // stats: the length of each window of statistics (none: one, the run).
    std::optional<std::chrono::nanoseconds> every;
    std::string everyText;
    // read and stats: --publish URL (mqtt.h) and its settings as given;
    // empty: none.
    std::string publish, cafile, qosText, queueText, flushTimeoutText;
    // test: the plan, its reports and the label they carry; --yes answers
    // every prompt.
    std::string plan, junit, report, label; // empty: none
    bool yes = false;
    // calibrate: the two inputs (VOLTS as given), the commands that set each
    // up (empty: ask), and whether an existing file may be replaced; it
    // writes its file to output and measures without asking with yes.
    std::string lowText, highText, beforeLow, beforeHigh;
    bool force = false;
    // The words as given; turned into the values above once the command line
    // is parsed (each was checked while parsing).
    std::string deviceText, phaseText, countText, intervalText, rateText, durationText;

    // The format data is written in: FormatOf(*this).
    acquire::Format formatValue() const;
};

// The format a file's name asks for by its extension (record.h).
using acquire::FormatOfFileName;

// The one place the format of a command's data is chosen: --format when it
// is given; else the extension of -o FILE (FormatOfFileName), so that
// -o run.csv writes csv; else json when publishing (--publish); else text.
acquire::Format FormatOf(const Options& o);

// The longest interval, and the longest duration of a run.
inline constexpr std::chrono::nanoseconds MaxInterval = std::chrono::hours(24);
inline constexpr std::chrono::nanoseconds MaxDuration = std::chrono::hours(24 * 366);
inline constexpr std::uint64_t MaxRateHz = 1'000'000;

// The number a command-line word gives: decimal digits only (no sign, no
// base prefix; leading zeros are decimal, so 0150 is 150), at most max.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max);

// --interval MS: milliseconds in decimal digits with an optional fraction
// of up to six digits (0.5, 2.000001), 0 to a day. 0 is no pause.
std::optional<std::chrono::nanoseconds> ParseIntervalMs(std::string_view text);

// --rate HZ: snapshots a second in decimal digits with an optional fraction
// (250, 0.5, 2000.5), above 0 and at most MaxRateHz, whose interval is at
// most a day; the interval, rounded up to the nanosecond.
std::optional<std::chrono::nanoseconds> ParseRate(std::string_view text);

// --duration TIME: seconds in decimal digits with an optional fraction, or
// such a number with a unit ms, s, min or h (90s, 1.5min); above 0 and at
// most MaxDuration, rounded to the nearest nanosecond.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// --device for read: indices 0 to 7 separated by commas (0,2,5), each once.
std::optional<std::vector<std::int32_t>> ParseDeviceList(std::string_view text);

} // namespace vcli
