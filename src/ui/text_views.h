#pragma once

#include "ui/eliding_label.h"

#include <QLabel>
#include <QLineEdit>
#include <QRectF>
#include <QScrollArea>
#include <QTextEdit>

#include <functional>

class QKeyEvent;

namespace quillora {

// A plain-text view that takes focus on a click, even inside a window that was not active.
class FocusableTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit FocusableTextView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// The prompt editor's body: a pasted text may be taken over by the window (for example to import a prompt).
class PromptBodyTextView : public FocusableTextView {
    Q_OBJECT
public:
    explicit PromptBodyTextView(QWidget* parent = nullptr);
    // Returns true when it dealt with the text; the view then inserts nothing.
    std::function<bool(const QString&)> handlePastedText;

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

// Shows a grey hint while empty.
class PlaceholderTextView : public FocusableTextView {
    Q_OBJECT
public:
    explicit PlaceholderTextView(QWidget* parent = nullptr);
    QString placeholderString;
    // Where the hint is drawn, in viewport coordinates.
    QPointF placeholderOrigin() const;
    static QColor placeholderColor();
    bool showsPlaceholder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scroll area whose clicks (also in the margin below short text) focus the text view it holds.
class FocusableTextScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit FocusableTextScrollView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The rectangle in which a single-line field draws and edits its text: vertically centred in `bounds`, with the
// horizontal extent of `base` (the field's own text rectangle, carrying its insets).
QRectF centeredTextRect(const QRectF& base, const QRectF& bounds, double textHeight);

// Ctrl+V/C/X/A sent to the focused editor as paste/copy/cut/select-all whatever the menus hold. Returns true when
// the focused widget took the action.
bool performEditingShortcut(QWidget* sender, const QKeyEvent& event);

// A single-line field whose text sits in the vertical middle of a tall field.
class VerticallyCenteredLabel : public QLineEdit {
    Q_OBJECT
public:
    explicit VerticallyCenteredLabel(const QString& text = {}, QWidget* parent = nullptr);
    QRectF textRect() const;

protected:
    bool event(QEvent* event) override;
};

// The secure (password) variant; always single-line, clipping and horizontally scrollable.
class VerticallyCenteredSecureLabel : public VerticallyCenteredLabel {
    Q_OBJECT
public:
    explicit VerticallyCenteredSecureLabel(QWidget* parent = nullptr);
    void setBezeled(bool bezeled);
    void setBordered(bool bordered);
    void enforceSingleLineScrollableMode();
};

// A label acting as a link: a click runs `onClick` and nothing else (no selection); a pointing-hand cursor. Its one
// line is shortened with "…" when the label is narrower than the text.
class ClickableLabel : public ElidingLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(const QString& text = {}, QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Fills `view` with `text` in one colour and font; an empty text only clears the view.
void setMultilineText(const QString& text, QTextEdit* view, const QColor& textColor, const QFont& font);

} // namespace quillora
