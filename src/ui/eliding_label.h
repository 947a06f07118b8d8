#pragma once

#include <QLabel>

namespace quillora {

// A one-line label that never cuts a glyph: a text wider than the label is shortened with "…" (at the end, or where
// `setElideMode` says), and while it is shortened the whole text is its tooltip. `text()` stays the whole text.
// It may be laid out narrower than its text. Plain text only.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return mode_; }
    // A text with line breaks is drawn on one line, each run of white space as one space; the tooltip keeps them.
    void setFoldsLineBreaks(bool fold);

    // The line as drawn in the label's width now.
    QString shownText() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString line() const;

    Qt::TextElideMode mode_ = Qt::ElideRight;
    bool foldsLineBreaks_ = false;
};

// A window's status line: always one line high, whatever the text, line breaks folded, cut at the tail.
class StatusLineLabel : public ElidingLabel {
    Q_OBJECT
public:
    explicit StatusLineLabel(QWidget* parent = nullptr);
};

} // namespace quillora
