/*
 * Provides a push button that paints its own rounded body. Its colours are picked from the stored
 * fill, border and text by pressed and enabled state. Its size comes from the measured title, the
 * icon and the horizontal inset.
 */
#include "ui/dark_action_button.h"

#include "ui/dark_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillora {

// Scales each colour channel by 1 − level and keeps alpha: at level 0.18 a red of 1.0 becomes
// 0.82.
QColor shadowBlend(const QColor& color, double level) {
    const auto mix = [level](float c) { return float(c * (1.0 - level)); };
    return QColor::fromRgbF(mix(color.redF()), mix(color.greenF()), mix(color.blueF()), color.alphaF());
}

DarkActionButton::DarkActionButton(const QString& title, QColor fill, std::optional<QColor> pressedFill, QColor border,
                                   QColor text, double minHeight, double horizontalInset, double fontSize,
                                   QWidget* parent)
    : QPushButton(title, parent), minHeight_(minHeight), horizontalInset_(horizontalInset), fill_(fill),
      pressedFill_(pressedFill ? *pressedFill : shadowBlend(fill, 0.18)), border_(border), text_(text) {
    QFont f = dark_theme::traditionalChineseFont(font());
    f.setPointSizeF(fontSize);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // The button never takes keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Rounded up so a fractional height is not cut: 32.5 becomes 33.
    setMinimumHeight(int(std::ceil(minHeight)));
}

DarkActionButton::Colors DarkActionButton::colorsFor(bool pressed, bool enabled) const {
    Colors colors{pressed ? pressedFill_ : fill_, border_, text_};
    if (!enabled) {
        colors.fill = dark_theme::withAlpha(colors.fill, 0.42);
        // Unlike the fill and text, the border keeps a share of its own alpha: a border at 0.5
        // becomes 0.175.
        colors.border = dark_theme::withAlpha(border_, border_.alphaF() * 0.35);
        colors.text = dark_theme::withAlpha(text_, 0.58);
    }
    return colors;
}

QSize DarkActionButton::sizeHint() const {
    const double imageWidth = icon().isNull() ? 0 : iconSize().width();
    // Without text the button is square, `minHeight` wide. With a title 52.3 wide (53 after
    // rounding), a 16 px icon and an inset of 16, the width is 53 + 16 + 6 + 32 = 107.
    double width = minHeight_;
    if (!text().isEmpty()) {
        const double textWidth = std::ceil(QFontMetricsF(font()).horizontalAdvance(text()));
        width = textWidth + imageWidth + (imageWidth > 0 ? 6 : 0) + 2 * horizontalInset_;
    }
    return {int(std::ceil(width)), int(std::ceil(minHeight_))};
}

void DarkActionButton::paintEvent(QPaintEvent*) {
    const Colors colors = colorsFor(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1 px outline lies on whole pixels inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, colors.fill);
    painter.setPen(QPen(colors.border, 1));
    painter.drawPath(path);

    QRectF content = rect();
    const QSizeF image = icon().isNull() ? QSizeF() : QSizeF(iconSize());
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    // The 6 px gap counts only when there is both an icon and text.
    const double total = image.width() + (image.width() > 0 && !text().isEmpty() ? 6 : 0) + textWidth;
    // When centred, the icon and text start half their total width left of the centre.
    double x = leadingContent_ ? horizontalInset_ : content.center().x() - total / 2;
    if (!image.isEmpty()) {
        const QPixmap pixmap = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        painter.drawPixmap(QPointF(x, content.center().y() - image.height() / 2), pixmap);
        x += image.width() + 6;
    }
    painter.setFont(font());
    painter.setPen(colors.text);
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace quillora
