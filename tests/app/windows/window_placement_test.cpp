#include "program_windows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cstdlib>

namespace quillora {
namespace {

using test::QtXApp;
using Rect = test::XSession::Rect;

class WindowPlacement : public test::ProgramWindows {
protected:
    // The window's frame on the screen once openbox framed and placed it: framed, and where it was a moment ago.
    static std::optional<Rect> framedFrame(QWidget& window) {
        std::optional<Rect> frame, before;
        const auto id = static_cast<std::uint32_t>(window.winId());
        const auto same = [](const Rect& a, const Rect& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        };
        until([&] {
            before = frame;
            QtXApp::pump(100);
            frame = QtXApp::instance().session().framedGeometry(id);
            return frame && before && frame->height > window.height() && same(*frame, *before);
        });
        return frame;
    }
    static std::string text(const Rect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    }
    static void expectWhole(const Rect& frame, const QRect& screen) {
        EXPECT_GE(frame.x, screen.left()) << text(frame);
        EXPECT_GE(frame.y, screen.top()) << text(frame);
        EXPECT_LE(frame.x + frame.width, screen.right() + 1) << text(frame);
        EXPECT_LE(frame.y + frame.height, screen.bottom() + 1) << text(frame);
    }
    // Centred, give or take the frame of the first window, which is not known before openbox drew one.
    static void expectCentred(const Rect& frame, const QRect& screen) {
        EXPECT_LE(std::abs(frame.x + frame.width / 2 - screen.center().x()), 16) << text(frame);
        EXPECT_LE(std::abs(frame.y + frame.height / 2 - screen.center().y()), 16) << text(frame);
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

// Windows without a saved frame open centred and whole on the screen, also while another window is open (where the
// window manager's own placement would look for free room and put them in a corner, partly off the screen).
TEST_F(WindowPlacement, AFirstOpeningIsCentredAndWholeOnTheScreen) {
    StatusApp& app = start();
    app.runMenuCommand(MenuCommand::openPreferences);
    QWidget* preferences = windowTitled("Quillora 偏好設定");
    ASSERT_TRUE(preferences);
    auto frame = framedFrame(*preferences);
    ASSERT_TRUE(frame) << QtXApp::instance().session().describe();
    expectWhole(*frame, screen());
    expectCentred(*frame, screen());

    struct Case {
        const char* title;
        std::function<void()> open;
        const char* shot;
    };
    const std::vector<Case> cases{
        {"Quillora 金鑰管理員", [&] { openKeyManager(*preferences); }, "key-manager"},
        {"Quillora 麥克風選擇", [&] { openMicrophoneDialog(*preferences); }, "microphone"},
        {"學員帳號與同步", [&] { app.runMenuCommand(MenuCommand::openStudentAccount); }, "account"},
        {"Quillora 歷史記錄", [&] { app.runMenuCommand(MenuCommand::openHistory); }, "history"},
        {"Quillora - 系統健檢與連線測試", [&] { app.runMenuCommand(MenuCommand::testConnection); }, "health-check"},
        {"Quillora 首次啟動精靈", [&] { app.runMenuCommand(MenuCommand::openOnboarding); }, "onboarding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(preferences->isVisible());
        c.open();
        // Some windows are dropped once closed (the health check): the wait below must not read a deleted one.
        const QPointer<QWidget> window = windowTitled(QString::fromUtf8(c.title));
        ASSERT_TRUE(window);
        frame = framedFrame(*window);
        ASSERT_TRUE(frame) << QtXApp::instance().session().describe();
        expectWhole(*frame, screen());
        expectCentred(*frame, screen());
        screenshot(std::string("window-placement-first-") + c.shot);
        window->close();
        ASSERT_TRUE(until([&] { return !window || !window->isVisible(); }));
    }
}

// A frame saved on an earlier run that no longer fits on the screen (a larger screen then, or a window moved
// partly off it) opens moved onto the screen, whole, at its saved size.
TEST_F(WindowPlacement, ASavedFrameThatNoLongerFitsIsMovedOntoTheScreen) {
    storeFrame("QuilloraHistoryWindowFrame", 900, 500, 1024, 720);
    storeFrame("QuilloraPreferencesWindowFrame", -300, 400, 980, 640);
    storeFrame("QuilloraStudentAccountWindowFrame", 1100, -200, 10, 10);
    StatusApp& app = start();
    struct Case {
        const char* title;
        MenuCommand command;
        const char* shot;
    };
    for (const auto& c : {Case{"Quillora 歷史記錄", MenuCommand::openHistory, "history"},
                          Case{"Quillora 偏好設定", MenuCommand::openPreferences, "preferences"},
                          Case{"學員帳號與同步", MenuCommand::openStudentAccount, "account"}}) {
        SCOPED_TRACE(c.title);
        app.runMenuCommand(c.command);
        const QPointer<QWidget> window = windowTitled(QString::fromUtf8(c.title));
        ASSERT_TRUE(window);
        const auto frame = framedFrame(*window);
        ASSERT_TRUE(frame) << QtXApp::instance().session().describe();
        expectWhole(*frame, screen());
        screenshot(std::string("window-placement-saved-") + c.shot);
        window->close();
        ASSERT_TRUE(until([&] { return !window || !window->isVisible(); }));
    }
}

} // namespace
} // namespace quillora
