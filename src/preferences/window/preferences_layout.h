#pragma once

#include "ui/status_symbols.h"

#include <QColor>
#include <QString>

#include <optional>

class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace quillora {

class DarkActionButton;
class PreferencesTextFieldChromeView;
class SetupPanelView;

// The layout routines every preferences page is built with, so that all pages look alike.
namespace preferences_layout {

inline constexpr int kPanelWidth = 600;
inline constexpr int kRowWidth = 540;
inline constexpr int kControlWidth = 380;

// A card panel of fixed width holding a vertical stack (spacing 10, insets 18); the stack is returned with it.
struct Panel {
    SetupPanelView* view;
    QVBoxLayout* stack;
};
Panel panelStack(int width = kPanelWidth);
// The page title (22 pt bold) over its wrapping subtitle.
QWidget* panelHeader(const QString& title, const QString& subtitle);
// Label (14 pt medium, 128 wide), a flexible gap and the control (380 wide); a plain line edit gets its chrome.
QWidget* formRow(const QString& title, QWidget* control, QLabel** labelOut = nullptr);
// A label and a control at the two edges of a 540 by 36 row (label 144 wide); a line edit gets its chrome.
QWidget* advancedFormRow(const QString& title, QWidget* control);
// The rounded frame around one field, 32 high; the field inside is borderless and inset 10 on each side.
PreferencesTextFieldChromeView* textFieldChrome(QLineEdit* field, int width = kControlWidth,
                                                std::optional<QColor> invalidBorder = std::nullopt);
// A horizontal separator line.
QFrame* separator(int width = kRowWidth);
// A secondary action button of the dark kit; `fullWidth` left-aligns its title on a 384-wide button.
// With a symbol, the symbol leads the title.
DarkActionButton* actionButton(const QString& title, bool fullWidth = false,
                               std::optional<StatusSymbol> symbol = std::nullopt);
// The primary (accent-filled) action button.
DarkActionButton* primaryButton(const QString& title);
// Fills a window with the dark window background.
void paintWindowBackground(QWidget* window);
// A label in the window's text palette.
QLabel* textLabel(const QString& text, double pointSize, int weight, bool secondary = false);
// Gives a label of another kind (an eliding one) the same plain text, font and colour.
void styleTextLabel(QLabel* label, double pointSize, int weight, bool secondary = false);

} // namespace preferences_layout
} // namespace quillora
