#pragma once

#include "support/x_session.h"
#include "ui/dark_application_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quillora::test {

// One QApplication per test process on an Xvfb display of its own (the xcb platform), so windows are real X
// windows that a screenshot captures as a user sees them. The first call decides whether a window manager
// (openbox) frames and places them; without one they stand where the program puts them.
class QtXApp {
public:
    static QtXApp& instance(XSession::WindowManager windowManager = XSession::WindowManager::None) {
        // Never destroyed: Qt objects may outlive static teardown order.
        static QtXApp* app = new QtXApp(windowManager);
        return *app;
    }
    XSession& session() { return *session_; }

    // Runs queued events for `ms` milliseconds (lets X map and paint windows).
    static void pump(int ms = 150) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Saves the window as it is on screen to <screenshot folder>/<name>.png and returns the path. The folder is
    // QUILLORA_SCREENSHOTS, else "screenshots" under the working folder.
    std::filesystem::path screenshot(QWidget& window, const std::string& name) {
        pump();
        const char* folder = std::getenv("QUILLORA_SCREENSHOTS");
        const std::filesystem::path dir = folder ? folder : std::filesystem::current_path() / "screenshots";
        std::filesystem::create_directories(dir);
        const auto file = dir / (name + ".png");
        session_->saveScreenshot(file, static_cast<std::uint32_t>(window.winId()));
        return file;
    }

private:
    explicit QtXApp(XSession::WindowManager windowManager) : session_(std::make_unique<XSession>(windowManager)) {
        // The application is never destroyed, so its session is ended at exit: the server is stopped in order
        // (its socket and lock go with it) rather than left running after the test program.
        std::atexit([] { instance().session_.reset(); });
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "quillora_qt_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        // Windows look as the program shows them: its dark alerts, menus and scroll bars included.
        applyDarkApplicationStyle(*app_);
    }
    std::unique_ptr<XSession> session_;
    QApplication* app_ = nullptr;
};

} // namespace quillora::test
