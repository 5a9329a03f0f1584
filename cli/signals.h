// The signals that end a run of read after the line it is writing: SIGINT
// (Ctrl-C), SIGTERM and SIGHUP (the terminal closed), and the wait between
// snapshots that any of them ends at once.
#pragma once

#include <chrono>
#include <csignal>

namespace vcli {

// The stop signal that came during the run, 0 while none did.
int StopSignalNumber();
// Forgets a stop signal, before a run.
void ClearStopSignal();

// Catches the stop signals for its lifetime; the previous handlers come back
// afterwards. A signal ignored when the program started (a background job
// of a non-interactive shell ignores SIGINT, nohup ignores SIGHUP) stays
// ignored.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits until the steady clock reaches when; false when a stop signal
    // came first. The deadline is absolute, so the pace never drifts; the
    // wait watches the signal's pipe, so a signal that comes just before it
    // starts ends it as surely as one that comes during it.
    bool SleepUntil(std::chrono::steady_clock::time_point when) const;

    // A descriptor that becomes readable when a stop signal comes, and stays
    // so; -1 when the pipe could not be made.
    int wakeFd() const { return pipe_[0]; }

    static constexpr int Caught[] = {SIGINT, SIGTERM, SIGHUP};

private:
    int pipe_[2] = {-1, -1};
    struct sigaction old_[3]{};
};

} // namespace vcli
