// The smallest Qt Widgets program to compare the tool's start-up with: one
// empty window of the size given on the command line, up to its first paint.
#include "first_paint.h"

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 640, argc > 2 ? std::atoi(argv[2]) : 480);
    const ExitAfterFirstPaint exit(window);
    window.show();
    return application.exec();
}
