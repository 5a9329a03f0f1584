/*
 * Carries process signals into Qt's event loop through a pipe. The constructor opens the pipe,
 * publishes its write end and only then installs the handler; the notifier wakes readPipe(), which
 * emits caught() per byte. The destructor puts the old handlers back first.
 */
#include "stop_signals.h"

#include "exit_status.h"

#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace monitor {

namespace {

// The write end of the pipe, -1 while no StopSignals lives.
volatile std::sig_atomic_t SignalPipe = -1;

extern "C" void OnStopSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (SignalPipe >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        (void)!::write(SignalPipe, &byte, 1);
    }
    errno = saved;
}

} // namespace

// old_ has three slots, indexed by the loops over this list.
static_assert(std::size(acquire::StopSignals) == 3);

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so that a full pipe cannot hang the handler.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return; // the signals keep their default: they end the program
    }
    SignalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The window's calls go on after the handler.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(acquire::StopSignals); ++i) {
        sigaction(acquire::StopSignals[i], nullptr, &old_[i]);
        if (old_[i].sa_handler != SIG_IGN) {
            sigaction(acquire::StopSignals[i], &action, nullptr);
        }
    }
}

StopSignals::~StopSignals() {
    if (pipe_[1] < 0) {
        return;
    }
    // Done before the pipe closes, so that a late signal cannot write to a closed or reused
    // descriptor.
    for (std::size_t i = 0; i < std::size(acquire::StopSignals); ++i) {
        sigaction(acquire::StopSignals[i], &old_[i], nullptr);
    }
    SignalPipe = -1;
    notifier_.reset();
    close(pipe_[0]);
    close(pipe_[1]);
}

void StopSignals::readPipe() {
    unsigned char bytes[16];
    ssize_t n = 0;
    // Several signals may wait behind one wake-up; the emptied pipe gives -1, which ends the loop.
    while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            emit caught(bytes[i]);
        }
    }
}

} // namespace monitor
