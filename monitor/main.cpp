// Program entry: the command line first (a usage error ends the program with
// status 2 before any window opens), then the application and the window.
// Qt's own options (-platform, -display, -style, ...) are the application's:
// a command line with an option the monitor does not know is read again
// after QApplication has taken its own out of it. --help, --version and the
// monitor's own usage errors need no display, as the man page is made from
// --help at build time. --export draws a recording to a picture and ends,
// on Qt's offscreen platform: no display, whatever QT_QPA_PLATFORM says.
#include "exit_status.h"
#include "export_command.h"
#include "monitor_window.h"
#include "options.h"
#include "stop_signals.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <vector>

int main(int argc, char* argv[]) {
    QStringList arguments;
    bool exporting = false;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        exporting = exporting || arguments.back() == QLatin1String("--export") ||
                    arguments.back().startsWith(QLatin1String("--export="));
    }
    // With --export the application gets -platform offscreen last, which
    // wins over any platform named before it or in the environment.
    std::vector<char*> qtArguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char offscreen[] = "offscreen";
    if (exporting) {
        qtArguments.push_back(platformOption);
        qtArguments.push_back(offscreen);
    }
    int qtArgc = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    const QString version = QStringLiteral(VORDAQ_VERSION);
    monitor::ParsedOptions parsed = monitor::ParseOptions(arguments, version);
    std::optional<QApplication> application;
    if (parsed.unknown) {
        application.emplace(qtArgc, qtArguments.data());
        parsed = monitor::ParseOptions(QApplication::arguments(), version);
    }
    if (parsed.exitStatus) {
        std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
        std::fputs(parsed.err.toLocal8Bit().constData(), stderr);
        return *parsed.exitStatus;
    }
    if (!application) {
        application.emplace(qtArgc, qtArguments.data());
    }
    QApplication::setApplicationName(QStringLiteral("vordaq-monitor"));
    QApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(QStringLiteral(VORDAQ_MONITOR_ID));
    if (!parsed.options.exportPath.isEmpty()) {
        const monitor::ExportOutcome outcome = monitor::ExportRecording(parsed.options);
        std::fputs(outcome.err.toLocal8Bit().constData(), stderr);
        return outcome.status;
    }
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
