/*
 * Text widgets for the editor windows: text edits that take focus on a click, a paste hook, a
 * painted placeholder, and single-line fields that route Ctrl editing chords to the focused editor
 * before menu shortcuts can take them. FocusableTextView is the base of the paste and placeholder
 * views. focusTextView and performEditingShortcut are helpers shared by several of the classes.
 */
#include "ui/text_views.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QTextCursor>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

void focusTextView(QWidget* view) {
    // Activating the window first lets a click in an inactive window give the view keyboard focus.
    if (QWidget* window = view->window()) window->activateWindow();
    view->setFocus(Qt::MouseFocusReason);
}

} // namespace

FocusableTextView::FocusableTextView(QWidget* parent) : QTextEdit(parent) {
    // Outside text (prompts, notes, transcripts) must never be read as markup.
    setAcceptRichText(false);
    setFocusPolicy(Qt::StrongFocus);
}

void FocusableTextView::mousePressEvent(QMouseEvent* event) {
    focusTextView(this);
    QTextEdit::mousePressEvent(event);
}

void FocusableTextView::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // Repaints the viewport once the view is shown, so the content and any placeholder are drawn
    // at the final size.
    viewport()->update();
}

PromptBodyTextView::PromptBodyTextView(QWidget* parent) : FocusableTextView(parent) {}

void PromptBodyTextView::insertFromMimeData(const QMimeData* source) {
    // The hook sees only non-empty plain text. If it returns false, or there is no hook, the
    // normal insertion runs, and that inserts plain text only because rich text is refused.
    if (source && source->hasText() && handlePastedText) {
        const QString text = source->text();
        if (!text.isEmpty() && handlePastedText(text)) return;
    }
    FocusableTextView::insertFromMimeData(source);
}

PlaceholderTextView::PlaceholderTextView(QWidget* parent) : FocusableTextView(parent) {
    // The hint is painted onto the viewport, so each text change must trigger a repaint to show or
    // clear it.
    connect(this, &QTextEdit::textChanged, this, [this] { viewport()->update(); });
}

QPointF PlaceholderTextView::placeholderOrigin() const {
    const double inset = document()->documentMargin();
    // The hint sits at the document margin on both axes plus 5 pixels horizontally; with a margin
    // of 4 it starts at (9, 4).
    return {inset + 5, inset};
}

QColor PlaceholderTextView::placeholderColor() { return QColor::fromRgbF(0.56f, 0.56f, 0.56f, 1.0f); }

bool PlaceholderTextView::showsPlaceholder() const {
    return document()->isEmpty() && !placeholderString.isEmpty();
}

void PlaceholderTextView::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the hint lies over the empty document instead of being
    // painted over by it.
    FocusableTextView::paintEvent(event);
    if (!showsPlaceholder()) return;
    QPainter painter(viewport());
    painter.setPen(placeholderColor());
    painter.setFont(font());
    const QPointF origin = placeholderOrigin();
    const QRectF area(origin, QSizeF(viewport()->width() - origin.x(), viewport()->height() - origin.y()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholderString);
}

FocusableTextScrollView::FocusableTextScrollView(QWidget* parent) : QScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void FocusableTextScrollView::mousePressEvent(QMouseEvent* event) {
    // Only a QTextEdit held directly as the area's widget is focused; any other widget is left to
    // the default handling.
    if (auto* text = qobject_cast<QTextEdit*>(widget())) focusTextView(text);
    QScrollArea::mousePressEvent(event);
}

QRectF centeredTextRect(const QRectF& base, const QRectF& bounds, double textHeight) {
    // Example: a text height of 17.3 in bounds 30 high gives h = 18 and offset floor(6) = 6. Text
    // taller than the bounds is cut to the bounds' height with offset 0.
    const double h = std::min(std::ceil(textHeight), bounds.height());
    const double offset = std::max(0.0, std::floor((bounds.height() - h) * 0.5));
    return {base.x(), bounds.y() + offset, base.width(), h};
}

bool performEditingShortcut(QWidget* sender, const QKeyEvent& event) {
    // ShortcutOverride is accepted as well as KeyPress, so the chord can be acted on before a menu
    // shortcut sees it.
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return false;
    if (!(event.modifiers() & Qt::ControlModifier)) return false;
    const char* action = nullptr;
    switch (event.key()) {
    case Qt::Key_V: action = "paste"; break;
    case Qt::Key_C: action = "copy"; break;
    case Qt::Key_X: action = "cut"; break;
    case Qt::Key_A: action = "selectAll"; break;
    default: return false;
    }
    QWidget* target = QApplication::focusWidget();
    // The sender is used only when no widget has focus.
    if (!target) target = sender;
    if (!target) return false;
    // invokeMethod returns false when the target has no slot of that name, so the caller lets the
    // event continue.
    return QMetaObject::invokeMethod(target, action, Qt::DirectConnection);
}

VerticallyCenteredLabel::VerticallyCenteredLabel(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // A line edit draws and edits its single line in the vertical middle of its contents already, which is the
    // rectangle textRect() reports; no margins are added, so a tall field keeps its natural width and height.
    setFrame(false);
}

QRectF VerticallyCenteredLabel::textRect() const {
    const QRectF bounds = rect();
    // The text rectangle is inset two pixels on each side horizontally; its vertical extent comes
    // from centeredTextRect.
    const QRectF base = bounds.adjusted(2, 0, -2, 0);
    return centeredTextRect(base, bounds, fontMetrics().height());
}

bool VerticallyCenteredLabel::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the press performs the action; the override just claims the chord from menu shortcuts.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the chord to this field as a KeyPress
            // instead of firing the matching menu action.
            if ((key->modifiers() & Qt::ControlModifier) &&
                (key->key() == Qt::Key_V || key->key() == Qt::Key_C || key->key() == Qt::Key_X ||
                 key->key() == Qt::Key_A)) {
                event->accept();
                return true;
            }
        } else if (performEditingShortcut(this, *key)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

VerticallyCenteredSecureLabel::VerticallyCenteredSecureLabel(QWidget* parent) : VerticallyCenteredLabel({}, parent) {
    setEchoMode(QLineEdit::Password);
    // This runs again after each frame change below, so the echo mode and alignment are restored
    // every time.
    enforceSingleLineScrollableMode();
}

void VerticallyCenteredSecureLabel::setBezeled(bool bezeled) {
    setFrame(bezeled);
    enforceSingleLineScrollableMode();
}

void VerticallyCenteredSecureLabel::setBordered(bool bordered) {
    setFrame(bordered);
    enforceSingleLineScrollableMode();
}

void VerticallyCenteredSecureLabel::enforceSingleLineScrollableMode() {
    // A line edit never wraps; what can change is the echo mode and the alignment, which would let the secret show
    // or the text jump when the frame changes.
    setEchoMode(QLineEdit::Password);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : ElidingLabel(text, parent) {
    setTextInteractionFlags(Qt::NoTextInteraction);
    setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    // The press is accepted and not passed on, so the label neither selects text nor hands the
    // press to its parent.
    event->accept();
    if (onClick) onClick();
}

void setMultilineText(const QString& text, QTextEdit* view, const QColor& textColor, const QFont& font) {
    view->setPlainText(text);
    // setPlainText has already cleared the view, and an empty document has nothing to format.
    if (text.isEmpty()) return;
    QTextCursor cursor(view->document());
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(textColor);
    format.setFont(font);
    // One character format over the whole document sets the colour and font of every character.
    cursor.setCharFormat(format);
}

} // namespace quillora
