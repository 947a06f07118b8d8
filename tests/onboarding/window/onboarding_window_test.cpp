/*
 * Exercises the onboarding window and its controls inside the shared X11 Qt test application. The
 * fixture builds each window from services that read and write a temporary directory: the config,
 * the local settings, a save hook, permission statuses and an autostart login item. Its connection
 * test waits on a mutex-guarded gate, so a test can hold a run partway through. Tests drive the
 * window by clicking named child widgets, then check the flow's current step, its progress and the
 * files it wrote. Standalone tests cover the toggle's keyboard and accessibility behaviour,
 * compact button drawing, pill and dot sizes, the dot animation and tinted symbols.
 */
#include "health/connection_test_error.h"
#include "onboarding/onboarding_due_step.h"
#include "onboarding/window/onboarding_controls.h"
#include "onboarding/window/onboarding_window.h"
#include "os/linux/xdg_autostart_login_item.h"
#include "permissions/fixed_permission_provider.h"
#include "permissions/permission_flow_localizer.h"
#include "support/qt_until.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/busy_indicator.h"

#include "onboarding/onboarding_test_paths.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QHBoxLayout>
#include <QPainter>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace quillora {
namespace {

using Step = OnboardingStep;
using State = PermissionAuthorizationState;

// Each test gets a fresh temporary directory, config, save counter and open gate, so no state
// passes from one test to the next.
class OnboardingWindowTest : public ::testing::Test {
protected:
    // app_ refers to the single shared application instance. The resource folders are set before
    // any window exists so the permission flow texts load from the test resources.
    OnboardingWindowTest() : app_(test::QtXApp::instance()) {
        PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES});
        paths_ = test::onboardingTestPaths(dir_.path());
        // On-device transcription without correction needs nothing more; the walk sets a missing setting itself.
        config_.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
        config_.aiPrompt.enabled = false;
        // All three panes start granted, so a test revokes only the permission it is about.
        grant(PermissionFlowPane::microphone, true);
        grant(PermissionFlowPane::accessibility, true);
        grant(PermissionFlowPane::inputMonitoring, true);
    }
    // Registers a status for one pane: granted maps to granted/x11Ready, and not granted maps to
    // notGranted/missingExtension.
    static void grant(PermissionFlowPane pane, bool granted) {
        test::registerPermissionStatus(
            pane, granted ? PermissionStatus{State::granted, PermissionReason::x11Ready}
                          : PermissionStatus{State::notGranted, PermissionReason::missingExtension});
    }
    // Every lambda captures this, so a window must not outlive the fixture. loadConfig returns
    // config_ as it is at each call, so a test changes config_ before calling window() for the
    // change to take effect.
    std::unique_ptr<OnboardingWindow> window(Step step) {
        OnboardingWindow::Services services;
        services.flow.paths = paths_;
        services.flow.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.flow.loadConfig = [this] { return config_; };
        services.flow.loadLocalSettings = [this] { return test::readLocalSettings(paths_); };
        // Copies the saved input section from the local settings file back into config_, so later
        // loadConfig calls see a new hotkey. saves_ lets a test count how many writes one action
        // caused.
        services.flow.onSave = [this] {
            config_.input = services_loadLocal().input;
            ++saves_;
        };
        services.flow.permissions = currentOnboardingPermissions;
        services.flow.loginItem = loginItem_;
        services.iconFolder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
        // The run is counted before the wait, so a test can see that a run has started while the
        // gate is still closed. When the gate opens, a set testFailure_ is rethrown; otherwise the
        // pair of transcription and correction text is returned.
        services.runConnectionTest = [this](std::stop_token) {
            ++testRuns_;
            std::unique_lock lock(testMutex_);
            testGate_.wait(lock, [this] { return testOpen_; });
            if (testFailure_)
                std::rethrow_exception(testFailure_);
            return std::pair<std::string, std::string>("你好", "你好。");
        };
        auto result = std::make_unique<OnboardingWindow>(services, step);
        // Shown here so that findChild lookups, clicks and screenshots work on a visible window.
        result->show();
        return result;
    }
    // A screenshot once the step dots have come to rest, as a user sees the page.
    void screenshot(OnboardingWindow& w, const char* name) {
        auto* dots = w.findChild<OnboardingStepDots*>("onboardingStepDots");
        ASSERT_TRUE(test::qtUntil([&] { return !dots->isAnimating(); }));
        app_.screenshot(w, name);
    }
    // Reads the file itself rather than config_, so a check sees what was actually written.
    AppConfig services_loadLocal() { return test::readLocalSettings(paths_); }
    QPushButton* button(OnboardingWindow& w, const char* name) { return w.findChild<QPushButton*>(name); }
    std::string title(OnboardingWindow& w) { return w.findChild<QLabel*>("onboardingTitle")->text().toStdString(); }

    test::QtXApp& app_;
    test::TempDir dir_;
    QuilloraPaths paths_;
    AppConfig config_;
    int saves_ = 0;
    // Atomic because the test body polls it while the connection test callback may be incrementing
    // it elsewhere.
    std::atomic<int> testRuns_ = 0;
    std::mutex testMutex_;
    std::condition_variable testGate_;
    // Open by default, so a connection test returns at once unless holdTest has closed the gate.
    bool testOpen_ = true;
    std::exception_ptr testFailure_;
    void holdTest() {
        std::lock_guard lock(testMutex_);
        testOpen_ = false;
    }
    // The flag is set inside its own scope so the lock is released before notify_all; a woken
    // waiter can then take the mutex at once.
    void releaseTest() {
        {
            std::lock_guard lock(testMutex_);
            testOpen_ = true;
        }
        testGate_.notify_all();
    }
    // Declared after dir_, so the temporary directory exists when this initializer reads its path.
    // The desktop file lands in an autostart folder inside it.
    std::shared_ptr<linux::XdgAutostartLoginItem> loginItem_ =
        std::make_shared<linux::XdgAutostartLoginItem>(dir_.path() / "autostart", "/usr/bin/quillora");
};

// The accessibility and input monitoring permissions are revoked, and the remote engine is given
// no API base or model. This makes the walk pass the permission pages and the provider settings
// page.
TEST_F(OnboardingWindowTest, FirstRunWalkOnTheWindow) {
    grant(PermissionFlowPane::accessibility, false);
    grant(PermissionFlowPane::inputMonitoring, false);
    config_.transcription.engine = TranscriptionEngine::remote;
    config_.transcription.apiBase = "";
    config_.transcription.model = "";
    auto w = window(Step::welcome);
    EXPECT_EQ(title(*w), "歡迎使用 Quillora");
    screenshot(*w, "onboarding-welcome");

    // The primary button on welcome leads to the login item page.
    button(*w, "onboardingPrimary")->click();
    ASSERT_EQ(w->flow().currentStep(), Step::loginItem);
    screenshot(*w, "onboarding-login-item");
    // Turning the switch on and then pressing the primary button writes quillora.desktop into the
    // fixture's autostart folder.
    w->findChild<QAbstractButton*>("onboardingLoginItemToggle")->click();
    button(*w, "onboardingPrimary")->click();
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "autostart" / "quillora.desktop"));
    ASSERT_EQ(w->flow().currentStep(), Step::accessibility) << "the granted microphone page is skipped";
    EXPECT_TRUE(w->isWatchingPermission());
    screenshot(*w, "onboarding-permissions-accessibility");

    // A grant during the watch moves on by itself.
    grant(PermissionFlowPane::accessibility, true);
    // Only the watch can advance the step here, so the test polls the event loop rather than
    // clicking.
    ASSERT_TRUE(test::qtUntil([&] { return w->flow().currentStep() == Step::inputMonitoring; }));
    screenshot(*w, "onboarding-permissions-input-monitoring");
    grant(PermissionFlowPane::inputMonitoring, true);
    ASSERT_TRUE(test::qtUntil([&] { return w->flow().currentStep() == Step::relaunch; }));
    screenshot(*w, "onboarding-relaunch");
    // The secondary button on the relaunch page moves on to provider settings.
    button(*w, "onboardingSecondary")->click();
    ASSERT_EQ(w->flow().currentStep(), Step::providerSettings);
    screenshot(*w, "onboarding-provider-settings");

    // Back from the provider page: every permission is granted, so the permissions page shows them all.
    grant(PermissionFlowPane::accessibility, false);
    // Back lands on accessibility because that permission was revoked just before the click.
    w->findChild<QToolButton*>("onboardingBack")->click();
    EXPECT_EQ(w->flow().currentStep(), Step::accessibility);
    // After the grant, render repaints the page so the screenshot shows every permission as
    // granted.
    grant(PermissionFlowPane::accessibility, true);
    w->render();
    screenshot(*w, "onboarding-permissions-all-granted");

    // Closing saves the progress: lastStep is the page that was open, and both earlier pages are
    // recorded as handled.
    w->close();
    const auto progress = loadOnboardingProgress(paths_);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->lastStep, "accessibility");
    EXPECT_TRUE(progress->welcomeSeen);
    EXPECT_TRUE(progress->loginItemHandled);
}

// The connection test page is only shown and closed, without running a test, before the finish
// check.
TEST_F(OnboardingWindowTest, LastPagesAndFinish) {
    auto test = window(Step::connectionTest);
    EXPECT_EQ(title(*test), "測試連線");
    screenshot(*test, "onboarding-connection-test");
    test->close();

    auto last = window(Step::tryRecording);
    screenshot(*last, "onboarding-try-recording");
    // Finishing marks onboarding complete, hides the window and removes the progress file.
    button(*last, "onboardingPrimary")->click();
    EXPECT_TRUE(paths_.hasCompletedOnboarding());
    EXPECT_FALSE(last->isVisible());
    EXPECT_FALSE(std::filesystem::exists(onboardingProgressFile(paths_)));
}

// RightOption being checked means the stored hotkey starts as RightOption.
TEST_F(OnboardingWindowTest, HotkeyPullDownRewritesTheLocalSettings) {
    auto w = window(Step::tryRecording);
    auto* pullDown = button(*w, "onboardingHotkeyPullDown");
    ASSERT_TRUE(pullDown && pullDown->menu());
    QAction* f18 = nullptr;
    for (auto* action : pullDown->menu()->actions()) {
        if (action->data().toString() == "F18")
            f18 = action;
        if (action->data().toString() == "RightOption") {
            EXPECT_TRUE(action->isChecked());
        }
    }
    ASSERT_TRUE(f18);
    // Triggering F18 must cause exactly one save and rewrite the local settings file. It must also
    // show a confirmation message.
    f18->trigger();
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(services_loadLocal().input.recordingHotkey, RecordingHotkey::f18());
    const auto* message = w->findChild<QLabel*>("onboardingMessage");
    EXPECT_EQ(message->text().toStdString(), "錄音快捷鍵已改為 F18。");
    screenshot(*w, "onboarding-try-recording-f18");
    w->close();
}

// A stored key this keyboard never reports (Fn) carries the notice the preferences use, in the pull-down and on the
// page; the named keys carry none.
TEST_F(OnboardingWindowTest, HotkeyPullDownSaysWhichKeyCannotFire) {
    const std::string notice = "錄音快捷鍵「Fn」需要 Fn 鍵，但多數 PC 鍵盤不會把 Fn 鍵回報給桌面，"
                               "因此這個組合在本機無法觸發。請改用不含 Fn 的組合。";
    // The dereference relies on the parse succeeding for this key code.
    config_.input.recordingHotkey = *parseRecordingHotkey("KeyCode:63");
    auto w = window(Step::tryRecording);
    const auto actions = button(*w, "onboardingHotkeyPullDown")->menu()->actions();
    // Five entries: the stored key first, then four named keys with F18 last, as the trigger below
    // depends on.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions.front()->data().toString(), "KeyCode:63");
    EXPECT_TRUE(actions.front()->text().endsWith("（需要 Fn 鍵，本機無法使用）"));
    EXPECT_EQ(actions.front()->toolTip().toStdString(), notice);
    for (auto* named : actions.mid(1)) {
        SCOPED_TRACE(named->text().toStdString());
        EXPECT_FALSE(named->text().contains("Fn"));
        EXPECT_FALSE(named->toolTip().contains("Fn"));
    }
    const auto* said = w->findChild<QLabel*>("onboardingHotkeyFnNotice");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text().toStdString(), notice);
    screenshot(*w, "onboarding-try-recording-fn");

    // Choosing a key that can fire takes the notice away (the old page goes once the event is over).
    actions.back()->trigger(); // F18
    // config_ changes only through the onSave hook, so this also proves that a save happened.
    ASSERT_EQ(config_.input.recordingHotkey, RecordingHotkey::f18());
    // Every label with this name is checked, because the old page can still exist until the event
    // is over.
    for (const auto* left : w->findChildren<QLabel*>("onboardingHotkeyFnNotice"))
        EXPECT_FALSE(left->isVisible());
    w->close();
}

TEST_F(OnboardingWindowTest, ConnectionTestOutcomes) {
    const auto message = [](OnboardingWindow& w) {
        return w.findChild<QLabel*>("onboardingMessage")->text().toStdString();
    };
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string message;
    };
    // Stage-wrapped errors map to a message for that stage. Any other exception is shown with its
    // own text after a generic prefix.
    for (const auto& c : std::vector<Case>{
             {"transcription half",
              std::make_exception_ptr(ConnectionTestError(ConnectionTestError::Stage::transcriptionFailed,
                                                          std::make_exception_ptr(std::runtime_error("HTTP 401")))),
              "轉錄測試失敗，請確認供應商、模型與 API 金鑰。"},
             {"correction half",
              std::make_exception_ptr(ConnectionTestError(ConnectionTestError::Stage::correctionFailed,
                                                          std::make_exception_ptr(std::runtime_error("HTTP 404")))),
              "AI 整理測試失敗，請確認整理模型與 API 金鑰。"},
             {"no test recording", std::make_exception_ptr(std::runtime_error("test.wav: No such file")),
              "連線測試失敗：test.wav: No such file"},
         }) {
        SCOPED_TRACE(c.name);
        // Set before the window is built, so the callback rethrows it on this run.
        testFailure_ = c.failure;
        auto w = window(Step::connectionTest);
        button(*w, "onboardingPrimary")->click();
        // Waits for the run to end, because the outcome arrives through the event loop.
        ASSERT_TRUE(test::qtUntil([&] { return !w->flow().isTestingConnection(); }));
        EXPECT_EQ(message(*w), c.message);
        // A failure leaves the page in place and keeps the status at notRun rather than recording
        // a failure.
        EXPECT_EQ(w->flow().currentStep(), Step::connectionTest);
        EXPECT_EQ(w->flow().progress().connectionTestStatus, OnboardingConnectionTestStatus::notRun);
        if (std::string(c.name) == "transcription half")
            screenshot(*w, "onboarding-connection-test-failed");
        w->close();
    }

    // Running: a second press does nothing; closing the window does not stop the outcome from being recorded.
    testFailure_ = nullptr;
    // The counter is reset so the single-run check below counts only this window.
    testRuns_ = 0;
    // With the gate closed the run blocks inside the callback, so the running state stays visible.
    holdTest();
    auto w = window(Step::connectionTest);
    button(*w, "onboardingPrimary")->click();
    // Waits until the callback has been entered before checking the spinner.
    ASSERT_TRUE(test::qtUntil([&] { return testRuns_ == 1; }));
    const auto* spinner = w->findChild<BusyIndicator*>("connectionSpinner");
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    screenshot(*w, "onboarding-connection-test-running");
    // Pressed again mid-run; testRuns_ staying at 1 below shows that it started nothing.
    button(*w, "onboardingPrimary")->click();
    w->close();
    releaseTest();
    // The outcome still arrives after the close and advances the flow to tryRecording. The message
    // is built from the returned pair.
    ASSERT_TRUE(test::qtUntil([&] { return !w->flow().isTestingConnection(); }));
    EXPECT_EQ(testRuns_, 1);
    EXPECT_EQ(w->flow().progress().connectionTestStatus, OnboardingConnectionTestStatus::succeeded);
    // The succeeded status is also written to the progress file, not just held by the flow.
    EXPECT_EQ(loadOnboardingProgress(paths_)->connectionTestStatus, OnboardingConnectionTestStatus::succeeded);
    EXPECT_EQ(w->flow().currentStep(), Step::tryRecording);
    EXPECT_EQ(message(*w), "連線測試成功。轉錄：你好；整理：你好。");

    // A new window on the same step reads that stored status, so it shows the succeeded state.
    auto done = window(Step::connectionTest);
    screenshot(*done, "onboarding-connection-test-succeeded");
    done->close();
}

TEST_F(OnboardingWindowTest, FinishWithARevokedPermissionShowsItsPage) {
    // Input monitoring is revoked after the earlier steps, so finishing is refused and its page is
    // shown instead.
    grant(PermissionFlowPane::inputMonitoring, false);
    auto w = window(Step::tryRecording);
    button(*w, "onboardingPrimary")->click();
    EXPECT_EQ(w->flow().currentStep(), Step::inputMonitoring);
    EXPECT_EQ(title(*w), "允許 Quillora 在任何 App 聽寫");
    EXPECT_FALSE(paths_.hasCompletedOnboarding());
    w->close();
}

// Return must leave the switch unchanged, while Space toggles it.
TEST(OnboardingControls, SpaceFlipsTheSwitchAndReturnDoesNot) {
    test::QtXApp::instance();
    QWidget window;
    auto* toggle = new OnboardingToggle(&window);
    window.show();
    ASSERT_TRUE(test::qtUntil([&] { return window.isVisible(); }));
    QKeyEvent returnPress(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(toggle, &returnPress);
    EXPECT_FALSE(toggle->isChecked());
    QKeyEvent spacePress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent spaceRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    // Space needs both press and release, because a Qt button clicks on the key release.
    QApplication::sendEvent(toggle, &spacePress);
    QApplication::sendEvent(toggle, &spaceRelease);
    EXPECT_TRUE(toggle->isChecked());
}

// A screen reader sees the switch as a check box valued 1 or 0; its press flips the switch as a click does (the
// owner hears of it), and a disabled switch offers no press and stays as it is.
TEST(OnboardingControls, ScreenReadersSeeACheckBoxTheyCanPress) {
    test::QtXApp::instance();
    QWidget window;
    auto* toggle = new OnboardingToggle(&window);
    toggle->setAccessibleName("登入時自動開啟 Quillora");
    int clicks = 0;
    QObject::connect(toggle, &QAbstractButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(test::qtUntil([&] { return window.isVisible(); }));

    // The interface the toggle exposes to accessibility clients is queried directly, standing in
    // for a screen reader.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), "登入時自動開啟 Quillora");
    ASSERT_NE(accessible->valueInterface(), nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    const auto value = [&] { return accessible->valueInterface()->currentValue().toInt(); };
    EXPECT_EQ(value(), 0);
    EXPECT_EQ(accessible->text(QAccessible::Value), "0");
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_FALSE(accessible->state().checked);

    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(accessible->text(QAccessible::Value), "1");
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(clicks, 1);
    // A second press through the widget's own method flips the switch back and counts as another
    // click.
    EXPECT_TRUE(toggle->accessibilityPress());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(clicks, 2);
    // Setting the value the switch already has causes no click. The next two sets flip it on and
    // off, bringing the clicks to 4.
    accessible->valueInterface()->setCurrentValue(0);
    EXPECT_EQ(clicks, 2) << "the value it has already";
    accessible->valueInterface()->setCurrentValue(1);
    EXPECT_TRUE(toggle->isChecked());
    accessible->valueInterface()->setCurrentValue(0);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(clicks, 4);

    // Once disabled, the press action is no longer offered. The press, the method and the value
    // set all leave the switch off with no new click.
    toggle->setEnabled(false);
    EXPECT_FALSE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(toggle->accessibilityPress());
    accessible->valueInterface()->setCurrentValue(1);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(value(), 0);
    EXPECT_EQ(clicks, 4);
}

// A compact button's symbol is drawn after its title, in the title's colour: the button with the symbol shows the
// same title pixels as one without, at the left of what it draws, and its icon has the title's ink.
TEST(OnboardingControls, CompactButtonSymbolFollowsTheTitle) {
    auto& app = test::QtXApp::instance();
    const auto folder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
    // Returns the first and last columns holding any pixel that differs from the background,
    // scanning 6 pixels in from each edge; the pair is (-1, -1) when nothing is drawn. The
    // background is sampled at the middle column, row 2.
    const auto inkColumns = [](const QImage& image) {
        // Inside the rounded ends, clear of their antialiased edges.
        const QColor background = image.pixelColor(image.width() / 2, 2);
        int first = -1, last = -1;
        for (int x = 6; x < image.width() - 6; ++x)
            for (int y = 6; y < image.height() - 6; ++y)
                if (image.pixelColor(x, y) != background) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        return std::pair(first, last);
    };
    // The accent and neutral styles are checked separately, because their titles use different ink
    // colours.
    for (const bool accent : {false, true}) {
        SCOPED_TRACE(accent ? "accent" : "neutral");
        std::unique_ptr<QPushButton> plain(onboardingCompactButton("允許", accent));
        std::unique_ptr<QPushButton> withSymbol(onboardingCompactButton("允許", accent, folder, "arrow-right"));
        EXPECT_TRUE(plain->icon().isNull());
        ASSERT_FALSE(withSymbol->icon().isNull());
        const QColor ink = accent ? onboarding_theme::accentText() : onboarding_theme::primaryText();
        // The first fully opaque pixel of the 12 by 12 icon must match the title ink exactly.
        const QImage icon = withSymbol->icon().pixmap(QSize(12, 12)).toImage();
        bool inked = false;
        for (int y = 0; y < icon.height() && !inked; ++y)
            for (int x = 0; x < icon.width() && !inked; ++x)
                if (icon.pixelColor(x, y).alpha() == 255) {
                    EXPECT_EQ(icon.pixelColor(x, y).rgb(), ink.rgb());
                    inked = true;
                }
        EXPECT_TRUE(inked);

        plain->resize(plain->sizeHint());
        withSymbol->resize(withSymbol->sizeHint());
        // 30 is the height of a compact button.
        EXPECT_EQ(withSymbol->height(), 30);
        EXPECT_GT(withSymbol->width(), plain->width());
        const QImage plainImage = plain->grab().toImage();
        const QImage symbolImage = withSymbol->grab().toImage();
        const auto [plainLeft, plainRight] = inkColumns(plainImage);
        const auto [symbolLeft, symbolRight] = inkColumns(symbolImage);
        ASSERT_GE(plainLeft, 0);
        ASSERT_GE(symbolLeft, 0);
        // If the title spans columns 20 to 59, titleWidth is 40, and the symbol button's ink must
        // span at least 52 columns, the extra 12 being the icon.
        const int titleWidth = plainRight - plainLeft + 1;
        EXPECT_GE(symbolRight - symbolLeft + 1, titleWidth + 12);
        // Rows clear of the narrower button's rounded ends.
        EXPECT_EQ(symbolImage.copy(symbolLeft, 3, titleWidth, 24), plainImage.copy(plainLeft, 3, titleWidth, 24))
            << "the title comes first";
    }

    // How the row buttons look, plain and with a symbol, enabled and not, beside the switch on and off.
    QWidget sheet;
    sheet.setObjectName("onboardingControlsSheet");
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    // The page backdrop colour is used, so the screenshot shows the controls on the background
    // they sit on.
    palette.setColor(QPalette::Window, onboarding_theme::backdropBase());
    sheet.setPalette(palette);
    // Widgets added through the layout become children of sheet and are deleted with it.
    auto* layout = new QHBoxLayout(&sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(onboardingCompactButton("允許", true));
    layout->addWidget(onboardingCompactButton("打開設定", false, folder, "arrow-right"));
    layout->addWidget(onboardingCompactButton("重新啟動", true, folder, "arrow-clockwise"));
    auto* disabled = onboardingCompactButton("管理金鑰", false, folder, "key");
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    auto* on = new OnboardingToggle;
    on->setChecked(true);
    layout->addWidget(on);
    layout->addWidget(new OnboardingToggle);
    auto* offDisabled = new OnboardingToggle;
    offDisabled->setEnabled(false);
    layout->addWidget(offDisabled);
    sheet.show();
    ASSERT_TRUE(test::qtUntil([&] { return sheet.isVisible(); }));
    app.screenshot(sheet, "onboarding-compact-buttons-and-switches");
}

TEST(OnboardingControls, PillAndDots) {
    test::QtXApp::instance();
    OnboardingPillButton pill;
    // A pill button is 52 high and at least 220 wide. A row of six dots is 78 wide.
    EXPECT_GE(pill.minimumWidth(), 220);
    EXPECT_EQ(pill.height(), 52);
    OnboardingStepDots dots(6);
    EXPECT_EQ(dots.width(), 78);
}

// A new active dot moves there over an animation: it starts at the old layout and ends at the new one, whose
// colours are passed, active and ahead. A dots row not shown yet takes its dot at once.
TEST(OnboardingControls, StepDotsMoveToTheNewDot) {
    test::QtXApp::instance();
    // Compares only each dot's x and width against the static layout function, because colours
    // change during the move.
    const auto layoutOf = [](const OnboardingStepDots& dots) {
        std::vector<std::pair<double, double>> placed;
        for (const auto& dot : dots.drawnDots())
            placed.emplace_back(dot.x, dot.width);
        return placed;
    };
    const auto expected = [](int active) {
        std::vector<std::pair<double, double>> placed;
        for (const auto& dot : onboardingStepDots(6, active))
            placed.emplace_back(dot.x, dot.width);
        return placed;
    };
    QWidget window;
    auto* dots = new OnboardingStepDots(6, &window);
    // Before the widget is shown, setting the index takes effect at once with no animation.
    dots->setActiveIndex(1);
    EXPECT_FALSE(dots->isAnimating());
    EXPECT_EQ(layoutOf(*dots), expected(1));
    window.show();
    ASSERT_TRUE(test::qtUntil([&] { return window.isVisible(); }));

    dots->setActiveIndex(2);
    EXPECT_TRUE(dots->isAnimating());
    EXPECT_EQ(layoutOf(*dots), expected(1)) << "the move starts where the dots were";
    ASSERT_TRUE(test::qtUntil([&] { return !dots->isAnimating(); }));
    EXPECT_EQ(layoutOf(*dots), expected(2));
    const auto drawn = dots->drawnDots();
    // Passed, active and ahead dots: white at 0.45 alpha, the accent colour, and white at 0.18
    // alpha.
    EXPECT_EQ(drawn[1].color, QColor::fromRgbF(1, 1, 1, 0.45f));
    EXPECT_EQ(drawn[2].color, onboarding_theme::accent());
    EXPECT_EQ(drawn[3].color, QColor::fromRgbF(1, 1, 1, 0.18f));
}

// The symbols are the bundled files, drawn in the tint asked: every one the pages use is there and not empty, and a
// focused row draws its symbol in the accent, a plain one in the secondary text colour. A card puts a divider
// between two rows, none above the first.
TEST(OnboardingControls, RowsCarryTheirTintedBundledSymbols) {
    test::QtXApp::instance();
    const auto folder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
    // Returns the first fully opaque pixel, or nullopt when the pixmap draws nothing.
    const auto inkOf = [](const QPixmap& pixmap) -> std::optional<QColor> {
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() == 255)
                    return c;
        return std::nullopt;
    };
    for (const char* name :
         {"waveform", "sparkles", "keyboard", "power", "mic", "accessibility", "arrow-clockwise", "checkmark-circle",
          "minus-circle", "antenna", "arrow-right", "chevron-left", "person-circle", "cloud", "key", "sliders"}) {
        SCOPED_TRACE(name);
        // Each bundled symbol, tinted with the accent at size 20, must draw something, and its ink
        // must be the accent.
        const auto ink = inkOf(onboardingSymbol(folder, name, onboarding_theme::accent(), 20));
        ASSERT_TRUE(ink);
        EXPECT_EQ(ink->rgb(), onboarding_theme::accent().rgb());
    }

    const auto symbolOf = [](QWidget* row) { return row->findChild<QLabel*>("onboardingRowSymbol"); };
    auto* focused = new OnboardingRow({"輔助使用", "偵測快捷鍵", nullptr, false, true},
                                      onboardingSymbol(folder, "accessibility", onboarding_theme::accent(), 20));
    auto* plain = new OnboardingRow({"麥克風", "", nullptr},
                                    onboardingSymbol(folder, "mic", onboarding_theme::secondaryText(), 20));
    auto* bare = new OnboardingRow({"連線測試", "", nullptr}, QPixmap());
    // Three rows give two dividers, since no divider is placed above the first row.
    OnboardingCard card({focused, plain, bare});
    EXPECT_EQ(card.dividerCount(), 2);
    EXPECT_EQ(card.findChildren<QWidget*>("onboardingRowDivider").size(), 2);
    ASSERT_TRUE(symbolOf(focused) && symbolOf(plain));
    EXPECT_EQ(inkOf(symbolOf(focused)->pixmap())->rgb(), onboarding_theme::accent().rgb());
    EXPECT_EQ(inkOf(symbolOf(plain)->pixmap())->rgb(), onboarding_theme::secondaryText().rgb());
    // An empty pixmap means the row creates no symbol label at all.
    EXPECT_EQ(symbolOf(bare), nullptr) << "a row without a symbol has no symbol view";
}

} // namespace
} // namespace quillora
