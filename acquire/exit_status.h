// The exit statuses every program of the project ends with, so that a script
// reads the client's and the monitor's alike: 0 done, 1 the board or the
// library failed, 2 the command line is wrong, 4 a triggered read saw no
// trigger within its --trigger-timeout, 128 + the signal's number when
// SIGHUP, SIGINT or SIGTERM ended it (129, 130, 143; 141 for SIGPIPE).
#pragma once

#include <csignal>

namespace acquire {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
// A triggered run whose trigger did not come within its time-out.
inline constexpr int ExitNoTrigger = 4;

// The signals that end a run after its last whole line.
inline constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int ExitBySignal(int signal) {
    return 128 + signal;
}

} // namespace acquire
