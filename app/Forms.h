// What the tool's two windows share: their fonts, matched to families that
// are installed on every machine the tool is set up on (DejaVu, from
// fonts-dejavu-core) so that layout and rendering are the same everywhere,
// and their placement in the middle of the screen.
#pragma once

#include <QFont>
#include <QScreen>
#include <QWidget>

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

// Moves a window, frame included, to the middle of its screen's free area.
inline void centreOnScreen(QWidget* window) {
    if (const QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace forms
