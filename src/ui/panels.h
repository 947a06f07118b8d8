#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QLineEdit;

namespace quillora {

// One soft glow of the window background: a two-colour linear gradient in `rect` (y upwards from the bottom edge,
// as the layout was drawn) at `angleDegrees`.
struct BackgroundGlow {
    QRectF rect;
    double angleDegrees;
    QColor from, to;
};

// The painted window background: a dark fill with two glows, behind all of a window's content.
class GradientBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit GradientBackgroundView(QWidget* parent = nullptr);
    static QColor baseColor();
    static BackgroundGlow firstGlow(QSizeF size);
    static BackgroundGlow secondGlow(QSizeF size);
    // A glow's rectangle in widget coordinates (y downwards).
    static QRectF toWidgetRect(const QRectF& bottomUpRect, double height);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A card panel with curved corners laid on the window background.
class SetupPanelView : public QWidget {
    Q_OBJECT
public:
    explicit SetupPanelView(QWidget* parent = nullptr);
    static constexpr double cornerRadius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The document of a scroll view holding one page of settings: laid out from the top-left (widgets already are).
class PreferencesPageDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesPageDocumentView(QWidget* parent = nullptr);
};

// A frame with curved corners around one or more text fields that shows focus and invalid input; the fields
// themselves are made borderless and clear, so the frame is the only box drawn.
class PreferencesTextFieldChromeView : public QWidget {
    Q_OBJECT
public:
    struct Appearance {
        QColor background;
        double borderWidth;
        QColor borderColor;
    };

    PreferencesTextFieldChromeView(QList<QLineEdit*> textFields, QColor invalidBorderColor, QWidget* parent = nullptr);
    static constexpr double cornerRadius = 7;

    bool isValid() const { return valid_; }
    void setValid(bool valid);
    bool isEditing() const { return editing_; }
    const Appearance& appearance() const { return appearance_; }

    void textFieldDidBeginEditing();
    void textFieldDidEndEditing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAppearance();

    QList<QPointer<QLineEdit>> fields_;
    QColor invalidBorderColor_;
    bool valid_ = true;
    bool editing_ = false;
    Appearance appearance_;
};

// A dialog that takes keyboard focus whatever its window flags (frameless or tool windows included).
class CriticalDialogPanel : public QDialog {
    Q_OBJECT
public:
    explicit CriticalDialogPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Dialog);
    bool canBecomeKey() const { return true; }
    bool canBecomeMain() const { return true; }
    void setWindowFlags(Qt::WindowFlags flags);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace quillora
