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

    // The line as drawn in the label's width now.
    QString shownText() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

} // namespace quillora
