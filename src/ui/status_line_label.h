#pragma once

#include <QLabel>

namespace quillora {

// A window's status line: always one line high, whatever the text. A text with line breaks is shown on one line
// (each run of white space as one space) and cut at the tail with "…" when it is too wide; the whole text, line
// breaks kept, is its tooltip and stays its `text()`. Plain text only.
class StatusLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLineLabel(QWidget* parent = nullptr);

    // The line as drawn in the label's width now.
    QString shownLine() const;
    // Whether the line drawn holds less than the whole text (cut, or its line breaks folded).
    bool isShortened() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillora
