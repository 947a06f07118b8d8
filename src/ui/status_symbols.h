#pragma once

#include <QColor>
#include <QPixmap>

#include <filesystem>

namespace quillora {

enum class StatusSymbol {
    checkmarkCircle,
    warningTriangle,
    eye,
    eyeSlash,
    plus,
    minus,
    microphone,
    accessibility,
    keyboard,
    network,
    chevronDown,
    wandAndStars,
    waveform,
    toggles,
    documentText,
    gearshape
};

// The symbol drawn from its bundled SVG in one tint, `size` pixels square at the screen's pixel ratio.
QPixmap statusSymbolPixmap(StatusSymbol symbol, const QColor& tint, int size, double devicePixelRatio = 1);

// A symbol from a bundled SVG file (drawn in black), rendered at `size` pixels square and the given pixel ratio in
// one tint; a missing or unreadable file gives an empty, transparent symbol.
QPixmap bundledSymbolPixmap(const std::filesystem::path& file, const QColor& tint, int size,
                            double devicePixelRatio = 1);

// The system green and orange of status texts and symbols.
QColor systemGreen();
QColor systemOrange();
QColor systemRed();

} // namespace quillora
