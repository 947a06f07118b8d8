/*
 * Defines the shared dark palette as fixed RGBA values built from fractional channels. Two helpers
 * return adjusted copies of the font or colour passed in.
 */
#include "ui/dark_theme.h"

namespace quillora::dark_theme {

namespace {
// Channels and alpha are fractions from 0 to 1; for example, rgb(0.16, 0.48, 0.98) is the opaque
// accent blue.
QColor rgb(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
// A grey at level w with alpha a; white(1.0, 0.11) is white at 11% opacity, which is the border
// colour.
QColor white(double w, double a = 1.0) { return rgb(w, w, w, a); }
} // namespace

QColor windowBackground() { return rgb(0.07, 0.08, 0.11); }
QColor panelBackground() { return rgb(0.12, 0.13, 0.17, 0.82); }
QColor cardBackground() { return rgb(0.15, 0.16, 0.20, 0.84); }
QColor rowBackground() { return rgb(0.14, 0.15, 0.19, 0.74); }
QColor border() { return white(1.0, 0.11); }
QColor subtleBorder() { return white(1.0, 0.08); }
QColor primaryText() { return white(0.97); }
QColor secondaryText() { return white(0.74); }
QColor tertiaryText() { return white(0.56); }
QColor accent() { return rgb(0.16, 0.48, 0.98); }
QColor accentPressed() { return rgb(0.11, 0.36, 0.80); }
QColor accentSoftFill() { return rgb(0.16, 0.48, 0.98, 0.18); }
QColor accentSoftPressed() { return rgb(0.16, 0.48, 0.98, 0.28); }
QColor accentSoftBorder() { return rgb(0.40, 0.65, 1.0, 0.52); }
QColor accentSoftText() { return rgb(0.56, 0.78, 1.0); }

QFont traditionalChineseFont(QFont base) {
    // The base font's own family stays last, so it is used only when none of the listed faces is
    // installed.
    base.setFamilies({"Noto Sans CJK TC", "Noto Sans TC", "Noto Sans CJK", base.family()});
    return base;
}

QColor withAlpha(QColor color, double alpha) {
    // The colour is taken by value, so the caller's colour is left unchanged.
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace quillora::dark_theme
