// Program entry: the application, then the main window. Its creation binds the
// program to a board, through the selection dialog when needed, before the
// window is shown; without a board the program ends at once.
#include "MainUnit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TMainForm MainForm;
    if (MainForm.Terminated()) {
        return 0;
    }
    MainForm.show();
    return application.exec();
}
