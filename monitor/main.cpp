// Program entry: the command line first (a usage error ends the program with
// status 2 before any window opens), then the application and the window.
#include "monitor_window.h"
#include "options.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const monitor::ParsedOptions parsed =
        monitor::ParseOptions(arguments, QStringLiteral(VORDAQ_VERSION));
    if (parsed.exitStatus) {
        std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
        std::fputs(parsed.err.toLocal8Bit().constData(), stderr);
        return *parsed.exitStatus;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vordaq-monitor"));
    QApplication::setApplicationVersion(QStringLiteral(VORDAQ_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VORDAQ_MONITOR_ID));
    monitor::MonitorWindow window(parsed.options);
    window.show();
    return application.exec();
}
