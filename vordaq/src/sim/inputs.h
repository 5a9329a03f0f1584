// The simulated board's DC inputs: the file VORDAQ_SIM_INPUTS names puts a
// steady level on some channels or all of them, in place of their test
// signals, as a fixture wired to the board's inputs would.
//
//   # comments run from '#' to the end of the line; blank lines are ignored
//   all -4          every channel at -4 V
//   3 2.5           channel 3 at 2.5 V (a later line wins over an earlier one)
//
// The level goes through the same A/D model as a test signal: the range, the
// noise, the board's own gain and offset error and the calibration in force.
//
// A call takes the levels without a lock and without a system call: the
// levels are published under a sequence lock that readers only load. The
// file is looked at no more than once every InputsCheckInterval, by the one
// call that finds the time has come and takes the check's lock (the others
// go on with the levels in force); it stats the file then, and reads it only
// when its identity, size or times changed, or when it had changed moments
// before the last read (file times are coarse, so two writes in one tick of
// the clock look alike).
#pragma once

#include "adc.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vordaq::sim {

// How often the file is looked at, at most.
inline constexpr std::chrono::milliseconds InputsCheckInterval{50};
// A file changed less than this long ago may be in the middle of being
// written: it is read again at the next check, and a version that does not
// parse is reported only once it is this old.
inline constexpr std::chrono::milliseconds InputsSettleTime{100};
inline constexpr std::size_t MaxInputsFileBytes = 64 * 1024;

// Per channel, the DC level at its input in volts; none: its test signal.
using InputLevels = std::array<std::optional<double>, Channels>;

struct InputsParse {
    bool ok = false;
    InputLevels levels{};
    std::size_t line = 0; // the line at fault, counted from 1, when !ok
    std::string error;    // what is wrong with it, outside text escaped
};

// Parses the text of an inputs file: lines "CHANNEL VOLTS" or "all VOLTS",
// CHANNEL 0 to 15 in decimal digits, VOLTS a decimal number with an optional
// sign and fraction (-4, +2.5, 0.125); fields separated by spaces or tabs,
// lines ending in LF or CR LF. Later lines win. No lines: no levels.
InputsParse parseInputs(std::string_view text);

// The levels for a transfer at now (steady clock) on any simulated board of
// the process, from the file VORDAQ_SIM_INPUTS names, looked at when its time
// has come. Safe from any thread.
InputLevels inputLevels(std::chrono::steady_clock::time_point now);

} // namespace vordaq::sim
