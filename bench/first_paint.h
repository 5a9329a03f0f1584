// Ends the program right after the first paint of its top-level window, and
// prints that window's size, so start-up can be timed from outside: the
// process's whole run is then start-up plus one paint.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

class ExitAfterFirstPaint : public QObject {
public:
    explicit ExitAfterFirstPaint(QWidget& window) : window_(window) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Runs once the paint event has been handled and flushed.
            QTimer::singleShot(0, [this] {
                std::printf("size %dx%d\n", window_.width(), window_.height());
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    QWidget& window_;
    bool seen_ = false;
};
