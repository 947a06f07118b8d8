/*
 * Sets the application-wide dark look through three parts: a palette, a style sheet and a
 * translator. The first two are built from `dark_theme` colours, and `applyDarkApplicationStyle`
 * installs all three. The translator answers Qt's own context-menu texts from a fixed table
 * through `darkApplicationText`. The style sheet includes `darkPopupStyleSheet`, so pop-ups look
 * the same whether styled here or one by one.
 */
#include "ui/dark_application_style.h"

#include "ui/dark_controls.h"
#include "ui/dark_theme.h"

#include <QApplication>
#include <QTranslator>

#include <cstring>

namespace quillora {

namespace {

// `#AARRGGBB` form, so style sheets keep the colour's alpha.
QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// Top-level surfaces (menus, pop-up lists, message boxes) cannot show the window behind: their colours are opaque.
QColor opaque(QColor color) {
    // Only alpha changes; the colour channels are kept.
    color.setAlphaF(1.0f);
    return color;
}

// `context` and `source` are matched against the arguments of Qt's translate call; `shown` is
// UTF-8.
struct StandardText {
    const char* context;
    const char* source;
    const char* shown;
};

// The texts Qt puts into the context menus of its text fields and spin boxes.
constexpr StandardText kStandardTexts[] = {
    {"QLineEdit", "&Undo", "復原(&U)"},
    {"QLineEdit", "&Redo", "重做(&R)"},
    {"QLineEdit", "Cu&t", "剪下(&T)"},
    {"QLineEdit", "&Copy", "複製(&C)"},
    {"QLineEdit", "&Paste", "貼上(&P)"},
    {"QLineEdit", "Delete", "刪除"},
    {"QLineEdit", "Select All", "全選"},
    {"QWidgetTextControl", "&Undo", "復原(&U)"},
    {"QWidgetTextControl", "&Redo", "重做(&R)"},
    {"QWidgetTextControl", "Cu&t", "剪下(&T)"},
    {"QWidgetTextControl", "&Copy", "複製(&C)"},
    {"QWidgetTextControl", "Copy &Link Location", "複製連結位址(&L)"},
    {"QWidgetTextControl", "&Paste", "貼上(&P)"},
    {"QWidgetTextControl", "Delete", "刪除"},
    {"QWidgetTextControl", "Select All", "全選"},
    {"QAbstractSpinBox", "&Select All", "全選(&A)"},
    {"QAbstractSpinBox", "&Step up", "增加(&S)"},
    {"QAbstractSpinBox", "Step &down", "減少(&D)"},
    {"QUnicodeControlCharacterMenu", "Insert Unicode control character", "插入 Unicode 控制字元"},
};

// Loads no translation file, so it reports itself non-empty. Its `translate` ignores the
// disambiguation and plural arguments.
class StandardTextTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        return darkApplicationText(context, source);
    }
};

} // namespace

QString darkApplicationText(const char* context, const char* source) {
    // A null context or source gives an empty text.
    if (!context || !source)
        return {};
    // A linear search with exact, case-sensitive matches, mnemonic ampersands included: "&Undo"
    // matches but "Undo" does not.
    for (const auto& text : kStandardTexts)
        if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, source) == 0)
            return QString::fromUtf8(text.shown);
    return {};
}

// The three groups get the same colours, except text and highlight in the disabled group.
QPalette darkApplicationPalette() {
    namespace t = dark_theme;
    QPalette palette;
    const QColor window = t::windowBackground();
    // The window colour is used as the theme gives it; base and button are forced opaque.
    const QColor base = opaque(t::cardBackground());
    const QColor button = opaque(t::rowBackground());
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? t::tertiaryText() : t::primaryText();
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, button);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, t::tertiaryText());
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, t::primaryText());
        // A disabled selection shows the accent at 30% alpha.
        palette.setColor(group, QPalette::Highlight, disabled ? t::withAlpha(t::accent(), 0.3) : t::accent());
        palette.setColor(group, QPalette::HighlightedText, t::primaryText());
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, t::primaryText());
        palette.setColor(group, QPalette::Link, t::accentSoftText());
        palette.setColor(group, QPalette::LinkVisited, t::accentSoftText());
        // The bevels of the style's own frames, in greys of the dark surface.
        palette.setColor(group, QPalette::Light, QColor(72, 76, 88));
        palette.setColor(group, QPalette::Midlight, QColor(56, 60, 70));
        palette.setColor(group, QPalette::Mid, QColor(44, 47, 56));
        palette.setColor(group, QPalette::Dark, QColor(24, 26, 32));
        palette.setColor(group, QPalette::Shadow, QColor(8, 9, 12));
    }
    return palette;
}

// Builds one string by concatenation. The pop-up rules from `darkPopupStyleSheet` are spliced in
// between the scroll bars and the tooltip.
QString darkApplicationStyleSheet() {
    namespace t = dark_theme;
    const QString surface = css(opaque(t::cardBackground()));
    const QString row = css(opaque(t::rowBackground()));
    const QString primary = css(t::primaryText());
    const QString secondary = css(t::secondaryText());
    const QString tertiary = css(t::tertiaryText());
    const QString border = css(t::border());
    const QString accent = css(t::accent());
    const QString accentPressed = css(t::accentPressed());
    // Accent at 45%, the same selection colour as the pop-up list in `darkPopupStyleSheet`.
    const QString selection = css(t::withAlpha(t::accent(), 0.45));
    const QString handle = css(t::withAlpha(Qt::white, 0.24));
    const QString handleHover = css(t::withAlpha(Qt::white, 0.38));
    // clang-format off
    return
        // Menus: the tray's, the windows' and every text field's context menu.
        "QMenu { background: " + surface + "; color: " + primary + "; border: 1px solid " + border + "; padding: 4px; }"
        "QMenu::item { background: transparent; padding: 5px 24px 5px 12px; border-radius: 5px; }"
        "QMenu::item:selected { background: " + selection + "; color: " + primary + "; }"
        "QMenu::item:disabled { color: " + tertiary + "; }"
        "QMenu::separator { height: 1px; background: " + border + "; margin: 4px 8px; }"
        "QMenu::right-arrow { width: 8px; height: 8px; }"
        // Scroll bars: a thin rounded handle on the surface, no arrows.
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: " + handle + "; border-radius: 3px; min-height: 24px; margin: 2px; }"
        "QScrollBar::handle:horizontal { background: " + handle + "; border-radius: 3px; min-width: 24px; margin: 2px; }"
        "QScrollBar::handle:hover { background: " + handleHover + "; }"
        "QScrollBar::add-line, QScrollBar::sub-line { background: none; border: none; width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        // Pop-up buttons, editable ones included, in the kit's one look.
        + darkPopupStyleSheet() +
        "QToolTip { background: " + surface + "; color: " + primary + "; border: 1px solid " + border +
            "; padding: 4px; }"
        // Alerts and questions.
        "QMessageBox { background: " + css(t::windowBackground()) + "; }"
        "QMessageBox QLabel { color: " + primary + "; }"
        "QMessageBox QLabel#qt_msgbox_informativelabel { color: " + secondary + "; }"
        "QMessageBox QPushButton { background: " + row + "; color: " + primary + "; border: 1px solid " + border +
            "; border-radius: 8px; padding: 6px 16px; min-width: 64px; }"
        "QMessageBox QPushButton:hover { border-color: " + css(t::accentSoftBorder()) + "; }"
        "QMessageBox QPushButton:pressed { background: " + surface + "; }"
        "QMessageBox QPushButton:default { background: " + accent + "; border-color: " + accent + "; }"
        "QMessageBox QPushButton:default:pressed { background: " + accentPressed + "; }"
        "QMessageBox QPushButton:focus { outline: none; }";
    // clang-format on
}

// Each call installs one more translator alongside any already present.
void applyDarkApplicationStyle(QApplication& application) {
    // The palette is set first and the style sheet after it.
    QApplication::setPalette(darkApplicationPalette());
    application.setStyleSheet(darkApplicationStyleSheet());
    // Owned by the application, which removes it when it ends.
    QApplication::installTranslator(new StandardTextTranslator(&application));
}

} // namespace quillora
