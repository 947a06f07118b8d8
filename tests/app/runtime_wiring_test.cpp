/*
 * Builds the whole runtime with makeRuntime and checks that its parts are connected. It runs over
 * temporary directories, a fake audio system, an in-memory secret store and an alert presenter
 * that always picks the first button. The checks cover the pipeline coordinator, the health check
 * panel, the HUD waveform, the application catalogue worker, the tray windows, error display in
 * the prompt editor, and the settings refresh after the assistant saves. Tests pump the Qt event
 * loop under time limits rather than waiting on signals. Windows are found by object name, so
 * several tests close every top-level widget at the end.
 */
#include "ai/tools/installed_applications_catalog.h"
#include "app/hud/hud_controller.h"
#include "app/hud/hud_waveform_view.h"
#include "app/onboarding_window_host.h"
#include "app/prompt_editor_window.h"
#include "app/quillora_application.h"
#include "app/recording_coordinator_port.h"
#include "app/tray/status_app.h"
#include "config/hotkeys.h"
#include "health/window/connection_test_window_opener.h"
#include "support/fake_audio_system.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "util/atomic_file.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quillora {
namespace {

namespace fs = std::filesystem;

// One QApplication per process, never deleted. Its static argc and argv outlive it as Qt requires.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "runtime_wiring_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Records asked and shown alerts in one list and answers with the first button, so a test can
// assert that no alert of either kind was raised.
class AnswerFirst final : public AlertPresenter {
public:
    std::vector<AlertSpec> shown;
    int ask(const AlertSpec& alert) override {
        shown.push_back(alert);
        return kFirstButtonResponse;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse) onResponse(kFirstButtonResponse);
    }
};

QWidget* visibleWindow(const char* objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

// If the file cannot be opened the result is an empty string. The assistant test relies on this
// for a settings file that may not exist yet.
std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RuntimeWiring : public ::testing::Test {
protected:
    RuntimeWiring() {
        ensureApplication();
        PathsEnvironment environment;
        environment.configBase = temp_.path() / "config";
        environment.resourceDir = temp_.path() / "resources";
        paths_ = QuilloraPaths::forEnvironment(environment);
        paths_.ensure();
        fs::create_directories(environment.resourceDir.value());
    }

    // Uses the same config and resource directories as paths_, so the runtime and the test see the
    // same files. /bin/true is given as the executable path.
    RuntimeEnvironment environment(Environment variables) {
        RuntimeEnvironment runtime;
        runtime.variables = std::move(variables);
        runtime.configBase = temp_.path() / "config";
        runtime.resourceDir = temp_.path() / "resources";
        runtime.executable = "/bin/true";
        runtime.alerts = alerts_;
        runtime.secretStore = std::make_shared<test::InMemorySecretStore>();
        return runtime;
    }

    test::TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<AnswerFirst> alerts_ = std::make_shared<AnswerFirst>();
};

// With a sound server the runtime builds the recording pipeline, realtime sessions included, and keeps the one
// ledger the key observer must share with the poster.
TEST_F(RuntimeWiring, BuildsThePipelineWithItsRealtimeFactoryAndKeyLedger) {
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    // The dynamic_cast checks the coordinator's concrete type, not merely that one exists.
    EXPECT_NE(dynamic_cast<PipelineCoordinatorPort*>(runtime.coordinator.get()), nullptr);
    EXPECT_NE(runtime.keyLedger, nullptr);
    EXPECT_EQ(runtime.coordinator->state(), RecordingState::idle);
}

// The tray's "測試連線" opens the health check panel, whose run ends on its own with the default settings (nothing
// to reach); the runtime's end takes the panel down before the clients.
TEST_F(RuntimeWiring, TheConnectionTestItemOpensTheHealthCheckPanel) {
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    auto& windows = *runtime.app->services().windows;
    EXPECT_FALSE(windows.isConnectionTestVisible());
    windows.openConnectionTest();
    EXPECT_TRUE(windows.isConnectionTestVisible());
    ASSERT_NE(runtime.connectionTest, nullptr);
    auto* controller = runtime.connectionTest->controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->window()->windowTitle(), "Quillora - 系統健檢與連線測試");
    QElapsedTimer timer;
    timer.start();
    while (controller->isRunning() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(controller->currentHealthState().overallFinished);
    // The default settings yield exactly one profile item.
    EXPECT_EQ(controller->currentHealthState().profileItems.size(), 1u);
    windows.openConnectionTest(); // again: the same panel, a new run, left running for the runtime's end
    EXPECT_EQ(runtime.connectionTest->controller(), controller);
    EXPECT_TRUE(controller->isRunning());
}

// The running program's recording feeds the HUD: the microphone's levels reach its waveform on the GUI thread.
TEST_F(RuntimeWiring, MicrophoneLevelsReachTheRecordingHUD) {
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    auto* hud = dynamic_cast<HudController*>(runtime.app->services().hud.get());
    ASSERT_NE(hud, nullptr);

    hud->show("預設");
    ASSERT_TRUE(runtime.coordinator->tryStartRecording());
    std::vector<float> block(2 * 480);
    // i / 2 is integer division, so each pair of consecutive samples holds the same value of a
    // 0.5-amplitude sine across the 960-float block.
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(0.5 * std::sin(double(i / 2) * 0.05));
    const auto moved = [&] {
        const auto& levels = hud->waveform()->levels();
        return std::any_of(levels.begin(), levels.end(), [](double level) { return level > 0; });
    };
    QElapsedTimer timer;
    timer.start();
    // Levels reach the HUD asynchronously, so blocks are pushed and events pumped until some level
    // is above zero or 5 s pass.
    while (!moved() && timer.elapsed() < 5000) {
        audio->push(block);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(moved());
    EXPECT_TRUE(runtime.coordinator->cancelRecording());
    hud->hide();
}

// The catalogue is scanned and written off the start; the runtime's thread ends with the file and its log line.
TEST_F(RuntimeWiring, RefreshesTheApplicationCatalogOnAWorkerThread) {
    fs::create_directories(paths_.userPrompt.parent_path());
    // Front matter that turns on enable-open-app is what makes the runtime refresh the catalogue.
    writeFileAtomically(paths_.userPrompt, "---\nenable-open-app: true\n---\nFix the text.");
    const fs::path data = temp_.path() / "data";
    fs::create_directories(data / "applications");
    writeFileAtomically(data / "applications" / "org.example.Notes.desktop",
                        "[Desktop Entry]\nType=Application\nName=Example Notes\nExec=/bin/true\n");
    // XDG_DATA_DIRS points at a missing directory, so the scan sees only the entry written under
    // XDG_DATA_HOME.
    QuilloraRuntime runtime = makeRuntime(
        paths_, environment({{"HOME", (temp_.path() / "home").string()},
                             {"XDG_DATA_HOME", data.string()},
                             {"XDG_DATA_DIRS", (temp_.path() / "none").string()}}));
    ASSERT_TRUE(runtime.catalogRefresh.joinable());
    // Joining waits for the worker, after which the catalogue file and its log line must both be
    // present.
    runtime.catalogRefresh.join();

    const auto entries = readInstalledApplicationCatalog(paths_.installedApplicationsCatalog);
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [](const auto& entry) { return entry.displayName == "Example Notes"; });
    EXPECT_TRUE(listed);
    EXPECT_NE(readAll(paths_.logFile).find("Installed application catalog refreshed. path=" +
                                           paths_.installedApplicationsCatalog.string() + ", count="),
              std::string::npos);
}

TEST_F(RuntimeWiring, SkipsTheCatalogWhenNoPromptOpensApplications) {
    QuilloraRuntime runtime = makeRuntime(paths_, environment({{"HOME", (temp_.path() / "home").string()}}));
    // With the default prompt, the worker thread is never started.
    EXPECT_FALSE(runtime.catalogRefresh.joinable());
    EXPECT_FALSE(fs::exists(paths_.installedApplicationsCatalog));
    EXPECT_NE(readAll(paths_.logFile).find("Installed application catalog refresh skipped"), std::string::npos);
}

// The tray's window items open the program's own windows, each once, and no message stands in for any of them.
TEST_F(RuntimeWiring, TheTrayItemsOpenTheRealWindows) {
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    // Alerts raised while building the runtime are cleared, so only those caused by the menu
    // commands count.
    alerts_->shown.clear();
    auto& shell = *runtime.app;

    shell.runMenuCommand(MenuCommand::openPreferences);
    QWidget* preferences = visibleWindow("preferencesWindow");
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(shell.services().windows->isPreferencesVisible());
    shell.runMenuCommand(MenuCommand::openPreferences);
    EXPECT_EQ(visibleWindow("preferencesWindow"), preferences) << "a second window instead of the open one";

    shell.runMenuCommand(MenuCommand::openSelectedPromptEditor);
    ASSERT_TRUE(shell.promptEditor());
    EXPECT_TRUE(shell.promptEditor()->window()->isVisible());

    shell.runMenuCommand(MenuCommand::openOnboarding);
    ASSERT_TRUE(visibleWindow("onboardingWindow"));
    EXPECT_TRUE(shell.services().windows->onboardingForAccount().visible);

    // gtest streams the message only when the check fails, so front() is read only when the list
    // is non-empty.
    EXPECT_TRUE(alerts_->shown.empty()) << alerts_->shown.front().messageText << ": "
                                        << alerts_->shown.front().informativeText;
    // Closing every top-level widget keeps these windows from being found visible by later tests
    // in the same process.
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->close();
}

// A rejected key noticed by the hotkeys' guard is shown in the selected prompt's editor, as a failed run's error is.
TEST_F(RuntimeWiring, ARejectedKeyOnTheHotkeyPathIsShownInThePromptEditor) {
    test::XSession desktop(test::XSession::WindowManager::None); // the hotkeys watch a real X display
    fs::create_directories(paths_.localDir);
    // The prompt's front matter names GROQ_KEY as the variable holding its key, and the runtime's
    // variables set only HOME.
    writeFileAtomically(paths_.localDir / "USER-Groq.md", "---\nQUILLORA_OPENAI_API_KEY_ENV: GROQ_KEY\n---\nFix it.\n");
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    // Selects the prompt written above by its display name, so the error belongs to it.
    for (const auto& option : runtime.prompts->promptOptions())
        if (option.displayName == "Groq")
            runtime.prompts->selectPrompt(option);
    alerts_->shown.clear();
    auto& shell = *runtime.app;

    const std::string error = "Transcription request failed with status 401: invalid api key";
    // The error goes straight to the shell, carrying a 401 message like the one a rejected key
    // produces.
    shell.apply(RecordingState::error, error);
    ASSERT_TRUE(shell.promptEditor()) << "the error was dropped";
    EXPECT_TRUE(shell.promptEditor()->window()->isVisible());
    EXPECT_EQ(shell.promptEditor()->option().displayName, "Groq");
    bool shown = false;
    for (auto* view : shell.promptEditor()->window()->findChildren<QTextEdit*>()) {
        const auto text = view->toPlainText().toStdString();
        // A single text view must show both the variable name in full-width parentheses and the
        // original error after its label.
        shown = shown || (text.find("（GROQ_KEY）") != std::string::npos &&
                          text.find("原始錯誤：" + error) != std::string::npos);
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(alerts_->shown.empty());
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->close();
}

// A hotkey chosen in the first-run assistant reaches the shell, which reads the settings again: a microphone
// chosen in the file meanwhile is the one the next recording uses.
TEST_F(RuntimeWiring, TheAssistantsSaveRefreshesTheShell) {
    auto audio = std::make_shared<test::FakeAudioSystem>();
    auto environment = this->environment({{"HOME", (temp_.path() / "home").string()}});
    environment.audioInput = audio;
    environment.audioOutput = audio;
    QuilloraRuntime runtime = makeRuntime(paths_, std::move(environment));
    ASSERT_TRUE(runtime.onboarding->show("tryRecording"));
    auto* window = visibleWindow("onboardingWindow");
    ASSERT_TRUE(window);

    const auto text = readAll(paths_.localSettings);
    // An empty read means no settings file yet, so the edit starts from an empty JSON object.
    auto settings = text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    settings["Input"]["AudioInputDeviceId"] = "usb-mic";
    writeFileAtomically(paths_.localSettings, settings.dump(2));
    // The selection store does not notice the file change on its own.
    EXPECT_EQ(runtime.audioInputSelection->preferredDeviceID(), "");

    auto* pullDown = window->findChild<QPushButton*>("onboardingHotkeyPullDown");
    ASSERT_TRUE(pullDown && pullDown->menu());
    QAction* rightCommand = nullptr;
    for (QAction* action : pullDown->menu()->actions())
        if (action->data().toString() == QString::fromStdString(RecordingHotkey::rightCommand().rawValue()))
            rightCommand = action;
    ASSERT_TRUE(rightCommand);
    // Choosing a hotkey saves it to the local settings. That save makes the shell read the
    // settings again, which brings the device id into the selection store.
    rightCommand->trigger();
    EXPECT_NE(readAll(paths_.localSettings).find(RecordingHotkey::rightCommand().rawValue()), std::string::npos);
    EXPECT_EQ(runtime.audioInputSelection->preferredDeviceID(), "usb-mic");
    window->close();
}

} // namespace
} // namespace quillora
