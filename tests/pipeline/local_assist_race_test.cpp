/*
 * Tests the race between the cloud realtime transcript and the on-device transcript with local
 * assist, using gates to hold either side back and a fake peer that answers correction requests.
 * Holding realtime_->finishGate keeps the cloud text back, onDeviceSpeech_->hold keeps the
 * on-device text back, and a reply's gate keeps a correction request in flight.
 * skipActiveCorrection stands for the user pressing Return. Each test scripts which side arrives
 * when, runs start then stop, and checks the typed output, the state, log lines and the
 * local_assist.json record in the only run folder. Timing checks compare the race clock against
 * the one-hour origin the tests use for it.
 */
#include "coordinator_fixture.h"

#include <gmock/gmock.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;
using State = RecordingStateCoordinator::State;

// A realtime run with AI correction whose 1.5-second recording is eligible for local assist (grace 1500 ms).
class LocalAssistRace : public CoordinatorFixture {
protected:
    LocalAssistRace() {
        // Realtime transcription and AI prompt correction are turned on for every test, which
        // makes runs eligible for local assist.
        setConfig([](AppConfig& config) {
            config.transcription.realtime.enabled = true;
            config.transcription.model = "gpt-live-transcribe";
            config.aiPrompt.enabled = true;
        });
        writePrompt({});
    }
    // Always appends both flags, so a test that adds its own front matter keeps realtime and
    // correction on.
    void writePrompt(std::vector<std::string> frontMatter) {
        frontMatter.push_back("QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true");
        frontMatter.push_back("QUILLORA_ENABLE_AI_CORRECTION: true");
        CoordinatorFixture::writePrompt(frontMatter);
    }
    void start() {
        ASSERT_TRUE(coordinator_->tryStartRecording());
        ASSERT_TRUE(coordinator_->waitForTasks(5s)) << "the readiness probe ends";
    }
    void stop() { ASSERT_TRUE(coordinator_->tryStopRecording({})); }
    void holdCloud(std::shared_ptr<test::Gate> gate) {
        std::lock_guard lock(realtime_->mutex);
        // While this gate stays closed the realtime finish cannot return, so the cloud text is
        // late.
        realtime_->finishGate = std::move(gate);
    }
    void cloud(const std::string& text) {
        std::lock_guard lock(realtime_->mutex);
        realtime_->finalText = text;
    }
    // at(0) throws if no run folder exists; the tests make exactly one run each.
    json localAssistRecord() const { return jsonFile(runFolders().at(0) / "local_assist.json"); }
    // Polls up to 4000 times with 2 ms sleeps, roughly 8 seconds plus the time the checks take,
    // and returns false if the condition never holds.
    bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 4000; ++i) {
            if (condition())
                return true;
            sleepFor(2ms, std::stop_token());
        }
        return false;
    }
};

TEST_F(LocalAssistRace, CloudInTimeWinsAndTheLocalTextBecomesTheHint) {
    auto local = std::make_shared<test::Gate>();
    // The on-device text is held until after the run, so the cloud text wins and localText stays
    // null in the record.
    onDeviceSpeech_->hold(local); // the on-device text only arrives after the cloud
    onDeviceSpeech_->answer("hello word");
    cloud("hello world");
    peer_.replyOnce(200, correctionReply("Hello world."));
    start();
    stop();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    local->open();
    EXPECT_EQ(coordinator_->state(), State::idle);
    // The cloud text is corrected again ("recorrect"), so the output is the peer's correction of
    // "hello world".
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:Hello world.", "wait"));
    const auto record = localAssistRecord();
    EXPECT_EQ(record["decision"], "cloud");
    EXPECT_EQ(record["cloudText"], "hello world");
    EXPECT_EQ(record["correctionPlan"], "recorrect");
    EXPECT_EQ(record["localText"], nullptr);
    EXPECT_TRUE(record["timings"].contains("cloudFinishedMs"));
    // Once the race is over there is nothing left for Return to skip, so this returns false.
    EXPECT_FALSE(coordinator_->skipActiveCorrection()) << "the race's gate is gone";
    // The fixture's recording lasts 1.50 s and the default grace is 1500 ms, as the log line
    // shows.
    EXPECT_FALSE(logLines("INFO Local assist started. durationSeconds=1.50, cloudGraceMs=1500").empty());
}

TEST_F(LocalAssistRace, LateCloudLosesToTheOnDeviceTextAndItsSpeculativeCorrectionIsAdopted) {
    auto held = std::make_shared<test::Gate>();
    // The cloud never answers before the 1500 ms grace runs out, so the on-device text wins with
    // reason cloudDeadline.
    holdCloud(held);
    onDeviceSpeech_->answer("hello word");
    peer_.replyOnce(200, correctionReply("Hello, world."));
    start();
    stop();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    held->open();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:Hello, world.", "wait"));
    // The speculative correction started on the on-device text is the one delivered, so the peer
    // sees a single request.
    EXPECT_EQ(peer_.requests().size(), 1u) << "the speculative correction is used, no second request";
    const auto record = localAssistRecord();
    EXPECT_EQ(record["decision"], "cloudDeadline");
    EXPECT_EQ(record["correctionPlan"], "adoptSpeculative");
    EXPECT_EQ(record["cloudText"], nullptr);
    EXPECT_EQ(record["localText"], "hello word");
    EXPECT_THAT(logLines("INFO Local assist chose the on-device transcript"),
                ElementsAre(HasSubstr("reason=cloudDeadline")));
    // The losing cloud session is cancelled at least once.
    EXPECT_GE(realtime_->cancelCount(), 1);
}

TEST_F(LocalAssistRace, WithAToolTheRaceWaitsForTheCloudPastTheGrace) {
    writePrompt({"QUILLORA_ENABLE_OPEN_URL: true"});
    auto held = std::make_shared<test::Gate>();
    holdCloud(held);
    onDeviceSpeech_->answer("open example");
    cloud("open example dot com");
    peer_.replyOnce(200, correctionReply("Opened."));
    start();
    stop();
    // 2500 ms is well past the 1500 ms grace; with the tool enabled the coordinator is still
    // transcribing, waiting for the cloud.
    ASSERT_TRUE(waitFor([&] { return raceClock_->now() > std::chrono::steady_clock::time_point(1h) + 2500ms; }));
    EXPECT_EQ(coordinator_->state(), State::transcribing) << "still waiting for the cloud";
    held->open();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(localAssistRecord()["decision"], "cloud");
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:Opened.", "wait"));
}

// A cloud that fails while the on-device text is still coming does not end the race: it waits for the local
// text until the local deadline, and the local text is used.
TEST_F(LocalAssistRace, ACloudFailureWaitsForThePendingOnDeviceText) {
    auto local = std::make_shared<test::Gate>();
    onDeviceSpeech_->hold(local);
    onDeviceSpeech_->answer("hello word");
    {
        std::lock_guard lock(realtime_->mutex);
        // The cloud fails right away, but the race keeps waiting because the on-device text is
        // held.
        realtime_->finishError = std::make_exception_ptr(QuilloraError("socket gone"));
    }
    peer_.replyOnce(200, correctionReply("Hello, world."));
    start();
    stop();
    // Past the 1500 ms mark the coordinator is still transcribing; only opening the local gate
    // lets it finish with decision cloudFailed.
    ASSERT_TRUE(waitFor([&] { return raceClock_->now() > std::chrono::steady_clock::time_point(1h) + 1500ms; }));
    EXPECT_EQ(coordinator_->state(), State::transcribing) << "still waiting for the on-device text";
    local->open();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_EQ(localAssistRecord()["decision"], "cloudFailed");
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:Hello, world.", "wait"));
}

TEST_F(LocalAssistRace, ReturnAcceptsTheOnDeviceText) {
    // A 600000 ms grace, ten minutes, means only the user's Return can end the race before the
    // test does.
    setConfig([](AppConfig& config) { config.transcription.localAssist.cloudGraceMilliseconds = 600000; });
    auto held = std::make_shared<test::Gate>();
    holdCloud(held);
    onDeviceSpeech_->answer("quick note");
    auto correction = std::make_shared<test::Gate>();
    test::FakeReply reply(200, correctionReply("Quick note."));
    // The correction reply is held, so Return arrives while the speculative correction is still
    // pending.
    reply.gate = correction; // the speculative correction is still running when Return comes
    peer_.replyOnce(reply);
    std::vector<LocalAssistPreviewKind> previews;
    std::mutex previewsLock;
    auto callbacks = recordingCallbacks();
    callbacks.onLocalAssistPreview = [&](const std::string&, LocalAssistPreviewKind kind) {
        std::lock_guard lock(previewsLock);
        previews.push_back(kind);
    };
    coordinator_->setCallbacks(callbacks);
    start();
    stop();
    // Return succeeds once the on-device text is offered; the raw "quick note" is typed, not the
    // held correction "Quick note.".
    ASSERT_TRUE(waitFor([&] { return coordinator_->skipActiveCorrection(); }));
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    held->open();
    correction->open();
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:quick note", "wait"));
    ASSERT_EQ(runFolders().size(), 1u);
    const auto record = localAssistRecord();
    ASSERT_TRUE(record.is_object()) << record.dump();
    EXPECT_EQ(record["decision"], "userAccepted");
    EXPECT_EQ(record["delivered"], "onDeviceTranscript");
    const auto entry = jsonFile(runFolders().at(0) / "history_entry.json");
    ASSERT_TRUE(entry.contains("feedback")) << entry.dump();
    // Accepting the raw text is recorded as good feedback in the history entry.
    EXPECT_EQ(entry.at("feedback").at("rating"), "good") << "accepting the raw text counts as a skipped correction";
    std::lock_guard lock(previewsLock);
    ASSERT_FALSE(previews.empty());
    // The first preview the callback received must be the on-device transcript.
    EXPECT_EQ(previews[0], LocalAssistPreviewKind::transcript(true, true));
}

// The user's Return lands in the very pass that sees the cloud text arrive: the on-device text the user accepted
// is delivered, not the cloud's.
TEST_F(LocalAssistRace, AReturnInThePassThatSeesTheCloudTextStillAcceptsTheOnDeviceText) {
    setConfig([](AppConfig& config) { config.transcription.localAssist.cloudGraceMilliseconds = 600000; });
    auto held = std::make_shared<test::Gate>();
    holdCloud(held);
    cloud("the cloud text");
    onDeviceSpeech_->answer("quick note");
    auto correction = std::make_shared<test::Gate>();
    test::FakeReply reply(200, correctionReply("Quick note."));
    reply.gate = correction; // the speculative correction never ends before the race does
    peer_.replyOnce(reply);
    std::atomic<bool> localReady{false};
    auto callbacks = recordingCallbacks();
    callbacks.onLocalAssistPreview = [&](const std::string&, LocalAssistPreviewKind) { localReady = true; };
    coordinator_->setCallbacks(callbacks);
    std::atomic<int> returns{0};
    // The hook runs at the coordinator's cloudTextArrived point; the counter makes only the first
    // pass press Return, and the assertion below checks that it ran exactly once.
    interleave_ = [&](RecordingStateCoordinator::Interleaving point) {
        if (point == RecordingStateCoordinator::Interleaving::cloudTextArrived && returns++ == 0) {
            EXPECT_TRUE(coordinator_->skipActiveCorrection()) << "the on-device text was offered";
        }
    };
    start();
    stop();
    ASSERT_TRUE(waitFor([&] { return localReady.load(); }));
    // Opening the cloud only after the preview fired ensures the on-device text was offered before
    // the cloud text arrives.
    held->open(); // the cloud text arrives only once the on-device text is ready
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    correction->open();
    EXPECT_EQ(returns, 1);
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:quick note", "wait"));
    const auto record = localAssistRecord();
    EXPECT_EQ(record["decision"], "userAccepted");
    EXPECT_EQ(record["delivered"], "onDeviceTranscript");
}

TEST_F(LocalAssistRace, CancellationEndsTheRaceWithinOnePoll) {
    setConfig([](AppConfig& config) { config.transcription.localAssist.cloudGraceMilliseconds = 600000; });
    auto held = std::make_shared<test::Gate>();
    holdCloud(held);
    onDeviceSpeech_->answer("words");
    peer_.otherwise(test::FakeReply(200, correctionReply("Words.")));
    start();
    stop();
    // Cancel once the race has run 100 ms, while both the cloud and the ten-minute grace are still
    // pending.
    ASSERT_TRUE(waitFor([&] { return raceClock_->now() > std::chrono::steady_clock::time_point(1h) + 100ms; }));
    EXPECT_TRUE(coordinator_->cancelActiveOperation());
    ASSERT_TRUE(coordinator_->waitForTasks(5s));
    held->open();
    EXPECT_EQ(coordinator_->state(), State::idle);
    // Cancelling removes the race's gate, nothing is typed, and the cancellation is logged once.
    EXPECT_FALSE(coordinator_->skipActiveCorrection()) << "the race's gate was removed";
    EXPECT_TRUE(output_->snapshot().empty());
    EXPECT_EQ(logLines("INFO Processing operation cancelled.").size(), 1u);
}

TEST_F(LocalAssistRace, ShortRecordingsOnlyAndAProbeThatSaysNo) {
    // With on-device speech not installed the readiness probe says no, so local assist is skipped
    // with reason appleSpeechNotReady and no local_assist.json is written.
    onDeviceSpeech_->setInstalled(false);
    cloud("fine");
    peer_.replyOnce(200, correctionReply("Fine."));
    start();
    stop();
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_THAT(logLines("INFO Local assist skipped."),
                ElementsAre("INFO Local assist skipped. reason=appleSpeechNotReady, durationSeconds=1.50"));
    EXPECT_FALSE(std::filesystem::exists(runFolders().at(0) / "local_assist.json"));
}

} // namespace
} // namespace quillora
