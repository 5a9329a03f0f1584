// Calibration files: a small text format of the library's own.
//
//   # comments run from '#' to the end of the line; blank lines are ignored
//   vordaq-cal 1
//   CHANNEL GAIN OFFSET      (16 lines, channels 0 to 15 once each, any order)
//
// GAIN is a decimal number from 0.5 to 2.0, OFFSET a decimal number of
// counts from -4096 to 4096; each count becomes
// 32768 + GAIN * (count - 32768) + OFFSET.
#pragma once

#include "adc.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vordaq::sim {

inline constexpr std::size_t MaxCalFileBytes = 64 * 1024;
inline constexpr double MinCalGain = 0.5;
inline constexpr double MaxCalGain = 2.0;
inline constexpr double MaxCalOffset = 4096.0;

// A writer may pause up to this long between two writes of one version: a
// file not known to be quiet is read a second time this long after the first
// read ended (on the steady clock), and taken only if it is still the same.
inline constexpr std::chrono::milliseconds CalSettleTime{100};
// A file whose modification and change times are at least this old is read
// once. The margin over CalSettleTime covers the coarse tick of the file
// system's time stamps (a few milliseconds) and a clock slewed meanwhile.
inline constexpr std::chrono::seconds CalQuietTime{1};

// Reads a file from offset 0, up to one byte past limit (so that a file too
// large is seen as such), into text; false on a read error. The simulated
// board's other text files are read the same way.
bool readFileText(int fd, std::size_t limit, std::string& text);

// The fields of a line of such a file: runs of other bytes between spaces,
// tabs and CRs (a CR LF line end leaves no field of its own).
std::vector<std::string_view> lineFields(std::string_view line);

struct CalFileResult {
    std::uint32_t error = 0; // 0 or one of the VORDAQ_ERR_CAL_* numbers
    Calibration cal;         // kind File, valid when error is 0
};

// Parses the text of a calibration file.
CalFileResult parseCalibration(std::string_view text);

// How readCalibrationFile meets the world; each empty member is the real thing.
struct CalReadControl {
    // Called after the text has been read, before the file is checked again.
    std::function<void()> afterRead;
    // The time of day, on the clock the file's times are kept on.
    std::function<std::timespec()> now;
    // The steady clock that times the settling wait.
    std::function<std::chrono::steady_clock::time_point()> steady;
    // Waits while a file changed moments ago settles.
    std::function<void(std::chrono::nanoseconds)> wait;
};

// Reads and parses the file at path: one whole version of it, or an error.
// The text is read through one descriptor, so a new file renamed over path
// meanwhile does not disturb it. A file whose times are CalQuietTime old is
// read once (a size or modification time that differ after the read from
// before give VORDAQ_ERR_CAL_CHANGED). Any other file is read again
// CalSettleTime after the first read, and its text, size or modification
// time differing then give VORDAQ_ERR_CAL_CHANGED: so no writer that pauses
// less than CalSettleTime between two writes is ever taken half done. Such a
// file found empty gives VORDAQ_ERR_CAL_CHANGED at once (truncated by a
// writer about to fill it). A load costs one read, or two and CalSettleTime.
CalFileResult readCalibrationFile(const std::string& path, const CalReadControl& control = {});

} // namespace vordaq::sim
