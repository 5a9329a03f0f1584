// Program entry: the application, then the main window. Its creation binds the
// program to a board, through the selection dialog when needed, before the
// window is shown; without a board the program ends at once.
#include "MainUnit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VORDAQ_VERSION));
    // The installed desktop entry: desktops that match windows to entries by
    // this name show its icon and name for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral(VORDAQ_APP_ID));
    TMainForm MainForm;
    if (MainForm.Terminated()) {
        return 0;
    }
    MainForm.show();
    return application.exec();
}
