/*
 * Draws rounded dark frames around a one-line field and around the multi-line sources editor, and
 * gives both clear backgrounds and theme text colours so the frame shows through. The field frame
 * installs itself as an event filter on its field and switches its border to the accent colour on
 * focus in and back on focus out. The text-view frame only paints the colour it is given; the text
 * view reports focus through its onFocusChanged callback, which its owner can use to set that
 * colour. In the text view, Return or keypad Enter with no other modifier always inserts a line
 * feed.
 */
#include "vocabulary/window/vocabulary_text_chrome.h"

#include "ui/dark_theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace quillora {

namespace {

// The rectangle is inset by half a pixel so the one-pixel pen lies fully inside the widget and is
// not clipped at its edges; the fill is drawn first so the border stays on top.
void paintFrame(QWidget* widget, QColor border) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(rect, 8, 8);
    painter.fillPath(path, dark_theme::rowBackground());
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

// A transparent Base lets the frame painted behind the editor show through; disabled text uses the
// tertiary colour.
void setTextColors(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, dark_theme::primaryText());
    palette.setColor(QPalette::PlaceholderText, dark_theme::tertiaryText());
    palette.setColor(QPalette::Disabled, QPalette::Text, dark_theme::tertiaryText());
    widget->setPalette(palette);
}

// The keypad modifier is masked off so keypad Enter counts as plain; Shift+Return leaves Shift set
// and gives false.
bool isPlainReturn(const QKeyEvent& event) {
    const bool returnKey = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return returnKey && modifiers == Qt::NoModifier;
}

} // namespace

// The field is placed in this widget's layout, vertically centred with 10-pixel side margins
// inside the fixed 32-pixel frame.
VocabularyTextFieldChrome::VocabularyTextFieldChrome(QLineEdit* field, const QString& objectName, QWidget* parent)
    : QWidget(parent), field_(field), border_(dark_theme::subtleBorder()) {
    setObjectName(objectName);
    setFixedHeight(32);
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    setTextColors(field);
    // A style sheet, so the field stays clear even where a window's own style sheet styles its children.
    field->setStyleSheet(QString("QLineEdit { background: transparent; border: none; color: %1; padding: 0; }"
                                 "QLineEdit:disabled { color: %2; }")
                             .arg(dark_theme::primaryText().name(), dark_theme::tertiaryText().name()));
    QFont font = dark_theme::traditionalChineseFont(field->font());
    font.setPixelSize(14);
    field->setFont(font);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(field, 0, Qt::AlignVCenter);
    field->installEventFilter(this);
}

// Focus events are only observed to pick the border colour; returning the base result lets the
// field still receive them.
bool VocabularyTextFieldChrome::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        border_ = event->type() == QEvent::FocusIn ? dark_theme::accent() : dark_theme::subtleBorder();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void VocabularyTextFieldChrome::paintEvent(QPaintEvent*) {
    paintFrame(this, border_);
}

VocabularyTextView::VocabularyTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextColors(this);
    viewport()->setAutoFillBackground(false);
    QFont font = dark_theme::traditionalChineseFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    font.setPixelSize(13);
    // The fixed-width system family goes first, so text is drawn in it and falls back to the
    // Chinese font's families only for glyphs it lacks.
    font.setFamilies(QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()} + font.families());
    setFont(font);
    document()->setDocumentMargin(8);
}

// Return is taken before a window's default button can see it as a shortcut.
bool VocabularyTextView::event(QEvent* event) {
    // Accepting ShortcutOverride makes Return arrive as an ordinary key press in keyPressEvent
    // instead of triggering a shortcut.
    if (event->type() == QEvent::ShortcutOverride && isPlainReturn(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void VocabularyTextView::keyPressEvent(QKeyEvent* event) {
    // Return with any modifier other than keypad goes to the base class.
    if (isPlainReturn(*event)) {
        insertPlainText("\n");
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void VocabularyTextView::focusInEvent(QFocusEvent* event) {
    // The base handler runs first, so the callback sees the widget already focused.
    QPlainTextEdit::focusInEvent(event);
    if (onFocusChanged)
        onFocusChanged(true);
}

void VocabularyTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (onFocusChanged)
        onFocusChanged(false);
}

VocabularyTextViewChrome::VocabularyTextViewChrome(VocabularyTextView* textView, const QString& objectName,
                                                   QWidget* parent)
    : QWidget(parent), border_(dark_theme::subtleBorder()) {
    setObjectName(objectName);
    setFixedHeight(80);
    auto* layout = new QHBoxLayout(this);
    // One-pixel margins keep the text view inside the one-pixel border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(textView);
}

void VocabularyTextViewChrome::setBorderColor(QColor color) {
    border_ = color;
    // Repaints at once so the new border colour shows.
    update();
}

void VocabularyTextViewChrome::paintEvent(QPaintEvent*) {
    paintFrame(this, border_);
}

} // namespace quillora
