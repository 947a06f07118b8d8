#include "onboarding/window/onboarding_controls.h"

#include "onboarding/onboarding_look.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quillora {

namespace onboarding_theme {
QColor backdropBase() {
    return QColor::fromRgbF(0.035, 0.043, 0.078);
}
QColor accent() {
    return QColor::fromRgbF(0.38, 0.55, 1.0);
}
QColor success() {
    return QColor::fromRgbF(0.42, 0.86, 0.62);
}
QColor warning() {
    return QColor::fromRgbF(0.98, 0.72, 0.32);
}
QColor danger() {
    return QColor::fromRgbF(1.00, 0.45, 0.48);
}
} // namespace onboarding_theme

namespace {

QFont pillFont(QFont base) {
    base.setPixelSize(16);
    base.setWeight(QFont::DemiBold);
    return base;
}

} // namespace

OnboardingPillButton::OnboardingPillButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(pillFont(font()));
    setMinimumWidth(int(kOnboardingPillMinimumWidth));
    setFixedHeight(52);
}

QSize OnboardingPillButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(onboardingPillIntrinsicWidth(metrics.horizontalAdvance(text()), true)), 52};
}

void OnboardingPillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.24, 0.40, 1.00));
    gradient.setColorAt(1, QColor::fromRgbF(0.40, 0.27, 0.96));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 26, 26);
    p.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.8 : underMouse() ? 1.0 : 0.94);
    p.fillPath(path, gradient);
    p.setOpacity(1);
    p.setPen(QColor(255, 255, 255, isEnabled() ? 255 : 153));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text() + QStringLiteral("  →"));
}

OnboardingToggle::OnboardingToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(52, 30);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(180);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        animation_->stop();
        animation_->setStartValue(knob_);
        animation_->setEndValue(on ? 1.0 : 0.0);
        animation_->start();
    });
}

void OnboardingToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 15, 15);
    p.fillPath(track, QColor(255, 255, 255, 40));
    if (knob_ > 0) {
        QLinearGradient gradient(rect().topLeft(), rect().topRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.24, 0.40, 1.00));
        gradient.setColorAt(1, QColor::fromRgbF(0.40, 0.27, 0.96));
        p.setOpacity(knob_);
        p.fillPath(track, gradient);
        p.setOpacity(1);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(15 + knob_ * 22, 15), 12, 12);
}

OnboardingStepDots::OnboardingStepDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
    setFixedSize(int(onboardingStepDotsWidth(count)), 6);
}

void OnboardingStepDots::setActiveIndex(int index) {
    active_ = index;
    update();
}

QSize OnboardingStepDots::sizeHint() const {
    return {int(onboardingStepDotsWidth(count_)), 6};
}

void OnboardingStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const auto& dot : onboardingStepDots(count_, active_)) {
        p.setBrush(dot.tone == OnboardingDotTone::active   ? onboarding_theme::accent()
                   : dot.tone == OnboardingDotTone::passed ? QColor(255, 255, 255, 115)
                                                           : QColor(255, 255, 255, 46));
        p.drawRoundedRect(QRectF(dot.x, 0, dot.width, 6), 3, 3);
    }
}

} // namespace quillora
