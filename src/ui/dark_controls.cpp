/*
 * Offers factory and setup helpers that put Qt's standard controls into the dark palette. Toggles
 * share one palette routine, labels get their colour and font directly, and item views are made
 * transparent with header style sheets. Pop-ups are styled by `darkPopupStyleSheet`. The
 * application style sheet includes that same text, and `styleDarkPopup` sets it on a single combo
 * box.
 */
#include "ui/dark_controls.h"

#include "ui/dark_pull_down_button.h"
#include "ui/dark_theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QTableView>
#include <QTreeView>

namespace quillora {

namespace {
// Starts from the button's current palette and overwrites only these roles, then writes it back
// along with the Traditional Chinese font.
void applyTogglePalette(QAbstractButton* button) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, dark_theme::primaryText());
    palette.setColor(QPalette::Inactive, QPalette::WindowText, dark_theme::primaryText());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dark_theme::tertiaryText());
    palette.setColor(QPalette::Active, QPalette::ButtonText, dark_theme::primaryText());
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, dark_theme::primaryText());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dark_theme::tertiaryText());
    // The indicator's box and mark: dark with a light mark, as on the rest of the window.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Base and Button fill the indicator's box in every group, so it stays dark even when
        // disabled.
        palette.setColor(group, QPalette::Base, dark_theme::rowBackground());
        palette.setColor(group, QPalette::Button, dark_theme::rowBackground());
        palette.setColor(group, QPalette::Window, dark_theme::windowBackground());
    }
    // Text draws the check or dot, dimmed to tertiary when disabled.
    palette.setColor(QPalette::Active, QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::Inactive, QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::Disabled, QPalette::Text, dark_theme::tertiaryText());
    button->setPalette(palette);
    button->setFont(dark_theme::traditionalChineseFont(button->font()));
}
} // namespace

// The label has no parent; the caller must place it. As plain text, a "<b>" shows literally.
QLabel* makePlainLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = dark_theme::traditionalChineseFont(label->font());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    // `setColor` without a group sets every group, so a disabled label keeps the same colour.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QCheckBox* makeDarkCheckbox(const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    applyTogglePalette(box);
    return box;
}

QRadioButton* makeDarkRadioButton(const QString& title, QWidget* parent) {
    auto* button = new QRadioButton(title, parent);
    applyTogglePalette(button);
    return button;
}

// Both the view and its viewport are cleared, since the viewport paints behind the items.
void configureDarkTable(QAbstractItemView* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    view->setPalette(palette);
    view->viewport()->setPalette(palette);
    view->setFont(dark_theme::traditionalChineseFont(view->font()));
    // The headers take the window's dark too; the style would draw them light.
    const auto css = [](const QColor& color) { return color.name(QColor::HexArgb); };
    // Each `%1` in the text is filled by the first `.arg` value, so the section and the corner
    // share the row colour.
    const QString headerStyle =
        QString("QHeaderView { background: transparent; border: none; }"
                "QHeaderView::section { background: %1; color: %2; border: none; border-bottom: 1px solid %3;"
                " padding: 4px 6px; }"
                "QTableCornerButton::section { background: %1; border: none; }")
            .arg(css(dark_theme::rowBackground()), css(dark_theme::secondaryText()), css(dark_theme::border()));
    // A table styles both its headers and its corner; a tree styles its one header; other views
    // get no header style.
    if (auto* table = qobject_cast<QTableView*>(view)) {
        table->horizontalHeader()->setStyleSheet(headerStyle);
        table->verticalHeader()->setStyleSheet(headerStyle);
        // The corner button belongs to the table, not to a header, so it needs the table's own
        // sheet.
        table->setStyleSheet("QTableCornerButton::section { background: " + css(dark_theme::rowBackground()) +
                             "; border: none; }");
    } else if (auto* tree = qobject_cast<QTreeView*>(view)) {
        tree->header()->setStyleSheet(headerStyle);
    }
}

QString darkPopupStyleSheet() {
    const auto rgba = [](QColor c) { return c.name(QColor::HexArgb); };
    // The first `.arg` call fills %1–%6 with six strings. Each later `.arg` fills the lowest
    // placeholder left, so the two paddings land in %7 and %8. In a style-sheet selector,
    // "quillora--" stands for the C++ namespace "quillora::".
    return QString("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; padding: 4px 10px;"
                   " min-height: 22px; }"
                   "QComboBox:disabled { color: %4; }"
                   "QComboBox QAbstractItemView { background: %5; color: %2; selection-background-color: %6;"
                   " border: 1px solid %3; outline: none; }"
                   "QComboBox QLineEdit { background: transparent; color: %2; border: none; }"
                   // The kit's arrow in place of the style's raised arrow button, which would stick out of the
                   // rounded field.
                   "QComboBox::drop-down { border: none; background: transparent; width: 24px;"
                   " subcontrol-origin: padding; subcontrol-position: center right; }"
                   "QComboBox::down-arrow { image: url(:/quillora/kit/kit-popup-arrow.svg); width: 10px; height: 6px; }"
                   "QComboBox::down-arrow:disabled { image: url(:/quillora/kit/kit-popup-arrow-disabled.svg); }"
                   // A pull-down button is the same field with its title at the leading edge.
                   "quillora--DarkPullDownButton { background: %1; color: %2; border: 1px solid %3;"
                   " border-radius: 7px; padding: 4px %7px 4px %8px; min-height: 22px; }"
                   "quillora--DarkPullDownButton:disabled { color: %4; }"
                   "quillora--DarkPullDownButton::menu-indicator { image: url(:/quillora/kit/kit-popup-arrow.svg);"
                   " width: 10px; height: 6px; subcontrol-origin: padding; subcontrol-position: center right;"
                   " right: 7px; }"
                   "quillora--DarkPullDownButton::menu-indicator:disabled {"
                   " image: url(:/quillora/kit/kit-popup-arrow-disabled.svg); }")
        .arg(rgba(dark_theme::rowBackground()), rgba(dark_theme::primaryText()), rgba(dark_theme::border()),
             rgba(dark_theme::tertiaryText()), rgba(dark_theme::withAlpha(dark_theme::cardBackground(), 1)),
             rgba(dark_theme::withAlpha(dark_theme::accent(), 0.45)))
        .arg(DarkPullDownButton::kTrailingPadding)
        .arg(DarkPullDownButton::kLeadingPadding);
}

// Replaces any style sheet the combo box had.
void styleDarkPopup(QComboBox* combo) {
    combo->setStyleSheet(darkPopupStyleSheet());
    combo->setFont(dark_theme::traditionalChineseFont(combo->font()));
}

} // namespace quillora
