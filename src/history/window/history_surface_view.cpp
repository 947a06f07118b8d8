/*
 * Paints the history window's translucent rounded surfaces and draws its small symbols in code.
 * HistorySurfaceView marks itself translucent so the area outside its rounded corners and its
 * layered shadow show the window behind; the panel kind is rounder, with a stronger shadow and
 * border than the card kind. historySymbol draws a named symbol into a double-resolution pixmap
 * and wraps it in an icon; a name it does not know yields a transparent icon of the same size.
 */
#include "history/window/history_surface_view.h"

#include "ui/dark_theme.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quillora {

HistorySurfaceView::HistorySurfaceView(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    // Without a translucent background, the corners outside the rounded rectangle would be filled
    // with the widget's default background.
    setAttribute(Qt::WA_TranslucentBackground);
}

void HistorySurfaceView::paintEvent(QPaintEvent*) {
    const bool panel = kind_ == Kind::panel;
    const double radius = panel ? 14 : 12;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border falls on pixel centres and comes out crisp with
    // antialiasing.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft shadow below, as the surface floats on the window's gradient.
    for (int i = 1; i <= 4; ++i) {
        // Each of the four layers is shifted 1.5 pixels further down and made fainter. For the
        // panel, 0.20 × 255 / (2i) truncates to 25, 12, 8 and 6 for i = 1 to 4; the card starts
        // from 0.12 instead.
        QColor shadow(0, 0, 0, static_cast<int>((panel ? 0.20 : 0.12) * 255 / (i * 2)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        painter.drawRoundedRect(bounds.translated(0, i * 1.5), radius, radius);
    }
    // The body is drawn last, at the same radius over the shadow layers, so the shadows show
    // mainly along the shifted edge below it.
    painter.setBrush(panel ? QColor::fromRgbF(0.055f, 0.075f, 0.11f, 0.78f)
                           : QColor::fromRgbF(0.075f, 0.095f, 0.14f, 0.86f));
    painter.setPen(QPen(dark_theme::withAlpha(dark_theme::border(), panel ? 0.72 : 0.52), 1));
    painter.drawRoundedRect(bounds, radius, radius);
}

QIcon historySymbol(const QString& name, const QColor& tint, int size) {
    // The pixmap is twice the requested size with a device pixel ratio of 2, so the icon measures
    // `size` logical pixels and stays sharp on high-density screens. All coordinates below are
    // fractions of s in logical units.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // The stroke is a tenth of the size (1.3 pixels for the list's 13-pixel badge symbol), with
    // round caps and joins.
    QPen pen(tint, s / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == "folder") {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.25);
        path.lineTo(s * 0.4, s * 0.25);
        path.lineTo(s * 0.5, s * 0.35);
        path.lineTo(s * 0.9, s * 0.35);
        path.lineTo(s * 0.9, s * 0.82);
        path.lineTo(s * 0.1, s * 0.82);
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == "trash") {
        p.drawLine(QPointF(s * 0.15, s * 0.25), QPointF(s * 0.85, s * 0.25));
        p.drawLine(QPointF(s * 0.4, s * 0.12), QPointF(s * 0.6, s * 0.12));
        QPainterPath can;
        can.moveTo(s * 0.25, s * 0.25);
        can.lineTo(s * 0.3, s * 0.88);
        can.lineTo(s * 0.7, s * 0.88);
        can.lineTo(s * 0.75, s * 0.25);
        p.drawPath(can);
    } else if (name == "arrow.clockwise") {
        // Qt angles are in sixteenths of a degree: the arc starts at 100° and runs 300° clockwise,
        // leaving a 60° gap near the top where the filled arrowhead is drawn.
        p.drawArc(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 100 * 16, -300 * 16);
        p.setBrush(tint);
        QPainterPath head;
        head.moveTo(s * 0.5, s * 0.05);
        head.lineTo(s * 0.66, s * 0.18);
        head.lineTo(s * 0.5, s * 0.31);
        head.closeSubpath();
        p.drawPath(head);
    } else if (name == "doc.on.doc") {
        // Two overlapping outlined pages, the back one up and to the right of the front one.
        p.drawRoundedRect(QRectF(s * 0.3, s * 0.1, s * 0.5, s * 0.6), s * 0.08, s * 0.08);
        p.drawRoundedRect(QRectF(s * 0.15, s * 0.3, s * 0.5, s * 0.6), s * 0.08, s * 0.08);
    } else if (name == "hand.thumbsup.fill" || name == "hand.thumbsdown.fill") {
        p.save();
        // Thumbs-down reuses the thumbs-up shapes mirrored vertically: translating by s and then
        // scaling y by −1 maps each y to s − y. The save and restore keep that transform from
        // reaching anything drawn later.
        if (name == "hand.thumbsdown.fill") {
            p.translate(0, s);
            p.scale(1, -1);
        }
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        // The cuff is a small filled bar to the left of the hand; both are filled, with no stroke.
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.45, s * 0.18, s * 0.45), s * 0.04, s * 0.04);
        QPainterPath hand;
        hand.moveTo(s * 0.32, s * 0.45);
        hand.lineTo(s * 0.5, s * 0.1);
        hand.quadTo(s * 0.62, s * 0.1, s * 0.6, s * 0.25);
        hand.lineTo(s * 0.56, s * 0.4);
        hand.lineTo(s * 0.85, s * 0.4);
        hand.quadTo(s * 0.95, s * 0.42, s * 0.9, s * 0.55);
        hand.lineTo(s * 0.8, s * 0.85);
        hand.quadTo(s * 0.76, s * 0.9, s * 0.68, s * 0.9);
        hand.lineTo(s * 0.32, s * 0.9);
        hand.closeSubpath();
        p.drawPath(hand);
        p.restore();
    } else if (name == "text.bubble.fill") {
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(s * 0.08, s * 0.12, s * 0.84, s * 0.6), s * 0.15, s * 0.15);
        bubble.moveTo(s * 0.3, s * 0.7);
        bubble.lineTo(s * 0.25, s * 0.92);
        bubble.lineTo(s * 0.5, s * 0.7);
        // The tail triangle is added to the bubble's rounded rectangle; simplified() merges the
        // overlapping shapes into one outline so the fill has no seam.
        p.drawPath(bubble.simplified());
    } else if (name == "play.fill") {
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        QPainterPath play;
        play.moveTo(s * 0.25, s * 0.12);
        play.lineTo(s * 0.85, s * 0.5);
        play.lineTo(s * 0.25, s * 0.88);
        play.closeSubpath();
        p.drawPath(play);
    } else if (name == "pause.fill") {
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.14, s * 0.2, s * 0.72), s * 0.04, s * 0.04);
        p.drawRoundedRect(QRectF(s * 0.58, s * 0.14, s * 0.2, s * 0.72), s * 0.04, s * 0.04);
    }
    // Drawing on the pixmap is finished before the icon is made from it.
    p.end();
    return QIcon(pixmap);
}

} // namespace quillora
