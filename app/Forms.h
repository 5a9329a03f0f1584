// What the tool's two windows share: their fonts, matched to families that
// are installed on every machine the tool is set up on (DejaVu, from
// fonts-dejavu-core) so that layout and rendering are the same everywhere,
// and their placement on the screen: in the middle of its free area, within
// that area on a screen smaller than the window.
#pragma once

#include <QFont>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace forms {

// Stands in for "MS Sans Serif" with a character height of 11 pixels.
inline QFont windowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Stands in for "Lucida Console" with a character height of 11 pixels.
inline QFont logFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

// The frame the platform puts around a window, as far as it reports one (none
// before the window exists, and on some platforms none until it is mapped).
inline QMargins frameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Places a window, frame included, in its screen's free area (the screen
// without panels). When the window fits it keeps its size and goes to the
// middle of the area. On a smaller screen it shrinks, in each direction that
// does not fit, to the largest size that does (never below its minimum size),
// and lies against the area's left or top edge there, so that its title bar
// and every edge stay within reach.
inline void placeOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins(window);
    const QSize client = window->size()
                             .boundedTo(area.size().shrunkBy(frame))
                             .expandedTo(window->minimumSize())
                             .boundedTo(window->maximumSize());
    if (client != window->size()) {
        window->resize(client);
    }
    QRect outer(QPoint(), client.grownBy(frame));
    outer.moveCenter(area.center());
    if (outer.width() >= area.width()) {
        outer.moveLeft(area.left());
    }
    if (outer.height() >= area.height()) {
        outer.moveTop(area.top());
    }
    window->move(outer.topLeft()); // a window's position is its frame's
}

// Where a window manager reports the frame only once the window is mapped,
// the first placement could not allow for it: a window whose frame then
// reaches out of the free area is placed once more, now with its frame.
class ScreenPlacement {
public:
    // On the window's first show.
    void shown(QWidget* window) {
        if (placed_) {
            return;
        }
        placed_ = true;
        frame_ = frameMargins(window);
        placeOnScreen(window);
    }

    // On every move and resize of the window. The platform may learn of the
    // frame only after it has reported the move: look once the events queued
    // by then have run.
    void moved(QWidget* window) {
        if (!placed_ || replaced_ || checkQueued_) {
            return;
        }
        checkQueued_ = true;
        QMetaObject::invokeMethod(
            window,
            [this, window] {
                checkQueued_ = false;
                checkFrame(window);
            },
            Qt::QueuedConnection);
    }

private:
    void checkFrame(QWidget* window) {
        const QMargins frame = frameMargins(window);
        if (replaced_ || !window->isVisible() || frame == frame_) {
            return;
        }
        replaced_ = true;
        const QScreen* screen = window->screen();
        const QRect outer = window->geometry().marginsAdded(frame);
        if (screen && !screen->availableGeometry().contains(outer)) {
            placeOnScreen(window);
        }
    }

    bool placed_ = false;
    bool replaced_ = false;
    bool checkQueued_ = false;
    QMargins frame_;
};

} // namespace forms
