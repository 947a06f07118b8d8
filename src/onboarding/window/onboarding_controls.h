#pragma once

#include "onboarding/onboarding_look.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

#include <filesystem>
#include <vector>

class QLabel;
class QPainter;

namespace quillora {

// The assistant's colours: darker and more decorative than the shared dark theme of the other windows.
namespace onboarding_theme {
QColor backdropBase();
QColor glowIndigo();
QColor glowTeal();
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
QColor cardFill();
QColor cardBorder();
QColor rowDivider();
QColor controlFill();
QColor controlFillHover();
QColor accent();
QColor accentText(); // text on an accent fill
QColor buttonGradientStart();
QColor buttonGradientEnd();
QColor toggleGradientStart();
QColor toggleGradientEnd();
QColor success();
QColor warning();
QColor danger();
} // namespace onboarding_theme

// A bundled symbol ("onboarding-<name>.svg" in `folder`) in one tint, sharp at twice the size asked.
QPixmap onboardingSymbol(const std::filesystem::path& folder, const char* name, const QColor& tint, int size);

// The backdrop: the base colour, an indigo glow at the upper left, a teal one at the lower right, and a shade that
// darkens towards the bottom.
void paintOnboardingBackdrop(QPainter& painter, const QRectF& bounds);

// The small rounded button of a row: 30 high, in the accent or on a neutral fill, with an optional bundled symbol
// (from `symbolFolder`) after the title in the text's colour.
QPushButton* onboardingCompactButton(const QString& title, bool accent, const std::filesystem::path& symbolFolder = {},
                                     const char* symbol = nullptr);

// The gradient pill: 52 high, at least 220 wide, the title and an arrow symbol after it.
class OnboardingPillButton final : public QPushButton {
    Q_OBJECT
public:
    explicit OnboardingPillButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setArrow(QPixmap arrow);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap arrow_;
};

// The gradient switch: the knob slides and the track fades in 0.18 s; space flips it (Return stays with the
// window's pill). Screen readers see a check box whose value is 1 or 0 and whose press flips it.
class OnboardingToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit OnboardingToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 30}; }
    // A screen reader's press: flips the switch as a click does; false, and nothing changes, while disabled.
    bool accessibilityPress();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double knob_ = 0; // 0 off, 1 on
    QVariantAnimation* animation_ = nullptr;
};

// Six dots, the active one long and in the accent colour; a change of the active dot moves over 0.2 s.
class OnboardingStepDots final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStepDots(int count, QWidget* parent = nullptr);
    void setActiveIndex(int index);
    int activeIndex() const { return active_; }
    bool isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }
    // The dots as drawn now: between the previous and the current layout while the change runs.
    struct DrawnDot {
        double x = 0;
        double width = 0;
        QColor color;
    };
    std::vector<DrawnDot> drawnDots() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int active_ = 0;
    int previous_ = 0;
    double progress_ = 1; // 0 at the previous layout, 1 at the current one
    QVariantAnimation* animation_ = nullptr;
};

// A row of a card: an optional symbol, the title and an optional detail, and a trailing control at the right.
// Focused, the row is highlighted and its symbol takes the accent; dimmed, its symbol and texts fade.
class OnboardingRow final : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString detail;
        QWidget* trailing = nullptr;
        bool dimmed = false;
        bool focused = false;
        int minHeight = 68;
    };
    OnboardingRow(const Content& content, const QPixmap& symbol);
    bool isFocused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool focused_;
};

// The rounded translucent card holding rows, with a divider between two rows.
class OnboardingCard final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingCard(const std::vector<QWidget*>& rows);
    int dividerCount() const { return dividers_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int dividers_ = 0;
};

// A short state in a pill: the text in the tone's colour and an optional symbol after it.
class OnboardingStatusPill final : public QWidget {
    Q_OBJECT
public:
    OnboardingStatusPill(const QString& text, const QColor& tone, const QPixmap& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The keycap of the recording hotkey: `width` by 112, the symbol large (and lower when there is no name), the name
// under it, each on one line. A long symbol (a key named by its code) is drawn smaller until it fits whole; only
// what is still too wide at the smallest size, and a long name, are cut with an ellipsis.
class OnboardingKeycap final : public QWidget {
    Q_OBJECT
public:
    OnboardingKeycap(const QString& symbol, const QString& name, int width);
    const QString& symbol() const { return symbol_; }
    // The symbol as drawn, and its font.
    QString shownSymbol() const;
    QFont symbolFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double innerWidth() const { return width() - 12; }
    // The symbol's full size: smaller under a name.
    int symbolPixels() const;
    QString symbol_;
    QString name_;
};

// The application's icon on a rounded tile floating over a soft accent glow; 2.6 × size wide, size + 16 high.
class OnboardingHeroGlyph final : public QWidget {
    Q_OBJECT
public:
    OnboardingHeroGlyph(int size, const std::filesystem::path& iconFile, QWidget* parent = nullptr);
    int glyphSize() const { return size_; }
    // The accent glow behind the tile (2.6 × size square), painted by the window so it may reach past the view.
    static void paintGlow(QPainter& painter, const QPointF& centre, int size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QPixmap icon_;
};

} // namespace quillora
