/*
 * Runs the first-run assistant's window. The flow object holds the current step and its progress.
 * render throws away the page and rebuilds it from that step, and the two bottom buttons carry an
 * Action that perform turns into flow calls followed by another render. On the permission steps, a
 * 500 ms poll waits for the grant while a 33 ms timer keeps the system's guidance panel next to
 * the main button. The window drops its stay-on-top level while the settings or the key manager
 * are open and gets it back when the poll stops. The connection test runs on its own thread and
 * reports back through the application's event loop.
 */
#include "onboarding/window/onboarding_window.h"

#include "config/hotkey_fn_notice.h"
#include "onboarding/onboarding_look.h"
#include "onboarding/window/onboarding_controls.h"
#include "onboarding/window/onboarding_provider_controls.h"
#include "permissions/permission_status_registry.h"
#include "permissions/window/floating_drop_panel.h"
#include "permissions/window/permission_flow_controller.h"
#include "ui/busy_indicator.h"
#include "ui/dark_theme.h"
#include "ui/window_close_shortcut.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

namespace {

// The subtitle, the page area and the message share this width, so their texts line up.
constexpr int kContentWidth = 640;

QLabel* label(QWidget* parent, int pixelSize, const QColor& color, bool bold = false) {
    auto* l = new QLabel(parent);
    // Plain text, so characters in a message are never read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    auto font = dark_theme::traditionalChineseFont(l->font());
    font.setPixelSize(pixelSize);
    if (bold)
        font.setWeight(QFont::DemiBold);
    l->setFont(font);
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return l;
}

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, alpha);
}

// The four permission and relaunch steps share dot 2, so the nine steps fit the six dots. The
// final return covers values outside the enumeration.
int activeDot(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome:
        return 0;
    case OnboardingStep::loginItem:
        return 1;
    case OnboardingStep::microphone:
    case OnboardingStep::accessibility:
    case OnboardingStep::inputMonitoring:
    case OnboardingStep::relaunch:
        return 2;
    case OnboardingStep::providerSettings:
        return 3;
    case OnboardingStep::connectionTest:
        return 4;
    case OnboardingStep::tryRecording:
        return 5;
    }
    return 0;
}

// Only the three permission steps have a settings pane; openPermission does nothing on any other
// step.
std::optional<PermissionFlowPane> paneOf(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::microphone:
        return PermissionFlowPane::microphone;
    case OnboardingStep::accessibility:
        return PermissionFlowPane::accessibility;
    case OnboardingStep::inputMonitoring:
        return PermissionFlowPane::inputMonitoring;
    default:
        return std::nullopt;
    }
}

// A short state in a pill, with an optional symbol after the text.
QWidget* statusPill(QWidget* parent, const QString& text, const QColor& color, const QPixmap& symbol = {}) {
    auto* pill = new OnboardingStatusPill(text, color, symbol);
    pill->setParent(parent);
    return pill;
}

} // namespace

// flow_ is built from services_.flow after services_ has been moved in, so services_ must stay
// declared before flow_.
OnboardingWindow::OnboardingWindow(Services services, OnboardingStep initialStep)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), services_(std::move(services)),
      flow_(services_.flow, initialStep), permissionWatch_(this), panelPlacement_(this) {
    setObjectName("onboardingWindow");
    setWindowTitle("Quillora 首次啟動精靈");
    setFixedSize(900, 720);
    // Closing only hides the window; the object and the flow's state stay until the owner deletes
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 54, 28, 34);
    outer->setSpacing(10);
    // The round back button floats at the top left, beside the header rather than above it.
    back_ = new QToolButton(this);
    back_->setObjectName("onboardingBack");
    back_->setAccessibleName("返回");
    back_->setFixedSize(44, 44);
    // The back button is placed by hand rather than in the layout, so later siblings would cover
    // it without the raise at the end of the constructor.
    back_->move(28, 52);
    back_->setCursor(Qt::PointingHandCursor);
    back_->setIcon(QIcon(symbol("chevron-left", onboarding_theme::primaryText(), 15)));
    back_->setIconSize(QSize(15, 15));
    back_->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 22px; }"
                                 "QToolButton:pressed { background: %3; }")
                             .arg(onboarding_theme::controlFill().name(QColor::HexArgb),
                                  onboarding_theme::cardBorder().name(QColor::HexArgb),
                                  onboarding_theme::controlFillHover().name(QColor::HexArgb)));
    connect(back_, &QToolButton::clicked, this, [this] {
        flow_.goBack();
        render();
    });

    // The glyph with its room below (18 with the header's spacing), hidden together on the tall provider page.
    hero_ = new QWidget(this);
    auto* heroLayout = new QVBoxLayout(hero_);
    heroLayout->setContentsMargins(0, 0, 0, 8);
    auto* hero = new OnboardingHeroGlyph(72, services_.iconFolder / "quillora.svg", hero_);
    hero->setObjectName("onboardingHero");
    heroLayout->addWidget(hero, 0, Qt::AlignHCenter);
    outer->addWidget(hero_, 0, Qt::AlignHCenter);

    title_ = label(this, 30, white(0.97), true);
    title_->setObjectName("onboardingTitle");
    title_->setAlignment(Qt::AlignCenter);
    subtitle_ = label(this, 15, white(0.72));
    subtitle_->setObjectName("onboardingSubtitle");
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setFixedWidth(kContentWidth);
    // The width stays fixed; render sets the minimum height from the wrapped text each time.
    subtitle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    title_->setFixedWidth(760);
    outer->addWidget(title_, 0, Qt::AlignHCenter);
    outer->addWidget(subtitle_, 0, Qt::AlignHCenter);

    pageHost_ = new QWidget(this);
    auto* hostLayout = new QVBoxLayout(pageHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    pageHost_->setFixedWidth(kContentWidth);
    outer->addSpacing(2);
    // The stretch factor gives the page area all the spare height between the header and the
    // buttons.
    outer->addWidget(pageHost_, 1, Qt::AlignHCenter);
    outer->addSpacing(2);

    message_ = label(this, 13, white(0.72), true);
    message_->setObjectName("onboardingMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setFixedWidth(kContentWidth);
    message_->hide();
    outer->addWidget(message_, 0, Qt::AlignHCenter);
    // Six dots, matching activeDot's range of 0 to 5.
    dots_ = new OnboardingStepDots(6, this);
    dots_->setObjectName("onboardingStepDots");
    outer->addWidget(dots_, 0, Qt::AlignHCenter);
    outer->addSpacing(8);
    primary_ = new OnboardingPillButton(this);
    primary_->setObjectName("onboardingPrimary");
    primary_->setDefault(true);
    primary_->setArrow(symbol("arrow-right", Qt::white, 14));
    connect(primary_, &QPushButton::clicked, this, [this] { perform(primaryAction_); });
    outer->addWidget(primary_, 0, Qt::AlignHCenter);
    secondary_ = new QPushButton(this);
    secondary_->setObjectName("onboardingSecondary");
    secondary_->setFlat(true);
    secondary_->setCursor(Qt::PointingHandCursor);
    secondary_->setMinimumHeight(28);
    secondary_->setStyleSheet(
        QString("QPushButton { color: %1; background: transparent; border: none; font-size: 13px; "
                "font-weight: 500; } QPushButton:pressed { color: %2; }")
            .arg(onboarding_theme::tertiaryText().name(QColor::HexArgb),
                 onboarding_theme::primaryText().name(QColor::HexArgb)));
    connect(secondary_, &QPushButton::clicked, this, [this] { perform(secondaryAction_); });
    outer->addWidget(secondary_, 0, Qt::AlignHCenter);
    // Raised after every other child exists, because widgets created later stack above earlier
    // ones.
    back_->raise();

    // Return presses the pill wherever the focus is; Ctrl+W closes.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(returnKey, &QShortcut::activated, primary_, &QPushButton::click);
    installWindowCloseShortcut(this);

    permissionWatch_.setInterval(500);
    // Only the current step's permission is checked; on any other step granted stays false. On a
    // grant, the poll stops first, which also closes the guidance panel and restores the window
    // level, and then the flow moves on and the page is rebuilt.
    connect(&permissionWatch_, &QTimer::timeout, this, [this] {
        const auto now = services_.flow.permissions();
        const auto step = flow_.currentStep();
        const bool granted = step == OnboardingStep::microphone        ? now.microphoneAuthorized
                             : step == OnboardingStep::accessibility   ? now.accessibilityTrusted
                             : step == OnboardingStep::inputMonitoring ? now.inputMonitoringGranted
                                                                       : false;
        if (!granted)
            return;
        if (step == OnboardingStep::inputMonitoring)
            flow_.noteInputMonitoringGranted();
        stopPermissionWatch();
        if (services_.flow.onPermissionsReady)
            services_.flow.onPermissionsReady();
        flow_.advanceToNextRequiredStep();
        render();
    });
    // About thirty placements a second, so the panel follows when the window or the button moves.
    panelPlacement_.setInterval(33);
    connect(&panelPlacement_, &QTimer::timeout, this, &OnboardingWindow::placeGuidancePanel);
    render();
}

OnboardingWindow::~OnboardingWindow() {
    stopPermissionWatch();
}

void OnboardingWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintOnboardingBackdrop(p, QRectF(rect()));
    // The hero's geometry is relative to hero_, so hero_'s position is added to find its centre in
    // window coordinates. The glow is painted by the window so that it is not clipped to the
    // hero's own bounds.
    const auto* hero = findChild<OnboardingHeroGlyph*>("onboardingHero");
    if (hero && hero_->isVisible())
        OnboardingHeroGlyph::paintGlow(p, QRectF(hero->geometry().translated(hero_->pos())).center(),
                                       hero->glyphSize());
}

QPixmap OnboardingWindow::symbol(const char* name, const QColor& tint, int size) const {
    return onboardingSymbol(services_.iconFolder, name, tint, size);
}

void OnboardingWindow::setButtons(const QString& primary, Action primaryAction, const QString& secondary,
                                  Action secondaryAction) {
    primary_->setText(primary);
    // An empty title hides the button, but its action is still stored; Return triggers the pill's
    // click even while the pill is hidden.
    primary_->setVisible(!primary.isEmpty());
    primaryAction_ = primaryAction;
    secondary_->setText(secondary);
    secondary_->setVisible(!secondary.isEmpty());
    secondaryAction_ = secondaryAction;
}

QWidget* OnboardingWindow::row(const QString& title, const QString& detail, QWidget* trailing, bool dimmed,
                               int minimumHeight, const char* symbolName, bool focused) {
    // A focused row's symbol takes the accent and every other row uses the secondary text colour,
    // always at 20 pixels.
    const auto tint = focused ? onboarding_theme::accent() : onboarding_theme::secondaryText();
    return new OnboardingRow({title, detail, trailing, dimmed, focused, minimumHeight},
                             symbolName ? symbol(symbolName, tint, 20) : QPixmap());
}

QWidget* OnboardingWindow::card(const std::vector<QWidget*>& rows) {
    return new OnboardingCard(rows);
}

void OnboardingWindow::addHint(const QString& text) {
    auto* hint = label(nullptr, 12, onboarding_theme::tertiaryText());
    hint->setObjectName("onboardingHint");
    hint->setAlignment(Qt::AlignCenter);
    hint->setText(text);
    content_->addWidget(hint);
}

void OnboardingWindow::render() {
    // Every render first stops the poll and closes the guidance panel; renderPermissions and the
    // permission buttons start the poll again where it is still needed.
    stopPermissionWatch();
    // Parking comes before the old page is deleted, so the provider controls placed on it are not
    // deleted with it.
    if (provider_)
        provider_->park();
    // Each page is one widget; the old one is hidden now and deleted once the current event (maybe a click on
    // one of its buttons) has returned.
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = new QWidget(pageHost_);
    content_ = new QVBoxLayout(page_);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(14);
    pageHost_->layout()->addWidget(page_);
    // The old toggle goes with the old page; perform checks for null, and on a page without the
    // toggle the login preference is read as off.
    loginToggle_ = nullptr;
    const auto step = flow_.currentStep();
    // The provider page's rows need the whole height; every other page shows the application's glyph.
    hero_->setVisible(step != OnboardingStep::providerSettings);
    // Back is hidden while a connection test runs, so the step cannot change before its result
    // arrives.
    back_->setVisible(previousStep(step).has_value() && !flow_.isTestingConnection());
    dots_->setActiveIndex(activeDot(step));
    // Re-enabled on every render; only renderConnectionTest turns the pill off, and only while a
    // test runs.
    primary_->setEnabled(true);
    switch (step) {
    case OnboardingStep::welcome:
        title_->setText("歡迎使用 Quillora");
        subtitle_->setText("按住一個按鍵說話，放開後，整理好的文字就會出現在你正在使用的任何 App。"
                           "接下來幾步會完成權限、AI 服務與第一次試錄。");
        content_->addWidget(card(
            {row("語音即時轉成文字", "按住快捷鍵說話，放開就送出轉錄", nullptr, false, 68, "waveform"),
             row("AI 自動整理", "修正標點、錯字與格式，也可套用你的提示詞", nullptr, false, 68, "sparkles"),
             row("輸入到任何 App", "從 email、文件到程式碼，文字直接出現在游標處", nullptr, false, 68, "keyboard")}));
        setButtons("開始設定", Action::advance, "稍後再說", Action::close);
        break;
    case OnboardingStep::loginItem: {
        title_->setText("讓 Quillora 隨時待命");
        subtitle_->setText("建議讓 Quillora 在登入桌面後自動常駐系統匣，登出或重新開機後不必手動開啟。"
                           "之後隨時可在系統匣變更。");
        // Without a login-item service the switch starts off.
        const bool enabled = services_.flow.loginItem && services_.flow.loginItem->isEnabled();
        loginToggle_ = new OnboardingToggle;
        loginToggle_->setObjectName("onboardingLoginItemToggle");
        loginToggle_->setChecked(enabled);
        loginToggle_->setAccessibleName("登入時自動開啟 Quillora");
        content_->addWidget(
            card({row("登入時自動開啟 Quillora",
                      enabled ? "已啟用，登入後 Quillora 會自動常駐系統匣" : "登入後就能直接使用快捷鍵聽寫",
                      loginToggle_, false, 68, "power")}));
        setButtons("繼續", Action::saveLoginItem, "略過", Action::skipLoginItem);
        break;
    }
    case OnboardingStep::microphone:
    case OnboardingStep::accessibility:
    case OnboardingStep::inputMonitoring:
        renderPermissions();
        break;
    case OnboardingStep::relaunch:
        title_->setText("重新啟動 Quillora 以套用權限");
        subtitle_->setText("需要重新啟動 Quillora，輸入監控權限才會開始生效。重新啟動後會自動回到這裡，"
                           "接續完成剩下的設定。");
        content_->addWidget(card({row("重新啟動 Quillora", "目前的設定進度已保存，不會從頭開始",
                                      statusPill(nullptr, "進度已保存", onboarding_theme::success(),
                                                 symbol("checkmark-circle", onboarding_theme::success(), 12)),
                                      false, 68, "arrow-clockwise")}));
        setButtons("重新啟動 Quillora", Action::relaunch, "先繼續，稍後再重新啟動", Action::advance);
        break;
    case OnboardingStep::providerSettings:
        renderProviderSettings();
        break;
    case OnboardingStep::connectionTest:
        renderConnectionTest();
        break;
    case OnboardingStep::tryRecording:
        renderTryRecording();
        break;
    }
    // Centred in the area, except the provider page, whose content is pinned to the top.
    if (step != OnboardingStep::providerSettings)
        content_->insertStretch(0, 1);
    content_->addStretch(1);
    page_->show();
    subtitle_->setVisible(!subtitle_->text().isEmpty());
    // The wrapped height is measured at the fixed 640 width, so a long subtitle is never cut.
    subtitle_->setMinimumHeight(subtitle_->heightForWidth(kContentWidth));
    const auto& text = flow_.inlineMessage();
    message_->setVisible(text.has_value());
    if (text) {
        const auto tone = flow_.inlineMessageTone();
        // The tone picks the colour; info, or any other tone, uses the subtitle's white at 0.72.
        const QColor color = tone == InlineMessageTone::success   ? onboarding_theme::success()
                             : tone == InlineMessageTone::warning ? onboarding_theme::warning()
                             : tone == InlineMessageTone::error   ? onboarding_theme::danger()
                                                                  : white(0.72);
        message_->setText(QString::fromStdString(*text));
        message_->setStyleSheet(QString("color: %1; background: transparent;").arg(color.name()));
    }
}

void OnboardingWindow::renderConnectionTest() {
    title_->setText("測試連線");
    subtitle_->setText(
        "Quillora 會用內建的測試音訊，確認轉錄與 AI 整理都能連上你的服務。建議完成這一步，也可以先略過。");
    const auto status = flow_.progress().connectionTestStatus;
    const bool running = flow_.isTestingConnection();
    QWidget* trailing = nullptr;
    QString detail;
    // A finished or skipped result wins over the running flag; while no result exists, the spinner
    // shows during a test and the untested pill otherwise.
    if (status == OnboardingConnectionTestStatus::succeeded) {
        trailing = statusPill(nullptr, "已連線", onboarding_theme::success(),
                              symbol("checkmark-circle", onboarding_theme::success(), 12));
        detail = "轉錄與 AI 整理都已連線成功";
    } else if (status == OnboardingConnectionTestStatus::skipped) {
        trailing = statusPill(nullptr, "已略過", onboarding_theme::warning(),
                              symbol("minus-circle", onboarding_theme::warning(), 12));
        detail = "之後可在系統匣的偏好設定重新測試";
    } else if (running) {
        auto* spinner = new BusyIndicator(16);
        spinner->setObjectName("connectionSpinner");
        spinner->start();
        trailing = spinner;
        detail = "正在送出測試音訊並等待回應…";
    } else {
        trailing = statusPill(nullptr, "尚未測試", white(0.72));
        detail = "會送出一段內建測試音訊並要求 AI 整理";
    }
    content_->addWidget(card({row("連線測試", detail, trailing, false, 68, "antenna")}));
    // While the test runs, the pill reads "測試中…" and is disabled, and the skip button disappears.
    // Once there is a result, only Continue remains.
    if (status == OnboardingConnectionTestStatus::notRun) {
        setButtons(running ? "測試中…" : "測試連線", Action::testConnection, running ? "" : "略過連線測試",
                   running ? Action::none : Action::skipConnectionTest);
        primary_->setEnabled(!running);
    } else {
        setButtons("繼續", Action::advance, "", Action::none);
    }
}

void OnboardingWindow::startConnectionTest() {
    // A second start while one is running, or a window without a test service, does nothing.
    if (flow_.isTestingConnection() || !services_.runConnectionTest)
        return;
    flow_.setTestingConnection(true);
    // The render shows the spinner and the disabled pill before the thread starts.
    render();
    const QPointer<OnboardingWindow> self(this);
    // The outcome reaches the GUI thread through the application, so it is recorded even after the window closed.
    connectionTest_ = std::jthread([self, run = services_.runConnectionTest](std::stop_token stop) {
        std::function<void()> report;
        try {
            auto [transcript, correction] = run(stop);
            report = [self, transcript, correction] {
                if (!self)
                    return;
                self->flow_.connectionTestSucceeded(transcript, correction);
                self->render();
            };
        } catch (...) {
            // The failure travels as an exception_ptr, so the flow receives whatever the test
            // threw.
            report = [self, failure = std::current_exception()] {
                if (!self)
                    return;
                self->flow_.connectionTestFailed(failure);
                self->render();
            };
        }
        // A requested stop means the window is going away or a newer test has replaced this one,
        // so the result is dropped.
        if (stop.stop_requested())
            return;
        // Queued to the application object, so the report runs on the GUI thread even if the
        // window has been deleted by then; the QPointer check inside it turns that case into a
        // no-op.
        QMetaObject::invokeMethod(qApp, report, Qt::QueuedConnection);
    });
}

void OnboardingWindow::renderTryRecording() {
    // Falls back to the right Option key when the configuration cannot be loaded.
    RecordingHotkey hotkey = RecordingHotkey::rightOption();
    try {
        hotkey = services_.flow.loadConfig().input.recordingHotkey;
    } catch (const std::exception&) {
    }
    title_->setText("在任何 App 聽寫");
    subtitle_->setText("按住快捷鍵說話，放開後整理好的文字會輸入到目前的 App。先在下方輸入區試一次。");
    const auto glyphs = onboardingKeycapGlyphs(hotkey);
    auto* keycap = new OnboardingKeycap(QString::fromStdString(glyphs.symbol), QString::fromStdString(glyphs.name),
                                        glyphs.name.empty() ? 112 : 150);
    keycap->setObjectName("onboardingKeycap");
    content_->setSpacing(8);
    content_->addWidget(keycap, 0, Qt::AlignHCenter);

    // The pull-down: the four named keys, a custom stored key first; a check mark on the stored one.
    auto* pullDown = new QPushButton("自訂快捷鍵");
    pullDown->setObjectName("onboardingHotkeyPullDown");
    pullDown->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; font-size: 15px; "
                                    "font-weight: 600; }")
                                .arg(white(0.97).name(QColor::HexArgb)));
    auto* menu = new QMenu(pullDown);
    std::vector<RecordingHotkey> candidates{RecordingHotkey::rightOption(), RecordingHotkey::rightCommand(),
                                            RecordingHotkey::capsLock(), RecordingHotkey::f18()};
    // A custom stored key is not among the four named keys, so it is added first and can carry the
    // check mark.
    if (hotkey.kind() == RecordingHotkey::Case::custom)
        candidates.insert(candidates.begin(), hotkey);
    for (const auto& candidate : candidates) {
        // A key this keyboard never reports (Fn) says so, in the words the preferences use.
        const auto notice = unreportedFnKeyNotice(candidate);
        auto* item = menu->addAction(
            QString::fromStdString(candidate.displayName() + (notice ? "（需要 Fn 鍵，本機無法使用）" : "")));
        if (notice)
            item->setToolTip(QString::fromStdString(*notice));
        item->setCheckable(true);
        item->setChecked(candidate == hotkey);
        item->setData(QString::fromStdString(candidate.rawValue()));
        // The raw value is captured by value. Choosing an item clears the message, stores the key
        // and renders again, which rebuilds the keycap, the menu and the check mark.
        connect(item, &QAction::triggered, this, [this, value = candidate.rawValue()] {
            flow_.setInlineMessage(std::nullopt, InlineMessageTone::info);
            flow_.changeRecordingHotkey(value);
            render();
        });
    }
    menu->setToolTipsVisible(true);
    pullDown->setMenu(menu);
    content_->addWidget(pullDown, 0, Qt::AlignHCenter);
    content_->addSpacing(10);

    auto* trial = new QPlainTextEdit;
    trial->setObjectName("onboardingTrialInput");
    trial->setStyleSheet(
        QString("QPlainTextEdit { color: %1; background: transparent; border: none; font-size: 15px; }")
            .arg(white(0.97).name(QColor::HexArgb)));
    auto* trialCard = card({trial});
    trialCard->setFixedHeight(132);
    // Smaller margins than a card's default, so the text area fills most of the 132 pixels.
    trialCard->layout()->setContentsMargins(6, 6, 6, 6);
    content_->addWidget(trialCard);
    // A key this keyboard never reports cannot start the trial: the line says so instead of asking for it.
    const auto notice = unreportedFnKeyNotice(hotkey);
    auto* status = label(nullptr, 12, notice ? onboarding_theme::warning() : onboarding_theme::tertiaryText());
    status->setObjectName(notice ? "onboardingHotkeyFnNotice" : "onboardingTrialStatus");
    status->setAlignment(Qt::AlignCenter);
    status->setText(QString::fromStdString(notice ? *notice
                                                  : "游標已放在上方輸入區。按住 " + hotkey.displayName() +
                                                        " 說話，放開後等待整理好的文字出現。"));
    content_->addWidget(status);
    setButtons("完成", Action::finish, "", Action::none);
    // Focus goes to the trial area, so the first dictation lands inside the window.
    trial->setFocus();
}

void OnboardingWindow::renderPermissions() {
    const auto step = flow_.currentStep();
    title_->setText("允許 Quillora 在任何 App 聽寫");
    subtitle_->setText("Quillora 需要 X11 工作階段與音訊伺服器提供三項權限：聽見你的聲音、接收全域錄音快捷鍵，"
                       "以及把整理後的文字輸入到目前的 App。");
    struct RowSpec {
        OnboardingStep step;
        PermissionFlowPane pane;
        const char* title;
        const char* detail;
        const char* button;
        const char* symbol;
    };
    const RowSpec permissionRows[] = {
        {OnboardingStep::microphone, PermissionFlowPane::microphone, "麥克風", "讓 Quillora 在你按住快捷鍵時聽見你說話",
         "打開設定", "mic"},
        {OnboardingStep::accessibility, PermissionFlowPane::accessibility, "輔助使用",
         "讓 Quillora 偵測快捷鍵，並把文字輸入到任何 App", "允許", "accessibility"},
        {OnboardingStep::inputMonitoring, PermissionFlowPane::inputMonitoring, "輸入監控",
         "讓其他 App 在前景時，Quillora 仍能接收錄音快捷鍵", "允許", "keyboard"},
    };
    std::vector<QWidget*> rows;
    bool allGranted = true, focusGranted = false;
    for (const auto& entry : permissionRows) {
        // Each row's state is read fresh from the pane's provider on every render.
        const auto status = PermissionStatusRegistry::provider(entry.pane)->status();
        const bool granted = status.state == PermissionAuthorizationState::granted;
        // allGranted covers all three rows; focusGranted covers only the row of the current step.
        allGranted = allGranted && granted;
        if (entry.step == step)
            focusGranted = granted;
        QWidget* trailing = nullptr;
        QString detail = entry.detail;
        if (granted) {
            trailing = statusPill(nullptr, "已允許", onboarding_theme::secondaryText(),
                                  symbol("checkmark-circle", onboarding_theme::secondaryText(), 12));
            // Granted, but only for X11 windows under a Wayland session, so the detail says so
            // instead of the usual text.
            if (status.reason == PermissionReason::x11CompatibilityOnly)
                detail = "僅適用於 X11 視窗：這個 Wayland 工作階段執行的是 X11 相容伺服器";
        } else {
            // Only the current step's button uses the accent fill.
            auto* button = onboardingCompactButton(entry.button, entry.step == step);
            button->setObjectName(QString("onboardingAllow-") + QString::fromLatin1(rawValue(entry.step).data()));
            // The order matters: the flow moves to the clicked step first, because openPermission
            // picks its pane from the current step, and the poll starts after render, because
            // render stops it.
            connect(button, &QPushButton::clicked, this, [this, target = entry.step] {
                flow_.setInlineMessage(std::nullopt, InlineMessageTone::info);
                flow_.showPermissionStep(target);
                render(); // deletes this button later, never now
                openPermission();
                startPermissionWatch();
            });
            trailing = button;
        }
        // Granted rows are dimmed; only the current step's row is highlighted, and only while it
        // is not granted.
        rows.push_back(row(entry.title, detail, trailing, granted, 68, entry.symbol, entry.step == step && !granted));
    }
    content_->addWidget(card(rows));
    // Either every permission or the current one being granted offers Continue; otherwise each
    // step gets its own hint and buttons, and the poll runs to catch the grant.
    if (allGranted) {
        addHint("三項權限都已完成。");
        setButtons("繼續", Action::advance, "", Action::none);
    } else if (focusGranted) {
        setButtons("繼續", Action::advance, "", Action::none);
    } else {
        switch (step) {
        case OnboardingStep::accessibility:
            addHint("請在 X11 工作階段執行 Quillora，並確認 X 伺服器提供 XTEST 擴充；授權完成會自動繼續。");
            setButtons("打開輔助使用設定", Action::openPermission, "在檔案管理員顯示 Quillora", Action::reveal);
            break;
        case OnboardingStep::inputMonitoring:
            addHint("請在 X11 工作階段執行 Quillora，並確認 X 伺服器提供 XInput2 擴充；授權完成會自動繼續。");
            setButtons("打開輸入監控設定", Action::openPermission, "稍後再說", Action::close);
            break;
        default:
            addHint("在音效設定中接上或開啟麥克風，回到這裡會自動繼續。");
            setButtons("打開麥克風設定", Action::openPermission, "稍後再說", Action::close);
            break;
        }
        startPermissionWatch();
    }
}

void OnboardingWindow::perform(Action action) {
    if (action == Action::none)
        return;
    // Every action starts by clearing the inline message; a flow call below may set a new one
    // before the render shows it.
    flow_.setInlineMessage(std::nullopt, InlineMessageTone::info);
    switch (action) {
    case Action::none:
        break;
    case Action::advance:
        flow_.advanceToNextRequiredStep();
        break;
    case Action::saveLoginItem:
        flow_.saveLoginItemPreference(loginToggle_ && loginToggle_->isChecked());
        break;
    case Action::skipLoginItem:
        flow_.skipLoginItem();
        break;
    // Cases that return skip the final render: the permission and reveal actions leave the page as
    // it is, the test renders itself, and close needs no page.
    case Action::openPermission:
        openPermission();
        startPermissionWatch();
        return;
    case Action::reveal:
        if (services_.revealApplication)
            services_.revealApplication();
        return;
    case Action::relaunch:
        flow_.relaunchApp();
        break;
    case Action::saveProvider:
        // Without provider controls, which are only created when their page is shown, nothing is
        // saved and the page is just rendered again.
        if (provider_)
            flow_.saveProviderSettings(provider_->choice(), services_.resolveKey);
        break;
    case Action::testConnection:
        startConnectionTest();
        return;
    case Action::skipConnectionTest:
        flow_.skipConnectionTest();
        break;
    case Action::close:
        close();
        return;
    case Action::finish:
        // A finish that fails keeps the window open, and the render shows whatever the flow
        // reported.
        if (flow_.finish()) {
            close();
            return;
        }
        break;
    }
    render();
}

void OnboardingWindow::openPermission() {
    const auto pane = paneOf(flow_.currentStep());
    // Needs a permission step, a window service and a navigator; missing any of them, nothing
    // opens and the window keeps its level.
    if (!pane || !services_.windows || !services_.navigator)
        return;
    lowerForSettings();
    // The guidance controller is created once, on first use, for this application's desktop entry
    // with Traditional Chinese text.
    if (!guidance_) {
        PermissionFlowConfiguration configuration{{services_.ownDesktopEntry}, false, std::string("zh-Hant")};
        guidance_ = std::make_unique<PermissionFlowController>(configuration, *services_.windows, *services_.navigator);
    }
    guidance_->authorize(*pane, {services_.ownDesktopEntry});
    placeGuidancePanel();
    panelPlacement_.start();
    services_.flow.logger->info("PermissionFlow permission guidance opened. kind=" +
                                std::string(rawValue(flow_.currentStep())));
}

void OnboardingWindow::placeGuidancePanel() {
    if (!guidance_ || !guidance_->panel())
        return;
    auto* panel = guidance_->panel();
    // The panel is left where it is while its launch animation runs.
    if (panel->isAnimatingLaunch())
        return;
    const auto* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    QRect inset = screen ? screen->availableGeometry().adjusted(16, 16, -16, -16) : panel->geometry();
    const int w = std::min(inset.width(), panel->width());
    const int h = std::min(inset.height(), panel->height());
    const QRect anchor =
        primary_->isVisible() ? QRect(primary_->mapToGlobal(QPoint(0, 0)), primary_->size()) : geometry();
    // The panel is centred on the anchor, then clamped to the screen inset by 16 pixels. For
    // example, on a 1920×1080 screen a 400×300 panel with the pill centred at x 870 and its top at
    // 900 gets x = 870 − 200 = 670 and y = 900 − 12 − 300 = 588.
    int x = std::max(inset.left(), std::min(inset.right() - w, anchor.center().x() - w / 2));
    // Above the main button (smaller y on this desktop's top-left screen), below it when there is no room.
    int y = anchor.top() - 12 - h;
    // Without room above, the panel goes 12 pixels below the anchor, and the clamp that follows
    // keeps it on the screen.
    if (y < inset.top())
        y = anchor.bottom() + 12;
    y = std::max(inset.top(), std::min(inset.bottom() - h, y));
    const QRect target(x, y, w, h);
    // Set only on a change, because this runs thirty times a second.
    if (panel->geometry() != target)
        panel->setGeometry(target);
    panel->raise();
}

void OnboardingWindow::startPermissionWatch() {
    // Starts only the poll; the placement timer is started by openPermission.
    permissionWatch_.start();
}

// Used by every render, by the destructor and by closing: it stops both timers, closes the
// guidance panel and gives the window back its stay-on-top level.
void OnboardingWindow::stopPermissionWatch() {
    permissionWatch_.stop();
    panelPlacement_.stop();
    if (guidance_)
        guidance_->closePanel(false);
    restoreWindowLevel();
}

void OnboardingWindow::lowerForSettings() {
    // The lowered_ flag makes repeated calls harmless and lets restoreWindowLevel know whether
    // there is anything to undo.
    if (lowered_)
        return;
    lowered_ = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Changing the flag hides the window, so it is shown again here.
    show();
}

void OnboardingWindow::restoreWindowLevel() {
    if (!lowered_)
        return;
    lowered_ = false;
    // Changing a flag hides a shown window: it is shown again only when it was on screen before.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (wasVisible)
        show();
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // Stopping the poll first closes the guidance panel before the flow hears that the window is
    // closing.
    stopPermissionWatch();
    flow_.windowClosing();
    QWidget::closeEvent(event);
}

} // namespace quillora
