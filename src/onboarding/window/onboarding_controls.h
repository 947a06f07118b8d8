#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

namespace quillora {

// The assistant's colours.
namespace onboarding_theme {
QColor backdropBase();
QColor accent();
QColor success();
QColor warning();
QColor danger();
} // namespace onboarding_theme

// The gradient pill: 52 high, at least 220 wide, the title and an arrow.
class OnboardingPillButton final : public QPushButton {
    Q_OBJECT
public:
    explicit OnboardingPillButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The gradient switch: the knob slides in 0.18 s; space flips it (Return stays with the window's pill).
class OnboardingToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit OnboardingToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double knob_ = 0; // 0 off, 1 on
    QVariantAnimation* animation_ = nullptr;
};

// Six dots, the active one long and in the accent colour.
class OnboardingStepDots final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStepDots(int count, QWidget* parent = nullptr);
    void setActiveIndex(int index);
    int activeIndex() const { return active_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int active_ = 0;
};

} // namespace quillora
