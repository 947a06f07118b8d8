/*
 * Wraps one content widget in even padding and paints a rounded card behind it. A highlighted card
 * tints its fill 7% toward the accent and outlines itself in the accent at 24% alpha. A plain card
 * keeps the theme's card colour and outlines itself in the primary text colour at 12% alpha.
 */
#include "account/window/student_account_card.h"

#include "ui/dark_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillora {
namespace {

// Interpolates each RGB channel linearly and keeps the alpha of `from`. For example, with fraction
// 0.07, a red of 0.1 moving toward 1.0 becomes 0.1 + 0.9 × 0.07 = 0.163.
QColor blended(const QColor& from, const QColor& to, double fraction) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * fraction),
                            float(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                            float(from.blueF() + (to.blueF() - from.blueF()) * fraction), from.alphaF());
}

} // namespace

StudentAccountCard::StudentAccountCard(QWidget* content, bool highlighted, int padding, QWidget* parent)
    : QWidget(parent), highlighted_(highlighted) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
}

void StudentAccountCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so the widget's edges do not
    // clip half of it away.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const QColor base = dark_theme::cardBackground();
    painter.fillPath(path, highlighted_ ? blended(base, dark_theme::accent(), 0.07) : base);
    painter.setPen(QPen(highlighted_ ? dark_theme::withAlpha(dark_theme::accent(), 0.24)
                                     : dark_theme::withAlpha(dark_theme::primaryText(), 0.12),
                        1));
    painter.drawPath(path);
}

} // namespace quillora
