// Two-point calibration of the board's channels: from the mean counts
// measured with a known low and high input on every channel, each channel's
// GAIN and OFFSET for the library's calibration file
// (docs/calibration-files.md), whose rule takes a count to
//
//   calibrated = 32768 + GAIN * (count - 32768) + OFFSET
//
// so that both inputs read as their ideal counts; the file's text; and the
// write that puts a file in place whole or not at all. Plain C++ and POSIX:
// no device calls.
#pragma once

#include "c2_transfers.h"
#include "stats.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace acquire {

// The calibration file's limits (the library refuses a file outside them).
inline constexpr double MinCalGain = 0.5;
inline constexpr double MaxCalGain = 2.0;
inline constexpr double MaxCalOffset = 4096.0;

// How far a channel's measured span (high mean - low mean) may stray from
// the inputs' ideal span, as a fraction of the ideal span. A board's gain
// error is a few per cent; an input that is not connected (a channel left
// on another signal, a fixture that did not switch) is far off.
inline constexpr double MaxSpanError = 0.10;

// The count of an input of volts, the inverse of board::CountToVolts:
// 32768 + volts * 32768 / 5, not rounded.
double IdealCount(double volts);

struct ChannelCalibration {
    double gain = 1;
    double offset = 0;
};

// A count through a calibration: 32768 + gain * (count - 32768) + offset.
double Calibrated(const ChannelCalibration& c, double count);

enum class CalProblem {
    None,
    Clipped,          // a count reached 0 or 65535: the mean is not the input's
    NotConnected,     // the measured span is more than MaxSpanError off
    GainOutOfRange,   // outside MinCalGain..MaxCalGain
    OffsetOutOfRange, // outside -MaxCalOffset..MaxCalOffset
};

// What a problem means, for a message ("not connected (span off by more than 10 %)").
std::string_view ProblemText(CalProblem problem);

// One channel as measured at the two inputs.
struct ChannelMeasurement {
    double lowMean = 0;
    double highMean = 0;
    bool clipped = false; // at either input
};

// True when any count of the run sat at a limit of the converter.
inline bool Clipped(const ChannelSums& sums) {
    return sums.n() > 0 && (sums.min() == 0 || sums.max() == 0xFFFF);
}

struct ChannelResult {
    ChannelCalibration calibration;
    CalProblem problem = CalProblem::None;
    // At the high input, in counts: the measured mean through the new
    // calibration minus the ideal count.
    double residual = 0;
};

// GAIN = ideal span / measured span, OFFSET = ideal(low) - 32768 - GAIN *
// (low mean - 32768): both inputs then read as their ideal counts. lowVolts
// must be below highVolts. A channel with a problem still has the figures
// worked out, where there are any (not for a zero span).
ChannelResult TwoPoint(double lowVolts, double highVolts, const ChannelMeasurement& measured);

// The text of a calibration file: each comment as a line "# COMMENT" (with
// control bytes escaped, so that it stays one line of text), the version
// line, then one line "CHANNEL GAIN OFFSET" per channel, each number the
// shortest decimal that reads back as the same double (no exponent).
std::string CalibrationFileText(const std::vector<std::string>& comments,
                                const std::array<ChannelCalibration, c2::ChannelCount>& channels);

// Puts text at path whole or not at all: writes it to a new file beside
// path (in the same directory, made afresh with O_EXCL, so that nothing
// already at its name, a link included, is ever followed or reused),
// syncs it, then renames it over path (replace) or links it in only where
// nothing is at path (otherwise EEXIST). mayCommit, when given, is asked
// just before the rename: false leaves path as it was. On any failure the
// new file is removed and path is as it was. Returns 0 or the errno of the
// step that failed (ECANCELED when mayCommit said no).
int WriteFileWhole(const std::string& path, std::string_view text, bool replace,
                   const std::function<bool()>& mayCommit = {});

} // namespace acquire
