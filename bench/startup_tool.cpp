// The tool's own start-up, as its program entry runs it, up to the main
// window's first paint.
#include "MainUnit.h"
#include "first_paint.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TMainForm MainForm;
    if (MainForm.Terminated()) {
        return 1;
    }
    const ExitAfterFirstPaint exit(MainForm);
    MainForm.show();
    return application.exec();
}
