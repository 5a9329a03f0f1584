// The command-line client: scripted board tests and logging over the device
// library's seven functions. Run() is the whole program; main() only calls
// it, so the tests can run it against the scripted test double as well.
// Its parts: options.h (the words of the command line), output.h (streams,
// messages, text pieces), signals.h (the signals that end a read),
// commands.h (the commands; read in read.cpp), cli.cpp (the command line).
#pragma once

#include "board_text.h"
#include "exit_status.h"
#include "options.h"
#include "pacing.h"
#include "record.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vcli {

// Exit statuses (acquire/exit_status.h, shared with the monitor).
inline constexpr int ExitOk = acquire::ExitOk;
inline constexpr int ExitFailure = acquire::ExitFailure; // the board or the library failed
inline constexpr int ExitUsage = acquire::ExitUsage;     // the command line is wrong
// The reader of stdout went away (128 + SIGPIPE).
inline constexpr int ExitPipe = acquire::ExitBySignal(SIGPIPE);
// A read ended by SIGHUP, SIGINT or SIGTERM: 128 + the signal's number
// (129, 130, 143).
// test: a limit of the plan was not met (the board failed its test).
inline constexpr int ExitLimitNotMet = 3;
// read --trigger-timeout: no trigger within that time from the start.
inline constexpr int ExitNoTrigger = acquire::ExitNoTrigger;

// Where the program writes: data to out, messages to err.
struct Streams {
    int out = 1;
    int err = 2;
};

int Run(int argc, const char* const* argv, Streams streams = {});

// The signal (SIGHUP, SIGINT or SIGTERM) that ended the last Run's read, 0
// when none did. main() then dies of it, so that a calling script sees death by signal
// and stops as it would for any program.
int EndingSignal();

// ---- Pieces with their own tests ----

// The 21 bytes of a configuration block written as hexadecimal: bytes of two
// digits each, in groups separated by spaces or tabs ("0303 03 ..." and
// "030303..." alike), 42 digits in all. Empty on anything else.
std::optional<board::ConfigBlockBytes> ParseBlock(std::string_view hex);

// Appends one CSV field as RFC 4180 writes it: quoted, with quotes doubled,
// when it holds a comma, a quote, CR or LF (or starts or ends with a space).
void AppendCsvField(std::string& line, std::string_view field);

// A UTC time in ISO 8601 with microseconds: 2026-12-18T15:30:00.123456Z.
using acquire::IsoTimestamp;

// The one line reporting a failed library call, without its line end:
// "vordaq read: error 8 VORDAQ_ERR_TIMEOUT: the transfer did not complete in time",
// with a hint for the errors of device binding.
std::string ErrorLine(std::string_view command, std::uint32_t result);

// The pacing of read: the slot to wait for (see acquire/pacing.h).
using acquire::NextSlot;

} // namespace vcli
