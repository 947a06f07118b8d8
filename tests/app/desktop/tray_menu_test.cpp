#include "tray_desktop.h"

#include "app/history_window_host.h"
#include "app/qt_alert_presenter.h"
#include "app/quillora_application.h"
#include "app/tray/runtime_windows.h"
#include "app/tray/status_app.h"
#include "support/build_paths.h"
#include "support/fake_login_item.h"
#include "support/temp_dir.h"
#include "support/window_pixels.h"
#include "ui/dark_application_style.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace quillora {
namespace {

namespace fs = std::filesystem;

// One desktop and one Qt application (on that desktop's X server) for every test of this file.
test::TrayDesktop& desktop() {
    return test::sharedTrayDesktop();
}

QApplication& application() {
    desktop();
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "app_desktop_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        // Styled as the program styles itself, so menus and alerts look as a user sees them.
        applyDarkApplicationStyle(*created);
        return created;
    }();
    return *app;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

fs::path screenshotFolder() {
    const fs::path folder = fs::path(QUILLORA_SCREENSHOTS);
    fs::create_directories(folder);
    return folder;
}

// Waits until a window has painted itself on the screen. Shown is not yet painted, and a shot taken in between
// shows what lay there before.
void waitUntilPainted(QWidget* window) {
    const auto id = static_cast<std::uint32_t>(window->winId());
    EXPECT_TRUE(
        pumpUntil([&] { return test::showsItsDarkKitPainted(desktop().display(), id); }, std::chrono::seconds(30)))
        << window->metaObject()->className() << " never painted";
}

// A menu as a user sees it once painted: dark, where a light default menu has most of its pixels light.
void expectPaintedDark(QMenu* menu) {
    waitUntilPainted(menu);
    const auto pixels = test::readWindowPixels(desktop().display(), static_cast<std::uint32_t>(menu->winId()));
    int light = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            light += pixels.brightness(x, y) > 150 ? 1 : 0;
    EXPECT_LT(double(light) / double(pixels.width * pixels.height), 0.2) << "a light menu";
}

void saveScreen(const std::string& name) {
    QCoreApplication::processEvents();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(shot.save(QString::fromStdString((screenshotFolder() / name).string()), "PNG"));
}

QMessageBox* visibleMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

class TrayMenuTest : public ::testing::Test {
protected:
    TrayMenuTest() {
        application();
        PathsEnvironment environment;
        environment.configBase = temp_.path();
        environment.resourceDir = fs::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::discover(environment);

        StatusAppServices services;
        services.paths = paths_;
        services.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.prompts = std::make_shared<PromptStore>(paths_);
        services.prompts->ensureDefaults();
        services.prompts->createPromptFromMainTemplate("USER-會議記錄.md");
        services.coordinator = coordinator_;
        services.alerts = std::make_shared<QtAlertPresenter>();
        auto windows = std::make_shared<RuntimeWindows>();
        // The history window as the program wires it.
        history_ = std::make_shared<HistoryWindowHost>(HistoryWindowHost::Services{
            paths_, services.prompts, services.logger, services.alerts, [] { return AppConfig(); }, {}, {}});
        windows->setHistoryWindow([history = history_] { history->show(); });
        services.windows = windows;
        services.loginItem = std::make_shared<test::FakeLoginItem>();
        services.loadConfig = [] { return AppConfig(); };
        services.loadLocalSettings = services.loadConfig;
        services.iconFolder = fs::path(QUILLORA_TEST_RESOURCES) / "icons";
        services.appTitle = "Quillora v1.0.6 (開發版)";
        services.openFolder = desktopFolderOpener(desktopWithoutFileManager());
        app_ = std::make_unique<StatusApp>(std::move(services));
    }
    ~TrayMenuTest() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        app_.reset();
        pumpUntil([] { return !desktop().holdsIcon(); }, std::chrono::seconds(2));
    }

    // The session's variables on a desktop without a file manager: the real xdg-open finds nothing to show a folder
    // with and gives up, as it does on such a desktop after seconds; the stand-in on PATH first makes it late.
    Environment desktopWithoutFileManager() {
        const fs::path opener = temp_.write("bin/xdg-open", "#!/bin/sh\nsleep 3\nexec /usr/bin/xdg-open \"$@\"\n");
        fs::permissions(opener, fs::perms::owner_all);
        temp_.write("home/.keep", "");
        return {{"PATH", (temp_ / "bin").string() + ":/usr/bin:/bin"},
                {"HOME", (temp_ / "home").string()},
                {"XDG_CONFIG_HOME", (temp_ / "home/.config").string()},
                {"XDG_DATA_HOME", (temp_ / "home/.local/share").string()},
                {"XDG_DATA_DIRS", (temp_ / "system").string()},
                {"DISPLAY", desktop().display()},
                // Without it xdg-open would try each browser it knows, and one may be installed here.
                {"BROWSER", "quillora-no-browser"},
                {"LANG", "C.UTF-8"}};
    }

    QAction* action(const QString& title) {
        for (QAction* item : app_->statusMenu()->actions())
            if (item->text() == title) return item;
        return nullptr;
    }

    test::TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<StandbyRecordingCoordinator> coordinator_ = std::make_shared<StandbyRecordingCoordinator>();
    std::shared_ptr<HistoryWindowHost> history_;
    std::unique_ptr<StatusApp> app_;
};

TEST_F(TrayMenuTest, IconAppearsInTheTrayAndTheMenuOpensInEachState) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    app_->startRuntime();
    ASSERT_TRUE(pumpUntil([] { return desktop().holdsIcon(); })) << "the tray never embedded the icon";
    EXPECT_EQ(app_->trayIcon()->toolTip(), "Quillora");

    QMenu* menu = app_->statusMenu();
    ASSERT_TRUE(menu);
    menu->popup(QPoint(600, 40));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    QStringList titles;
    for (QAction* item : menu->actions())
        if (!item->isSeparator()) titles << item->text();
    EXPECT_EQ(titles.front(), "Quillora v1.0.6 (開發版)");
    EXPECT_TRUE(titles.contains("結束 Quillora"));
    EXPECT_TRUE(titles.contains("使用者提示詞"));
    expectPaintedDark(menu);
    saveScreen("tray-menu-idle.png");
    menu->hide();

    // Recording: another icon and tooltip; the menu opens fresh.
    coordinator_->transition(RecordingState::recording, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return app_->currentState() == RecordingState::recording; }));
    EXPECT_EQ(app_->trayIcon()->toolTip(), "Quillora<br>錄音中");
    menu = app_->statusMenu();
    menu->popup(QPoint(300, 40));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    QMenu* prompts = nullptr;
    for (QAction* item : menu->actions())
        if (item->menu()) prompts = item->menu();
    ASSERT_TRUE(prompts);
    prompts->popup(QPoint(300 + menu->width(), 118));
    ASSERT_TRUE(pumpUntil([&] { return prompts->isVisible(); }));
    expectPaintedDark(menu);
    expectPaintedDark(prompts);
    saveScreen("tray-menu-recording.png");
    prompts->hide();
    menu->hide();

    // An error with outside text: shown plainly in the status line, the icon turns to the error icon.
    coordinator_->transition(RecordingState::error, "Transcription failed: <b>HTTP 500</b> & more");
    ASSERT_TRUE(pumpUntil([] { return visibleMessageBox() != nullptr; }));
    QMessageBox* box = visibleMessageBox();
    EXPECT_EQ(box->text(), "Quillora error");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), "Transcription failed: <b>HTTP 500</b> & more");
    menu = app_->statusMenu();
    menu->popup(QPoint(600, 40));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->actions()[1]->text(), "狀態：Transcription failed: <b>HTTP 500</b> && more");
    expectPaintedDark(menu);
    saveScreen("tray-menu-error.png");
    menu->hide();
}

TEST_F(TrayMenuTest, ChoosingItemsOpensTheirWindowsAndQuitEndsTheLoop) {
    app_->startRuntime();
    ASSERT_TRUE(pumpUntil([] { return desktop().holdsIcon(); }));
    // The history item opens the history window itself.
    ASSERT_TRUE(action("歷史記錄"));
    action("歷史記錄")->trigger();
    QWidget* history = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == "Quillora 歷史記錄") history = widget;
        return history != nullptr;
    }));
    EXPECT_EQ(visibleMessageBox(), nullptr);
    waitUntilPainted(history);
    saveScreen("history-from-tray.png");
    history->close();
    ASSERT_TRUE(pumpUntil([&] { return !history->isVisible(); }));

    // The prompt submenu selects the prompt and the menu follows.
    QMenu* prompts = nullptr;
    for (QAction* item : app_->statusMenu()->actions())
        if (item->menu()) prompts = item->menu();
    ASSERT_TRUE(prompts);
    for (QAction* item : prompts->actions())
        if (item->text() == "會議記錄") item->trigger();
    ASSERT_TRUE(pumpUntil([&] { return app_->statusMenuModel()[1].title.find("會議記錄") != std::string::npos; }));

    // Quit records its reason and leaves the event loop; the cleanup follows from the loop's end.
    bool ended = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, app_.get(), [&] { ended = true; });
    QTimer::singleShot(0, app_.get(), [this] { action("結束 Quillora")->trigger(); });
    QTimer guard; // a quit that never comes must not hang the test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    EXPECT_EQ(application().exec(), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(app_->terminationReason(), "menu bar 結束");
}

// The opener fails seconds after it started, as xdg-open does on a desktop without a file manager: still reported.
TEST_F(TrayMenuTest, AFolderTheDesktopCannotOpenIsReportedWithItsPath) {
    app_->runMenuCommand(MenuCommand::openConfigFolder);
    ASSERT_TRUE(pumpUntil([] { return visibleMessageBox() != nullptr; }, std::chrono::minutes(2)));
    QMessageBox* box = visibleMessageBox();
    EXPECT_EQ(box->text().toStdString(), "無法打開設定資料夾");
    EXPECT_NE(box->informativeText().toStdString().find(paths_.localDir.string()), std::string::npos);
    EXPECT_NE(box->informativeText().toStdString().find("exit status 3"), std::string::npos)
        << box->informativeText().toStdString();
    pumpUntil([] { return false; }, std::chrono::milliseconds(300)); // let it paint
    saveScreen("open-config-folder-failed.png");
    box->close();
}

// No sound server at the start: the warning names it and leaves the start going (the box is not modal).
TEST(StartWarnings, NoSoundServerIsNamedWithoutHoldingUpTheStart) {
    application();
    struct NoServer final : AudioInputDeviceSource {
        std::optional<std::vector<AudioInputDevice>> devices() override { return std::nullopt; }
        void observe(std::function<void(std::string)>) override {}
        void stopObserving() override {}
    } devices;
    QtAlertPresenter alerts;
    warnIfNoAudioInputDevice(&devices, alerts); // returns at once: nothing answers a modal box here
    ASSERT_TRUE(pumpUntil([] { return visibleMessageBox() != nullptr; }));
    QMessageBox* box = visibleMessageBox();
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text().toStdString(), "Quillora 找不到音訊伺服器");
    EXPECT_NE(box->informativeText().toStdString().find("PulseAudio 或 PipeWire"), std::string::npos);
    waitUntilPainted(box);
    saveScreen("start-no-sound-server.png");
    box->close();
    pumpUntil([] { return visibleMessageBox() == nullptr; });
}

} // namespace
} // namespace quillora
