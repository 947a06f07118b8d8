#pragma once

#include "app/alert_presenter.h"
#include "app/quillora_application.h"
#include "app/tray/status_app.h"
#include "config/quillora_paths.h"
#include "support/fake_audio_system.h"
#include "support/in_memory_secret_store.h"
#include "support/qt_x_app.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillora::test {

// Notes every alert and answers with the first button, so nothing modal holds a run.
class QuietAlerts final : public AlertPresenter {
public:
    int ask(const AlertSpec& alert) override {
        shown.push_back(alert);
        return kFirstButtonResponse;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse)
            onResponse(kFirstButtonResponse);
    }
    std::vector<AlertSpec> shown;
};

// The program's own windows, built and opened by the program's runtime (its tray items, its buttons) in this test
// process, on a desktop of Xvfb and openbox: each window has the application's menu bar and is placed and framed
// by the window manager, as a user sees it.
class ProgramWindows : public ::testing::Test {
protected:
    ProgramWindows() {
        QtXApp::instance(XSession::WindowManager::Openbox);
        PathsEnvironment environment;
        environment.configBase = temp_.path() / "config";
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::forEnvironment(environment);
        paths_.ensure();
        // A desktop past its first run, with an AI service that needs no key: nothing opens at the start.
        writeFileAtomically(paths_.setupReminderMarker, kSetupReminderMarkerText);
    }
    ~ProgramWindows() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
        runtime_.reset();
        QtXApp::pump(50);
    }

    // A window frame kept from an earlier run, as the program stores it.
    void storeFrame(const char* key, int x, int y, int width, int height) {
        QSettings frames(QString::fromStdString((paths_.localDir / "windows.ini").string()), QSettings::IniFormat);
        frames.setValue(key, QVariantMap{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
        frames.sync();
    }

    // Builds the runtime as the program does and starts it (tray icon, application menu, the start's checks).
    StatusApp& start() {
        auto audio = std::make_shared<FakeAudioSystem>();
        RuntimeEnvironment environment;
        environment.variables = Environment{{"HOME", (temp_.path() / "home").string()},
                                            {"QUILLORA_OPENAI_API_BASE", "http://127.0.0.1:9/v1"},
                                            {"QUILLORA_UPDATE_CHECK_ON_STARTUP", "false"}};
        environment.configBase = temp_.path() / "config";
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        environment.executable = "/bin/true";
        environment.alerts = alerts_;
        environment.secretStore = std::make_shared<InMemorySecretStore>();
        environment.audioInput = audio;
        environment.audioOutput = audio;
        runtime_ = std::make_unique<QuilloraRuntime>(makeRuntime(paths_, std::move(environment)));
        runtime_->app->startRuntime();
        QtXApp::pump();
        return *runtime_->app;
    }
    StatusApp& shell() { return *runtime_->app; }

    // The visible top-level window whose title starts with `title`, waited for.
    static QWidget* windowTitled(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        QWidget* found = nullptr;
        until(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->isVisible() && widget->windowTitle().startsWith(title))
                        found = widget;
                return found != nullptr;
            },
            timeout);
        return found;
    }

    // The preferences' own ways into their two dialogs: the key pop-up's "管理金鑰..." and the microphone button.
    static void openKeyManager(QWidget& preferences) {
        for (auto* popup : preferences.findChildren<QComboBox*>()) {
            const int index = popup->findText("管理金鑰...");
            if (index < 0)
                continue;
            popup->setCurrentIndex(index);
            emit popup->activated(index);
            return;
        }
        ADD_FAILURE() << "no key pop-up in the preferences";
    }
    static void openMicrophoneDialog(QWidget& preferences) {
        auto* button = preferences.findChild<QPushButton*>("openMicrophoneSelectorButton");
        ASSERT_TRUE(button);
        button->click();
    }

    // A picture of the whole screen, the window manager's frames included, as a user sees it.
    static void screenshot(const std::string& name) {
        QtXApp::pump();
        const char* folder = std::getenv("QUILLORA_SCREENSHOTS");
        const std::filesystem::path dir = folder ? folder : std::filesystem::current_path() / "screenshots";
        std::filesystem::create_directories(dir);
        QtXApp::instance().session().saveScreenshot(dir / (name + ".png"));
    }

    static bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeout.count())
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<QuietAlerts> alerts_ = std::make_shared<QuietAlerts>();
    std::unique_ptr<QuilloraRuntime> runtime_;
};

} // namespace quillora::test
