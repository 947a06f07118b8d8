/*
 * Draws the onboarding window's custom controls over a dark, glowing backdrop. A set of fixed
 * colours feeds every painter here, and small helpers build pixel-sized fonts, alpha fades and
 * plain-text labels. The pill button, switch and step dots paint themselves, and the switch and
 * dots animate: each stores the value a QVariantAnimation emits and repaints from it. The switch
 * also installs a process-wide accessibility factory, once, that presents it as a check box
 * carrying a 0/1 value. Rows, cards, status pills, keycaps and the hero glyph lay out or paint
 * fixed-size rounded parts.
 */
#include "onboarding/window/onboarding_controls.h"

#include "ui/dark_theme.h"
#include "ui/status_symbols.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace quillora {

namespace onboarding_theme {
namespace {
// Components are 0–1 fractions, not 0–255 bytes.
QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
// A grey with three equal channels; white(1, 0.055) is white at 5.5% opacity, which shows as a
// faint tint over the dark backdrop.
QColor white(double level, double alpha = 1) {
    return rgb(level, level, level, alpha);
}
} // namespace

QColor backdropBase() {
    return rgb(0.045, 0.055, 0.105);
}
QColor glowIndigo() {
    return rgb(0.34, 0.26, 0.68);
}
QColor glowTeal() {
    return rgb(0.10, 0.52, 0.60);
}
QColor primaryText() {
    return white(0.97);
}
QColor secondaryText() {
    return white(0.72);
}
QColor tertiaryText() {
    return white(0.52);
}
QColor cardFill() {
    return white(1, 0.055);
}
QColor cardBorder() {
    return white(1, 0.085);
}
QColor rowDivider() {
    return white(1, 0.07);
}
QColor controlFill() {
    return white(1, 0.09);
}
QColor controlFillHover() {
    return white(1, 0.14);
}
QColor accent() {
    return rgb(0.20, 0.90, 0.84);
}
QColor accentText() {
    return rgb(0.04, 0.08, 0.14);
}
QColor buttonGradientStart() {
    return rgb(0.24, 0.40, 1.00);
}
QColor buttonGradientEnd() {
    return rgb(0.40, 0.27, 0.96);
}
QColor toggleGradientStart() {
    return rgb(0.18, 0.82, 0.86);
}
QColor toggleGradientEnd() {
    return rgb(0.30, 0.52, 0.98);
}
QColor success() {
    return rgb(0.42, 0.86, 0.62);
}
QColor warning() {
    return rgb(0.98, 0.72, 0.32);
}
QColor danger() {
    return rgb(1.00, 0.45, 0.48);
}
} // namespace onboarding_theme

namespace theme = onboarding_theme;

namespace {

// The font first goes through the Traditional Chinese font choice, then gets a fixed pixel size
// and weight, so every size in this file is in pixels, not points.
QFont sized(QFont base, int pixels, QFont::Weight weight) {
    base = dark_theme::traditionalChineseFont(base);
    base.setPixelSize(pixels);
    base.setWeight(weight);
    return base;
}

// Multiplies the existing alpha instead of replacing it, so a colour that is already translucent
// gets proportionally fainter: alpha 0.5 faded by 0.4 gives 0.2.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Plain text keeps markup-like characters from being interpreted. The colour is written as
// #AARRGGBB so its alpha survives the style sheet. The label has no parent until a layout takes
// it.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

} // namespace

// Loads "onboarding-<name>.svg" from the folder, tinted and at the given size.
QPixmap onboardingSymbol(const std::filesystem::path& folder, const char* name, const QColor& tint, int size) {
    return bundledSymbolPixmap(folder / ("onboarding-" + std::string(name) + ".svg"), tint, size, 2);
}

// Layers are painted in order so each tints the ones before it: the solid base, an indigo glow, a
// teal glow, then a shade that darkens toward the bottom.
void paintOnboardingBackdrop(QPainter& p, const QRectF& bounds) {
    p.fillRect(bounds, theme::backdropBase());
    const double w = bounds.width(), h = bounds.height(), extent = std::max(w, h);
    // Centres measured from the lower left, as the glows are placed.
    const auto glow = [&](const QColor& color, double inner, double middle, double diameter, double cx, double cy) {
        // cy is measured up from the bottom edge. In an area 400 high, cy 0.95 puts the centre 380
        // above the bottom, 20 below the top.
        const QPointF centre(bounds.left() + cx * w, bounds.bottom() - cy * h);
        QRadialGradient gradient(centre, diameter / 2);
        gradient.setColorAt(0, withAlpha(color, inner));
        gradient.setColorAt(0.5, withAlpha(color, middle));
        gradient.setColorAt(1, withAlpha(color, 0));
        p.fillRect(bounds, gradient);
    };
    // Diameters come from the larger side, so a wide or a tall window is covered alike. The indigo
    // glow sits near the upper left and the teal one near the lower right.
    glow(theme::glowIndigo(), 0.36, 0.12, 1.15 * extent, 0.10, 0.95);
    glow(theme::glowTeal(), 0.24, 0.08, 1.05 * extent, 0.92, 0.02);
    // The shade runs from clear at the top to 28% black at the bottom.
    QLinearGradient shade(bounds.topLeft(), bounds.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.28f));
    p.fillRect(bounds, shade);
}

// A 30-high chip with a 15 radius, half its height, so both ends are semicircles. Accent buttons
// get the accent fill and dark text; others get a translucent fill and light text.
QPushButton* onboardingCompactButton(const QString& title, bool accent, const std::filesystem::path& symbolFolder,
                                     const char* symbol) {
    auto* button = new QPushButton(title);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(30);
    button->setFont(sized(button->font(), 13, QFont::DemiBold));
    const QColor rest = accent ? theme::accent() : theme::controlFill();
    // The pressed and disabled looks are derived from the resting colours: a disabled button keeps
    // 40% of the fill's alpha and 50% of the text's.
    const QColor pressed = accent ? withAlpha(theme::accent(), 0.75) : theme::controlFillHover();
    const QColor text = accent ? theme::accentText() : theme::primaryText();
    button->setStyleSheet(
        QString("QPushButton { color: %1; background: %2; border: none; border-radius: 15px; padding: 0 12px; }"
                "QPushButton:pressed { background: %3; }"
                "QPushButton:disabled { background: %4; color: %5; }")
            .arg(text.name(QColor::HexArgb), rest.name(QColor::HexArgb), pressed.name(QColor::HexArgb),
                 withAlpha(rest, 0.4).name(QColor::HexArgb), withAlpha(text, 0.5).name(QColor::HexArgb)));
    if (symbol) {
        QIcon icon;
        // The tint is baked into each pixmap, so the disabled state needs its own pixmap faded
        // like the disabled text.
        icon.addPixmap(onboardingSymbol(symbolFolder, symbol, text, 12), QIcon::Normal);
        icon.addPixmap(onboardingSymbol(symbolFolder, symbol, withAlpha(text, 0.5), 12), QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize({12, 12});
        // The button lays its icon out at the far side: the symbol follows the title.
        button->setLayoutDirection(Qt::RightToLeft);
    }
    return button;
}

// ---- Pill ----

OnboardingPillButton::OnboardingPillButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover); // repaints on enter and leave, so the gradient follows the pointer
    setFont(sized(font(), 16, QFont::DemiBold));
    // The minimum width comes from the shared pill constant; the height is fixed at 52, the same
    // height sizeHint reports.
    setMinimumWidth(int(kOnboardingPillMinimumWidth));
    setFixedHeight(52);
}

QSize OnboardingPillButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The title's advance is rounded up before being widened to the pill's intrinsic width, and
    // the height matches the constructor's 52.
    return {int(onboardingPillIntrinsicWidth(std::ceil(metrics.horizontalAdvance(text())), true)), 52};
}

void OnboardingPillButton::setArrow(QPixmap arrow) {
    // The repaint shows the new arrow at once, because paintEvent draws whatever arrow_ holds.
    arrow_ = std::move(arrow);
    update();
}

void OnboardingPillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0, theme::buttonGradientStart());
    gradient.setColorAt(1, theme::buttonGradientEnd());
    QPainterPath path;
    // A radius of 26 is half the 52 height, which gives fully round ends.
    path.addRoundedRect(QRectF(rect()), 26, 26);
    // States are checked in priority order: disabled 0.35, held down 0.8, hovered 1.0, otherwise
    // 0.94.
    p.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.8 : underMouse() ? 1.0 : 0.94);
    p.fillPath(path, gradient);
    // The title and the arrow, centred together; both fade when disabled.
    p.setOpacity(isEnabled() ? 1.0 : 0.6);
    p.setPen(Qt::white);
    p.setFont(font());
    const QFontMetricsF metrics(font());
    const double titleWidth = std::ceil(metrics.horizontalAdvance(text()));
    const double arrowWidth = arrow_.isNull() ? 0 : 14;
    const double gap = arrow_.isNull() ? 0 : 10;
    // Centres the title, gap and arrow as one block. With a width of 200, a title of 60, a gap of
    // 10 and an arrow of 14, left is (200 − 60 − 10 − 14) / 2 = 58.
    const double left = (width() - titleWidth - gap - arrowWidth) / 2;
    // The text rectangle gets one pixel more than the rounded-up title width.
    p.drawText(QRectF(left, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (!arrow_.isNull())
        p.drawPixmap(QRectF(left + titleWidth + gap, (height() - 14) / 2.0, 14, 14), arrow_, arrow_.rect());
}

// ---- Switch ----

namespace {

// What a screen reader sees of the switch: a check box, its value 1 or 0, and a press (or toggle) that flips it.
// A disabled switch offers no press.
class OnboardingToggleAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit OnboardingToggleAccessible(OnboardingToggle* toggle) : QAccessibleWidget(toggle, QAccessible::CheckBox) {}

    // Hands out itself for the value interface, so assistive tools can read and set 0 or 1; every
    // other interface goes to the base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // Adds the checkable flag and the live checked flag to the widget's own state.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = toggle()->isChecked();
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return QString::number(numericValue());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return numericValue(); }
    // Setting the other value is a press (a screen reader's increase or decrease lands here too).
    void setCurrentValue(const QVariant& value) override {
        // Any value of 0.5 or more counts as on. A press happens only when that differs from the
        // current state, so setting the current value again does nothing.
        if ((value.toDouble() >= 0.5) != toggle()->isChecked())
            toggle()->accessibilityPress();
    }
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    // Press and toggle are put before the inherited actions, and only while the switch is enabled.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (toggle()->isEnabled())
            names = QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()} +
                    names;
        return names;
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction() || name == QAccessibleActionInterface::toggleAction())
            toggle()->accessibilityPress();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    // The static_cast holds because the factory creates this interface only for an
    // OnboardingToggle.
    OnboardingToggle* toggle() const { return static_cast<OnboardingToggle*>(widget()); }
    int numericValue() const { return toggle()->isChecked() ? 1 : 0; }
};

// Qt consults installed factories for accessible objects; returning null for anything but a switch
// leaves those objects to Qt's other handling.
QAccessibleInterface* onboardingToggleAccessible(const QString&, QObject* object) {
    if (auto* toggle = qobject_cast<OnboardingToggle*>(object))
        return new OnboardingToggleAccessible(toggle);
    return nullptr;
}

} // namespace

OnboardingToggle::OnboardingToggle(QWidget* parent) : QAbstractButton(parent) {
    // A function-local once_flag installs the factory a single time, however many switches are
    // built and even if they are built concurrently.
    static std::once_flag accessibleInstalled;
    std::call_once(accessibleInstalled, [] { QAccessible::installFactory(onboardingToggleAccessible); });
    setCheckable(true);
    setFixedSize(52, 30);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The animation is parented to the switch, so it is destroyed along with the switch.
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(180);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The animated value is the knob's position, from 0 for off to 1 for on, and paintEvent
        // reads it.
        knob_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // Announces the new 0/1 value on every toggle, whether it came from a click, setChecked or
        // an assistive press.
        QAccessibleValueChangeEvent changed(this, on ? 1 : 0);
        QAccessible::updateAccessibility(&changed);
        // Set before it is first shown (the page being built): placed, not animated.
        if (!isVisible()) {
            knob_ = on ? 1.0 : 0.0;
            return;
        }
        // Starts from the knob's current position, so toggling again mid-slide reverses smoothly
        // instead of jumping to an end.
        animation_->stop();
        animation_->setStartValue(knob_);
        animation_->setEndValue(on ? 1.0 : 0.0);
        animation_->start();
    });
}

// Returns whether a click happened. A disabled switch refuses the press, so assistive input cannot
// change it.
bool OnboardingToggle::accessibilityPress() {
    if (!isEnabled())
        return false;
    click();
    return true;
}

void OnboardingToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 15, 15);
    p.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.16f));
    // The coloured track fades in with the knob: at knob 0.5 the gradient is drawn at half opacity
    // over the grey track. The opacity is then restored for the knob itself.
    if (knob_ > 0) {
        QLinearGradient gradient(rect().topLeft(), rect().topRight());
        gradient.setColorAt(0, theme::toggleGradientStart());
        gradient.setColorAt(1, theme::toggleGradientEnd());
        p.setOpacity(p.opacity() * knob_);
        p.fillPath(track, gradient);
        p.setOpacity(isEnabled() ? 1.0 : 0.5);
    }
    p.setPen(Qt::NoPen);
    // The knob travels 22. It sits 3 from the left when off and at 25 when on, and 25 + 24 leaves
    // the same 3 before the 52-wide edge.
    const QRectF knob(3 + knob_ * 22, 3, 24, 24);
    // A translucent black copy one pixel lower serves as the knob's shadow.
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.28f));
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// ---- Step dots ----

OnboardingStepDots::OnboardingStepDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
    // The width comes from the dot count; the height of 6 matches the dots drawn in paintEvent.
    setFixedSize(int(onboardingStepDotsWidth(count)), 6);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(200);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // Each run goes from 0 to 1, and drawnDots blends the previous layout into the active one by
    // that fraction.
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

void OnboardingStepDots::setActiveIndex(int index) {
    // Asking for the current index again does nothing, so an unchanged page does not restart the
    // animation.
    if (index == active_)
        return;
    previous_ = active_;
    active_ = index;
    // A window not shown yet starts at its page's dot.
    if (!isVisible()) {
        previous_ = active_;
        progress_ = 1;
        update();
        return;
    }
    // Progress is reset before restarting, so the first frame shows the previous layout.
    progress_ = 0;
    animation_->stop();
    animation_->start();
}

std::vector<OnboardingStepDots::DrawnDot> OnboardingStepDots::drawnDots() const {
    const auto color = [](OnboardingDotTone tone) {
        return tone == OnboardingDotTone::active   ? theme::accent()
               : tone == OnboardingDotTone::passed ? QColor::fromRgbF(1, 1, 1, 0.45f)
                                                   : QColor::fromRgbF(1, 1, 1, 0.18f);
    };
    // Both layouts come from onboardingStepDots with the same count, so their entries pair up
    // index by index.
    const auto from = onboardingStepDots(count_, previous_);
    const auto to = onboardingStepDots(count_, active_);
    std::vector<DrawnDot> dots;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const QColor a = color(from[i].tone), b = color(to[i].tone);
        // Linear blend by progress: at 0.25, between x 10 and 30, it gives 15. Colours are blended
        // channel by channel, alpha included.
        const auto mix = [&](double x, double y) { return x + (y - x) * progress_; };
        dots.push_back({mix(from[i].x, to[i].x), mix(from[i].width, to[i].width),
                        QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                                         float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())))});
    }
    return dots;
}

QSize OnboardingStepDots::sizeHint() const {
    return {int(onboardingStepDotsWidth(count_)), 6};
}

void OnboardingStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const auto& dot : drawnDots()) {
        p.setBrush(dot.color);
        // A radius of 3 is half the 6 height, so each dot is drawn as a pill or a circle.
        p.drawRoundedRect(QRectF(dot.x, 0, dot.width, 6), 3, 3);
    }
}

// ---- Row and card ----

OnboardingRow::OnboardingRow(const Content& content, const QPixmap& symbol) : focused_(content.focused) {
    setMinimumHeight(content.minHeight);
    // A dimmed row draws its title, detail and symbol at 55% of their normal alpha.
    const double fade = content.dimmed ? 0.55 : 1.0;
    auto* layout = new QHBoxLayout(this);
    // The denser rows (the provider page's, under 68) keep less room above and below, so all of them fit.
    const int inset = content.minHeight >= 68 ? 14 : 10;
    layout->setContentsMargins(18, inset, 18, inset);
    layout->setSpacing(14);
    if (!symbol.isNull()) {
        auto* icon = new QLabel;
        icon->setObjectName("onboardingRowSymbol");
        icon->setFixedSize(32, 32);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(symbol);
        // A label cannot fade its pixmap, so the symbol is repainted at the fade opacity onto a
        // transparent pixmap with the same size and pixel ratio.
        if (content.dimmed) {
            QPixmap faded(symbol.size());
            faded.setDevicePixelRatio(symbol.devicePixelRatio());
            faded.fill(Qt::transparent);
            QPainter p(&faded);
            p.setOpacity(fade);
            p.drawPixmap(0, 0, symbol);
            p.end();
            icon->setPixmap(faded);
        }
        layout->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(content.title, sized(font(), 15, QFont::DemiBold), withAlpha(theme::primaryText(), fade));
    texts->addWidget(title);
    if (!content.detail.isEmpty()) {
        // The detail wraps and stays within 400 wide, in the secondary colour at the same fade as
        // the title.
        auto* detail =
            plainLabel(content.detail, sized(font(), 13, QFont::Normal), withAlpha(theme::secondaryText(), fade));
        detail->setWordWrap(true);
        detail->setMaximumWidth(400);
        texts->addWidget(detail);
    }
    // A stretch factor of 1 gives the text column the row's spare width.
    layout->addLayout(texts, 1);
    // The texts keep to the left however narrow they are; at least 12 before the trailing control.
    layout->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    if (content.trailing)
        layout->addWidget(content.trailing, 0, Qt::AlignVCenter);
}

void OnboardingRow::paintEvent(QPaintEvent*) {
    // Only a focused row paints anything; other rows leave the card's fill showing through.
    if (!focused_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath highlight;
    // The highlight is inset 6 at the sides and 4 at the top and bottom, so it stays inside the
    // card's rounded border.
    highlight.addRoundedRect(QRectF(rect()).adjusted(6, 4, -6, -4), 14, 14);
    p.fillPath(highlight, withAlpha(theme::accent(), 0.07));
}

OnboardingCard::OnboardingCard(const std::vector<QWidget*>& rows) {
    setObjectName("onboardingCard");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (auto* row : rows) {
        // A divider goes before every row except the first, so n rows give n − 1 dividers, and
        // dividers_ counts them.
        if (layout->count() > 0) {
            // The divider starts under the row's text, past the symbol.
            auto* divider = new QWidget;
            divider->setObjectName("onboardingRowDivider");
            divider->setFixedHeight(1);
            divider->setStyleSheet(QString("background: %1;").arg(theme::rowDivider().name(QColor::HexArgb)));
            auto* inset = new QHBoxLayout;
            // 64 is the row's 18 margin plus its 32 symbol plus its 14 spacing, so the divider
            // lines up with the row text.
            inset->setContentsMargins(64, 0, 20, 0);
            inset->addWidget(divider);
            layout->addLayout(inset);
            ++dividers_;
        }
        layout->addWidget(row);
    }
}

void OnboardingCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The path is inset by half a pixel so that the 1-pixel border is not cut off at the widget's
    // edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(path, theme::cardFill());
    p.setPen(QPen(theme::cardBorder(), 1));
    p.drawPath(path);
}

// ---- Status pill ----

OnboardingStatusPill::OnboardingStatusPill(const QString& text, const QColor& tone, const QPixmap& symbol) {
    // Fixed at 30 high; the 15 radius in paintEvent is half of that, which rounds both ends.
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(6);
    auto* label = plainLabel(text, sized(font(), 13, QFont::DemiBold), tone);
    label->setObjectName("onboardingStatusPillText");
    layout->addWidget(label, 0, Qt::AlignVCenter);
    if (!symbol.isNull()) {
        auto* icon = new QLabel;
        icon->setFixedSize(12, 12);
        icon->setPixmap(symbol);
        layout->addWidget(icon, 0, Qt::AlignVCenter);
    }
}

void OnboardingStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 15, 15);
    p.fillPath(path, theme::controlFill());
}

// ---- Keycap ----

OnboardingKeycap::OnboardingKeycap(const QString& symbol, const QString& name, int width)
    : symbol_(symbol), name_(name) {
    // The width is set by the caller and the height is fixed at 112; the painted cap and its
    // shadow live inside that box.
    setFixedSize(width, 112);
}

int OnboardingKeycap::symbolPixels() const {
    // A keycap with no name gets a larger symbol, 30 pixels instead of 26.
    return name_.isEmpty() ? 30 : 26;
}

QFont OnboardingKeycap::symbolFont() const {
    constexpr int kSmallest = 12;
    QFont symbol = sized(font(), symbolPixels(), QFont::Medium);
    // Shrinks one pixel at a time until the symbol fits innerWidth or 12 is reached. For example,
    // a symbol too wide at 26 that fits at 22 is drawn at 22.
    for (int pixels = symbolPixels() - 1;
         pixels >= kSmallest && QFontMetricsF(symbol).horizontalAdvance(symbol_) > innerWidth(); --pixels)
        symbol = sized(font(), pixels, QFont::Medium);
    return symbol;
}

QString OnboardingKeycap::shownSymbol() const {
    // Whatever is still too wide at the smallest size is cut with an ellipsis at the right.
    return QFontMetricsF(symbolFont()).elidedText(symbol_, Qt::ElideRight, innerWidth());
}

void OnboardingKeycap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cap = QRectF(rect()).adjusted(1, 1, -1, -4); // room for the shadow below
    // Four rounded copies of the cap, each lowered by 3 and widened by step/2. They are stacked at
    // 11% black each, so the shadow darkens toward the middle, where all four overlap.
    for (int step = 4; step >= 1; --step) {
        QPainterPath shadow;
        shadow.addRoundedRect(cap.translated(0, 3).adjusted(-step / 2.0, 0, step / 2.0, step / 2.0), 16, 16);
        p.fillPath(shadow, QColor::fromRgbF(0, 0, 0, 0.55f / 5));
    }
    QPainterPath path;
    path.addRoundedRect(cap, 16, 16);
    p.fillPath(path, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10f), 1));
    p.drawPath(path);
    const double inner = innerWidth();
    // A smaller symbol stays centred on the line the full-sized one takes.
    const QFontMetricsF lineMetrics(sized(font(), symbolPixels(), QFont::Medium));
    p.setFont(symbolFont());
    p.setPen(theme::primaryText());
    // Without a name the symbol sits lower, at 36, to fill the cap; with a name it moves up to 22
    // to leave room below.
    const double symbolTop = name_.isEmpty() ? 36 : 22;
    p.drawText(QRectF(6, symbolTop, inner, lineMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, shownSymbol());
    if (!name_.isEmpty()) {
        const QFont nameFont = sized(font(), 13, QFont::Medium);
        const QFontMetricsF nameMetrics(nameFont);
        p.setFont(nameFont);
        p.setPen(theme::secondaryText());
        // The name is bottom-aligned 16 above the cap's lower edge and cut to the inner width.
        p.drawText(QRectF(6, cap.bottom() - 16 - nameMetrics.height(), inner, nameMetrics.height()),
                   Qt::AlignHCenter | Qt::AlignBottom, nameMetrics.elidedText(name_, Qt::ElideRight, inner));
    }
}

// ---- Hero glyph ----

OnboardingHeroGlyph::OnboardingHeroGlyph(int size, const std::filesystem::path& iconFile, QWidget* parent)
    : QWidget(parent), size_(size) {
    // The width uses the same 2.6 factor as paintGlow's square; the height adds 16 to the tile's
    // size.
    setFixedSize(int(std::lround(2.6 * size)), size + 16);
    // The application's symbol, white on the tile.
    icon_ = bundledSymbolPixmap(iconFile, Qt::white, int(size * 0.6), 2);
}

void OnboardingHeroGlyph::paintGlow(QPainter& p, const QPointF& centre, int size) {
    // Round, fading out inside its square, so no edge shows however the square is cut.
    const double side = 2.6 * size;
    // The glow's square has a side of 2.6 × size and is centred on the given point; only that
    // square is filled.
    QRadialGradient glow(centre, side / 2);
    glow.setColorAt(0, withAlpha(theme::accent(), 0.34));
    glow.setColorAt(1, withAlpha(theme::accent(), 0));
    p.fillRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), glow);
}

void OnboardingHeroGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QRectF tile(centre.x() - size_ / 2.0, centre.y() - size_ / 2.0, size_, size_);
    // The corner radius is 22% of the side: 19.8 for a tile of 90.
    const double radius = 0.22 * size_;
    // A soft shadow below the tile.
    for (int step = 6; step >= 1; --step) {
        QPainterPath shadow;
        shadow.addRoundedRect(tile.translated(0, 6).adjusted(-step, -step, step, step), radius + step, radius + step);
        p.fillPath(shadow, QColor::fromRgbF(0, 0, 0, float(0.45 / 8)));
    }
    QPainterPath path;
    path.addRoundedRect(tile, radius, radius);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, theme::buttonGradientStart());
    fill.setColorAt(1, theme::buttonGradientEnd());
    p.fillPath(path, fill);
    // The icon is drawn at 60% of the tile's side, the same share it was rendered at in the
    // constructor.
    const double iconSide = size_ * 0.6;
    p.drawPixmap(QRectF(centre.x() - iconSide / 2, centre.y() - iconSide / 2, iconSide, iconSide), icon_, icon_.rect());
}

} // namespace quillora
