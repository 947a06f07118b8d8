#include "program_windows.h"

#include <QMenuBar>

#include <mutex>

namespace quillora {
namespace {

using test::QtXApp;

// What Qt says when two shortcuts take one key, and the key then does nothing.
std::mutex warningsMutex;
std::vector<std::string> ambiguousWarnings;
QtMessageHandler previousHandler = nullptr;
void noteAmbiguity(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("Ambiguous shortcut")) {
        std::lock_guard lock(warningsMutex);
        ambiguousWarnings.push_back(message.toStdString());
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

class WindowCloseKey : public test::ProgramWindows {};

// Ctrl+W, pressed on the keyboard, closes each window of the program as the program opens it: from the tray, or
// from the preferences for the key manager and the microphone dialog. Each carries the application's menu bar
// (whose 關閉視窗 is Ctrl+W), except the first-run assistant, which has a shortcut of its own; no window may hold a
// second shortcut for the key.
TEST_F(WindowCloseKey, ClosesEveryWindowOfTheProgram) {
    StatusApp& app = start();
    previousHandler = qInstallMessageHandler(noteAmbiguity);
    QWidget* preferences = nullptr;
    struct Case {
        const char* title;
        std::function<void()> open;
        bool menuBar;
        const char* shot;
    };
    const std::vector<Case> cases{
        {"Quillora 歷史記錄", [&] { app.runMenuCommand(MenuCommand::openHistory); }, true, "history"},
        {"Quillora 偏好設定", [&] { app.runMenuCommand(MenuCommand::openPreferences); }, true, "preferences"},
        {"Quillora 金鑰管理員", [&] { openKeyManager(*preferences); }, true, "key-manager"},
        {"Quillora 麥克風選擇", [&] { openMicrophoneDialog(*preferences); }, true, "microphone"},
        {"Quillora - 系統健檢與連線測試", [&] { app.runMenuCommand(MenuCommand::testConnection); }, true,
         "health-check"},
        {"編輯提示詞 - ", [&] { app.runMenuCommand(MenuCommand::openSelectedPromptEditor); }, true, "prompt-editor"},
        {"學員帳號與同步", [&] { app.runMenuCommand(MenuCommand::openStudentAccount); }, true, "account"},
        {"Quillora 首次啟動精靈", [&] { app.runMenuCommand(MenuCommand::openOnboarding); }, false, "onboarding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The two dialogs open over the preferences, which stay open behind them.
        const bool overPreferences =
            std::string(c.title) == "Quillora 金鑰管理員" || std::string(c.title) == "Quillora 麥克風選擇";
        if (overPreferences && !(preferences && preferences->isVisible())) {
            app.runMenuCommand(MenuCommand::openPreferences);
            preferences = windowTitled("Quillora 偏好設定");
            ASSERT_TRUE(preferences);
            // Qt sends a window's own activation once the window is mapped: it lands before the dialog opens, or
            // it can take the front back from the dialog after the user's click, and Ctrl+W goes to the
            // preferences, which the dialog blocks.
            ASSERT_TRUE(QtXApp::instance().session().activate(static_cast<std::uint32_t>(preferences->winId()),
                                                              std::chrono::seconds(20)));
            ASSERT_TRUE(until([&] { return QApplication::activeWindow() == preferences; }));
        }
        c.open();
        QWidget* window = windowTitled(QString::fromUtf8(c.title));
        ASSERT_TRUE(window) << QtXApp::instance().session().describe();
        if (std::string(c.title) == "Quillora 偏好設定")
            preferences = window;
        EXPECT_EQ(window->findChild<QMenuBar*>() != nullptr, c.menuBar);
        // The user's click into the window: the window manager makes it the active one.
        const auto id = static_cast<std::uint32_t>(window->winId());
        ASSERT_TRUE(QtXApp::instance().session().activate(id, std::chrono::seconds(20)));
        ASSERT_TRUE(until([&] { return QApplication::activeWindow() == window; }));
        screenshot(std::string("window-with-menu-bar-") + c.shot);
        auto key = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
        EXPECT_EQ(key->wait(20000), 0);
        EXPECT_TRUE(until([&] { return !window->isVisible(); }))
            << "Ctrl+W left the window open; active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none")
            << ", focus: "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        std::lock_guard lock(warningsMutex);
        EXPECT_TRUE(ambiguousWarnings.empty()) << ambiguousWarnings.front();
        ambiguousWarnings.clear();
    }
    qInstallMessageHandler(previousHandler);
}

} // namespace
} // namespace quillora
