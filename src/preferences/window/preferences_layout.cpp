/*
 * Builds the shared pieces of the preferences pages: the dark window background, plain-text
 * labels, card panels, headers, framed text fields, titled rows, separators and buttons. Each
 * builder returns a new widget without a parent, which the caller places in a layout that then
 * owns it. Labels go through styleTextLabel so that font and colour follow the dark theme.
 * titledRow is the common body of formRow and advancedFormRow, and it wraps a free-standing line
 * edit in textFieldChrome before fixing the control's width.
 */
#include "preferences/window/preferences_layout.h"

#include "ui/dark_action_button.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillora::preferences_layout {

namespace {

// A line edit whose parent is a combo box is that combo's own editor and must not get chrome; only
// a free-standing edit counts as plain. A null control fails the first cast, so it is never plain.
bool isPlainLineEdit(QWidget* control) {
    auto* field = qobject_cast<QLineEdit*>(control);
    return field && !qobject_cast<QComboBox*>(control->parentWidget());
}

} // namespace

void paintWindowBackground(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, dark_theme::windowBackground());
    window->setPalette(palette);
    // Without auto-fill, the palette's Window colour would not be painted behind the children.
    window->setAutoFillBackground(true);
}

QLabel* textLabel(const QString& text, double pointSize, int weight, bool secondary) {
    auto* label = new QLabel(text);
    styleTextLabel(label, pointSize, weight, secondary);
    return label;
}

void styleTextLabel(QLabel* label, double pointSize, int weight, bool secondary) {
    // Plain text format shows a title that looks like markup literally.
    label->setTextFormat(Qt::PlainText);
    QFont font = dark_theme::traditionalChineseFont(label->font());
    // The size is rounded to the nearest pixel: 13.5 becomes 14 and 11.5 becomes 12.
    font.setPixelSize(static_cast<int>(pointSize + 0.5)); // the layout is measured in points of a 1x screen
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary ? dark_theme::secondaryText() : dark_theme::primaryText());
    label->setPalette(palette);
}

// The layout is owned by the panel; both are returned so the caller can add rows without looking
// the layout up.
Panel panelStack(int width) {
    auto* panel = new SetupPanelView;
    panel->setFixedWidth(width);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(10);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return {panel, stack};
}

QWidget* panelHeader(const QString& title, const QString& subtitle) {
    auto* header = new QWidget;
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    stack->addWidget(textLabel(title, 22, QFont::Bold));
    auto* sub = textLabel(subtitle, 13, QFont::Medium, true);
    // The subtitle wraps at the 540 row width, so a long one grows downward instead of widening
    // the panel.
    sub->setWordWrap(true);
    sub->setFixedWidth(kRowWidth);
    stack->addWidget(sub);
    return header;
}

PreferencesTextFieldChromeView* textFieldChrome(QLineEdit* field, int width, std::optional<QColor> invalidBorder) {
    auto* chrome = new PreferencesTextFieldChromeView(
        {field}, invalidBorder.value_or(dark_theme::withAlpha(systemOrange(), 0.95)));
    // The chrome, not the field, carries the fixed 32-high size, and the field is centred
    // vertically between the 10-pixel side insets.
    chrome->setFixedSize(width, 32);
    field->setFont(dark_theme::traditionalChineseFont(field->font()));
    auto* layout = new QHBoxLayout(chrome);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(field, 0, Qt::AlignVCenter);
    return chrome;
}

namespace {

// A titled row with the control at its right edge; the pages differ only in the row's height, the gap and the
// title's width.
QWidget* titledRow(const QString& title, QWidget* control, int labelWidth, int spacing, QLabel** labelOut) {
    auto* row = new QWidget;
    row->setFixedWidth(kRowWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    auto* label = textLabel(title, 14, QFont::Medium);
    label->setFixedWidth(labelWidth);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch pushes the control to the row's right edge whatever the label's width.
    layout->addStretch(1);
    QWidget* placed = control;
    // A plain line edit is wrapped first, so the fixed 380 width lands on the chrome and not on
    // the bare field.
    if (isPlainLineEdit(control))
        placed = textFieldChrome(static_cast<QLineEdit*>(control));
    placed->setFixedWidth(kControlWidth);
    layout->addWidget(placed, 0, Qt::AlignVCenter);
    if (labelOut)
        *labelOut = label;
    return row;
}

} // namespace

QWidget* formRow(const QString& title, QWidget* control, QLabel** labelOut) {
    auto* row = titledRow(title, control, 128, 16, labelOut);
    // A form row may grow above 42, for instance for a taller control, while an advanced row is
    // fixed at 36.
    row->setMinimumHeight(42);
    return row;
}

QWidget* advancedFormRow(const QString& title, QWidget* control) {
    auto* row = titledRow(title, control, 144, 0, nullptr);
    row->setFixedHeight(36);
    return row;
}

QFrame* separator(int width) {
    auto* line = new QFrame;
    line->setFixedSize(width, 1);
    // The one-pixel line is drawn by filling its background with the subtle border colour, not by
    // a frame shape.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dark_theme::subtleBorder());
    line->setPalette(palette);
    return line;
}

DarkActionButton* actionButton(const QString& title, bool fullWidth, std::optional<StatusSymbol> symbol) {
    auto* button = new DarkActionButton(title, dark_theme::rowBackground(), std::nullopt, dark_theme::border(),
                                        dark_theme::primaryText());
    QFont font = dark_theme::traditionalChineseFont(button->font());
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    // The symbol is drawn in the title's colour at 14 pixels, and the title doubles as the
    // accessible description.
    if (symbol) {
        button->setIcon(QIcon(statusSymbolPixmap(*symbol, dark_theme::primaryText(), 14, 2)));
        button->setIconSize(QSize(14, 14));
        button->setAccessibleDescription(title);
    }
    if (fullWidth) {
        button->setFixedWidth(384);
        button->setLeadingContent(true);
    }
    return button;
}

DarkActionButton* primaryButton(const QString& title) {
    // Same font as actionButton, but filled with the accent colour, darker when pressed, with
    // white text.
    auto* button =
        new DarkActionButton(title, dark_theme::accent(), dark_theme::accentPressed(), dark_theme::border(), Qt::white);
    QFont font = dark_theme::traditionalChineseFont(button->font());
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    return button;
}

} // namespace quillora::preferences_layout
