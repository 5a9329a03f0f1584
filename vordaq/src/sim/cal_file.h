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

#include <cstdint>
#include <string>
#include <string_view>

namespace vordaq::sim {

inline constexpr std::size_t MaxCalFileBytes = 64 * 1024;
inline constexpr double MinCalGain = 0.5;
inline constexpr double MaxCalGain = 2.0;
inline constexpr double MaxCalOffset = 4096.0;

struct CalFileResult {
    std::uint32_t error = 0; // 0 or one of the VORDAQ_ERR_CAL_* numbers
    Calibration cal;         // kind File, valid when error is 0
};

// Parses the text of a calibration file.
CalFileResult parseCalibration(std::string_view text);

// Reads and parses the file at path.
CalFileResult readCalibrationFile(const std::string& path);

} // namespace vordaq::sim
