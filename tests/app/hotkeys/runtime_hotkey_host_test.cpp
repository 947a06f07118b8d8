#include "app/hotkeys/runtime_hotkey_host.h"

#include "app/app_fakes.h"
#include "app/audio_device_source.h"
#include "credentials/core/quillora_error.h"
#include "os/key_chord.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"
#include "support/fake_clipboard.h"
#include "support/fake_key_poster.h"
#include "support/fake_system_tool_service.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

namespace quillora::test {
namespace {

// The main thread's queue, run by the test; tone completions arrive on other threads.
class ManualQueue {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return tasks_.empty();
    }
    // Runs the first task only: what it posts, also from another thread, waits for the next run.
    void runOne() {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    // Drops what is left (tasks of a host that has gone).
    void clear() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }
    void runAll() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class RuntimeHotkeyHostTest : public ::testing::Test {
protected:
    RuntimeHotkeyHostTest()
        : paths_(pathsIn(temp_.path())), prompts_(std::make_shared<PromptStore>(paths_)),
          coordinator_(std::make_shared<ScriptedCoordinator>()),
          logger_(std::make_shared<QuilloraLogger>(paths_, "1.0.0")) {
        createOwnerOnlyDirectories(paths_.localDir);
        prompts_->ensureDefaults();
    }
    static QuilloraPaths pathsIn(const std::filesystem::path& base) {
        PathsEnvironment environment;
        environment.configBase = base;
        return QuilloraPaths::forEnvironment(environment);
    }
    std::unique_ptr<RuntimeHotkeyHost> makeHost(const std::function<void(RuntimeHotkeyHost::Services&)>& adjust = {}) {
        const auto post = [this](std::function<void()> task) { queue_.post(std::move(task)); };
        tones_ = std::make_shared<PromptTonePlayer>(*audio_);
        RuntimeHotkeyHost::Services services;
        services.coordinator = coordinator_;
        services.prompts = prompts_;
        services.logger = logger_;
        services.loadConfig = [this] { return config_; };
        services.credentialResolves = [this](const std::string& name) { return missingKeys_.count(name) == 0; };
        services.tones = tones_;
        services.post = post;
        services.hideHud = [this] { ++hudHidden_; };
        services.presentKeySetup = [this](const std::string& name, PromptAPIKeyOperation operation) {
            keySetups_.emplace_back(name, operation);
        };
        services.showConnectionError = [this](const std::string& text, bool focusAi) {
            connectionErrors_.emplace_back(text, focusAi);
        };
        services.notifyPromptSelection = [this](const std::string& name, const std::string& label) {
            notifications_.push_back(name + " / " + label);
        };
        services.updatePromptLabel = [this](const std::string& name) { promptLabels_.push_back(name); };
        services.lastPasteableText = [this] { return lastText_; };
        services.inputFactory = [this](const InputOptions& options) -> std::unique_ptr<SystemToolService> {
            modes_.push_back(options.mode);
            return std::make_unique<FakeSystemToolService>(delivered_);
        };
        services.poster = &poster_;
        services.noteRecordingScreen = [this] { screenNotedIn_.push_back(coordinator_->state()); };
        if (adjust)
            adjust(services);
        return std::make_unique<RuntimeHotkeyHost>(std::move(services));
    }
    std::string logText() const { return readFile(paths_.logFile); }
    std::optional<PromptOption> optionNamed(const std::string& fileName) const {
        for (const auto& option : prompts_->promptOptions())
            if (option.path.filename() == fileName) return option;
        return std::nullopt;
    }
    void writeGroqPrompt() {
        writeFileAtomically(paths_.localDir / "USER-Groq.md",
                            "---\nTRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nTRANSCRIPTION_API_KEY_ENV: "
                            "GROQ_KEY\nAPI_BASE: https://api.openai.com/v1\nAIPROMPT_API_KEY_ENV: AI_KEY\n---\nHi\n");
    }
    // Runs the main queue until `done`, as the event loop would.
    bool runUntil(const std::function<bool()>& done) {
        return eventually([&] {
            queue_.runAll();
            return done();
        });
    }

    TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<PromptStore> prompts_;
    std::shared_ptr<ScriptedCoordinator> coordinator_;
    std::shared_ptr<QuilloraLogger> logger_;
    std::shared_ptr<FakeAudioSystem> audio_ = std::make_shared<FakeAudioSystem>();
    ManualQueue queue_; // outlives the tones, whose ends post into it
    std::shared_ptr<PromptTonePlayer> tones_;
    AppConfig config_;
    int hudHidden_ = 0;
    std::set<std::string> missingKeys_;
    std::vector<std::pair<std::string, PromptAPIKeyOperation>> keySetups_;
    std::vector<std::pair<std::string, bool>> connectionErrors_;
    std::vector<std::string> notifications_, promptLabels_;
    std::optional<std::string> lastText_;
    std::vector<InputMode> modes_;
    std::shared_ptr<FakeSystemToolService::Record> delivered_ = std::make_shared<FakeSystemToolService::Record>();
    FakeKeyPoster poster_;
    std::vector<RecordingState> screenNotedIn_;
};

// The microphone guard over the sound server: until it first answered, a press asks it once (further presses
// while it is asked wait for the same answer); no server or no input source blocks the start with the guidance
// for that case, and the next press goes by a fresh answer. A missing server is said as such, never as a
// microphone permission.
TEST_F(RuntimeHotkeyHostTest, MicrophoneGuardAsksTheSoundServerOnceAtATime) {
    std::mutex mutex;
    std::condition_variable changed;
    bool answerNow = false;
    bool closing = false; // a failed assertion must not leave a check waiting: the host joins it
    int asked = 0;
    MicrophoneAccess answer = MicrophoneAccess::noSoundServer;
    std::vector<MicrophoneAccess> guidance;
    std::atomic<int> answered{0}; // answers the main thread has taken in
    std::unique_ptr<RuntimeHotkeyHost> host;
    {
        const auto post = [this, &answered](std::function<void()> task) {
            queue_.post([task = std::move(task), &answered] {
                task();
                ++answered;
            });
        };
        RuntimeHotkeyHost::Services services;
        services.coordinator = coordinator_;
        services.prompts = prompts_;
        services.logger = logger_;
        services.loadConfig = [this] { return config_; };
        services.post = post;
        services.checkMicrophone = [&] {
            std::unique_lock lock(mutex);
            ++asked;
            changed.wait(lock, [&] { return answerNow || closing; });
            answerNow = false;
            return answer;
        };
        services.showMicrophoneGuidance = [&](MicrophoneAccess access) { guidance.push_back(access); };
        host = std::make_unique<RuntimeHotkeyHost>(std::move(services));
    }
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& closing;
        ~Release() {
            std::lock_guard lock(mutex);
            closing = true;
            changed.notify_all();
        }
    } release{mutex, changed, closing};
    const auto respond = [&](MicrophoneAccess value) {
        std::lock_guard lock(mutex);
        answer = value;
        answerNow = true;
        changed.notify_all();
    };
    const auto askedSoFar = [&] {
        std::lock_guard lock(mutex);
        return asked;
    };

    using Guard = MicrophoneGuard;
    EXPECT_EQ(host->blockRecordingForMicrophonePermissionIfNeeded(), Guard::awaitAnswer);
    EXPECT_EQ(host->blockRecordingForMicrophonePermissionIfNeeded(), Guard::awaitAnswer); // pending: not asked again
    ASSERT_TRUE(eventually([&] { return askedSoFar() == 1; }));
    using Access = MicrophoneAccess;
    respond(Access::noSoundServer);
    ASSERT_TRUE(runUntil([&] { return guidance.size() == 1; }));
    EXPECT_EQ(guidance, std::vector<Access>{Access::noSoundServer});
    EXPECT_EQ(askedSoFar(), 1);
    EXPECT_NE(logText().find("[ERROR] No sound server (PulseAudio or PipeWire) answered before recording could start."),
              std::string::npos);

    EXPECT_EQ(host->blockRecordingForMicrophonePermissionIfNeeded(), Guard::refuse);
    EXPECT_EQ(guidance, (std::vector<Access>{Access::noSoundServer, Access::noSoundServer}));
    EXPECT_NE(logText().find("[ERROR] Recording hotkey blocked because no sound server (PulseAudio or PipeWire) "
                             "answers. status=noSoundServer"),
              std::string::npos);
    EXPECT_EQ(logText().find("Microphone permission is not granted"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("Microphone permission was denied"), std::string::npos) << logText();
    ASSERT_TRUE(eventually([&] { return askedSoFar() == 2; })); // the user may fix it: asked again meanwhile

    // The server now runs but offers no input: that one is the microphone's guidance.
    respond(Access::noInputSource);
    ASSERT_TRUE(runUntil([&] { return answered == 2; }));
    EXPECT_EQ(host->blockRecordingForMicrophonePermissionIfNeeded(), Guard::refuse);
    EXPECT_EQ(guidance.back(), Access::noInputSource);
    EXPECT_NE(logText().find("[ERROR] Recording hotkey blocked because Microphone permission is not granted. "
                             "status=noInputSource"),
              std::string::npos);
    ASSERT_TRUE(eventually([&] { return askedSoFar() == 3; }));
    respond(Access::available);
    ASSERT_TRUE(runUntil([&] { return answered == 3; }));
    EXPECT_EQ(host->blockRecordingForMicrophonePermissionIfNeeded(), Guard::proceed);
    EXPECT_EQ(guidance.size(), 3u);
}

// A press of right Alt while the sound server's first answer is held back (the one the start asks for as soon as
// the hotkeys are live) waits for that answer: with a microphone there it records if the key is still down, and
// a key let go before it starts and says nothing. "No sound server" and "no input" answers give their guidance
// once. The start and the press share one question, and a later press goes by the answer at once.
TEST_F(RuntimeHotkeyHostTest, APressBeforeTheFirstAnswerRecordsWhenItSaysAMicrophoneIsThere) {
    using Access = MicrophoneAccess;
    using Type = InputEvent::Type;
    const InputEvent altDown{Type::flagsChanged, 61, KeyChord::kOption, false};
    const InputEvent altUp{Type::flagsChanged, 61, 0, false};
    struct Case {
        const char* name;
        Access answer;
        bool releasedBeforeAnswer;
        RecordingState atAnswer, afterRelease;
    };
    using S = RecordingState;
    const std::vector<Case> cases{
        {"held, a microphone: records", Access::available, false, S::recording, S::transcribing},
        {"let go first, a microphone: nothing", Access::available, true, S::idle, S::idle},
        {"held, no sound server: its guidance", Access::noSoundServer, false, S::idle, S::idle},
        {"let go first, no sound server: its guidance", Access::noSoundServer, true, S::idle, S::idle},
        {"held, no input: its guidance", Access::noInputSource, false, S::idle, S::idle},
    };
    config_.recordingTone.disabled = true; // the start mutes at once: nothing runs on after the case
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logStart = std::filesystem::exists(paths_.logFile) ? logText().size() : 0;
        coordinator_->current = S::idle;
        audio_ = std::make_shared<FakeAudioSystem>();
        if (c.answer == Access::noSoundServer)
            audio_->setAvailable(false);
        if (c.answer == Access::noInputSource)
            audio_->removeSource("fake_mic");
        audio_->holdAnswers();
        std::vector<Access> guidance, startAnswers;
        std::atomic<int> checks{0};
        std::unique_ptr<HotkeyController> controller;
        auto host = makeHost([&](RuntimeHotkeyHost::Services& services) {
            auto devices = std::make_shared<SoundServerDeviceSource>(audio_);
            services.checkMicrophone = [devices, &checks] {
                ++checks;
                return microphoneAccessOf(devices->devices());
            };
            services.showMicrophoneGuidance = [&](Access access) { guidance.push_back(access); };
            services.resumeAwaitingStart = [&](bool available) { controller->microphoneAnswered(available); };
        });
        controller = std::make_unique<HotkeyController>(*host);
        struct Answer { // a failed assertion must not leave the check waiting: the host joins it
            FakeAudioSystem& audio;
            ~Answer() { audio.answer(); }
        } answerAtLast{*audio_};

        host->askMicrophone([&](Access access) { startAnswers.push_back(access); }); // as the start does
        EXPECT_EQ(controller->handleEvent(altDown), HotkeyController::Fate::swallow);
        if (c.releasedBeforeAnswer)
            controller->handleEvent(altUp);
        ASSERT_TRUE(eventually([&] { return audio_->questionsAsked() > 0; })); // the question is out, unanswered
        queue_.runAll();
        EXPECT_EQ(coordinator_->state(), S::idle);
        EXPECT_TRUE(guidance.empty());

        audio_->answer();
        ASSERT_TRUE(runUntil([&] { return !startAnswers.empty(); }));
        EXPECT_EQ(startAnswers, std::vector<Access>{c.answer});
        EXPECT_EQ(coordinator_->state(), c.atAnswer);
        EXPECT_EQ(guidance, c.answer == Access::available ? std::vector<Access>{} : std::vector<Access>{c.answer});
        if (!c.releasedBeforeAnswer)
            controller->handleEvent(altUp);
        queue_.runAll();
        EXPECT_EQ(coordinator_->state(), c.afterRelease); // never the error state: nothing on screen
        EXPECT_EQ(checks, 1);
        const std::string log = logText().substr(logStart);
        EXPECT_EQ(log.find("waiting for the next recording hotkey press"), std::string::npos) << log;
        EXPECT_EQ(log.find("blocked because"), std::string::npos) << log;

        // A later press: at once by the answer, as it always has been.
        coordinator_->current = S::idle;
        controller->handleEvent(altDown);
        EXPECT_EQ(coordinator_->state(), c.answer == Access::available ? S::recording : S::idle);
        EXPECT_EQ(guidance.size(), c.answer == Access::available ? 0u : 2u);
        controller->handleEvent(altUp);
        queue_.runAll();
        controller.reset();
        host.reset();
        queue_.clear();
    }
}

TEST_F(RuntimeHotkeyHostTest, StartPlaysTheToneAndMutesOnlyAfterIt) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_EQ(coordinator_->state(), RecordingState::recording);
    EXPECT_EQ(coordinator_->muteRequests, 0); // the tone comes first
    ASSERT_TRUE(runUntil([&] { return coordinator_->muteRequests == 1; }));
    EXPECT_EQ(audio_->tones(), std::vector<size_t>{3307});
}

// The HUD's screen is taken before the coordinator starts, and not when a start only cancels processing.
TEST_F(RuntimeHotkeyHostTest, RecordingScreenIsTakenBeforeAFreshStart) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_EQ(screenNotedIn_, std::vector<RecordingState>{RecordingState::idle});
    coordinator_->current = RecordingState::transcribing;
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_EQ(screenNotedIn_.size(), 1u);
}

TEST_F(RuntimeHotkeyHostTest, ToneTurnedOffMutesAtOnce) {
    config_.recordingTone.disabled = true;
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    queue_.runAll();
    EXPECT_EQ(coordinator_->muteRequests, 1);
    EXPECT_TRUE(audio_->tones().empty());
}

TEST_F(RuntimeHotkeyHostTest, RecordingCancelledDuringTheToneIsNotMuted) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    queue_.runOne(); // the tone starts; its end, however quick, stays queued until after the cancel
    ASSERT_TRUE(host->cancelRecording());
    ASSERT_TRUE(eventually([&] { return !queue_.empty(); })); // the tone's end
    queue_.runAll();
    EXPECT_EQ(coordinator_->muteRequests, 0);
}

TEST_F(RuntimeHotkeyHostTest, RefusedStartPlaysNothingAndHidesTheHudOnlyWhenItCancelledProcessing) {
    auto host = makeHost();
    coordinator_->current = RecordingState::recording; // refuses a second start
    EXPECT_FALSE(host->tryStartRecordingAndPlayTone());
    EXPECT_EQ(hudHidden_, 0);
    EXPECT_TRUE(queue_.empty());
    EXPECT_TRUE(audio_->tones().empty());
}

TEST_F(RuntimeHotkeyHostTest, StopAndCancelReachTheCoordinator) {
    auto host = makeHost();
    EXPECT_FALSE(host->tryStopRecording());
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_TRUE(host->tryStopRecording());
    EXPECT_EQ(coordinator_->state(), RecordingState::transcribing);
    EXPECT_EQ(host->coordinatorState(), RecordingState::transcribing);
}

TEST_F(RuntimeHotkeyHostTest, MissingDefaultPromptStopsTheStartWithTheError) {
    config_.input.defaultUserPrompt = " USER-missing.md ";
    auto host = makeHost();
    EXPECT_FALSE(host->applyDefaultUserPromptForRecording());
    EXPECT_EQ(coordinator_->state(), RecordingState::error);
}

// A prompt chosen by key whose key is missing is selected without a notification, its key setup opens, and
// restoring goes back to the prompt before it.
TEST_F(RuntimeHotkeyHostTest, SelectionWithAMissingKeyOpensItsSetupAndRestoringGoesBack) {
    writeGroqPrompt();
    missingKeys_ = {"GROQ_KEY", "AI_KEY"};
    auto host = makeHost();
    const auto main = optionNamed("USER.md");
    ASSERT_TRUE(main);
    host->applyPromptSelection(PendingPromptSelection::hotkeyDigitOf(1), RecordingHotkey::rightOption());
    EXPECT_EQ(prompts_->selectedPromptPath(), paths_.localDir / "USER-Groq.md");
    EXPECT_NE(logText().find("User prompt switched. source=Right Alt+1, displayName=Groq"), std::string::npos);
    EXPECT_TRUE(notifications_.empty());
    EXPECT_TRUE(keySetups_.empty()); // after the key event
    queue_.runAll();
    ASSERT_EQ(keySetups_.size(), 1u);
    EXPECT_EQ(keySetups_[0], std::pair(std::string("GROQ_KEY"), PromptAPIKeyOperation::transcription));
    ASSERT_TRUE(host->pendingRollbackPromptOption());
    EXPECT_EQ(host->pendingRollbackPromptOption()->path, main->path);

    host->restorePromptSelection(host->takePendingRollbackPromptOption(), "prompt editor");
    EXPECT_EQ(prompts_->selectedPromptPath(), main->path);
    EXPECT_EQ(promptLabels_, std::vector<std::string>{main->displayName});
    host->restorePromptSelection(std::nullopt, "prompt editor"); // already the main prompt: nothing happens
    const auto log = logText();
    const auto restored = log.find("User prompt restored. source=prompt editor, displayName=" + main->displayName);
    EXPECT_NE(restored, std::string::npos);
    EXPECT_EQ(log.find("User prompt restored.", restored + 1), std::string::npos);

    // With its keys present the same selection stands and is announced, also when it is already selected.
    missingKeys_.clear();
    for (int round = 0; round < 2; ++round)
        host->applyPromptSelection(PendingPromptSelection::hotkeyDigitOf(1), RecordingHotkey::rightOption());
    EXPECT_EQ(notifications_, (std::vector<std::string>{"Groq / Right Alt+1", "Groq / Right Alt+1"}));
    host->restorePromptSelection(std::nullopt, "menu");
    EXPECT_EQ(prompts_->selectedPromptPath(), main->path);
}

// The error of a finished run that names a missing key, or a rejected one the prompt names, opens its setup.
TEST_F(RuntimeHotkeyHostTest, CredentialErrorsOfAFinishedRunOpenTheKeySetup) {
    writeGroqPrompt();
    struct Case {
        const char* message;
        bool groqSelected;
        bool handled;
        std::optional<std::pair<std::string, PromptAPIKeyOperation>> keySetup;
        std::optional<bool> connectionErrorFocusesAi;
    };
    const std::vector<Case> cases{
        {"Transcription failed: API key credential is not found:  GROQ_KEY \n", false, true,
         std::pair(std::string("GROQ_KEY"), PromptAPIKeyOperation::transcription), {}},
        {"Prompt correction failed: API key credential is not found: AI_KEY", true, true,
         std::pair(std::string("AI_KEY"), PromptAPIKeyOperation::aiPrompt), {}},
        {"API key credential is not found:   ", false, false, {}, {}},
        {"Transcription failed with status 401: invalid api key", true, true, {}, false},
        {"Prompt correction failed with status 403: forbidden", true, true, {}, true},
        {"Request failed with status 401: unauthorized", true, false, {}, {}}, // two keys, no part named
        {"Request failed with status 401: unauthorized", false, false, {}, {}}, // the main prompt names none
        {"Transcription failed with status 500", true, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        keySetups_.clear();
        connectionErrors_.clear();
        prompts_->selectPrompt(*optionNamed(c.groqSelected ? "USER-Groq.md" : "USER.md"));
        auto host = makeHost();
        EXPECT_EQ(host->handleAPIKeyCredentialIssueIfNeeded(c.message), c.handled);
        if (c.keySetup) EXPECT_EQ(keySetups_, (std::vector{*c.keySetup}));
        else EXPECT_TRUE(keySetups_.empty());
        if (c.connectionErrorFocusesAi) {
            ASSERT_EQ(connectionErrors_.size(), 1u);
            EXPECT_EQ(connectionErrors_[0].second, *c.connectionErrorFocusesAi);
            const std::string name = *c.connectionErrorFocusesAi ? "AI_KEY" : "GROQ_KEY";
            EXPECT_EQ(connectionErrors_[0].first,
                      "Quillora 呼叫 AI 服務時收到認證失敗回應（" + name +
                          "）。請在金鑰下拉選單中選取「管理金鑰...」以重新設定此金鑰的值。\n\n原始錯誤：" + c.message);
        } else {
            EXPECT_TRUE(connectionErrors_.empty());
        }
    }
}

TEST_F(RuntimeHotkeyHostTest, ResultPasteDeliversTheLastTextThroughTheConfiguredMode) {
    config_.input.mode = InputMode::simulatedKeyboard;
    auto host = makeHost();
    for (const auto& blank : {std::optional<std::string>(), std::optional<std::string>(" \n ")}) {
        lastText_ = blank;
        host->pasteLastResult();
        queue_.runAll();
    }
    EXPECT_TRUE(modes_.empty());

    lastText_ = " 上一次的結果\n";
    host->pasteLastResult();
    EXPECT_TRUE(modes_.empty()); // after the key event, on the main queue
    queue_.runAll();
    EXPECT_EQ(modes_, std::vector<InputMode>{InputMode::simulatedKeyboard});
    EXPECT_EQ(delivered_->snapshot(), std::vector<std::string>{"type: 上一次的結果\n"});

    delivered_->injectError = std::make_exception_ptr(QuilloraError("no window in front"));
    host->pasteLastResult();
    queue_.runAll();
    EXPECT_NE(logText().find("Result paste hotkey failed to inject last correction result. error=no window in front"),
              std::string::npos);
}

// With no restore pending, a grabbed paste key goes to the restore only when it is not the result-paste chord's.
TEST_F(RuntimeHotkeyHostTest, GrabbedPasteKeysReachTheRestoreUnlessTheyAreTheResultPasteChord) {
    FakeClipboard clipboard;
    std::vector<KeyChord> replayed;
    PendingPasteboardRestoreCoordinator::Hooks hooks;
    hooks.replay = [&](const QueuedClipboardPaste& paste) { replayed.push_back(paste.chord); };
    PendingPasteboardRestoreCoordinator restores(clipboard, hooks);
    const uint64_t flags = KeyChord::kControl | KeyChord::kShift;
    InputEvent down{InputEvent::Type::keyDown, keycode::kV, flags, false, true};
    InputEvent up{InputEvent::Type::keyUp, keycode::kV, flags, false, true};
    for (const std::string chord : {"Ctrl+Shift+V", ""}) {
        SCOPED_TRACE(chord);
        replayed.clear();
        config_.input.resultPasteHotkey = chord;
        auto host = std::make_unique<RuntimeHotkeyHost>([&] {
            RuntimeHotkeyHost::Services s;
            s.coordinator = coordinator_;
            s.prompts = prompts_;
            s.logger = logger_;
            s.loadConfig = [this] { return config_; };
            s.post = [this](std::function<void()> task) { queue_.post(std::move(task)); };
            s.restores = &restores;
            return s;
        }());
        EXPECT_FALSE(host->interceptHeldPaste(down));
        EXPECT_FALSE(host->interceptHeldPaste(up));
        // The application never saw a paste taken by a grab that is not the chord: it is given on at its release.
        const std::vector<KeyChord> expected =
            chord.empty() ? std::vector<KeyChord>{KeyChord{keycode::kV, flags}} : std::vector<KeyChord>{};
        EXPECT_EQ(replayed, expected);
    }
}

TEST_F(RuntimeHotkeyHostTest, CombinedShortcutIsReturnWithTheHotkeysModifier) {
    auto host = makeHost();
    const std::vector<std::pair<RecordingHotkey, uint64_t>> cases{{RecordingHotkey::rightOption(), KeyChord::kOption},
                                                                   {RecordingHotkey::rightCommand(), KeyChord::kCommand},
                                                                   {RecordingHotkey::f18(), 0}};
    for (const auto& [hotkey, flags] : cases) {
        SCOPED_TRACE(hotkey.rawValue());
        poster_.clear();
        host->postCombinedShortcut(hotkey);
        EXPECT_TRUE(poster_.posted().empty()); // the held keys' grabs go first
        queue_.runAll();
        const std::vector<FakeKeyPoster::Posted> expected{KeyChord{36, flags}};
        EXPECT_EQ(poster_.posted(), expected);
    }
}

} // namespace
} // namespace quillora::test
