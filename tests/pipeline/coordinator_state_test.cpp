/*
 * Checks how RecordingStateCoordinator answers each of its entry points from each state: the value
 * returned, the state left, the events fired, the mute and capture call counts, the log lines and
 * the archived run folders. CoordinatorState adds enter(), which drives the coordinator into idle,
 * recording, transcribing or error and then forgets the events that took. Transcribing is held
 * open by a gated peer reply, which a test or the destructor must open so the waiting request can
 * finish. Several tests script failures in the fake capture or the config loader before calling an
 * entry point.
 */
#include "coordinator_fixture.h"

#include "capture/capture_interrupted_error.h"

#include <gmock/gmock.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorFixture;
using ::testing::ElementsAre;
using State = RecordingStateCoordinator::State;

class CoordinatorState : public CoordinatorFixture {
protected:
    // Opens a gate left closed, so the request it holds can complete before the fixture tears the
    // coordinator down.
    ~CoordinatorState() override {
        if (held_)
            held_->open();
    }

    // Brings the coordinator into `state` and forgets the events that took.
    void enter(State state) {
        switch (state) {
        case State::idle:
            break;
        case State::recording:
            ASSERT_TRUE(coordinator_->tryStartRecording());
            break;
        // The reply is gated, so after start and stop the run stays in processing; waiting until
        // the peer has seen the request makes sure the run reached the network before the state is
        // checked.
        case State::transcribing: {
            held_ = std::make_shared<test::Gate>();
            test::FakeReply reply(200, transcriptReply("held"));
            reply.gate = held_;
            peer_.replyOnce(reply);
            ASSERT_TRUE(coordinator_->tryStartRecording());
            ASSERT_TRUE(coordinator_->tryStopRecording({}));
            ASSERT_TRUE(peer_.waitForRequests(1));
            break;
        }
        case State::error:
            // Error is reached by a direct transition with a message, not through a failed run.
            coordinator_->transition(State::error, "earlier failure");
            break;
        }
        // ASSERT failures in enter() return only from enter(); the caller keeps running with
        // whatever state was reached.
        ASSERT_EQ(coordinator_->state(), state);
        // Locks mutex_ directly, the same as clearEvents().
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    std::shared_ptr<test::Gate> held_;
};

// One row of the state table: the starting state, the entry point to call, the value it must
// return, the state it must leave and the exact events it may fire.
struct EntryCase {
    const char* name;
    State from;
    std::function<bool(RecordingStateCoordinator&)> call;
    bool result;
    State to;
    std::vector<std::string> events;
};

TEST_F(CoordinatorState, EveryEntryPointInEveryState) {
    auto start = [](RecordingStateCoordinator& c) { return c.tryStartRecording(); };
    auto stop = [](RecordingStateCoordinator& c) { return c.tryStopRecording({}); };
    auto cancelActive = [](RecordingStateCoordinator& c) { return c.cancelActiveOperation(); };
    auto cancel = [](RecordingStateCoordinator& c) { return c.cancelRecording(); };
    // The lambda reports false whatever happens, so the table checks only the state and events an
    // interruption leaves.
    auto interrupt = [](RecordingStateCoordinator& c) {
        c.interruptRecording("麥克風中斷");
        return false;
    };
    auto skip = [](RecordingStateCoordinator& c) { return c.skipActiveCorrection(); };
    // A start while recording or transcribing returns false and drops to idle, a start from error
    // begins a new recording, stop and cancelRecording outside a recording change nothing, and
    // cancelActiveOperation returns true and goes idle from every state but idle.
    const std::vector<EntryCase> cases = {
        {"start/idle", State::idle, start, true, State::recording, {"state:recording"}},
        {"start/recording", State::recording, start, false, State::idle, {"state:idle"}},
        {"start/transcribing", State::transcribing, start, false, State::idle, {"state:idle"}},
        {"start/error", State::error, start, true, State::recording, {"state:recording"}},
        {"stop/idle", State::idle, stop, false, State::idle, {}},
        {"stop/transcribing", State::transcribing, stop, false, State::transcribing, {}},
        {"stop/error", State::error, stop, false, State::error, {}},
        {"cancelActive/idle", State::idle, cancelActive, false, State::idle, {}},
        {"cancelActive/recording", State::recording, cancelActive, true, State::idle, {"state:idle"}},
        {"cancelActive/transcribing", State::transcribing, cancelActive, true, State::idle, {"state:idle"}},
        {"cancelActive/error", State::error, cancelActive, true, State::idle, {"state:idle"}},
        {"cancel/idle", State::idle, cancel, false, State::idle, {}},
        {"cancel/recording", State::recording, cancel, true, State::idle, {"state:idle"}},
        {"cancel/transcribing", State::transcribing, cancel, false, State::transcribing, {}},
        {"cancel/error", State::error, cancel, false, State::error, {}},
        {"interrupt/recording", State::recording, interrupt, false, State::error, {"state:error:麥克風中斷"}},
        {"interrupt/transcribing", State::transcribing, interrupt, false, State::transcribing, {}},
        {"interrupt/idle", State::idle, interrupt, false, State::idle, {}},
        {"skip/transcribing without a gate", State::transcribing, skip, false, State::transcribing, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any request not scripted gets an empty transcript, so no case waits on an unanswered
        // request.
        peer_.otherwise(test::FakeReply(200, transcriptReply("")));
        // Each case gets a new coordinator, so the state and events of the previous case cannot
        // leak in; callbacks are set again on the new object.
        coordinator_ = std::make_unique<RecordingStateCoordinator>(dependencies());
        coordinator_->setCallbacks(recordingCallbacks());
        enter(c.from);
        EXPECT_EQ(c.call(*coordinator_), c.result);
        EXPECT_EQ(coordinator_->state(), c.to);
        EXPECT_EQ(events(), c.events);
        // Per-case cleanup: release any held reply, cancel whatever is active and wait for the
        // tasks, so no leftover task records events into the next case.
        if (held_)
            held_->open();
        coordinator_->cancelActiveOperation();
        ASSERT_TRUE(coordinator_->waitForTasks(20s));
        held_.reset();
    }
}

TEST_F(CoordinatorState, FailedStartFiresRecordingThenErrorAndRestoresTheMuteOnce) {
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // Muting only happens during a recording; the cancel that follows must undo it exactly once.
    coordinator_->beginDefaultOutputMuteIfRecording();
    ASSERT_EQ(mute_.mutes(), 1);
    coordinator_->cancelRecording();
    EXPECT_EQ(mute_.restores(), 1);

    clearEvents();
    // The next start fails in the capture: the coordinator still announces recording before
    // falling to error with the capture's message, and leaves no chunk handler behind.
    audio_.failStart(std::make_exception_ptr(QuilloraError("無法啟動麥克風")));
    EXPECT_FALSE(coordinator_->tryStartRecording());
    EXPECT_THAT(events(), ElementsAre("state:recording", "state:error:無法啟動麥克風"));
    EXPECT_THAT(logLines("ERROR Audio capture failed to start."),
                ElementsAre("ERROR Audio capture failed to start. 無法啟動麥克風"));
    EXPECT_EQ(mute_.restores(), 1) << "the earlier mute was restored once, nothing more";
    EXPECT_FALSE(audio_.hasChunkHandler());

    // A settings failure ends the attempt the same way, before the microphone is touched.
    const int startsBefore = audio_.starts();
    // The capture's start count is read first so the settings failure can be shown never to reach
    // the microphone.
    failConfigLoad(std::make_exception_ptr(QuilloraError("設定檔無法讀取")));
    EXPECT_FALSE(coordinator_->tryStartRecording());
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "設定檔無法讀取");
    EXPECT_EQ(audio_.starts(), startsBefore);
}

TEST_F(CoordinatorState, MuteIsRestoredExactlyOnceWhoeverRestoresFirst) {
    ASSERT_TRUE(coordinator_->tryStartRecording());
    coordinator_->beginDefaultOutputMuteIfRecording();
    // Two restores in a row: only the first restores and logs, with its own reason.
    coordinator_->restoreDefaultOutputMute("first");
    coordinator_->restoreDefaultOutputMute("second");
    EXPECT_EQ(mute_.restores(), 1);
    EXPECT_THAT(logLines("INFO Default output mute state restored."),
                ElementsAre("INFO Default output mute state restored. reason=first"));

    // Muting is skipped outside a recording and when the settings say no.
    coordinator_->cancelRecording();
    // After the cancel the coordinator is idle, so this begin must not mute.
    coordinator_->beginDefaultOutputMuteIfRecording();
    setConfig([](AppConfig& config) { config.backgroundAudio.muteDefaultOutputDuringRecording = false; });
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // With the setting off, a begin during a recording also leaves the mute count at one.
    coordinator_->beginDefaultOutputMuteIfRecording();
    EXPECT_EQ(mute_.mutes(), 1);

    // A failing mute is a warning and the recording goes on.
    setConfig([](AppConfig& config) { config.backgroundAudio.muteDefaultOutputDuringRecording = true; });
    // A failing mute must leave the recording running and only log a warning.
    mute_.failMute(std::make_exception_ptr(QuilloraError("no sink")));
    coordinator_->beginDefaultOutputMuteIfRecording();
    EXPECT_EQ(coordinator_->state(), State::recording);
    EXPECT_THAT(logLines("WARN Unable to mute"),
                ElementsAre("WARN Unable to mute default output for recording; continuing capture. no sink"));
}

TEST_F(CoordinatorState, CancelFailuresDifferBetweenTheTwoCancels) {
    ASSERT_TRUE(coordinator_->tryStartRecording());
    coordinator_->beginDefaultOutputMuteIfRecording();
    // cancelRecording treats a failing capture cancel as an error: it returns false, moves to
    // error with the capture's message and still restores the mute with its own reason.
    audio_.failCancel(std::make_exception_ptr(QuilloraError("裝置忙碌")));
    EXPECT_FALSE(coordinator_->cancelRecording());
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "裝置忙碌");
    EXPECT_FALSE(logLines("INFO Default output mute state restored. reason=recording cancel failed").empty());

    // Starting from error is allowed, as in the state table.
    ASSERT_TRUE(coordinator_->tryStartRecording());
    audio_.failCancel(std::make_exception_ptr(QuilloraError("裝置忙碌")));
    // cancelActiveOperation treats the same failure as a warning, forces idle and returns true.
    EXPECT_TRUE(coordinator_->cancelActiveOperation());
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(logLines("WARN Audio capture failed to cancel during cancel hotkey"),
                ElementsAre("WARN Audio capture failed to cancel during cancel hotkey; forcing idle state. 裝置忙碌"));
}

TEST_F(CoordinatorState, StaleProcessingIdentifierChangesNothing) {
    // The state is set directly, with no run started in this test, so finishing or clearing an
    // identifier must leave the state and events untouched.
    coordinator_->transition(State::transcribing, std::nullopt);
    clearEvents();
    coordinator_->finishProcessing("00000000-0000-4000-8000-000000000000", State::idle, std::nullopt);
    coordinator_->clearProcessing("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(coordinator_->state(), State::transcribing);
    EXPECT_TRUE(events().empty());
}

TEST_F(CoordinatorState, AnOlderRunsFinishLeavesTheCurrentRunAlone) {
    enter(State::transcribing);
    // The held run has its own identifier; a finish or clear carrying another one must neither end
    // it nor clear its identifier.
    const auto current = coordinator_->currentProcessingID();
    ASSERT_TRUE(current);
    coordinator_->finishProcessing("00000000-0000-4000-8000-000000000000", State::idle, std::nullopt);
    coordinator_->clearProcessing("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(coordinator_->state(), State::transcribing);
    EXPECT_EQ(coordinator_->currentProcessingID(), current);
    EXPECT_TRUE(events().empty());
    // Opening the gate lets the held run end normally, and that run does reach idle.
    held_->open();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::idle);
}

TEST_F(CoordinatorState, ProcessingCancelledByTheHotkeyKeepsTheRunAndNeverMovesTheState) {
    enter(State::transcribing);
    const auto id = coordinator_->currentProcessingID();
    ASSERT_TRUE(id);
    // A start press while processing takes the cancel path: it returns false, goes idle at once
    // and clears the run's identifier before the task ends.
    EXPECT_FALSE(coordinator_->tryStartRecording()) << "a press while processing only cancels";
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_FALSE(coordinator_->currentProcessingID());
    // The wait succeeds although the gate is still closed; the destructor opens it later.
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::idle);
    // Only one state event: the cancelled task fires no state change of its own afterwards.
    EXPECT_THAT(events(), ElementsAre("state:idle"));
    EXPECT_FALSE(logLines("INFO Processing operation cancelled.").empty());
    // The cancelled run is kept under its own identifier: the log names it exactly once, and the
    // archive holds one folder marked cancelled with its audio.
    const auto kept = logLines("INFO Cancelled recording kept in history for retranscription. processingID=" + *id);
    ASSERT_EQ(kept.size(), 1u);
    const auto folders = runFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto entry = jsonFile(folders[0] / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "cancelled");
    EXPECT_TRUE(std::filesystem::exists(folders[0] / "audio.wav"));
}

// The capture gives up under a recording (the sound server went away): the run is kept like any failed run, with
// the audio recorded until then, whether the interruption is reported first or the user's release comes first.
TEST_F(CoordinatorState, AnInterruptedRecordingIsKeptAsAFailedRunWithItsAudio) {
    const std::string message = "錄音已中斷：找不到可用的麥克風，請接上或啟用麥克風後再試一次。";
    for (const bool releasedFirst : {false, true}) {
        SCOPED_TRACE(releasedFirst ? "released before the interruption is reported" : "interruption reported");
        // Counted each round, since the first round already leaves one folder.
        const auto foldersBefore = runFolders().size();
        auto capture = test::FakeAudioCapture::usableCapture(2.0);
        capture.wavBytes = "RIFF-recorded-until-the-interruption";
        // Stopping the capture throws the interruption, which carries the capture recorded so far.
        audio_.failStop(std::make_exception_ptr(CaptureInterruptedError(message, capture)));
        ASSERT_TRUE(coordinator_->tryStartRecording());
        if (releasedFirst)
            ASSERT_TRUE(coordinator_->tryStopRecording({}));
        else
            coordinator_->interruptRecording(message);
        // When the release comes first, tryStopRecording still returns true and the interruption
        // surfaces in the processing; either order ends in error with the interruption message.
        ASSERT_TRUE(coordinator_->waitForTasks(20s));
        EXPECT_EQ(coordinator_->state(), State::error);
        EXPECT_EQ(coordinator_->stateMessage(), message);
        const auto folders = runFolders();
        ASSERT_EQ(folders.size(), foldersBefore + 1);
        const auto folder = folders.back();
        // The run is archived as a failed transcription whose warning wraps the interruption
        // message, with the audio written from the interrupted capture and its two-second
        // duration.
        const auto entry = jsonFile(folder / "history_entry.json");
        EXPECT_EQ(entry["injectionStatus"], "transcription_failed");
        EXPECT_EQ(entry["warning"], "轉錄或處理失敗：" + message);
        EXPECT_EQ(entry["audioPath"], (folder / "audio.wav").string());
        EXPECT_EQ(entry["durationSeconds"], 2.0);
        EXPECT_EQ(readFile(folder / "audio.wav"), capture.wavBytes);
        EXPECT_TRUE(std::filesystem::exists(folder / "recording_summary.json"));
        EXPECT_TRUE(peer_.requests().empty()) << "nothing is transcribed";
    }
    // One kept-run log line per round, two in all.
    EXPECT_EQ(logLines("INFO Failed recording kept in history for retranscription.").size(), 2u);
}

// Quitting (a signal, the menu) during a recording keeps it in the history as cancelled, with its audio, as a
// quit during the processing does; the log names the quit, not the cancel hotkey.
TEST_F(CoordinatorState, QuittingKeepsTheRecordingAsCancelledAndSaysWhy) {
    auto capture = test::FakeAudioCapture::usableCapture(2.0);
    capture.wavBytes = "RIFF-recorded-until-the-quit";
    // The capture result is set before recording, so the stop during termination returns this
    // audio.
    audio_.setResult(capture);
    enter(State::recording);
    // Termination while recording stops the capture instead of cancelling it, which is how the
    // audio reaches the archive.
    EXPECT_TRUE(coordinator_->cancelForTermination("signal"));
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(events(), ElementsAre("state:idle"));
    EXPECT_EQ(audio_.stops(), 1);
    EXPECT_EQ(audio_.cancels(), 0);
    auto folders = runFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto entry = jsonFile(folders[0] / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "cancelled");
    EXPECT_EQ(entry["audioPath"], (folders[0] / "audio.wav").string());
    EXPECT_EQ(readFile(folders[0] / "audio.wav"), capture.wavBytes);
    EXPECT_THAT(logLines("INFO Voice input cancelled"),
                ElementsAre("INFO Voice input cancelled during recording because the application is quitting. "
                            "reason=signal"));
    EXPECT_EQ(logLines("INFO Cancelled recording kept in history for retranscription.").size(), 1u);

    // A new result for the second recording; enter() then holds its run in processing.
    audio_.setResult(test::FakeAudioCapture::usableCapture(1.5));
    enter(State::transcribing);
    // Termination during processing is called while the reply is still held; opening the gate
    // afterwards lets the cancelled task end.
    EXPECT_TRUE(coordinator_->cancelForTermination("menu bar 結束"));
    held_->open();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(logLines("INFO Voice input cancelled during processing"),
                ElementsAre("INFO Voice input cancelled during processing because the application is quitting. "
                            "reason=menu bar 結束"));
    // Two kept runs by now, one per termination, and no log line blames the cancel hotkey.
    EXPECT_EQ(logLines("INFO Cancelled recording kept in history for retranscription.").size(), 2u);
    EXPECT_TRUE(logLines("INFO Voice input cancelled by cancel hotkey").empty());
}

// The cancel hotkey lands after the processing task started and before its handle was stored, so there is no
// handle to stop yet: the task must still be stopped once the coordinator sees it was overtaken.
TEST_F(CoordinatorState, ACancelBeforeTheTaskHandleIsStoredStillStopsTheTask) {
    held_ = std::make_shared<test::Gate>();
    test::FakeReply reply(200, transcriptReply("too late"));
    reply.gate = held_;
    peer_.replyOnce(reply);
    // The hook fires at processingSpawned, after the task exists and before its handle is stored;
    // cancelling from inside it reproduces that window without depending on timing.
    interleave_ = [this](RecordingStateCoordinator::Interleaving point) {
        if (point == RecordingStateCoordinator::Interleaving::processingSpawned) {
            EXPECT_TRUE(coordinator_->cancelActiveOperation());
        }
    };
    ASSERT_TRUE(coordinator_->tryStartRecording());
    ASSERT_TRUE(coordinator_->tryStopRecording({}));
    held_->open(); // the transcript is served only now: a task that was not stopped would type it
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_FALSE(coordinator_->currentProcessingID());
    // Nothing was typed, and the state reached transcribing once before the cancel sent it to
    // idle.
    EXPECT_TRUE(output_->snapshot().empty());
    EXPECT_THAT(events(), ElementsAre("state:recording", "state:transcribing", "state:idle"));
    // Exactly one cancellation is logged for the run.
    EXPECT_EQ(logLines("INFO Processing operation cancelled").size(), 1u);
}

} // namespace
} // namespace quillora
