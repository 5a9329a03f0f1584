// Program entry: the command line first (a usage error ends the program with
// status 2 before any window opens), then the application and the window.
// Qt's own options (-platform, -display, -style, ...) are the application's:
// a command line with an option the monitor does not know is read again
// after QApplication has taken its own out of it. --help, --version and the
// monitor's own usage errors need no display, as the man page is made from
// --help at build time.
#include "exit_status.h"
#include "monitor_window.h"
#include "options.h"
#include "stop_signals.h"

#include <QApplication>

#include <cstdio>
#include <optional>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const QString version = QStringLiteral(VORDAQ_VERSION);
    monitor::ParsedOptions parsed = monitor::ParseOptions(arguments, version);
    std::optional<QApplication> application;
    if (parsed.unknown) {
        application.emplace(argc, argv);
        parsed = monitor::ParseOptions(QApplication::arguments(), version);
    }
    if (parsed.exitStatus) {
        std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
        std::fputs(parsed.err.toLocal8Bit().constData(), stderr);
        return *parsed.exitStatus;
    }
    if (!application) {
        application.emplace(argc, argv);
    }
    QApplication::setApplicationName(QStringLiteral("vordaq-monitor"));
    QApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(QStringLiteral(VORDAQ_MONITOR_ID));
    // Caught before the window starts anything (--start, --record): one that
    // comes meanwhile waits in the pipe for the event loop.
    monitor::StopSignals stop;
    monitor::MonitorWindow window(parsed.options);
    // SIGINT, SIGTERM or SIGHUP: the window closes (the acquisition stops,
    // the recording ends after its last whole line), then the program exits
    // with 128 + the signal, as the command-line client does.
    int stopSignal = 0;
    QObject::connect(&stop, &monitor::StopSignals::caught, &window, [&](int signal) {
        if (stopSignal != 0) {
            return;
        }
        stopSignal = signal;
        window.close();
        QApplication::exit(acquire::ExitBySignal(signal));
    });
    window.show();
    const int status = QApplication::exec();
    return stopSignal != 0 ? acquire::ExitBySignal(stopSignal) : status;
}
