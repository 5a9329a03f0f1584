// The signals that end the monitor as they end a run of the command-line
// client: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed). The
// handler only writes the signal's number to a pipe (the self-pipe pattern:
// nothing else is safe in a handler); a QSocketNotifier on the pipe's other
// end hands it to the window's thread as caught(), where the window closes
// its recording after its last whole line and the program exits with
// 128 + the signal (acquire/exit_status.h).
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace monitor {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals for its lifetime; the previous handlers come back
    // afterwards. A signal ignored when the program started (nohup ignores
    // SIGHUP) stays ignored. One at a time in a process.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    // On the thread that made this, once per signal that came.
    void caught(int signal);

private:
    void readPipe();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction old_[3]{};
};

} // namespace monitor
