// The window fonts, matched to families that are installed on every machine
// the tool is set up on (DejaVu, from fonts-dejavu-core), so that layout and
// rendering are the same everywhere.
#pragma once

#include <QFont>

namespace fonts {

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

} // namespace fonts
