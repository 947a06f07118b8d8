/*
 * Exercises the permission flow on a real X display. Desktop starts one X session with a window
 * manager and one xcb QApplication for the whole program. The fixture writes desktop entries into
 * a temporary XDG data folder, so XdgDesktopLauncher and SettingsNavigator open an xterm of class
 * kStandInClass as the microphone's settings window. Permission status reaches the code through
 * test::registerPermissionStatus, so each test registers it before a controller or button reads
 * it. The fixture tests drive PermissionFlowController, its panel and PermissionFlowButton against
 * EwmhWindowSystem, with xdotool and xprop to move, kill and inspect windows; the plain tests use
 * FakeWindowSystem and FakeDesktopLauncher to check SettingsWindowTracker teardown and
 * SettingsNavigator.
 */
#include "os/linux/ewmh_window_system.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "permissions/fixed_permission_provider.h"
#include "permissions/permission_flow_localizer.h"
#include "permissions/permission_status_registry.h"
#include "permissions/window/floating_drop_panel.h"
#include "permissions/window/permission_flow_button.h"
#include "permissions/window/permission_flow_controller.h"
#include "permissions/window/permission_flow_panel_view.h"
#include "permissions/window/settings_window_tracker.h"
#include "support/spawned_process.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_window_system.h"
#include "support/qt_until.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <fstream>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Polls the predicate through test::qtUntil for up to limit; the 20 s default covers program
// start-up, while cleanup and command waits pass 10 s.
template <typename Predicate> bool until(Predicate predicate, std::chrono::milliseconds limit = 20s) {
    return test::qtUntil(predicate, limit);
}

// One X session with a window manager and one QApplication on it for the whole program.
struct Desktop {
    // Built on the first call, so the X session and QApplication exist before any widget; tests
    // without the fixture call it only for that side effect.
    static Desktop& instance() {
        static auto* desktop = new Desktop; // never destroyed: Qt objects may outlive static teardown
        return *desktop;
    }
    // A default member initializer, so the session is started before the constructor body creates
    // QApplication on it.
    test::XSession session{test::XSession::WindowManager::Openbox};
    QApplication* app = nullptr;

private:
    Desktop() {
        // xcb makes Qt open its windows as X11 clients, which the EWMH window system, xprop and
        // xdotool can see.
        qputenv("QT_QPA_PLATFORM", "xcb");
        // QApplication keeps references to argc and argv for its whole lifetime, so they are
        // statics rather than constructor locals.
        static int argc = 1;
        static char name[] = "quillora_permissions_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // Set once for the program, before any controller looks up panel text for its locale.
        PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES});
    }
};

void registerStatus(PermissionFlowPane pane, PermissionStatus status) {
    test::registerPermissionStatus(pane, status);
}

// QUILLORA_SCREENSHOTS chooses the folder, else screenshots under the working directory;
// create_directories does nothing when the folder already exists, so every call can repeat it.
std::filesystem::path screenshotFolder() {
    const char* folder = std::getenv("QUILLORA_SCREENSHOTS");
    const std::filesystem::path dir = folder ? folder : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Given to xterm as -class and to the entry as StartupWMClass; standIn() and the destructor find
// the settings window by comparing applicationId with it.
constexpr const char* kStandInClass = "QuilloraSoundStandIn";

// A stand-in sound-settings program: an xterm started from a desktop entry in a temporary data folder.
class PermissionFlowDesktopTest : public ::testing::Test {
protected:
    // Each test gets a fresh data folder: pavucontrol.desktop runs xterm with a fixed class, title
    // and geometry so its window can be found and placed, and quillora.desktop is the file the
    // configuration lists in requiredAppURLs.
    PermissionFlowDesktopTest() : desktop_(Desktop::instance()) {
        const auto applications = data_.path() / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "pavucontrol.desktop")
            << "[Desktop Entry]\nType=Application\nName=Sound stand-in\nExec=/usr/bin/xterm -class " << kStandInClass
            << " -title SoundStandIn -geometry 100x24+60+40\nStartupWMClass=" << kStandInClass << "\n";
        std::ofstream(applications / "quillora.desktop") << "[Desktop Entry]\nType=Application\nName=Quillora\n"
                                                            "Exec=quillora\nIcon="
                                                         << QUILLORA_TEST_RESOURCES << "/icons/quillora.svg\n";
        // The environment is complete rather than inherited: XDG_DATA_DIRS names only the
        // temporary folder, so only the two entries above are found, and DISPLAY puts launched
        // programs on the test session.
        environment_ = {{"XDG_DATA_DIRS", data_.path().string()},
                        {"XDG_DATA_HOME", (data_.path() / "home").string()},
                        {"XDG_CURRENT_DESKTOP", "X-Test"},
                        {"DISPLAY", desktop_.session.display()},
                        {"PATH", "/usr/bin:/bin"},
                        {"HOME", data_.path().string()}};
        // navigator_ keeps a reference to *launcher_; launcher_ is declared first, so it is built
        // before the navigator and destroyed after it.
        launcher_ = std::make_unique<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{environment_});
        navigator_ = std::make_unique<SettingsNavigator>(*launcher_, environment_);
        // Microphone not granted, so authorize(microphone) in the fixture tests opens settings and
        // shows a panel.
        registerStatus(PermissionFlowPane::microphone,
                       {PermissionAuthorizationState::notGranted, PermissionReason::noInputSource});
    }
    // Kills the settings xterm and the "previous" xterm by window id, then waits up to 10 s for
    // the settings window to vanish, so the next test cannot mistake it for its own.
    ~PermissionFlowDesktopTest() override {
        for (const auto& window : windows_.windows())
            if (window.applicationId == kStandInClass || window.instanceName == "previous")
                run({"xdotool", "windowkill", std::to_string(window.id)});
        until([&] { return standIn() == std::nullopt; }, 10s);
    }

    // A fresh controller per call on the shared windows_ and navigator_; zh-Hant selects the
    // panel's text.
    std::unique_ptr<PermissionFlowController> controller() {
        PermissionFlowConfiguration configuration;
        configuration.requiredAppURLs = {data_.path() / "applications" / "quillora.desktop"};
        configuration.localeIdentifier = "zh-Hant";
        return std::make_unique<PermissionFlowController>(configuration, windows_, *navigator_);
    }
    // Windows without bounds are skipped, so waiting on standIn() also waits until the settings
    // window has geometry the panel can be placed against.
    std::optional<WindowInfo> standIn() {
        for (const auto& window : windows_.windows())
            if (window.applicationId == kStandInClass && window.bounds)
                return window;
        return std::nullopt;
    }
    // Starts argv as a client of the session and waits up to 10 s for it to exit; a timeout is not
    // reported.
    void run(const std::vector<std::string>& argv) {
        auto process = desktop_.session.startClient(argv);
        until([&] { return !process->running(); }, 10s);
    }

    Desktop& desktop_;
    test::TempDir data_;
    Environment environment_;
    // Live EWMH view of the session, shared by every controller, button and standIn() call in the
    // fixture.
    linux::EwmhWindowSystem windows_;
    std::unique_ptr<linux::XdgDesktopLauncher> launcher_;
    std::unique_ptr<SettingsNavigator> navigator_;
};

TEST_F(PermissionFlowDesktopTest, PanelFollowsTheSoundSettingsAndClosesWhenTheyGo) {
    auto flow = controller();
    // With no settings window yet, authorize launches pavucontrol.desktop through the navigator
    // and creates the panel.
    flow->authorize(PermissionFlowPane::microphone, {});
    ASSERT_TRUE(until([&] { return standIn().has_value(); })) << "the stand-in sound settings did not start";
    ASSERT_TRUE(flow->panel());
    // The panel stays with the user on every desktop.
    const auto xpropOutput = data_.path() / "panel-desktop.txt";
    std::string desktopProperty;
    EXPECT_TRUE(until([&] {
        // xprop is rerun until the property appears, since it may be set after the panel is
        // mapped; its output goes to a file and is read back. 4294967295 is 0xFFFFFFFF, the EWMH
        // _NET_WM_DESKTOP value for all desktops.
        test::SpawnedProcess xprop({"xprop", "-id", std::to_string(flow->panel()->winId()), "_NET_WM_DESKTOP"}, {},
                                   xpropOutput);
        xprop.wait(10000);
        std::ifstream in(xpropOutput);
        desktopProperty.assign(std::istreambuf_iterator<char>(in), {});
        return desktopProperty.find("= 4294967295") != std::string::npos;
    }, 10s)) << desktopProperty;

    // True once the launch animation is over and the panel's x, y and width equal targetFrame for
    // the window's current bounds; height is not compared.
    const auto placed = [&] {
        const auto window = standIn();
        if (!window || !flow->panel() || flow->panel()->isAnimatingLaunch())
            return false;
        const auto want = flow->panel()->targetFrame(*window->bounds);
        const auto got = flow->panel()->geometry();
        return got.x() == int(want.x) && got.y() == int(want.y) && got.width() == int(want.width);
    };
    ASSERT_TRUE(until(placed)) << "the panel did not snap below the settings window";
    const auto first = flow->panel()->geometry();
    // The target puts the panel right under the window's bottom edge and 230 px right of its left
    // edge: bounds x=60, y=40, height=400 give a panel at x=290, y=440.
    EXPECT_EQ(first.y(), standIn()->bounds->y + standIn()->bounds->height);
    EXPECT_EQ(first.x(), standIn()->bounds->x + 230);
    desktop_.session.saveScreenshot(screenshotFolder() / "permission-panel-microphone-tracking.png");

    // After xdotool moves the window, the panel must be placed again and differ from first, so a
    // frame that was already right does not pass.
    run({"xdotool", "windowmove", std::to_string(standIn()->id), "300", "120"});
    ASSERT_TRUE(until([&] { return placed() && flow->panel()->geometry() != first; })) << "the panel did not follow";

    // Killing the settings window must destroy the panel, which panel() then reports as nullptr.
    run({"xdotool", "windowkill", std::to_string(standIn()->id)});
    EXPECT_TRUE(until([&] { return flow->panel() == nullptr; })) << "the panel stayed after the settings went";
}

TEST_F(PermissionFlowDesktopTest, CloseReturnsToThePreviousWindowAndASecondControllerTakesOver) {
    // An xterm with instance name "previous", which the destructor also kills, is made active so
    // it is the window the controller returns to.
    auto previous = desktop_.session.startClient({"xterm", "-name", "previous", "-title", "Previous"});
    const auto previousWindow = desktop_.session.waitForWindow("Previous");
    ASSERT_TRUE(previousWindow);
    ASSERT_TRUE(desktop_.session.activate(*previousWindow));

    auto flow = controller();
    flow->authorize(PermissionFlowPane::microphone, {});
    ASSERT_TRUE(until([&] { return standIn().has_value(); }));
    // Waits until the settings launch took focus, so the later check shows focus coming back
    // rather than never leaving.
    ASSERT_TRUE(until([&] { return desktop_.session.activeWindow() != *previousWindow; }));
    // Found by object name; clicking it closes the panel and reactivates the earlier window.
    auto* close = flow->panel()->findChild<QToolButton*>("permissionPanelClose");
    ASSERT_TRUE(close);
    close->click();
    EXPECT_TRUE(until([&] { return flow->panel() == nullptr; }));
    EXPECT_TRUE(until([&] { return desktop_.session.activeWindow() == *previousWindow; }))
        << "closing with return did not reactivate the window from before";

    // The second controller's request closes the first one's panel without bringing the window back.
    flow->authorize(PermissionFlowPane::accessibility, {});
    // Accessibility opens a panel with no settings program, while the settings window from before
    // is still open; it is activated next so the focus check below has a window to hold.
    ASSERT_TRUE(flow->panel());
    ASSERT_TRUE(desktop_.session.activate(standIn()->id));
    auto second = controller();
    second->authorize(PermissionFlowPane::accessibility, {});
    // The takeover is immediate: the first controller's panel is gone as soon as second->authorize
    // returns, before any event is processed.
    EXPECT_EQ(flow->panel(), nullptr);
    EXPECT_EQ(PermissionFlowController::activeController(), second.get());
    // Pending events run before the focus check, so a queued reactivation of the previous window
    // would show.
    QApplication::processEvents();
    EXPECT_EQ(desktop_.session.activeWindow(), standIn()->id);
    // Closed without return so no panel outlives the test and focus is left as it is.
    second->closePanel(false);
}

TEST_F(PermissionFlowDesktopTest, PanelTellsEachPaneAndReason) {
    using State = PermissionAuthorizationState;
    using R = PermissionReason;
    // fragment is matched as a substring of the instruction text for that pane, status and locale.
    struct Case {
        PermissionFlowPane pane;
        PermissionStatus status;
        std::string locale;
        const char* fragment; // in the instruction
    };
    for (const auto& c : {
             Case{PermissionFlowPane::accessibility, {State::granted, R::x11Ready}, "zh-Hant", "XTEST"},
             Case{PermissionFlowPane::accessibility, {State::granted, R::x11CompatibilityOnly}, "zh-Hant", "X11 相容"},
             Case{PermissionFlowPane::accessibility, {State::notGranted, R::waylandWithoutX11}, "zh-Hant", "登入畫面"},
             Case{PermissionFlowPane::accessibility, {State::notGranted, R::missingExtension}, "en", "XTEST extension"},
             Case{PermissionFlowPane::inputMonitoring, {State::notGranted, R::noDisplay}, "zh-Hant", "X11 顯示器"},
             Case{PermissionFlowPane::inputMonitoring, {State::notGranted, R::missingExtension}, "zh-Hant", "XInput2"},
             Case{PermissionFlowPane::microphone, {State::notGranted, R::noInputSource}, "zh-Hant", "麥克風"},
             Case{PermissionFlowPane::microphone, {State::notGranted, R::noSoundServer}, "zh-Hant", "PulseAudio"},
             Case{PermissionFlowPane::microphone, {State::notGranted, R::refused}, "en", "refused"},
             Case{PermissionFlowPane::microphone, {State::granted, std::nullopt}, "zh-Hant", "已授權"},
         }) {
        // Both trace label and screenshot file name, with "ready" when the status has no reason,
        // e.g. permission-panel-<pane>-ready-zh-Hant.
        const std::string name = "permission-panel-" + std::string(rawValue(c.pane)) + "-" +
                                 (c.status.reason ? std::string(rawValue(*c.status.reason)) : "ready") + "-" + c.locale;
        SCOPED_TRACE(name);
        registerStatus(c.pane, c.status);
        // No settings program for these: the panel waits centred, without a settings button.
        auto noSettings = environment_;
        noSettings["XDG_DATA_DIRS"] = (data_.path() / "none").string();
        // A navigator per case on the shared launcher; flow is declared after it and so destroyed
        // first, as it holds a reference to it.
        SettingsNavigator navigator(*launcher_, noSettings);
        PermissionFlowConfiguration configuration;
        configuration.requiredAppURLs = {data_.path() / "applications" / "quillora.desktop"};
        configuration.localeIdentifier = c.locale;
        PermissionFlowController flow(configuration, windows_, navigator);
        flow.authorize(c.pane, {});
        auto* panel = flow.panel();
        ASSERT_TRUE(panel);
        // Visibility may come after authorize returns, so it is polled.
        ASSERT_TRUE(until([&] { return panel->isVisible(); }));
        const auto* instruction = panel->findChild<QLabel*>("permissionPanelInstruction");
        ASSERT_TRUE(instruction);
        EXPECT_NE(instruction->text().toStdString().find(c.fragment), std::string::npos)
            << instruction->text().toStdString();
        // With no settings program the settings button exists but is hidden.
        EXPECT_FALSE(panel->findChild<QToolButton*>("permissionPanelSettings")->isVisible());
        const auto* heading = panel->findChild<QLabel*>("permissionPanelHeading");
        EXPECT_NE(heading->text().toStdString().find("<b>Quillora</b>"), std::string::npos);
        // The panel keeps a height of at least 96 px for every text.
        EXPECT_GE(panel->height(), 96);
        // Let the window be mapped and painted before it is captured (the screenshot helpers do the same).
        QElapsedTimer painted;
        painted.start();
        // Pumps events in 20 ms slices for 300 ms.
        while (painted.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Captures only the panel's window, by its id.
        desktop_.session.saveScreenshot(screenshotFolder() / (name + ".png"),
                                        static_cast<std::uint32_t>(panel->winId()));
        // Closed without return before flow and navigator go out of scope at the end of the
        // iteration.
        flow.closePanel(false);
    }
}

TEST_F(PermissionFlowDesktopTest, ButtonShowsTheStateAndReadsItAgainWhenTheApplicationComesBack) {
    using State = PermissionAuthorizationState;
    registerStatus(PermissionFlowPane::inputMonitoring, {State::notGranted, PermissionReason::missingExtension});
    PermissionFlowConfiguration english;
    english.localeIdentifier = "en";
    // A std::nullopt title makes the button show the permission state; the fixed button below
    // keeps its given text whatever the state.
    PermissionFlowButton first(std::nullopt, PermissionFlowPane::inputMonitoring, {}, english, windows_, *navigator_);
    // Before show() the state has not been read, so the placeholder shows; show() reads the
    // registered status.
    EXPECT_EQ(first.text(), "Checking...");
    first.show();
    EXPECT_EQ(first.text(), "Grant");
    EXPECT_FALSE(first.buttonState().isGranted);

    // The registry now says granted, but the button only reads it again on an application state
    // change.
    registerStatus(PermissionFlowPane::inputMonitoring, {State::granted, PermissionReason::x11Ready});
    EXPECT_EQ(first.text(), "Grant") << "nothing reads the state on a timer";
    // Emitting applicationStateChanged by hand triggers the reread at once, with no event loop.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(first.text(), "Granted");
    EXPECT_TRUE(first.buttonState().isGranted);

    PermissionFlowButton fixed(QString("麥克風權限"), PermissionFlowPane::microphone, {}, english, windows_,
                               *navigator_);
    fixed.show();
    EXPECT_EQ(fixed.text(), "麥克風權限");

    // Two buttons own two controllers: pressing the second closes the first one's panel.
    first.click();
    ASSERT_TRUE(first.controller().panel());
    PermissionFlowButton second(std::nullopt, PermissionFlowPane::accessibility, {}, english, windows_, *navigator_);
    second.click();
    EXPECT_EQ(first.controller().panel(), nullptr);
    EXPECT_TRUE(second.controller().panel());
    second.controller().closePanel(false);

    // The buttons are stack objects declared before window, so window is destroyed first and would
    // delete them as children; they are parented only for the screenshot and unparented at the
    // end.
    QWidget window;
    window.setStyleSheet("background: #1e1f22; color: #f2f2f2;");
    auto* layout = new QVBoxLayout(&window);
    for (auto* button : {&first, &fixed})
        button->setParent(&window), layout->addWidget(button);
    window.show();
    QElapsedTimer painted;
    painted.start();
    while (painted.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    desktop_.session.saveScreenshot(screenshotFolder() / "permission-button-states.png",
                                    static_cast<std::uint32_t>(window.winId()));
    for (auto* button : {&first, &fixed})
        button->setParent(nullptr);
}

TEST(SettingsWindowTracker, DestroyedWhileTrackingNothingReachesIt) {
    // Only for the QApplication, whose event loop runs the tracker's ticks.
    Desktop::instance();
    test::FakeWindowSystem windows;
    WindowInfo settings;
    settings.id = 1;
    settings.applicationId = "Settings";
    settings.bounds = WindowBounds{0, 0, 800, 600};
    // One window matches the predicate, so startTracking reports its frame at once and frames is 1
    // before any tick.
    windows.stack = {settings};
    int frames = 0;
    auto tracker = std::make_unique<SettingsWindowTracker>(windows);
    tracker->onFrameChange = [&](const WindowBounds&) { ++frames; };
    tracker->startTracking([](const WindowInfo& w) { return w.applicationId == "Settings"; });
    EXPECT_EQ(frames, 1);
    // Destroyed while tracking; frames staying 1 through 150 ms of events shows no tick called the
    // callback afterwards.
    tracker.reset();
    QElapsedTimer ticks;
    ticks.start();
    // Several tick intervals pass with the tracker gone; under the address sanitizer a late tick would be caught.
    while (ticks.elapsed() < 150)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(frames, 1);
}

// Repeated requests (the authorize button twice, the panel's settings button, the tray's guidance beside the
// assistant's) bring the one sound settings window forward instead of starting the program again.
TEST(SettingsNavigator, RepeatedRequestsBringTheOpenSoundSettingsForward) {
    Desktop::instance();
    // Not granted, so authorize opens settings.
    registerStatus(PermissionFlowPane::microphone,
                   {PermissionAuthorizationState::notGranted, PermissionReason::noInputSource});
    test::TempDir data;
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "pavucontrol.desktop")
        << "[Desktop Entry]\nType=Application\nName=Volume\nExec=/usr/bin/pavucontrol\n";
    // launches() lists each launch request, which is how the test counts starts.
    test::FakeDesktopLauncher launcher({data.path() / "applications"});
    SettingsNavigator navigator(launcher, {{"XDG_DATA_DIRS", data.path().string()},
                                           {"XDG_DATA_HOME", (data.path() / "home").string()},
                                           {"XDG_CURRENT_DESKTOP", "X-Test"}});
    test::FakeWindowSystem windows;
    PermissionFlowConfiguration configuration;
    configuration.localeIdentifier = "zh-Hant";
    PermissionFlowController assistant(configuration, windows, navigator);
    PermissionFlowController tray(configuration, windows, navigator);

    // Nothing is in the window stack yet, so the first request launches.
    assistant.authorize(PermissionFlowPane::microphone, {});
    EXPECT_EQ(launcher.launches().size(), 1u);
    WindowInfo sound;
    sound.id = 42;
    sound.applicationId = "pavucontrol";
    sound.bounds = WindowBounds{100, 100, 640, 480};
    // A window whose applicationId matches the entry's window class now exists; the next three
    // requests, from both controllers and reopenSettings, activate id 42 instead of launching.
    windows.stack = {sound};

    assistant.authorize(PermissionFlowPane::microphone, {});
    assistant.reopenSettings();
    tray.authorize(PermissionFlowPane::microphone, {});
    EXPECT_EQ(launcher.launches().size(), 1u) << "a second sound settings window was started";
    EXPECT_EQ(windows.active, 42u);

    // Once the user closed it, the next request starts it again.
    windows.stack.clear();
    windows.setActive(0);
    tray.reopenSettings();
    EXPECT_EQ(launcher.launches().size(), 2u);
    tray.closePanel(false);
    assistant.closePanel(false);
}

// soundSettingsEntryNames puts the desktop's own panel first, then the two pavucontrol names;
// {"ubuntu", "GNOME"} maps like {"GNOME"}, and XFCE gets only the pavucontrol pair.
TEST(SettingsNavigator, SoundSettingsFollowTheDesktop) {
    using Names = std::vector<std::string>;
    struct Case {
        Names desktops;
        Names want;
    };
    for (const auto& c : {
             Case{{"GNOME"},
                  {"gnome-sound-panel.desktop", "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"}},
             Case{{"ubuntu", "GNOME"},
                  {"gnome-sound-panel.desktop", "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"}},
             Case{{"KDE"}, {"kcm_pulseaudio.desktop", "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"}},
             Case{{"XFCE"}, {"org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"}},
         }) {
        EXPECT_EQ(SettingsNavigator::soundSettingsEntryNames(c.desktops), c.want);
    }
}

TEST(SettingsNavigator, OnlyTheMicrophoneHasSettingsAndTheWindowClassComesFromTheEntry) {
    test::TempDir data;
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "pavucontrol.desktop")
        << "[Desktop Entry]\nType=Application\nName=Volume\nExec=/usr/bin/pavucontrol --tab=4\n";
    test::FakeDesktopLauncher launcher({data.path() / "applications"});
    SettingsNavigator navigator(launcher, {{"XDG_DATA_DIRS", data.path().string()},
                                           {"XDG_DATA_HOME", (data.path() / "home").string()},
                                           {"XDG_CURRENT_DESKTOP", "GNOME"}});
    // The window class is the basename of Exec's program, without --tab=4, and owns() accepts the
    // capitalised applicationId "Pavucontrol".
    const auto sound = navigator.settingsApplication(PermissionFlowPane::microphone);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->windowClass, "pavucontrol");
    WindowInfo window;
    window.applicationId = "Pavucontrol";
    EXPECT_TRUE(sound->owns(window));
    EXPECT_TRUE(navigator.openSettings(PermissionFlowPane::microphone));
    EXPECT_EQ(launcher.launches().size(), 1u);
    // Accessibility and input monitoring have no settings application, so openSettings fails
    // without launching and the count stays 1.
    for (const auto pane : {PermissionFlowPane::accessibility, PermissionFlowPane::inputMonitoring}) {
        EXPECT_FALSE(navigator.settingsApplication(pane));
        EXPECT_FALSE(navigator.openSettings(pane));
    }
    EXPECT_EQ(launcher.launches().size(), 1u);
}

} // namespace
} // namespace quillora
