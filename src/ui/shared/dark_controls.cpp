/*
 * Gives checkboxes, radio buttons and item views the dark theme's text colours and font by editing
 * their palettes.
 */
#include "ui/shared/dark_controls.h"

#include "ui/shared/dark_theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QPalette>
#include <QRadioButton>

namespace quillora {

namespace {
// WindowText and ButtonText are both set in every colour group, so whichever role the style reads
// for the title matches the theme. The disabled group uses the tertiary colour.
void applyTogglePalette(QAbstractButton* button) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, dark_theme::primaryText());
    palette.setColor(QPalette::Inactive, QPalette::WindowText, dark_theme::primaryText());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dark_theme::tertiaryText());
    palette.setColor(QPalette::Active, QPalette::ButtonText, dark_theme::primaryText());
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, dark_theme::primaryText());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dark_theme::tertiaryText());
    button->setPalette(palette);
    button->setFont(dark_theme::traditionalChineseFont(button->font()));
}
} // namespace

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

void configureDarkTable(QAbstractItemView* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    // The viewport paints the rows' background, so it also loses auto-fill and gets the same
    // palette. Without this, an opaque base would cover the dark surface behind the view.
    view->viewport()->setAutoFillBackground(false);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    view->setPalette(palette);
    view->viewport()->setPalette(palette);
    view->setFont(dark_theme::traditionalChineseFont(view->font()));
}

} // namespace quillora
