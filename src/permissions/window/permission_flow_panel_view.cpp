/*
 * Builds and repaints the floating panel's content from a controller it refers to but does not
 * own. The constructor lays out a heading row with painted settings and close buttons, an
 * instruction line and an application card. It wires both buttons back to the controller through a
 * guarded pointer. refresh rereads the controller's locale, pane, status, preferred application
 * and settings state to set the texts, colours and visibility. The height follows the width
 * through the layout, so wrapped labels size the panel. paintEvent draws the rounded translucent
 * background behind everything.
 */
#include "permissions/window/permission_flow_panel_view.h"

#include "os/desktop_entry.h"
#include "permissions/application_card.h"
#include "permissions/permission_flow_localizer.h"
#include "permissions/permission_panel_texts.h"
#include "permissions/window/permission_flow_controller.h"
#include "ui/dark_theme.h"
#include "ui/status_symbols.h"
#include "util/environment.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace quillora {

namespace {

constexpr int kButtonIcon = 18;

// The gear and the close mark, drawn here so they look the same on every desktop.
QIcon paintedIcon(bool gear) {
    // The pixmap is twice the icon size at ratio 2: 36 physical pixels, 18 logical, with its
    // centre at (9, 9).
    QPixmap pixmap(kButtonIcon * 2, kButtonIcon * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(kButtonIcon / 2.0, kButtonIcon / 2.0);
    if (gear) {
        QPainterPath path;
        constexpr int kTeeth = 8;
        // There are 16 vertices, one every pi/8 (22.5 degrees), alternating between radius 8 and
        // radius 6.2. This gives 8 teeth, the first outer point at angle 0.
        for (int i = 0; i < kTeeth * 2; ++i) {
            const double angle = i * std::numbers::pi / kTeeth;
            const double r = i % 2 == 0 ? 8.0 : 6.2;
            const QPointF point(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        path.closeSubpath();
        path.addEllipse(c, 2.6, 2.6);
        // Odd-even filling leaves the inner circle as a hole in the gear.
        path.setFillRule(Qt::OddEvenFill);
        p.fillPath(path, dark_theme::primaryText());
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(dark_theme::withAlpha(dark_theme::primaryText(), 0.35));
        p.drawEllipse(c, 8.5, 8.5);
        // The cross is drawn in the window background colour, so it looks cut out of the
        // translucent disc.
        p.setPen(QPen(dark_theme::windowBackground(), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-3.2, -3.2), c + QPointF(3.2, 3.2));
        p.drawLine(c + QPointF(-3.2, 3.2), c + QPointF(3.2, -3.2));
    }
    return QIcon(pixmap);
}

QToolButton* headerButton(QWidget* parent, const char* name, bool gear) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(paintedIcon(gear));
    button->setIconSize(QSize(kButtonIcon, kButtonIcon));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; }");
    return button;
}

QString textColor(const QColor& color) {
    // This gives a stylesheet fragment such as "color: #rrggbb;" from QColor::name.
    return QString("color: %1;").arg(color.name());
}

} // namespace

PermissionFlowPanelView::PermissionFlowPanelView(PermissionFlowController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName("PermissionFlowPanelView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 8, 12, 12);
    outer->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(3);
    heading_ = new QLabel(this);
    heading_->setObjectName("permissionPanelHeading");
    // The heading is rich text because its content comes as HTML from permissionPanelHeadingHtml.
    heading_->setTextFormat(Qt::RichText);
    heading_->setWordWrap(true);
    heading_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto headingFont = dark_theme::traditionalChineseFont(heading_->font());
    headingFont.setPixelSize(14);
    heading_->setFont(headingFont);
    heading_->setStyleSheet(textColor(dark_theme::primaryText()));
    header->addWidget(heading_, 1, Qt::AlignTop);
    settingsButton_ = headerButton(this, "permissionPanelSettings", true);
    closeButton_ = headerButton(this, "permissionPanelClose", false);
    header->addWidget(settingsButton_, 0, Qt::AlignTop);
    header->addWidget(closeButton_, 0, Qt::AlignTop);
    outer->addLayout(header);

    instruction_ = new QLabel(this);
    instruction_->setObjectName("permissionPanelInstruction");
    // Plain text keeps instruction strings from being read as markup; the card name below does the
    // same.
    instruction_->setTextFormat(Qt::PlainText);
    instruction_->setWordWrap(true);
    auto instructionFont = dark_theme::traditionalChineseFont(instruction_->font());
    instructionFont.setPixelSize(12);
    instruction_->setFont(instructionFont);
    outer->addWidget(instruction_);

    card_ = new QWidget(this);
    card_->setObjectName("permissionPanelCard");
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(QString("#permissionPanelCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                             .arg(dark_theme::cardBackground().name(), dark_theme::subtleBorder().name()));
    auto* cardLayout = new QHBoxLayout(card_);
    cardLayout->setContentsMargins(10, 6, 10, 6);
    cardLayout->setSpacing(8);
    cardIcon_ = new QLabel(card_);
    cardIcon_->setFixedSize(32, 32);
    cardIcon_->setAlignment(Qt::AlignCenter);
    // A light tile, as desktops show application icons: the icon is drawn for light backgrounds.
    cardIcon_->setStyleSheet("background: #ececf0; border-radius: 8px;");
    cardName_ = new QLabel(card_);
    cardName_->setObjectName("permissionPanelCardName");
    cardName_->setTextFormat(Qt::PlainText);
    // The card name shares the heading's 14-pixel font.
    cardName_->setFont(headingFont);
    cardName_->setStyleSheet(textColor(dark_theme::primaryText()));
    cardLayout->addWidget(cardIcon_);
    cardLayout->addWidget(cardName_, 1);
    outer->addWidget(card_);

    // The guarded pointer makes a click that arrives after the controller is destroyed do nothing.
    const QPointer<PermissionFlowController> owner(&controller_);
    connect(settingsButton_, &QToolButton::clicked, this, [owner] {
        if (owner)
            owner->reopenSettings();
    });
    // The close ends the guidance and deletes this view: it runs after the click has returned.
    connect(
        closeButton_, &QToolButton::clicked, this,
        [owner] {
            if (owner)
                owner->closePanel(true);
        },
        Qt::QueuedConnection);
    // The content is filled once here; after that it changes only when refresh is called again.
    refresh();
}

void PermissionFlowPanelView::refresh() {
    const auto& locale = controller_.localeIdentifier();
    const auto app = controller_.preferredAppURL();
    // The card is built in the messages locale from the process environment, not in the
    // controller's locale. Without a preferred application the name falls back to the localized
    // This App.
    const auto card = app ? std::optional(applicationCard(*app, messagesLocale(processEnvironment()))) : std::nullopt;
    const auto appName =
        card ? card->name : PermissionFlowLocalizer::string("permission_flow.app.this_app", "This App", locale);
    const auto pane = controller_.currentPane();
    const auto paneTitle =
        pane ? localizedTitle(*pane, locale)
             : PermissionFlowLocalizer::string("permission_flow.pane.permission", "Permission", locale);
    // The format's two %@ slots take the application name, then the pane title; the fallback wraps
    // each in ** marks for bold.
    const auto format =
        PermissionFlowLocalizer::string("permission_flow.panel.linux_title", "**%@** needs **%@**.", locale);
    heading_->setText(QString::fromStdString(permissionPanelHeadingHtml(format, appName, paneTitle)));

    const auto status = controller_.currentStatus();
    // Without a pane, or with no text for this status, the instruction line is hidden.
    const auto instruction = pane ? permissionInstructionText(*pane, status) : std::nullopt;
    instruction_->setVisible(instruction.has_value());
    if (instruction) {
        instruction_->setText(
            QString::fromStdString(PermissionFlowLocalizer::string(instruction->key, instruction->english, locale)));
        // The X11-only warning colour takes priority over granted green; anything else uses
        // secondary text.
        const bool warning = status.reason == PermissionReason::x11CompatibilityOnly;
        const bool granted = status.state == PermissionAuthorizationState::granted;
        instruction_->setStyleSheet(textColor(warning   ? systemOrange()
                                              : granted ? systemGreen()
                                                        : dark_theme::secondaryText()));
    }

    card_->setVisible(card.has_value());
    if (card) {
        cardName_->setText(QString::fromStdString(card->name));
        // A card without an icon gives an empty path, hence a null QIcon and an empty pixmap on
        // the light tile.
        const QIcon icon(card->icon ? QString::fromStdString(card->icon->string()) : QString());
        // The icon is requested at 24-by-24 at the widget's pixel ratio, inside the 32-by-32 tile.
        cardIcon_->setPixmap(icon.pixmap(QSize(24, 24), devicePixelRatioF()));
    }
    // The settings button shows only when the pane has a settings program and that program is not
    // already in front.
    settingsButton_->setVisible(controller_.currentPaneHasSettings() && !controller_.isSettingsFrontmost());
    // New texts change the height for a given width, so the layout is told to ask again.
    updateGeometry();
}

int PermissionFlowPanelView::heightForWidth(int width) const {
    // Without a layout the view reports a height of 0.
    return layout() ? layout()->totalHeightForWidth(width) : 0;
}

void PermissionFlowPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel stroke on pixel centres, so the border is not clipped
    // at the widget's edges.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(dark_theme::withAlpha(dark_theme::primaryText(), 0.14), 1));
    p.setBrush(dark_theme::withAlpha(dark_theme::panelBackground(), 0.97));
    p.drawRoundedRect(area, 18, 18);
}

} // namespace quillora
