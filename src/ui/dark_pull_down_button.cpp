#include "ui/dark_pull_down_button.h"

#include "ui/dark_theme.h"

#include <QMenu>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillora {

DarkPullDownButton::DarkPullDownButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFont(dark_theme::traditionalChineseFont(font()));
    auto* commands = new QMenu(this);
    // As wide as the field it drops from, like a pop-up's list.
    connect(commands, &QMenu::aboutToShow, this, [this, commands] { commands->setMinimumWidth(width()); });
    setMenu(commands);
}

void DarkPullDownButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString title = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option); // the field and its arrow
    // The style sheet's padding is lost on a button with a menu (its title would touch the border): the title is
    // placed here, at the leading padding, cut with "…" before the arrow.
    const QRect area = contentsRect().adjusted(1 + kLeadingPadding, 0, -1 - kTrailingPadding, 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(title, Qt::ElideRight, area.width()));
}

} // namespace quillora
