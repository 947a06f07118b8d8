#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>

namespace quillora {

// A push button that paints its own rounded fill and border in the dark palette.
class DarkActionButton : public QPushButton {
    Q_OBJECT
public:
    struct Colors {
        QColor fill;
        QColor border;
        QColor text;
    };

    DarkActionButton(const QString& title, QColor fill, std::optional<QColor> pressedFill, QColor border, QColor text,
                     double minHeight = 32, double horizontalInset = 16, double fontSize = 13,
                     QWidget* parent = nullptr);

    // The colours for a state: the disabled fill has alpha 0.42, the border 0.35 of its own, the text 0.58.
    Colors colorsFor(bool pressed, bool enabled) const;
    QColor pressedFillColor() const { return pressedFill_; }
    // Centred by default; a full-width button may lead with its title (at the horizontal inset).
    void setLeadingContent(bool leading) {
        leadingContent_ = leading;
        update();
    }
    double minHeight() const { return minHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double minHeight_;
    double horizontalInset_;
    bool leadingContent_ = false;
    QColor fill_;
    QColor pressedFill_;
    QColor border_;
    QColor text_;
};

// The fill darkened toward black by `level` (0.18 for a pressed button without its own pressed colour).
QColor shadowBlend(const QColor& color, double level);

} // namespace quillora
