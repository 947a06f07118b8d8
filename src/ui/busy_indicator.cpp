/*
 * Draws a small spinner: a timer moves the arc's start angle and repaints. `start` shows the
 * widget and runs the timer, `stop` halts it and hides, and `isAnimating` reports whether the
 * timer is active.
 */
#include "ui/busy_indicator.h"

#include "ui/dark_theme.h"

#include <QPainter>
#include <QTimer>

namespace quillora {

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, [this] {
        // A step of 30 degrees every 40 ms makes a full turn in 12 ticks, or 480 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    hide();
}

void BusyIndicator::start() {
    show();
    timer_->start();
}

void BusyIndicator::stop() {
    timer_->stop();
    hide();
}

bool BusyIndicator::isAnimating() const {
    return timer_->isActive();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is an eighth of the width, at least 1.5: a 16 px widget gets 2.
    const double pen = std::max(1.5, width() / 8.0);
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(dark_theme::withAlpha(dark_theme::secondaryText(), 0.25), pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(dark_theme::secondaryText(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree. The negated start moves the arc clockwise,
    // and the arc always spans 100 degrees.
    painter.drawArc(circle, -angle_ * 16, 100 * 16);
}

} // namespace quillora
