#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace quillora {

// A rounded dark frame 32 pixels high around a one-line field; its border takes the accent while the field
// has the focus.
class VocabularyTextFieldChrome : public QWidget {
    Q_OBJECT
public:
    VocabularyTextFieldChrome(QLineEdit* field, const QString& objectName, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QColor borderColor() const { return border_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    QColor border_;
};

// The sources editor: plain text, Return and keypad Enter without modifiers insert a line feed (even where a
// default button would take them), and focus changes are reported.
class VocabularyTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit VocabularyTextView(QWidget* parent = nullptr);
    std::function<void(bool focused)> onFocusChanged;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A rounded dark frame 80 pixels high around the sources editor; its owner sets the border colour.
class VocabularyTextViewChrome : public QWidget {
    Q_OBJECT
public:
    VocabularyTextViewChrome(VocabularyTextView* textView, const QString& objectName, QWidget* parent = nullptr);
    void setBorderColor(QColor color);
    QColor borderColor() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor border_;
};

} // namespace quillora
