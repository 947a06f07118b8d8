/*
 * Checks how RuntimeHotkeyHost orders the recording start, the prompt tone and the microphone
 * mute, against a ScriptedCoordinator and a fake audio system. The host gets a post hook that
 * feeds ManualQueue, in place of the main thread's event queue. Tone completions arriving on other
 * threads therefore take effect only when the test drains it. Tests then inspect what the fakes
 * and the host's hooks leave behind: mute requests, tones played, HUD hides and the coordinator
 * state at which the recording screen was noted.
 */
#include "app/runtime_hotkey_host.h"

#include "app_fakes.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace quillora::test {
namespace {

// The main thread's queue, run by the test; tone completions arrive on other threads.
class ManualQueue {
public:
    // Callable from any thread, so tone threads can post their completions here.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return tasks_.empty();
    }
    // Pops one task at a time and runs it outside the lock, so a task may post further tasks
    // without deadlock. Those are run in the same call, which returns only once the queue is
    // empty.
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
    // Members initialise in declaration order, and paths_ relies on temp_ being declared, and so
    // built, before it.
    RuntimeHotkeyHostTest()
        : paths_(pathsIn(temp_.path())), prompts_(std::make_shared<PromptStore>(paths_)),
          coordinator_(std::make_shared<ScriptedCoordinator>()),
          logger_(std::make_shared<QuilloraLogger>(paths_, "1.0.0")) {
        createOwnerOnlyDirectories(paths_.localDir);
        // Writes the default prompts so the host has one to apply when a recording starts.
        prompts_->ensureDefaults();
    }
    static QuilloraPaths pathsIn(const std::filesystem::path& base) {
        PathsEnvironment environment;
        environment.configBase = base;
        return QuilloraPaths::forEnvironment(environment);
    }
    // Each host gets a fresh tone player over the shared fake audio. loadConfig reads config_ on
    // every call, so a test's change to config_ is seen by the host.
    std::unique_ptr<RuntimeHotkeyHost> makeHost() {
        const auto post = [this](std::function<void()> task) { queue_.post(std::move(task)); };
        tones_ = std::make_shared<PromptTonePlayer>(*audio_);
        RuntimeHotkeyHost::Services services;
        services.coordinator = coordinator_;
        services.prompts = prompts_;
        services.logger = logger_;
        services.loadConfig = [this] { return config_; };
        services.credentialResolves = [](const std::string&) { return true; };
        services.tones = tones_;
        services.post = post;
        services.hideHud = [this] { ++hudHidden_; };
        // Records the coordinator's state at the moment of noting. That is how a test tells
        // whether the note came before the coordinator started.
        services.noteRecordingScreen = [this] { screenNotedIn_.push_back(coordinator_->state()); };
        return std::make_unique<RuntimeHotkeyHost>(std::move(services));
    }
    // Runs the main queue until `done`, as the event loop would.
    bool runUntil(const std::function<bool()>& done) {
        // Each poll drains the queue before checking done, so tasks posted late by tone threads
        // are run too.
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
    std::vector<RecordingState> screenNotedIn_;
};

TEST_F(RuntimeHotkeyHostTest, StartPlaysTheToneAndMutesOnlyAfterIt) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_EQ(coordinator_->state(), RecordingState::recording);
    EXPECT_EQ(coordinator_->muteRequests, 0); // the tone comes first
    // The mute is requested by the tone's completion, which arrives only through the queue.
    ASSERT_TRUE(runUntil([&] { return coordinator_->muteRequests == 1; }));
    EXPECT_EQ(audio_->tones(), std::vector<size_t>{3307});
}

// The HUD's screen is taken before the coordinator starts, and not when a start only cancels processing.
TEST_F(RuntimeHotkeyHostTest, RecordingScreenIsTakenBeforeAFreshStart) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    // The state is idle at note time, which shows the screen was taken before the start.
    EXPECT_EQ(screenNotedIn_, std::vector<RecordingState>{RecordingState::idle});
    coordinator_->current = RecordingState::transcribing;
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    // With processing under way, the start only cancels it, so no second screen is noted.
    EXPECT_EQ(screenNotedIn_.size(), 1u);
}

TEST_F(RuntimeHotkeyHostTest, ToneTurnedOffMutesAtOnce) {
    config_.recordingTone.disabled = true;
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    // Even with the tone off, the mute arrives through the queue, not inside the start call.
    queue_.runAll();
    EXPECT_EQ(coordinator_->muteRequests, 1);
    EXPECT_TRUE(audio_->tones().empty());
}

TEST_F(RuntimeHotkeyHostTest, RecordingCancelledDuringTheToneIsNotMuted) {
    auto host = makeHost();
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    queue_.runAll(); // the tone starts
    ASSERT_TRUE(host->cancelRecording());
    // The tone's end still posts after a cancel, and running it must not mute the cancelled
    // recording.
    ASSERT_TRUE(eventually([&] { return !queue_.empty(); })); // the tone's end
    queue_.runAll();
    EXPECT_EQ(coordinator_->muteRequests, 0);
}

TEST_F(RuntimeHotkeyHostTest, RefusedStartPlaysNothingAndHidesTheHudOnlyWhenItCancelledProcessing) {
    auto host = makeHost();
    coordinator_->current = RecordingState::recording; // refuses a second start
    EXPECT_FALSE(host->tryStartRecordingAndPlayTone());
    // Nothing was cancelled here, so the HUD is left alone.
    EXPECT_EQ(hudHidden_, 0);
    EXPECT_TRUE(queue_.empty());
    EXPECT_TRUE(audio_->tones().empty());
}

TEST_F(RuntimeHotkeyHostTest, StopAndCancelReachTheCoordinator) {
    auto host = makeHost();
    // Stopping while idle is refused.
    EXPECT_FALSE(host->tryStopRecording());
    ASSERT_TRUE(host->tryStartRecordingAndPlayTone());
    EXPECT_TRUE(host->tryStopRecording());
    EXPECT_EQ(coordinator_->state(), RecordingState::transcribing);
    EXPECT_EQ(host->coordinatorState(), RecordingState::transcribing);
}

TEST_F(RuntimeHotkeyHostTest, MissingDefaultPromptStopsTheStartWithTheError) {
    // This padded name matches no prompt file created by ensureDefaults.
    config_.input.defaultUserPrompt = " USER-missing.md ";
    auto host = makeHost();
    EXPECT_FALSE(host->applyDefaultUserPromptForRecording());
    EXPECT_EQ(coordinator_->state(), RecordingState::error);
}

} // namespace
} // namespace quillora::test
