#include "signals.h"

#include "slot_wait.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vcli {

namespace {

// The stop signal's number, 0 while none came.
volatile std::sig_atomic_t StopSignal = 0;
// The write end of a pipe the handler writes one byte to, which wakes the
// wait between snapshots whenever the signal comes; -1 outside a read.
volatile std::sig_atomic_t StopPipe = -1;

extern "C" void OnStopSignal(int signal) {
    StopSignal = signal;
    const int saved = errno;
    if (StopPipe >= 0) {
        const char byte = 0;
        (void)!::write(StopPipe, &byte, 1);
    }
    errno = saved;
}

} // namespace

int StopSignalNumber() {
    return StopSignal;
}

void ClearStopSignal() {
    StopSignal = 0;
}

StopSignals::StopSignals() {
    StopSignal = 0;
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        StopPipe = pipe_[1];
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Writes and device calls go on after the handler; the wait between
    // snapshots ends at once (see SleepUntil).
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Caught); ++i) {
        sigaction(Caught[i], nullptr, &old_[i]);
        if (old_[i].sa_handler != SIG_IGN) {
            sigaction(Caught[i], &action, nullptr);
        }
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(Caught); ++i) {
        sigaction(Caught[i], &old_[i], nullptr);
    }
    StopPipe = -1;
    for (const int fd : pipe_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool StopSignals::SleepUntil(std::chrono::steady_clock::time_point when) const {
    // The pacer's wait, woken by the signal's pipe; a signal that interrupts
    // it without a pipe (none could be made) ends it all the same, and any
    // other signal's handler only makes it wait again for what is left.
    const acquire::SlotWaiter waiter(pipe_[0]);
    while (StopSignal == 0 && !waiter.waitUntil(when)) {
    }
    return StopSignal == 0;
}

} // namespace vcli
