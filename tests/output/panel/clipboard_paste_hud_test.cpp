#include "output/panel/clipboard_paste_hud.h"

#include "support/x_session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <thread>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Runs the GUI thread's events for a while, as the application's own loop would.
void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the GUI thread's events until `done` holds; a loaded machine may take its time to map and place a window,
// so the limit only ends a hang.
template <typename Predicate> bool runEventsUntil(Predicate done, int limitMilliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMilliseconds)
            return false;
        runEventsFor(10);
    }
    return true;
}

class PasteHud : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A real X session, so the panel is a real X11 tool window that a screenshot can show.
        session_ = new test::XSession();
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "output_panel_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete session_;
    }
    static test::XSession* session_;
    static QApplication* app_;
};
test::XSession* PasteHud::session_ = nullptr;
QApplication* PasteHud::app_ = nullptr;

TEST_F(PasteHud, WaitsThenReportsAndHidesAfterItsDelay) {
    ClipboardPasteHUD hud([] { return std::optional<QRect>(QRect(0, 0, 1280, 800)); });
    hud.finish("已送出貼上");
    EXPECT_EQ(hud.panel(), nullptr); // nothing to finish: no panel is made

    hud.show(true);
    const auto offCentre = [&] {
        return (hud.panel()->frameGeometry().center() - QRect(0, 0, 1280, 800).center()).manhattanLength();
    };
    ASSERT_TRUE(runEventsUntil([&] { return hud.isVisible() && offCentre() <= 2; })) << offCentre();
    EXPECT_EQ(hud.title(), "正在貼上圖片…");
    EXPECT_EQ(hud.detail(), "正在還原剪貼簿，請稍候");
    session_->saveScreenshot(session_->folder() / "paste-panel.png");
    if (const char* keep = std::getenv("QUILLORA_KEEP_SCREENSHOTS"))
        session_->saveScreenshot(std::filesystem::path(keep) / "paste-panel-waiting.png");
    // The panel never took the focus.
    EXPECT_FALSE(hud.panel()->isActiveWindow());

    hud.finish("內容或輸入位置已變更，請再次貼上");
    EXPECT_EQ(hud.title(), "貼上已暫停");
    EXPECT_EQ(hud.detail(), "內容或輸入位置已變更，請再次貼上");
    runEventsFor(100);
    if (const char* keep = std::getenv("QUILLORA_KEEP_SCREENSHOTS"))
        session_->saveScreenshot(std::filesystem::path(keep) / "paste-panel-paused.png");
    runEventsFor(800);
    EXPECT_TRUE(hud.isVisible()); // a cancellation stays 1.5 s
    EXPECT_TRUE(runEventsUntil([&] { return !hud.isVisible(); }));

    hud.show(false);
    EXPECT_EQ(hud.title(), "正在準備貼上…");
    hud.finish("已取消等待中的貼上");
    EXPECT_EQ(hud.title(), "已取消等待中的貼上");
    EXPECT_EQ(hud.detail(), "");
}

TEST_F(PasteHud, ALaterShowOutlivesAnEarlierFinish) {
    ClipboardPasteHUD hud;
    hud.show(false);
    hud.finish("已送出貼上");
    hud.show(false);
    runEventsFor(700);
    EXPECT_TRUE(hud.isVisible());
    EXPECT_EQ(hud.title(), "正在準備貼上…");
    // From another thread, through the coordinator's presentation.
    auto presentation = hud.presentation();
    std::thread([&] { presentation(std::nullopt, std::string("已送出貼上")); }).join();
    EXPECT_TRUE(runEventsUntil([&] { return hud.title() == "已送出貼上"; }));
    EXPECT_TRUE(runEventsUntil([&] { return !hud.isVisible(); }));
}

} // namespace
} // namespace quillora
