#include "program_windows.h"

#include <QElapsedTimer>
#include <QMenuBar>
#include <QPointer>

#include <mutex>
#include <sstream>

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

// What happened to the program's windows, in order: told when Ctrl+W leaves one open.
class WindowEvents final : public QObject {
public:
    WindowEvents() {
        clock_.start();
        qApp->installEventFilter(this);
    }
    ~WindowEvents() override { qApp->removeEventFilter(this); }
    std::string take() {
        std::string all = log_.str();
        log_.str({});
        return all;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget)
            return false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
            widget = widget->window();
        else if (!widget->isWindow())
            return false;
        const char* what = nullptr;
        switch (event->type()) {
        case QEvent::WindowActivate: what = "activated"; break;
        case QEvent::WindowDeactivate: what = "deactivated"; break;
        case QEvent::Show: what = "shown"; break;
        case QEvent::Hide: what = "hidden"; break;
        case QEvent::Close: what = "close"; break;
        case QEvent::DeferredDelete: what = "deleted"; break;
        case QEvent::KeyPress: what = "key"; break;
        case QEvent::ShortcutOverride: what = "shortcut override"; break;
        default: return false;
        }
        log_ << clock_.elapsed() << " ms " << widget->metaObject()->className() << " \""
             << widget->windowTitle().toStdString() << "\" " << what << "\n";
        return false;
    }

private:
    QElapsedTimer clock_;
    std::ostringstream log_;
};

class WindowCloseKey : public test::ProgramWindows {};

// Ctrl+W, pressed on the keyboard, closes each window of the program as the program opens it: from the tray, or
// from the preferences for the key manager and the microphone dialog. Each carries the application's menu bar
// (whose 關閉視窗 is Ctrl+W), except the first-run assistant, which has a shortcut of its own; no window may hold a
// second shortcut for the key.
TEST_F(WindowCloseKey, ClosesEveryWindowOfTheProgram) {
    StatusApp& app = start();
    previousHandler = qInstallMessageHandler(noteAmbiguity);
    WindowEvents events;
    QPointer<QWidget> preferences;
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
            // Qt sends a window's own activation once the window is mapped: it lands before the dialog opens, not
            // after the user's click into the dialog.
            ASSERT_TRUE(QtXApp::instance().session().activate(static_cast<std::uint32_t>(preferences->winId()),
                                                              std::chrono::seconds(20)));
            ASSERT_TRUE(until([&] { return QApplication::activeWindow() == preferences; }));
        }
        c.open();
        // A window the program drops once closed (the key manager) is gone by the time the loop looks again.
        const QPointer<QWidget> window = windowTitled(QString::fromUtf8(c.title));
        ASSERT_TRUE(window) << QtXApp::instance().session().describe();
        if (std::string(c.title) == "Quillora 偏好設定")
            preferences = window;
        EXPECT_EQ(window->findChild<QMenuBar*>() != nullptr, c.menuBar);
        // The user's click into the window: the window manager makes it the active one.
        const auto id = static_cast<std::uint32_t>(window->winId());
        ASSERT_TRUE(QtXApp::instance().session().activate(id, std::chrono::seconds(20)));
        ASSERT_TRUE(until([&] { return QApplication::activeWindow() == window; }));
        screenshot(std::string("window-with-menu-bar-") + c.shot);
        events.take();
        auto key = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
        EXPECT_EQ(key->wait(20000), 0);
        EXPECT_TRUE(until([&] { return !window || !window->isVisible(); }))
            << "Ctrl+W left the window open; active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none")
            << ", focus: "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
            << "\nafter the click:\n"
            << events.take();
        std::lock_guard lock(warningsMutex);
        EXPECT_TRUE(ambiguousWarnings.empty()) << ambiguousWarnings.front();
        ambiguousWarnings.clear();
    }
    qInstallMessageHandler(previousHandler);
}

} // namespace
} // namespace quillora
