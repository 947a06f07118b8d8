/*
 * Tests StatusApp, the tray shell, by building it from fakes that a fixture holds as shared
 * pointers and then reading what those fakes recorded, along with the log file. The fixture builds
 * the shell lazily in app() from its current fields, so a test sets config, flags and hooks first,
 * or resets app_ and calls app() again to rebuild with new ones. Coordinator callbacks are raised
 * on worker threads and joined, and pumpUntil then runs the Qt event loop until their queued
 * main-thread effects show. Calls made directly on the shell, such as apply or runMenuCommand, act
 * at once and need no pumping.
 */
#include "app/tray/status_app.h"

#include "account/window/student_account_entry_button.h"

#include "app/app_fakes.h"
#include "os/linux/unix_socket_instance_channel.h"
#include "output/pasteboard_restore.h"
#include "support/fake_clipboard.h"
#include "support/fake_desktop_notifier.h"
#include "support/fake_login_item.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <QApplication>
#include <nlohmann/json.hpp>

#include <atomic>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillora {
namespace {

namespace fs = std::filesystem;

QApplication& application() {
    // Static because QApplication keeps references to argc and argv for its whole lifetime, so
    // stack locals would leave it pointing at freed memory.
    static int argc = 1;
    static char name[] = "status_app_test";
    static char* argv[] = {name, nullptr};
    // Another test of this program may have made it already.
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// Runs queued main-thread work until `done` holds or two seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
    // The two-second deadline keeps a condition that never holds from hanging the test; the caller
    // then sees false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Processes at most 20 ms of pending events per round, which delivers work queued by
        // worker threads or by the shell onto the main thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Sleeps briefly so that background threads, such as the socket reader or the folder
        // opener, get time to post their events before the next check.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checks once more after the loop, so a condition that becomes true on the last round is still
    // reported as success.
    return done();
}

// The prompt editor as the shell sees it, with a real (hidden) window.
class FakePromptEditor final : public PromptEditorWindow {
public:
    // Stands in for the prompt editor. Each override appends a readable line to calls instead of
    // doing the work, so tests can compare the exact order of creation, switches, categories and
    // shows.
    FakePromptEditor(PromptOption option, PromptEditorCallbacks callbacks)
        : option_(std::move(option)), callbacks(std::move(callbacks)) {}
    // window_ is mutable so that this const accessor can hand out a non-const pointer. Tests show
    // and hide that widget to simulate an open or closed editor.
    QWidget* window() const override { return &window_; }
    const PromptOption& option() const override { return option_; }
    // Adopts the new option as well as recording it, so a later option() call reflects the switch.
    void switchToPromptOptionIfNeeded(const PromptOption& option) override {
        calls.push_back("switch " + option.displayName);
        option_ = option;
    }
    void showCategory(PromptAPIKeyOperation operation) override {
        // rawValue gives the operation's text form, for example "transcription" or "aiPrompt" in
        // the expected call lists.
        calls.push_back("category " + std::string(rawValue(operation)));
    }
    void show() override { calls.push_back("show"); }
    // Records only the credential name. The operation argument is not recorded, so tests cannot
    // tell operations apart here.
    void openCredentialManagerForMissingKey(const std::string& name, PromptAPIKeyOperation) override {
        calls.push_back("key manager " + name);
    }
    // Only the message is recorded. The second argument is ignored.
    void showRuntimeConnectionError(const std::string& message, bool) override { calls.push_back("error " + message); }

    PromptOption option_;
    // Kept so that tests can act as the user, by calling onClose, onSave or onCredentialSaved
    // directly on the shell's callbacks.
    PromptEditorCallbacks callbacks;
    std::vector<std::string> calls;
    mutable QWidget window_;
};

// Hotkey observation whose install succeeds only while permitted is true. It counts installs and
// refreshes so tests can check how often the shell touched the keys.
class CountingKeyObservation final : public KeyObservation {
public:
    int refreshes = 0;
    int installs = 0;
    bool permitted = false;
    bool installed = false;
    std::function<void()> onUninstall;
    // Returns false without changing state while not permitted. Otherwise it marks the keys
    // installed and reports success.
    bool installIfPermitted() override {
        if (!permitted)
            return false;
        // Adds one only on the change from uninstalled to installed, so repeated calls while
        // installed leave installs unchanged. TheTrayIconComesBeforeTheAssistant relies on this to
        // expect exactly one.
        installs += !installed;
        installed = true;
        return true;
    }
    void uninstall() override {
        installed = false;
        // The optional hook lets a test note the moment the keys are let go, among other cleanup
        // steps.
        if (onUninstall) onUninstall();
    }
    bool isInstalled() const override { return installed; }
    // Counts how often the shell passed on a settings change, which
    // AccountSettingsChangesReachTheInputAndTheHotkeys checks.
    void refreshAfterSettingsChange() override { ++refreshes; }
};

// Holds one fake per service and assembles them into StatusAppServices in app(). Because the fakes
// are shared pointers kept here, their recordings survive a rebuild of the shell and must be
// cleared by hand where a test loops.
class StatusAppTest : public ::testing::Test {
protected:
    StatusAppTest() {
        // Makes sure a QApplication exists before any widget or tray icon is created.
        application();
        PathsEnvironment environment;
        environment.configBase = temp_.path();
        environment.resourceDir = fs::path(QUILLORA_TEST_RESOURCES);
        // Discovers paths under the per-test temporary directory, so settings, prompts, history
        // and the log never touch the real user's files. Resources come from the build tree.
        paths_ = QuilloraPaths::discover(environment);
        // This duration shows up in the HUD record as "completed 2500".
        config_.outputPreviewDisplayMs = 2500;
    }

    // Builds the shell on first use and returns the same one afterwards. Fields set after the
    // first call only take effect through the lambdas below, which read them at call time, or
    // after app_.reset() and a new call.
    StatusApp& app() {
        if (app_) return *app_;
        StatusAppServices services;
        services.paths = paths_;
        // The logger writes to paths_.logFile, which log() reads back for the log assertions.
        services.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.prompts = std::make_shared<PromptStore>(paths_);
        // Creates the default prompt, so the initially selected prompt exists and carries no key
        // requirement.
        services.prompts->ensureDefaults();
        services.coordinator = coordinator_;
        services.audioInputSelection = std::make_shared<AudioInputDeviceSelectionStore>();
        services.audioDevices = devices_;
        services.hud = hud_;
        services.windows = windows_;
        services.alerts = alerts_;
        services.loginItem = loginItem_;
        services.notifier = notifier_;
        services.instanceChannel = channel_;
        // Returns the current config_ on each call rather than a copy taken here, so a test can
        // change config_ between dictations. It throws while settingsBroken_ is set, to test how
        // the shell handles unreadable settings.
        services.loadConfig = [this] {
            if (settingsBroken_) throw std::runtime_error("broken settings");
            return config_;
        };
        // Local settings use the same source, so settingsBroken_ breaks both reads together.
        services.loadLocalSettings = services.loadConfig;
        // Only the credential named "present" resolves. A prompt naming any other key, such as
        // "missing", fails the credential check.
        services.credentialResolves = [](const std::string& name) { return name == "present"; };
        // Counts stop tones, so tests can see when the shell played one and when the settings
        // turned it off.
        services.playStopTone = [this] { ++stopTones_; };
        services.appTitle = "Quillora v1.0.6";
        services.openFolder = openFolder_;
        services.missingSetup = missingSetup_;
        services.keyObservation = keys_;
        services.flushPendingClipboardRestore = flushPendingClipboardRestore_;
        services.secretStore = secrets_;
        services.bundleIdentifier = bundleIdentifier_;
        // The panel hook is installed only when panelAnswer_ holds a value. It records each kind
        // requested and returns that answer, which tells the shell whether the panel opened.
        if (panelAnswer_)
            services.showPermissionPanel = [this](PermissionGuidanceKind kind) {
                panels_.push_back(kind);
                return *panelAnswer_;
            };
        // An editor factory is given only when useEditor_ is set. It throws while editorFails_ is
        // set, and otherwise records the focusAi flag as the first call of the new editor.
        if (useEditor_)
            services.makePromptEditor = [this](const PromptOption& option, bool focusAi, PromptEditorCallbacks callbacks)
                -> std::unique_ptr<PromptEditorWindow> {
                if (editorFails_) throw std::runtime_error("USER-Broken.md: invalid front matter");
                auto editor = std::make_unique<FakePromptEditor>(option, std::move(callbacks));
                editor->calls.push_back(std::string("created focusAi=") + (focusAi ? "1" : "0"));
                // Keeps a raw, non-owning pointer. Ownership goes to the shell, so an entry is
                // only valid until the shell releases that editor.
                editors_.push_back(editor.get());
                return editor;
            };
        // services is moved in, so the lambdas above keep capturing this fixture and must not
        // outlive it. app_ is destroyed before the other fields.
        app_ = std::make_unique<StatusApp>(std::move(services));
        return *app_;
    }

    // Reads the whole log file each time, so a search sees every line written so far in this test.
    std::string log() const { return readFile(paths_.logFile); }

    test::TempDir temp_;
    QuilloraPaths paths_;
    AppConfig config_;
    // Makes the loadConfig lambda throw, to simulate unreadable settings.
    bool settingsBroken_ = false;
    std::function<void(const std::filesystem::path&)> openFolder_;
    std::function<std::vector<std::string>()> missingSetup_;
    int stopTones_ = 0;
    std::shared_ptr<test::ScriptedCoordinator> coordinator_ = std::make_shared<test::ScriptedCoordinator>();
    std::shared_ptr<test::RecordingHudLog> hud_ = std::make_shared<test::RecordingHudLog>();
    std::shared_ptr<test::RecordingWindows> windows_ = std::make_shared<test::RecordingWindows>();
    std::shared_ptr<test::ScriptedAlertPresenter> alerts_ = std::make_shared<test::ScriptedAlertPresenter>();
    std::shared_ptr<test::FakeAudioDevices> devices_ = std::make_shared<test::FakeAudioDevices>();
    std::shared_ptr<test::FakeLoginItem> loginItem_ = std::make_shared<test::FakeLoginItem>();
    std::shared_ptr<test::FakeDesktopNotifier> notifier_ = std::make_shared<test::FakeDesktopNotifier>();
    // Left null unless a test supplies a channel before the first call to app().
    std::shared_ptr<InstanceMessageChannel> channel_;
    std::shared_ptr<CountingKeyObservation> keys_ = std::make_shared<CountingKeyObservation>();
    std::shared_ptr<test::InMemorySecretStore> secrets_ = std::make_shared<test::InMemorySecretStore>();
    // Default identifier for the shell. The account test swaps it, or removes it, to change the
    // development flag and the secret service name.
    std::optional<std::string> bundleIdentifier_ = "com.kestrel42.Quillora";
    std::function<void()> flushPendingClipboardRestore_;
    bool useEditor_ = false;
    std::optional<bool> panelAnswer_; // none: no guidance panel in this shell
    std::vector<PermissionGuidanceKind> panels_;
    bool editorFails_ = false;
    // Non-owning pointers to every editor the factory made, in creation order.
    std::vector<FakePromptEditor*> editors_;
    // Declared last so it is destroyed first: the shell goes before the fakes and the temporary
    // directory it uses.
    std::unique_ptr<StatusApp> app_;
};

// One full dictation cycle made by direct calls. Recording yields "rating on" and "show" with the
// selected prompt's name, transcribing yields "rating on" and "transcribing", and idle yields
// "completed" with the preview duration, 2500.
TEST_F(StatusAppTest, DictationStatesDriveHudToneAndStatus) {
    auto& shell = app();
    shell.apply(RecordingState::recording, std::nullopt);
    shell.apply(RecordingState::transcribing, std::nullopt);
    shell.apply(RecordingState::idle, std::nullopt);
    EXPECT_EQ(hud_->calls, (std::vector<std::string>{"rating on", "show 主提示詞", "rating on", "transcribing",
                                                     "completed 2500"}));
    // A single stop tone for the cycle.
    EXPECT_EQ(stopTones_, 1);

    // Realtime streaming (realtime on, correction off, streaming on): the HUD hides, no completed view follows.
    // The selected prompt does not read, so the plain settings decide.
    hud_->calls.clear();
    // Writes a prompt whose front matter value is invalid, and selects it by file name, so the
    // shell cannot read its settings.
    writeFileAtomically(paths_.localDir / "USER-Broken.md", "---\nQUILLORA_ENABLE_AUTO_ENTER: perhaps\n---\nBody\n");
    writeFileAtomically(paths_.userPromptSelection, "USER-Broken.md");
    config_.transcription.realtime.enabled = true;
    config_.aiPrompt.enabled = false;
    config_.aiPrompt.enableStreamingOutput = true;
    // Turns the tone off through the live config_, which the shell reads again on this next cycle.
    config_.recordingTone.disabled = true;
    shell.apply(RecordingState::recording, std::nullopt);
    shell.apply(RecordingState::transcribing, std::nullopt);
    shell.apply(RecordingState::idle, std::nullopt);
    // The HUD shows "Broken", the file name without its prefix and extension. Each of the
    // transcribing and idle states then only hides the HUD.
    EXPECT_EQ(hud_->calls, (std::vector<std::string>{"rating on", "show Broken", "hide", "hide"}));
    EXPECT_EQ(stopTones_, 1); // the tone is off in the settings
}

TEST_F(StatusAppTest, EmptyTranscriptionNoticeLivesUntilTheNextChange) {
    auto& shell = app();
    shell.startRuntime();
    // Set after the start so that the later completed view shows 0. The notice itself carries its
    // own duration, 3000.
    config_.outputPreviewDisplayMs = 0;
    auto& raise = coordinator_->callbacks;
    // Raised on a worker thread in the coordinator's order: the notice, then the change to idle.
    std::thread([&] {
        raise.onStateChanged(RecordingState::recording, std::nullopt);
        raise.onStateChanged(RecordingState::transcribing, std::nullopt);
        raise.onEmptyTranscription(EmptyTranscriptionReason::noSpeechDetected);
        raise.onStateChanged(RecordingState::idle, std::nullopt);
    }).join();
    // rfind with position 0 is a prefix test: it waits until the last HUD call starts with
    // "notice".
    ASSERT_TRUE(pumpUntil([&] { return !hud_->calls.empty() && hud_->calls.back().rfind("notice", 0) == 0; }));
    // The notice is still the last HUD call even though idle came after it, so the change to idle
    // did not replace it.
    EXPECT_EQ(hud_->calls.back(), "notice 未偵測到語音，請確認麥克風收音音量 3000");

    // Without a notice the completed view gets the preview duration, 0 here.
    shell.apply(RecordingState::recording, std::nullopt);
    shell.apply(RecordingState::transcribing, std::nullopt);
    shell.apply(RecordingState::idle, std::nullopt);
    EXPECT_EQ(hud_->calls.back(), "completed 0");

    // A notice followed by an error is discarded.
    std::thread([&] {
        raise.onStateChanged(RecordingState::recording, std::nullopt);
        raise.onEmptyTranscription(EmptyTranscriptionReason::blankTranscript);
        raise.onStateChanged(RecordingState::error, std::nullopt);
        raise.onStateChanged(RecordingState::idle, std::nullopt);
    }).join();
    // The error after the notice discards it: the cycle ends with the shell idle and the HUD
    // hidden, and no notice.
    ASSERT_TRUE(pumpUntil([&] { return shell.currentState() == RecordingState::idle && hud_->calls.back() == "hide"; }));
}

// Live, local-assist and correction results raised from a worker thread reach the HUD in their
// order of arrival.
TEST_F(StatusAppTest, CorrectionResultsAndLiveText) {
    auto& shell = app();
    shell.startRuntime();
    auto& raise = coordinator_->callbacks;
    std::thread([&] {
        raise.onTranscriptionCompleted("live words", true);
        raise.onLocalAssistPreview("local words", LocalAssistPreviewKind::corrected(true));
        // The fields are the text, the history entry id and two flags. Here the text keeps its
        // surrounding spaces.
        raise.onCorrectionCompleted({"  kept  ", "entry-1", true, false});
        raise.onCorrectionCompleted({" \n ", "entry-2", false, true}); // blank: not pasteable; dismisses the HUD
    }).join();
    ASSERT_TRUE(pumpUntil([&] { return !hud_->calls.empty() && hud_->calls.back() == "hide"; }));
    // "live live words" is the tag "live" followed by the text. "rating off" comes before the
    // corrected view, and the corrected text is shown with its spaces as given.
    EXPECT_EQ(hud_->calls, (std::vector<std::string>{"live live words", "local corrected local words",
                                                     "rating off", "corrected   kept  ", "hide"}));
    // The pasteable text is stored unchanged, without trimming, and the later blank correction did
    // not replace it.
    EXPECT_EQ(shell.lastPasteableCorrectionText(), "  kept  ");

    // The degraded badge shows only while recording.
    hud_->calls.clear();
    std::thread([&] { raise.onRealtimeConnectionDegraded(true); }).join();
    ASSERT_TRUE(pumpUntil([&] { return !hud_->calls.empty(); }));
    // The fake HUD is not in recording mode, so a degraded report comes out as "not degraded".
    EXPECT_EQ(hud_->calls.back(), "not degraded");
    // Puts the fake HUD into recording mode, so the same report now shows the badge.
    hud_->current = RecordingHud::Mode::recording;
    std::thread([&] { raise.onRealtimeConnectionDegraded(true); }).join();
    ASSERT_TRUE(pumpUntil([&] { return hud_->calls.back() == "degraded"; }));
}

TEST_F(StatusAppTest, ErrorFollowUps) {
    auto& shell = app();
    // Each case gives the error message, or none, and the windows, alert titles and operation
    // issue the shell should then have.
    struct Case {
        std::optional<std::string> message;
        std::vector<std::string> wantWindows;
        std::vector<std::string> wantAlertTitles;
        std::string wantIssue;
    };
    for (const auto& c : std::vector<Case>{
             {"Network unreachable", {}, {"Quillora error"}, "Network unreachable"},
             {std::nullopt, {}, {}, "Quillora 發生未指定錯誤。"},
             // No editor could be shown: the message is still shown.
             {"Prompt correction failed", {}, {"Quillora error"}, "Prompt correction failed"},
             {"Transcription failed", {}, {"Quillora error"}, "Transcription failed"},
         }) {
        SCOPED_TRACE(c.wantIssue);
        // Both recorders are cleared on each round, so every case checks only its own effects.
        windows_->opened.clear();
        alerts_->shown.clear();
        shell.apply(RecordingState::error, c.message);
        EXPECT_EQ(windows_->opened, c.wantWindows);
        std::vector<std::string> titles;
        for (const auto& alert : alerts_->shown) titles.push_back(alert.messageText);
        EXPECT_EQ(titles, c.wantAlertTitles);
        EXPECT_EQ(shell.operationIssueMessage(), c.wantIssue);
        // Guarded because the case without a message shows no alert, and dereferencing its empty
        // message would be invalid.
        if (!alerts_->shown.empty()) {
            EXPECT_EQ(alerts_->shown[0].informativeText, *c.message);
        }
    }
    // Going idle clears the operation issue.
    shell.apply(RecordingState::idle, std::nullopt);
    EXPECT_FALSE(shell.operationIssueMessage());
}

TEST_F(StatusAppTest, PermissionErrorOpensGuidanceAndWatch) {
    auto& shell = app();
    shell.apply(RecordingState::recording, std::nullopt);
    shell.apply(RecordingState::error, "Microphone access was denied");
    // The change from recording to error plays the stop tone once.
    EXPECT_EQ(stopTones_, 1);
    EXPECT_EQ(shell.permissionIssueMessage(), "Microphone access was denied");
    // The permission error opens the microphone onboarding window and shows one alert with two
    // buttons.
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"onboarding microphone"}));
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].messageText, "請允許 Quillora 使用麥克風");
    EXPECT_EQ(alerts_->shown[0].buttons, (std::vector<std::string>{"重新檢查", "稍後再說"}));
    // A watch starts to notice when the permission is granted.
    EXPECT_TRUE(shell.isPermissionWatchRunning());
    // The status menu shows the permission message, not the operation message.
    const auto menu = shell.statusMenuModel();
    // Item 1 of the status menu is the status line and item 2 is the guidance command for the
    // missing permission.
    EXPECT_EQ(menu[1].title, "狀態：Microphone access was denied");
    EXPECT_EQ(menu[2].command, MenuCommand::openMicrophoneGuidance);

    // Termination cleanup stops the watch.
    shell.performTerminationCleanup();
    EXPECT_FALSE(shell.isPermissionWatchRunning());
}

TEST_F(StatusAppTest, GuidanceItemsOpenThePanelAndFallBackToTheAlert) {
    // Rebuilds the shell for each answer, because the panel hook is chosen only when the shell is
    // built.
    for (const bool panelOpens : {true, false}) {
        SCOPED_TRACE(panelOpens);
        app_.reset();
        alerts_->shown.clear();
        panels_.clear();
        panelAnswer_ = panelOpens;
        auto& shell = app();
        shell.runMenuCommand(MenuCommand::openMicrophoneGuidance);
        shell.runMenuCommand(MenuCommand::openAccessibilityGuidance);
        EXPECT_EQ(panels_, (std::vector{PermissionGuidanceKind::microphone, PermissionGuidanceKind::accessibility}));
        // An opened panel needs no alert. A panel that did not open falls back to one alert per
        // guidance item, two in all.
        EXPECT_EQ(alerts_->shown.size(), panelOpens ? 0u : 2u);
        EXPECT_TRUE(shell.isPermissionWatchRunning());
        // Cleans up so the watch of this round does not run into the next rebuild.
        shell.performTerminationCleanup();
    }
}

TEST_F(StatusAppTest, LastPasteableTextComesFromTheNewestHistoryEntry) {
    // Writes one history entry as JSON into its own folder under the recordings directory. Only
    // id, createdAt and outputText vary.
    auto write = [&](const std::string& id, const std::string& createdAt, const std::string& output) {
        fs::create_directories(paths_.recordingsDir / id);
        writeFileAtomically(paths_.recordingsDir / id / "history_entry.json",
                            nlohmann::json{{"id", id}, {"createdAt", createdAt}, {"archivePath", ""},
                                           {"outputText", output}, {"correctedText", ""}, {"transcriptionText", ""}}
                                .dump());
    };
    write("a", "2026-01-01T10:00:00Z", "older text");
    write("b", "2026-01-02T10:00:00Z", "  newest \n");
    app().restoreLastPasteableCorrectionTextFromHistory();
    // The entry with the later createdAt wins, and its text comes back exactly, whitespace
    // included.
    EXPECT_EQ(app().lastPasteableCorrectionText(), "  newest \n");

    write("c", "2026-01-03T10:00:00Z", " \n");
    // Rebuilds the shell so the restore starts from an empty value rather than keeping "  newest
    // \n".
    StatusAppTest::app_.reset();
    app().restoreLastPasteableCorrectionTextFromHistory();
    // Entry "c" is newest and blank, so there is no pasteable text: the newest entry alone
    // decides.
    EXPECT_FALSE(app().lastPasteableCorrectionText()); // the newest has no text; older ones do not count

    // A damaged entry, before and after the good ones in folder order, is passed over.
    write("e", "2026-01-05T10:00:00Z", "behind damage");
    for (const char* name : {"0-damaged", "z-damaged"}) {
        fs::create_directories(paths_.recordingsDir / name);
        // Truncated JSON. The folder names sort before and after the good ones, so damage on
        // either side of the scan is covered.
        writeFileAtomically(paths_.recordingsDir / name / "history_entry.json", R"({"id": "cut off)");
    }
    StatusAppTest::app_.reset();
    app().restoreLastPasteableCorrectionTextFromHistory();
    EXPECT_EQ(app().lastPasteableCorrectionText(), "behind damage");
    // Removes "e" so that "d", written next, is the newest entry with text.
    fs::remove_all(paths_.recordingsDir / "e");

    // The start reads it back once the event loop runs (after the tray icon).
    write("d", "2026-01-04T10:00:00Z", "from history");
    StatusAppTest::app_.reset();
    // startRuntime restores the text only once the event loop runs, so the check has to pump.
    app().startRuntime();
    EXPECT_TRUE(pumpUntil([&] { return app().lastPasteableCorrectionText() == "from history"; }));
}

TEST_F(StatusAppTest, AudioDeviceRefreshSetsAndClearsOnlyItsOwnMessage) {
    auto& shell = app();
    shell.startRuntime();
    // Waits for the start to finish before checking device observation and the startup refresh log
    // line.
    ASSERT_TRUE(pumpUntil([&] { return shell.runtimeInitializationCompleted(); }));
    EXPECT_EQ(devices_->observeCalls, 1);
    EXPECT_NE(log().find("Audio input devices refreshed. source=startup, result=unchanged(selectedDeviceID: <system-default>), "
                         "devices=*Mic[mic]"),
              std::string::npos);

    // An empty device list, then a device event through the observer, as if the microphone had
    // gone.
    devices_->list = std::vector<AudioInputDevice>{};
    devices_->observer("device disconnected");
    // Waits for the issue message the shell sets when no device is listed.
    ASSERT_TRUE(pumpUntil([&] { return shell.operationIssueMessage() == "目前無麥克風可用。"; }));

    devices_->list = std::vector<AudioInputDevice>{{"mic", "Mic", true}};
    devices_->observer("device connected");
    // A device coming back clears the message that the refresh itself set.
    ASSERT_TRUE(pumpUntil([&] { return !shell.operationIssueMessage(); }));

    // A dictation error sets the operation issue. A later device refresh leaves it unchanged,
    // because a refresh clears only its own message.
    shell.apply(RecordingState::error, "Network unreachable");
    shell.refreshAudioInputSelection("device connected");
    EXPECT_EQ(shell.operationIssueMessage(), "Network unreachable"); // a dictation error survives
}

TEST_F(StatusAppTest, UrlsOpenTheirWindowsAndLogNoSecrets) {
    useEditor_ = true;
    app().openURLs({"quillora://history", "QUILLORA://Preferences", "quillora://edit-prompt",
                    "quillora://login?code=SECRET", "https://example.test/history"});
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"history", "preferences"}));
    ASSERT_EQ(editors_.size(), 1u);
    EXPECT_EQ(editors_[0]->calls, (std::vector<std::string>{"created focusAi=0", "show"}));
    const std::string text = log();
    // Ignored URLs are logged without their query, which is why the code never appears in the log.
    EXPECT_NE(text.find("Unsupported Quillora URL ignored. url=quillora://login"), std::string::npos);
    EXPECT_NE(text.find("Unsupported Quillora URL ignored. url=https://example.test"), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

TEST_F(StatusAppTest, SecondLaunchMessageOpensTheWindowThroughTheSocket) {
    // The channel listens at a socket under the local directory and is set before app() builds the
    // services.
    auto channel = std::make_shared<linux::UnixSocketInstanceChannel>(paths_.localDir / "instance.sock");
    channel_ = channel;
    app().startRuntime();
    // A second channel on the same path acts as a second launch sending its messages.
    linux::UnixSocketInstanceChannel sender(paths_.localDir / "instance.sock");
    ASSERT_TRUE(sender.send("quillora://history\n"));
    // Messages are newline-terminated. This one carries no Quillora URL.
    ASSERT_TRUE(sender.send("file:///etc/passwd\n"));
    ASSERT_TRUE(pumpUntil([&] { return windows_->opened == std::vector<std::string>{"history"}; }));
    // The second message is reported in the log rather than opening anything.
    ASSERT_TRUE(pumpUntil([&] { return log().find("carried no Quillora URL") != std::string::npos; }));
    // Checked again after the second message is handled, so only the history window was opened.
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"history"}));
}

TEST_F(StatusAppTest, TerminationCleanupIsFramedByItsReason) {
    auto& shell = app();
    shell.startRuntime();
    // The fake reports a recording in progress, so cleanup has one to cancel.
    coordinator_->current = RecordingState::recording;
    shell.noteTerminationReason("menu bar 結束");
    shell.performTerminationCleanup();
    shell.performTerminationCleanup(); // the event loop's end and main both call it: once is enough
    // A single cancel, even though cleanup ran twice.
    EXPECT_EQ(coordinator_->cancelled, 1); // the recording was cancelled
    // With the quit's reason, so the recording is kept as cancelled, not discarded as by the cancel hotkey.
    EXPECT_EQ(coordinator_->terminationReasons, (std::vector<std::string>{"menu bar 結束"}));
    EXPECT_EQ(coordinator_->state(), RecordingState::idle);
    const std::string text = log();
    const auto requested = text.find("Application termination requested. reason=menu bar 結束");
    const auto starting = text.find("Application shutdown cleanup starting. reason=menu bar 結束");
    const auto completed = text.find("Application shutdown cleanup completed. reason=menu bar 結束");
    ASSERT_NE(requested, std::string::npos);
    ASSERT_NE(completed, std::string::npos);
    EXPECT_LT(requested, starting);
    EXPECT_LT(starting, completed);
    // Searches after the first "starting" line, so a second cleanup run would show up here as a
    // second such line.
    EXPECT_EQ(text.find("Application shutdown cleanup starting", starting + 1), std::string::npos);
}

// A desktop that cannot open the folder (xdg-open failing) is reported with the folder's path; one that can says
// nothing.
TEST_F(StatusAppTest, OpenConfigFolderReportsAFailureWithThePath) {
    // Runs once with an opener that works and once with one that throws, rebuilding the shell each
    // time so that it takes the new openFolder_.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        app_.reset();
        alerts_->shown.clear();
        // Atomic because the opener runs on another thread while the main thread reads the count.
        std::atomic<int> opened{0};
        // Captures fails by value so the lambda keeps this round's value.
        openFolder_ = [&, fails](const std::filesystem::path& folder) {
            EXPECT_EQ(folder, paths_.localDir);
            ++opened;
            // Throwing here is how the fake reports that the desktop could not open the folder.
            if (fails) throw std::runtime_error("xdg-open could not open " + folder.string() + ": exit status 4");
        };
        app().runMenuCommand(MenuCommand::openConfigFolder);
        // Waits for the opener to run and, when it fails, for the queued alert.
        ASSERT_TRUE(pumpUntil([&] { return opened == 1 && (!fails || !alerts_->shown.empty()); }));
        app_.reset(); // joins the opener; nothing more can arrive
        if (!fails) {
            EXPECT_TRUE(alerts_->shown.empty());
            continue;
        }
        ASSERT_EQ(alerts_->shown.size(), 1u);
        EXPECT_EQ(alerts_->shown[0].messageText, "無法打開設定資料夾");
        // The alert text includes the folder path on its own line, as well as the error's exit
        // status.
        EXPECT_NE(alerts_->shown[0].informativeText.find("\n" + paths_.localDir.string() + "\n"), std::string::npos)
            << alerts_->shown[0].informativeText;
        EXPECT_NE(alerts_->shown[0].informativeText.find("exit status 4"), std::string::npos);
    }
}

// A start without the transcription service set up says so once, in a notification and in the tooltip, naming
// what is missing and where to set it; the tooltip keeps it until a dictation goes through.
TEST_F(StatusAppTest, MissingSetupIsSaidOnceAtTheStart) {
    missingSetup_ = [] { return std::vector<std::string>{"Transcription API base", "Transcription API key"}; };
    auto& shell = app();
    shell.startRuntime(); // the check is part of the start, once the icon is up
    ASSERT_TRUE(pumpUntil([&] { return shell.runtimeInitializationCompleted(); }));
    ASSERT_EQ(notifier_->shown().size(), 1u);
    const auto notification = notifier_->shown().front();
    EXPECT_EQ(notification.title, "Quillora 尚未設定");
    // The body lists the missing items joined by the separator shown, the README section to read,
    // and the path of the local settings file.
    for (const std::string& part : std::vector<std::string>{"Transcription API base、Transcription API key",
                                                            "README「A first real dictation」",
                                   paths_.localSettings.string()})
        EXPECT_NE(notification.body.find(part), std::string::npos) << part << "\n" << notification.body;
    ASSERT_TRUE(shell.trayIcon());
    // The tooltip names what is missing, and the log carries a warning with the same list.
    EXPECT_NE(shell.trayIcon()->toolTip().toStdString().find("尚未設定：Transcription API base"), std::string::npos);
    EXPECT_NE(log().find("WARN] Setup is incomplete. missing=Transcription API base, Transcription API key"),
              std::string::npos) << log();

    // A dictation that goes through clears the note from the tooltip, and no second notification
    // follows.
    std::thread([&] { coordinator_->callbacks.onCorrectionCompleted({"hello", "entry-1", false, false}); }).join();
    ASSERT_TRUE(pumpUntil([&] { return shell.lastPasteableCorrectionText() == "hello"; }));
    EXPECT_EQ(shell.trayIcon()->toolTip().toStdString().find("尚未設定"), std::string::npos);
    EXPECT_EQ(notifier_->shown().size(), 1u);

    // Set up: nothing is said.
    missingSetup_ = [] { return std::vector<std::string>{}; };
    // Rebuilds with nothing missing. The notifier is shared, so its count staying at 1 means the
    // new start posted nothing.
    app_.reset();
    app().startRuntime();
    ASSERT_TRUE(pumpUntil([&] { return app().runtimeInitializationCompleted(); }));
    EXPECT_EQ(notifier_->shown().size(), 1u);
}

// The tray icon is the first thing a start shows, with the hotkeys already live; a due first-run assistant
// opens after it.
TEST_F(StatusAppTest, TheTrayIconComesBeforeTheAssistant) {
    // Makes the provider-settings assistant due, and lets the key install succeed.
    windows_->due = "providerSettings";
    keys_->permitted = true;
    auto& shell = app();
    bool keysLiveWithTheIcon = false;
    // Records whether the keys were already installed at the moment the icon was shown.
    QObject::connect(&shell, &StatusApp::trayIconShown, [&] { keysLiveWithTheIcon = keys_->isInstalled(); });
    bool iconBeforeAssistant = false;
    // Called when the assistant opens, and records whether the icon was already visible then.
    windows_->onShowOnboarding = [&] { iconBeforeAssistant = shell.trayIcon() && shell.trayIcon()->isVisible(); };
    shell.startRuntime();
    ASSERT_TRUE(shell.trayIcon());
    EXPECT_TRUE(keysLiveWithTheIcon);
    ASSERT_TRUE(pumpUntil([&] { return !windows_->opened.empty(); }));
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"onboarding providerSettings"}));
    EXPECT_TRUE(iconBeforeAssistant);
    // The count stays at 1, so opening the assistant did not install the keys a second time.
    EXPECT_EQ(keys_->installs, 1) << "the keys were installed again behind the assistant";
}

// Quitting while a dictation's text still waits on the clipboard for its restore puts the user's clipboard back,
// before the keys and the run are let go.
TEST_F(StatusAppTest, QuittingWithARestorePendingPutsTheUsersClipboardBackFirst) {
    test::FakeClipboard clipboard;
    // The user's clipboard holds two formats: text and image bytes. Both must come back.
    const ClipboardSnapshot users{{"UTF8_STRING", "user's text"}, {"image/png", std::string("\x89PNG", 4)}};
    clipboard.write(users);
    PendingPasteboardRestoreCoordinator restores(clipboard, {});
    // The dictated text replaces the user's clipboard, as a paste would.
    ASSERT_TRUE(clipboard.writeText("dictated"));
    // The one-hour delay keeps the restore from firing during the test, so only the quit's flush
    // can put the user's data back. The change count lets a restore tell whether the clipboard
    // changed after this write.
    const auto ticket =
        restores.scheduleRestore(users, "dictated", clipboard.changeCount(), std::chrono::hours(1), nullptr);
    std::vector<std::string> order;
    // The flush hook cancels any queued paste and restores now, and records its turn first.
    flushPendingClipboardRestore_ = [&] {
        order.push_back("clipboard");
        restores.cancelQueuedPaste();
        restores.flushPending("flushedBeforeRead");
    };
    keys_->onUninstall = [&] { order.push_back("keys"); };
    coordinator_->onCancel = [&] { order.push_back("run"); };
    auto& shell = app();
    shell.startRuntime();
    coordinator_->current = RecordingState::transcribing;
    shell.noteTerminationReason("menu bar 結束");
    shell.performTerminationCleanup();
    // The clipboard is restored before the keys are uninstalled and before the run is cancelled.
    EXPECT_EQ(order, (std::vector<std::string>{"clipboard", "keys", "run"}));
    EXPECT_EQ(clipboard.text(), "user's text");
    EXPECT_EQ(clipboard.data("image/png"), std::string("\x89PNG", 4));
}

TEST_F(StatusAppTest, LoginItemToggleAndFailure) {
    auto& shell = app();
    // The first toggle enables the login item.
    shell.runMenuCommand(MenuCommand::toggleLoginItem);
    EXPECT_TRUE(loginItem_->enabled);
    loginItem_->failing = true;
    // With the fake failing, the toggle leaves the item enabled and reports the fake's error text
    // in an alert.
    shell.runMenuCommand(MenuCommand::toggleLoginItem);
    EXPECT_TRUE(loginItem_->enabled);
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].messageText, "Quillora 登入時啟動");
    EXPECT_EQ(alerts_->shown[0].informativeText, "autostart folder is read-only");
}

TEST_F(StatusAppTest, PromptCredentialCheck) {
    useEditor_ = true;
    auto& shell = app();
    // The default prompt names no key, so the check passes and no editor opens.
    EXPECT_TRUE(shell.openPromptCredentialAssistantIfNeeded()); // the default prompt names no key

    // Writes a user prompt with the given front matter, then selects it by display name through
    // the shell's own prompt store.
    auto select = [&](const std::string& name, const std::string& front) {
        writeFileAtomically(paths_.localDir / ("USER-" + name + ".md"), "---\n" + front + "\n---\nBody\n");
        for (const auto& option : app_->services().prompts->promptOptions())
            if (option.displayName == name) app_->services().prompts->selectPrompt(option);
    };
    select("Present", "QUILLORA_OPENAI_API_KEY_ENV: present");
    // "present" resolves, so the check passes and still no editor is created.
    EXPECT_TRUE(shell.openPromptCredentialAssistantIfNeeded());
    EXPECT_TRUE(editors_.empty());

    select("Keys", "QUILLORA_OPENAI_API_KEY_ENV: missing");
    // "missing" does not resolve. The check fails, opens an editor on the transcription category
    // and starts the key manager for that name.
    EXPECT_FALSE(shell.openPromptCredentialAssistantIfNeeded());
    ASSERT_EQ(editors_.size(), 1u);
    EXPECT_EQ(editors_[0]->calls,
              (std::vector<std::string>{"created focusAi=0", "show", "category transcription", "key manager missing"}));
    EXPECT_NE(log().find("credential=missing"), std::string::npos);
}

// A prompt whose key is missing, chosen from the menu, opens the key setup; closing the editor without the key
// returns to the prompt used before, saving a key that resolves keeps the new one.
TEST_F(StatusAppTest, AbandonedKeySetupRollsThePromptSelectionBack) {
    useEditor_ = true;
    writeFileAtomically(paths_.localDir / "USER-Missing.md",
                        "---\nQUILLORA_OPENAI_API_KEY_ENV: missing\n---\nBody\n");
    auto& shell = app();
    const auto selectedName = [&] { return shell.selectedPromptOption()->displayName; };
    const auto missingPath = paths_.localDir / "USER-Missing.md";
    ASSERT_EQ(selectedName(), "主提示詞");

    // Selecting the prompt from the menu by its path opens the key setup and keeps the previous
    // prompt for a rollback.
    shell.runMenuCommand(MenuCommand::selectPrompt, missingPath);
    ASSERT_EQ(editors_.size(), 1u);
    EXPECT_EQ(editors_[0]->calls, (std::vector<std::string>{"created focusAi=0", "show", "category transcription",
                                                            "key manager missing"}));
    ASSERT_TRUE(shell.pendingRollbackPromptOption());
    EXPECT_EQ(shell.pendingRollbackPromptOption()->displayName, "主提示詞");
    EXPECT_EQ(selectedName(), "Missing");

    // A credential saved that still leaves the key missing keeps the rollback; closing then rolls back.
    editors_[0]->callbacks.onCredentialSaved("other");
    EXPECT_TRUE(shell.pendingRollbackPromptOption());
    // Closing the editor releases it, applies the rollback and logs the restore with the default
    // prompt's path.
    editors_[0]->callbacks.onClose();
    EXPECT_EQ(shell.promptEditor(), nullptr);
    EXPECT_FALSE(shell.pendingRollbackPromptOption());
    EXPECT_EQ(selectedName(), "主提示詞");
    EXPECT_NE(log().find("User prompt restored. source=missing API key credential editor, displayName=主提示詞, path=" +
                         paths_.userPrompt.string()),
              std::string::npos);
    QCoreApplication::processEvents(); // the closed editor is released

    // This time the key is saved and resolves: the new prompt stays after the editor closes.
    shell.runMenuCommand(MenuCommand::selectPrompt, missingPath);
    ASSERT_EQ(editors_.size(), 2u);
    // The prompt file is rewritten to name "present" before the save, so the check done on saving
    // now resolves.
    writeFileAtomically(missingPath, "---\nQUILLORA_OPENAI_API_KEY_ENV: present\n---\nBody\n");
    hud_->current = RecordingHud::Mode::none;
    editors_[1]->callbacks.onCredentialSaved("present");
    // The save clears the rollback, so closing afterwards keeps the new prompt.
    EXPECT_FALSE(shell.pendingRollbackPromptOption());
    editors_[1]->callbacks.onClose();
    EXPECT_EQ(selectedName(), "Missing");
}

TEST_F(StatusAppTest, OneEditorFollowsTheSelectionAndAFailedOneIsReported) {
    useEditor_ = true;
    auto& shell = app();
    // The second argument decides whether a failure to open is reported in an alert, as the end of
    // this test shows.
    PromptEditorWindow* editor = shell.openSelectedPromptEditorFocused(false, true);
    ASSERT_TRUE(editor);
    writeFileAtomically(paths_.localDir / "USER-Mail.md", "---\n---\nBody\n");
    for (const auto& option : shell.services().prompts->promptOptions())
        if (option.displayName == "Mail") shell.services().prompts->selectPrompt(option);
    // The same editor is returned. It switches to the newly selected prompt, opens the AI prompt
    // category because focusAi is true, and shows again.
    EXPECT_EQ(shell.openSelectedPromptEditorFocused(true, true), editor);
    EXPECT_EQ(editors_.size(), 1u);
    EXPECT_EQ(editors_[0]->calls, (std::vector<std::string>{"created focusAi=0", "show", "switch Mail",
                                                            "category aiPrompt", "show"}));
    // A correction failure is shown inside the open editor rather than in an alert.
    shell.apply(RecordingState::error, std::string("Prompt correction failed: HTTP 500"));
    // With an editor open, the correction error goes to the editor, and no alert is shown.
    EXPECT_EQ(editors_[0]->calls.back(), "error Prompt correction failed: HTTP 500");
    EXPECT_TRUE(alerts_->shown.empty());
    // A save reaches the other windows, so an open preferences window lists the prompts again.
    editors_[0]->callbacks.onSave();
    // The save reaches the windows through the event loop, hence the pumping.
    EXPECT_TRUE(pumpUntil([&] { return windows_->promptEditorSaves == 1; }));

    editors_[0]->callbacks.onClose();
    editorFails_ = true;
    // The factory throws. With reporting off, the failure only returns null.
    EXPECT_EQ(shell.openSelectedPromptEditorFocused(false, false), nullptr);
    EXPECT_TRUE(alerts_->shown.empty());
    // With reporting on, the same failure gives one alert carrying the factory's message, and an
    // error line in the log.
    EXPECT_EQ(shell.openSelectedPromptEditorFocused(false, true), nullptr);
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].messageText, "編輯選取提示詞");
    EXPECT_EQ(alerts_->shown[0].informativeText, "USER-Broken.md: invalid front matter");
    EXPECT_NE(log().find("[ERROR] 開啟提示詞編輯器失敗。error=USER-Broken.md: invalid front matter"), std::string::npos);
}

TEST_F(StatusAppTest, AccountMayApplyOnlyWithNoEditingWindowOpenAndTheRecorderIdle) {
    useEditor_ = true;
    auto& shell = app();
    using Onboarding = AppWindows::OnboardingAccountView;
    // Each case names the windows open, the onboarding view, the recorder state, and the two
    // expected answers from the shell.
    struct Case {
        const char* name;
        bool preferences, connectionTest, editor;
        Onboarding onboarding;
        RecordingState state;
        bool canApply, providerRequested;
    };
    const Case cases[] = {
        {"nothing open", false, false, false, {}, RecordingState::idle, true, false},
        {"preferences", true, false, false, {}, RecordingState::idle, false, false},
        {"connection test", false, true, false, {}, RecordingState::idle, false, false},
        {"prompt editor", false, false, true, {}, RecordingState::idle, false, false},
        {"onboarding elsewhere", false, false, false, {true, true, false}, RecordingState::idle, false, false},
        {"onboarding waits for the account", false, false, false, {true, true, true}, RecordingState::idle, true, true},
        {"onboarding hidden", false, false, false, {true, false, false}, RecordingState::idle, true, false},
        {"recording", false, false, false, {}, RecordingState::recording, false, false},
        {"transcribing", false, false, false, {}, RecordingState::transcribing, false, false},
        {"error", false, false, false, {}, RecordingState::error, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows_->preferencesVisible = c.preferences;
        windows_->connectionTestVisible = c.connectionTest;
        windows_->onboarding = c.onboarding;
        // The editor is opened only for its own case. It stays with the shell afterwards, so the
        // next line hides it in every other case.
        if (c.editor) shell.openSelectedPromptEditorFocused(false, false);
        if (shell.promptEditor()) shell.promptEditor()->window()->setVisible(c.editor);
        // Drives the recorder state through the fake coordinator before asking the shell.
        coordinator_->transition(c.state, std::nullopt);
        EXPECT_EQ(shell.studentAccountCanApply(), c.canApply);
        EXPECT_EQ(shell.studentProviderRequested(), c.providerRequested);
    }
    // Leaves the editor hidden at the end.
    shell.promptEditor()->window()->hide();
}

TEST_F(StatusAppTest, AccountSettingsChangesReachTheInputAndTheHotkeys) {
    auto& shell = app();
    config_.input.audioInputDeviceID = "usb-mic-2";
    // The changed input device reaches the audio input selection, and the hotkeys get one refresh.
    shell.studentAccountSettingsChanged();
    EXPECT_EQ(shell.services().audioInputSelection->preferredDeviceID(), "usb-mic-2");
    EXPECT_EQ(keys_->refreshes, 1);
    settingsBroken_ = true;
    shell.studentAccountSettingsChanged();
    // With settings that cannot be read, the preferred device is cleared to empty and the keys are
    // refreshed anyway.
    EXPECT_EQ(shell.services().audioInputSelection->preferredDeviceID(), "");
    EXPECT_EQ(keys_->refreshes, 2);

    shell.studentProviderConfigured();
    // With the default onboarding view, a configured provider causes no account change in
    // onboarding.
    EXPECT_EQ(windows_->onboardingAccountChanges, 0);
    windows_->onboarding = {true, false, false};
    shell.studentProviderConfigured();
    // With this onboarding view the same call reaches onboarding once.
    EXPECT_EQ(windows_->onboardingAccountChanges, 1);

    shell.showStudentProviderWarningNotification("學員金鑰即將到期");
    shell.showStudentProviderWarningNotification("學員金鑰已停用");
    ASSERT_EQ(notifier_->shown().size(), 2u);
    EXPECT_EQ(notifier_->shown()[1].title, "Quillora 學員 AI 服務");
    EXPECT_EQ(notifier_->shown()[1].body, "學員金鑰已停用");
    // Both warnings carry the same replace key, so a newer warning can take the place of the older
    // one.
    EXPECT_EQ(notifier_->shown()[0].replaceKey, "quillora-student-provider-warning");
    EXPECT_EQ(notifier_->shown()[1].replaceKey, "quillora-student-provider-warning");
    notifier_->failing = true;
    shell.showStudentProviderWarningNotification("x");
    // A failing notifier is not raised further. It gives an error line in the log.
    EXPECT_NE(log().find("[ERROR] Student provider warning notification failed. "), std::string::npos);
}

TEST_F(StatusAppTest, AccountIsMadeOnceStartedAtStartAndGetsSignInCallbacksFirst) {
    // Only the identifier with the development suffix gives a development account. The plain
    // identifier and no identifier do not.
    for (const auto& [bundle, development] :
         std::vector<std::pair<std::optional<std::string>, bool>>{{"com.kestrel42.Quillora.dev", true},
                                                                  {"com.kestrel42.Quillora", false},
                                                                  {std::nullopt, false}}) {
        app_.reset();
        bundleIdentifier_ = bundle;
        EXPECT_EQ(app().studentAccount().development(), development) << bundle.value_or("(none)");
    }
    auto& shell = app();
    StudentAccountCoordinator* account = &shell.studentAccount();
    // The shell hands back the same account object on each call.
    EXPECT_EQ(&shell.studentAccount(), account);
    EXPECT_EQ(account->secrets().service(), "com.kestrel42.Quillora.student-account");
    // The account timer is only scheduled by the start, through the event loop.
    EXPECT_FALSE(account->isTimerScheduled());
    shell.startRuntime();
    EXPECT_TRUE(pumpUntil([&] { return account->isTimerScheduled(); }));
    EXPECT_EQ(&shell.studentAccount(), account);

    // The callback is the account's even though its path reads like an action; the action beside it opens.
    shell.openURLs({"com.norvale.quillora.auth:/history?code=x&state=y", "quillora://history"});
    EXPECT_NE(log().find("Student login callback received. outcome=noPendingLogin"), std::string::npos);
    EXPECT_EQ(log().find("Unsupported Quillora URL ignored"), std::string::npos);
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"history"}));

    // The account item opens the account window and asks for a synchronisation (refused while signed out); an
    // entry button of another window opens the same one.
    shell.runMenuCommand(MenuCommand::openStudentAccount);
    QWidget* window = nullptr;
    // Looks among top-level widgets for a visible one with this object name, as the account
    // window.
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "studentAccountWindow" && widget->isVisible()) window = widget;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "學員帳號與同步");
    window->hide();
    StudentAccountEntryButton entry("學員帳號與同步");
    // The entry button shows the same window again after it was hidden.
    entry.click();
    EXPECT_TRUE(window->isVisible());
    window->hide();
}

TEST_F(StatusAppTest, PromptNotificationIsPlainAndFailuresAreLogged) {
    app().postPromptSelectionNotification("<b>Mail</b>", "Right Option+1");
    ASSERT_EQ(notifier_->shown().size(), 1u);
    EXPECT_EQ(notifier_->shown()[0].title, "Quillora - User Prompt");
    // Markup in the name is kept as literal text in the body. The body has two lines: the prompt
    // and its hotkey.
    EXPECT_EQ(notifier_->shown()[0].body, "已切換為：<b>Mail</b>\n快捷鍵：Right Option+1");
    notifier_->failing = true;
    app().postPromptSelectionNotification("Mail", "1");
    // A failing notifier leads to a logged error rather than to an exception.
    EXPECT_NE(log().find("[ERROR] Prompt selection notification failed. "), std::string::npos);
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

TEST_F(StatusAppTest, WindowShortcutsAnswerInEveryWindow) {
    app().startRuntime();
    QWidget window;
    window.show();
    window.activateWindow();
    // Waits for the window to become active. The result is not checked, because the desktop may
    // not hand over focus.
    pumpUntil([&] { return QApplication::activeWindow() == &window; });

    // Ctrl+H opens history from any window, here a plain widget the shell does not own.
    QKeyEvent history(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier);
    QApplication::sendEvent(&window, &history);
    EXPECT_EQ(windows_->opened, (std::vector<std::string>{"history"}));

    QKeyEvent plainH(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier);
    // H without Ctrl opens nothing.
    QApplication::sendEvent(&window, &plainH);
    EXPECT_EQ(windows_->opened.size(), 1u);

    // The close shortcut is only tried when the window really became active, since the shortcut
    // acts on the active window.
    if (QApplication::activeWindow() == &window) {
        QKeyEvent close(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
        QApplication::sendEvent(&window, &close);
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace
} // namespace quillora
