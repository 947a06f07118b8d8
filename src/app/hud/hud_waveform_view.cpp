/*
 * Draws the HUD level meter. push shifts a fixed window of kLevelCount levels. barHalfHeights
 * resamples those levels linearly onto kBarCount bars, drops a noise floor and shapes the rest
 * with a power curve and a fixed ripple. paintEvent draws each bar twice, first with a wide faint
 * pen and then a thin bright one. barHalfHeights is static, so heights can be checked without a
 * widget.
 */
#include "app/hud/hud_waveform_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora {

namespace {
// An 8 px side and 5 px top and bottom inset; the 156×30 view leaves 140×20 for bars.
QRectF barArea(QSizeF size) { return QRectF(QPointF(0, 0), size).adjusted(8, 5, -8, -5); }
} // namespace

HudWaveformView::HudWaveformView(QWidget* parent) : QWidget(parent), levels_(kLevelCount, 0.0) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(156, 30);
}

void HudWaveformView::push(double level) {
    // levels_ keeps the size the constructor gave it, so erasing the front never runs on an empty
    // vector.
    levels_.erase(levels_.begin());
    levels_.push_back(std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0));
    update();
}

void HudWaveformView::reset() {
    std::fill(levels_.begin(), levels_.end(), 0.0);
    update();
}

std::vector<std::optional<double>> HudWaveformView::barHalfHeights(const std::vector<double>& levels, QSizeF size) {
    const QRectF r = barArea(size);
    if (levels.size() < 2 || r.width() <= 0 || r.height() <= 0) return {};
    const int n = int(levels.size());
    std::vector<std::optional<double>> bars(kBarCount);
    for (int i = 0; i < kBarCount; ++i) {
        const double t = double(i) / (kBarCount - 1);
        // p is the bar's fractional position among the levels. Bar 48 gives t ≈ 0.505 and p ≈
        // 17.68, blending level 17 and level 18 at 0.68.
        const double p = (n - 1) * t;
        const int lo = std::clamp(int(std::floor(p)), 0, n - 1);
        const int hi = std::min(lo + 1, n - 1);
        const double v = levels[size_t(lo)] + (levels[size_t(hi)] - levels[size_t(lo)]) * (p - lo);
        // Levels up to 0.08 draw no bar; the remainder is stretched to 0…1, so 0.54 gives 0.5.
        const double a = std::max(0.0, (v - 0.08) / 0.92);
        if (a == 0) continue;
        const double phi = 2 * std::numbers::pi * t;
        // The ripple depends only on the bar index, so it forms a still pattern that never
        // flickers; the factor stays between 0.46 and 1.0.
        const double s = std::max(0.72 + 0.18 * std::sin(29 * phi) + 0.1 * std::sin(53 * phi), 0.46);
        // Half height runs from 1 up to half the area. In the 20 px area, a = 0.5 gives 9 × 0.65 +
        // 1 ≈ 6.85, then times the ripple.
        bars[size_t(i)] = ((r.height() * 0.5 - 1) * std::pow(a, 0.62) + 1) * s;
    }
    return bars;
}

void HudWaveformView::paintEvent(QPaintEvent*) {
    const QRectF r = barArea(size());
    const auto bars = barHalfHeights(levels_, size());
    // A view too small to draw leaves no bars, and then not even the centre line is painted.
    if (bars.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0.52f, 0.8f, 1.0f, 0.22f), 0.7));
    painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    const QPen glow(QColor::fromRgbF(0.34f, 0.76f, 1.0f, 0.13f), 1.15);
    const QPen core(QColor::fromRgbF(0.72f, 0.9f, 1.0f, 0.82f), 0.55);
    for (int i = 0; i < kBarCount; ++i) {
        if (!bars[size_t(i)]) continue;
        // Bars are spread evenly, the first on the left edge and the last on the right.
        const double x = r.left() + r.width() * double(i) / (kBarCount - 1);
        const double h = *bars[size_t(i)];
        const QLineF line(x, r.center().y() - h, x, r.center().y() + h);
        painter.setPen(glow);
        painter.drawLine(line);
        painter.setPen(core);
        painter.drawLine(line);
    }
}

} // namespace quillora
