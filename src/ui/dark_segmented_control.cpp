/*
 * Builds a row of checkable push buttons, one per label, held in an exclusive QButtonGroup whose
 * ids are the label indexes, so every accessor finds a segment by its index through the group. The
 * first segment starts selected. Only the group's idClicked, which fires on clicks and not on
 * setChecked, is passed on as segmentChosen. Each button carries its own style sheet with palette
 * colours and rounds only the outer corners of the first and last segments.
 */
#include "ui/dark_segmented_control.h"

#include "ui/dark_theme.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace quillora {

DarkSegmentedControl::DarkSegmentedControl(const QStringList& labels, int segmentWidth, int fontSize, bool large,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Exclusive grouping makes checking one button uncheck the one checked before, so at most one
    // segment is checked at a time.
    group_.setExclusive(true);
    const auto rgba = [](QColor c) { return c.name(QColor::HexArgb); };
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        button->setFixedWidth(segmentWidth);
        button->setFixedHeight(large ? 30 : 26);
        QFont font = dark_theme::traditionalChineseFont(button->font());
        // The text is one pixel larger than fontSize; for example, 12 gives 13 px text.
        font.setPixelSize(fontSize + 1);
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
        // Index 0 rounds the left corners, the last index rounds the right ones, and middle
        // segments get none. With a single label only the left side is rounded, because the i == 0
        // branch is tested first.
        const QString corners = i == 0 ? "border-top-left-radius: 7px; border-bottom-left-radius: 7px;"
                                : i == labels.size() - 1
                                    ? "border-top-right-radius: 7px; border-bottom-right-radius: 7px;"
                                    : "";
        button->setStyleSheet(
            QString("QPushButton { background: %1; color: %2; border: 1px solid %3; %4 padding: 0 6px; }"
                    "QPushButton:checked { background: %5; color: %6; border-color: %7; }"
                    "QPushButton:disabled { color: %8; }")
                .arg(rgba(dark_theme::rowBackground()), rgba(dark_theme::secondaryText()), rgba(dark_theme::border()),
                     corners, rgba(dark_theme::accentSoftFill()), rgba(dark_theme::accentSoftText()),
                     rgba(dark_theme::accentSoftBorder()), rgba(dark_theme::tertiaryText())));
        // The id equals the label index, so group_.button(i) and checkedId() map straight to
        // positions.
        group_.addButton(button, i);
        layout->addWidget(button);
    }
    // With no labels nothing is checked, and checkedId then yields -1.
    if (!labels.isEmpty())
        group_.button(0)->setChecked(true);
    connect(&group_, &QButtonGroup::idClicked, this, &DarkSegmentedControl::segmentChosen);
}

int DarkSegmentedControl::selectedSegment() const {
    return group_.checkedId();
}

void DarkSegmentedControl::setSelectedSegment(int index) {
    // An index with no segment gives nullptr from the group, so the call does nothing; setLabel
    // and label behave the same way.
    if (auto* button = group_.button(index))
        button->setChecked(true);
}

void DarkSegmentedControl::setLabel(int index, const QString& label) {
    if (auto* button = group_.button(index))
        button->setText(label);
}

QString DarkSegmentedControl::label(int index) const {
    const auto* button = group_.button(index);
    return button ? button->text() : QString();
}

QPushButton* DarkSegmentedControl::segment(int index) const {
    // The group stores QAbstractButton pointers; every button added in the constructor is a
    // QPushButton.
    return qobject_cast<QPushButton*>(group_.button(index));
}

} // namespace quillora
