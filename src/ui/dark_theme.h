#pragma once

#include <QColor>
#include <QFont>

namespace quillora::dark_theme {

// The fixed dark palette every window and the HUD share.
QColor windowBackground();
QColor panelBackground();
QColor cardBackground();
QColor rowBackground();
QColor border();
QColor subtleBorder();
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
QColor accent();
QColor accentPressed();
QColor accentSoftFill();
QColor accentSoftPressed();
QColor accentSoftBorder();
QColor accentSoftText();

// `base` preferring the Traditional Chinese (Taiwan) faces, so shared Han characters take their Taiwan forms
// rather than whichever CJK face the font fallback finds first.
QFont traditionalChineseFont(QFont base);

// `color` with its alpha replaced.
QColor withAlpha(QColor color, double alpha);

} // namespace quillora::dark_theme
