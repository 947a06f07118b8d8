/*
 * Runs RecordingStateCoordinator from recording to delivered text on CoordinatorFixture and checks
 * what each run leaves behind. writePrompt sets the prompt's flags, and peer_ answers HTTP
 * requests from a queue: replyOnce, then thenReply, with otherwise for the rest. dictate() starts
 * and stops one recording; the tests then read output_'s typed actions, the coordinator's events
 * and state, the run folder's files and JSON, and the log. Hooks such as mute_, audio_,
 * onDeviceCorrection_, interleave_ and Gate objects on replies or injection hold or change a stage
 * so cancel, skip and mute ordering can be timed. Loops within one test share the fixture, so they
 * count requests from a value taken beforehand.
 */
#include "coordinator_fixture.h"

#include "support/eventually.h"

#include <gmock/gmock.h>

#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorFixture;
using test::eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
using State = RecordingStateCoordinator::State;

// Empty subclass giving these tests their own suite name over the fixture.
class BatchRun : public CoordinatorFixture {};

// Exact key set of a successful history_entry.json; warning and feedback appear only in the
// failure and skip cases read below.
const std::set<std::string> kHistoryKeys = {"id", "createdAt", "archivePath", "audioPath", "outputText",
                                            "correctedText", "transcriptionText", "promptName", "inputMode",
                                            "durationSeconds", "injectionStatus"};

TEST_F(BatchRun, CorrectedRunFromStopToDeliveredText) {
    // Turns on correction and auto Enter for the prompt.
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true", "QUILLORA_ENABLE_AUTO_ENTER: true"});
    // The transcript reply has spaces and a newline around it; the transcript event shows it
    // trimmed, and the correction request contains it.
    peer_.replyOnce(200, transcriptReply("  hello wrold \n")).thenReply(200, correctionReply("Hello world."));
    dictate();

    EXPECT_EQ(coordinator_->state(), State::idle);
    // Corrected text is typed, then Enter for auto Enter, then the "wait" the output records last.
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:Hello world.", "keys:Enter", "wait"));
    EXPECT_THAT(events(), ElementsAre("state:recording", "state:transcribing", "transcript:hello wrold",
                                      "completed:Hello world.", "state:idle"));
    // Two requests in order: the transcription upload, then a chat completion that contains the
    // transcript.
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    EXPECT_THAT(requests[1].body, HasSubstr("hello wrold"));

    const auto folders = runFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto folder = folders[0];
    // The complete folder contents, so any added or missing file fails; correction files appear
    // both plain and with the loop_01 prefix.
    EXPECT_EQ(fileNames(folder),
              (std::set<std::string>{"audio.wav", "foreground_injection_diagnostics.json", "history_entry.json",
                                     "output_text.txt", "prompt_correction_loop_01_request.json",
                                     "prompt_correction_loop_01_response_body.json", "prompt_correction_request.json",
                                     "prompt_correction_response_body.json", "prompt_correction_system_prompt.txt",
                                     "prompt_correction_text.txt",
                                     "recording_summary.json", "transcription_processed_text.txt",
                                     "transcription_request.json", "transcription_response_body.json",
                                     "transcription_text.txt", "user_prompt_overrides.json"}));
    // The audio is saved byte for byte as captured.
    EXPECT_EQ(readFile(folder / "audio.wav"), test::FakeAudioCapture::usableCapture().wavBytes);
    EXPECT_EQ(readFile(folder / "transcription_text.txt"), "hello wrold");
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "Hello world.");
    EXPECT_EQ(readFile(folder / "output_text.txt"), "Hello world.");

    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(keysOf(entry), kHistoryKeys);
    // id is the run folder's name, the same ID given to the completion below.
    EXPECT_EQ(entry["id"], folder.filename().string());
    EXPECT_EQ(entry["createdAt"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(entry["audioPath"], (folder / "audio.wav").string());
    EXPECT_EQ(entry["transcriptionText"], "hello wrold");
    EXPECT_EQ(entry["correctedText"], "Hello world.");
    EXPECT_EQ(entry["outputText"], "Hello world.");
    EXPECT_EQ(entry["inputMode"], "DuvozOdida");
    EXPECT_EQ(entry["durationSeconds"], 1.5);
    EXPECT_EQ(entry["injectionStatus"], "succeeded");
    EXPECT_EQ(entry["promptName"], prompts_.selectedPromptDescription());

    const auto overrides = jsonFile(folder / "user_prompt_overrides.json");
    // The prompt overrides snapshot has exactly 28 keys; an unset timeout is written as JSON null,
    // and effective flags sit beside the raw ones.
    EXPECT_EQ(overrides.size(), 28u);
    EXPECT_EQ(overrides["apiRequestTimeoutSeconds"], nullptr);
    EXPECT_EQ(overrides["enableAiCorrection"], true);
    EXPECT_EQ(overrides["enableAutoEnter"], true);
    EXPECT_EQ(overrides["effectiveEnableToolFinalOutput"], false);
    EXPECT_EQ(overrides["effectiveFinalTextOutputEnabled"], true);
    EXPECT_EQ(overrides["realtimeTranscription"], false);
    EXPECT_EQ(keysOf(overrides["tools"]),
              (std::set<std::string>{"googleSearch", "askChatgpt", "askGemini", "findYoutube", "openApplication",
                                     "openUrl", "runShell", "sendKeys", "duvozOdida", "read"}));

    const auto summary = jsonFile(folder / "recording_summary.json");
    EXPECT_EQ(keysOf(summary), (std::set<std::string>{"sampleRate", "channels", "bitsPerSample", "wavByteLength",
                                                      "resampledSampleCount", "trimmedSampleCount",
                                                      "trimmedLeadingSamples", "trimmedTrailingSamples",
                                                      "transcriptionEligibility", "audioEnhancement"}));
    // The eligibility block keeps the threshold used, and a null ignoreReason because the
    // recording was kept.
    EXPECT_EQ(summary["transcriptionEligibility"]["minSamples"], 2400);
    EXPECT_EQ(summary["transcriptionEligibility"]["ignoreReason"], nullptr);
    EXPECT_EQ(summary["audioEnhancement"]["inputPeak"], 4000);

    const auto diagnostics = jsonFile(folder / "foreground_injection_diagnostics.json");
    EXPECT_EQ(diagnostics["phase"], "afterInjectText");
    EXPECT_EQ(diagnostics["autoEnter"], true);
    // 14 keys, with the foreground target after injection reported as xterm.
    EXPECT_EQ(diagnostics.size(), 14u);
    EXPECT_EQ(diagnostics["foregroundTargetAfterInject"]["processName"], "xterm");

    EXPECT_EQ(completions().at(0).historyEntryID, folder.filename().string());
    // A normal completion leaves the HUD up, unlike the Return skip below.
    EXPECT_FALSE(completions().at(0).dismissesHUD);
    // Auto Enter logs two INFO lines for this run.
    EXPECT_EQ(logLines("INFO AutoEnter injection").size(), 2u);
}

TEST_F(BatchRun, CorrectionOffDeliversTheProcessedTranscriptWithoutRequest) {
    // No flags, so correction is off: one request, and the correction text file is written empty.
    writePrompt({});
    peer_.replyOnce(200, transcriptReply("plain text"));
    dictate();
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:plain text", "wait"));
    EXPECT_EQ(peer_.requests().size(), 1u);
    const auto folder = runFolders().at(0);
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "");
    EXPECT_EQ(jsonFile(folder / "history_entry.json")["correctedText"], "");
    EXPECT_FALSE(logLines("INFO Prompt correction is disabled for this prompt").empty());
}

// Putting the output device back after the recording must not hold up the text; the next recording's mute waits
// for it, so it never takes the still-muted output for the user's own state.
TEST_F(BatchRun, TextIsDeliveredWhileTheOutputMuteIsStillBeingRestored) {
    writePrompt({});
    peer_.replyOnce(200, transcriptReply("plain text"));
    // Restores wait on this shared future, so restoring the output device stays blocked until the
    // test releases it.
    std::promise<void> deviceAnswers;
    mute_.holdRestores(deviceAnswers.get_future().share());
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // Mutes the default output because a recording is active.
    coordinator_->beginDefaultOutputMuteIfRecording();
    ASSERT_TRUE(coordinator_->tryStopRecording(
        [](const PromptContextOptions&, bool) { return PromptContextSnapshot(test::FixedClock().now()); }));
    ASSERT_TRUE(eventually([&] { return !output_->snapshot().empty(); }, std::chrono::seconds(20)));
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:plain text", "wait"));
    // No restore has finished, yet the text is already out.
    EXPECT_EQ(mute_.restores(), 0);

    ASSERT_TRUE(eventually([&] { return coordinator_->state() == State::idle; }, std::chrono::seconds(20)));
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // The next mute runs on another thread and must block behind the pending restore, seen as a 50
    // ms timeout while mutes stays at 1.
    auto mute = std::async(std::launch::async, [&] { coordinator_->beginDefaultOutputMuteIfRecording(); });
    EXPECT_EQ(mute.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(mute_.mutes(), 1);
    // Releasing the device lets the restore finish first and only then the second mute, giving
    // restores 1 and mutes 2.
    deviceAnswers.set_value();
    mute.get();
    EXPECT_EQ(mute_.restores(), 1);
    EXPECT_EQ(mute_.mutes(), 2);
    // Cancelling the second recording restores the output again, counted once its tasks end.
    coordinator_->cancelRecording();
    ASSERT_TRUE(coordinator_->waitForTasks(std::chrono::seconds(20)));
    EXPECT_EQ(mute_.restores(), 2);
}

TEST_F(BatchRun, EndingsWithoutText) {
    struct Case {
        const char* name;
        std::string reply;
        std::string rules; // replacement-rule file, empty for none
        std::string wantEvent;
        std::string wantLog;
    };
    // First case: a whitespace transcript. Second: replacement rules that remove the whole
    // transcript, so the correction input is empty; its log line is matched only up to
    // replacementFile=, since a path follows.
    const std::vector<Case> cases = {
        {"blank transcript", transcriptReply("   "), "", "empty:blankTranscript",
         "WARN Transcription produced no text; the run ends without any output. reason=blankTranscript, "
         "realtime=false, trimmedSamples=24000, inputPeak=4000, inputRms=0.05, lowPeakThreshold=800, "
         "lowRmsThreshold=0.006"},
        {"rules erase everything", transcriptReply("um"),
         R"({"Transcription":{"Literals":{"":["um"]},"Regex":[]},"FinalOutput":{"Literals":{},"Regex":[]}})", "empty:replacementsProducedEmptyText",
         "WARN Transcription replacement stage produced empty AI input; prompt correction was skipped. "
         "inputChars=2, replacementFile="},
    };
    // All cases run on one fixture, so requests are counted from before, events are cleared, and
    // the rules file is removed at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
        if (!c.rules.empty())
            writeFileAtomically(paths_.localDir / "global_replacements.json", c.rules);
        peer_.replyOnce(200, c.reply);
        clearEvents();
        const auto before = peer_.requests().size();
        dictate();
        EXPECT_EQ(coordinator_->state(), State::idle);
        EXPECT_THAT(events(), ElementsAre("state:recording", "state:transcribing", c.wantEvent, "state:idle"));
        // Exactly one new request: the run ends before any correction request.
        EXPECT_EQ(peer_.requests().size(), before + 1) << "no correction request";
        EXPECT_TRUE(output_->snapshot().empty());
        bool logged = false;
        // Any WARN line starting with wantLog counts.
        for (const auto& line : logLines("WARN"))
            logged = logged || startsWith(line, c.wantLog);
        EXPECT_TRUE(logged) << c.wantLog;
        const auto folder = runFolders().back();
        // No history entry, but the audio stays in the run folder.
        EXPECT_FALSE(std::filesystem::exists(folder / "history_entry.json"));
        EXPECT_TRUE(std::filesystem::exists(folder / "audio.wav"));
        std::filesystem::remove(paths_.localDir / "global_replacements.json");
    }
}

TEST_F(BatchRun, TooShortRecordingLeavesNothingBehind) {
    // A capture below the absolute minimum: no run folder, no request, only the INFO line with its
    // measurements.
    audio_.setResult(test::FakeAudioCapture::tooShortCapture());
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_TRUE(runFolders().empty());
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_THAT(logLines("INFO Recording ignored"),
                ElementsAre("INFO Recording ignored before transcription. reason=duration_below_absolute_minimum, "
                            "resampledSamples=1200, trimmedSamples=1000, minSamples=2400, shortLowVolumeSamples=8000, "
                            "lowPeakThreshold=800, lowRmsThreshold=0.006"));
}

TEST_F(BatchRun, FailedCorrectionDeliversTheTranscriptWithAWarningAndNoAutoEnter) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true", "QUILLORA_ENABLE_AUTO_ENTER: true"});
    // Transcription succeeds; every later request, here the correction, gets a 400 whose message
    // contains a double space and a newline.
    peer_.replyOnce(200, transcriptReply("raw words")).otherwise(test::FakeReply(400, R"({"error":{"message":"bad  model\n name"}})"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    // The raw transcript is typed without Enter even though auto Enter is on.
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:raw words", "wait"));
    const auto folder = runFolders().at(0);
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry["correctedText"], "");
    EXPECT_EQ(entry["transcriptionText"], "raw words");
    const std::string warning = entry["warning"];
    EXPECT_TRUE(startsWith(warning, "AI 校正失敗，已保留原始轉錄。")) << warning;
    // The warning is folded to one line with single spaces, unlike the error message it came from.
    EXPECT_EQ(warning.find('\n'), std::string::npos);
    EXPECT_EQ(warning.find("  "), std::string::npos);
    // A failed correction writes no correction text file, where a disabled one writes it empty.
    EXPECT_FALSE(std::filesystem::exists(folder / "prompt_correction_text.txt"));
    EXPECT_EQ(logLines("WARN Prompt correction fallback completed; recording flow recovered to idle.").size(), 1u);
}

// With final text output off the fallback keeps the transcript in history but types nothing.
TEST_F(BatchRun, FailedCorrectionWithFinalOutputOffTypesNothingAndRecordsSuppressed) {
    // Final output off: after the failed correction only "wait" reaches the output, and the entry
    // says suppressed.
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true", "QUILLORA_ENABLE_TOOL_FINAL_OUTPUT: false"});
    peer_.replyOnce(200, transcriptReply("raw words")).otherwise(test::FakeReply(400, R"({"error":{"message":"bad"}})"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(output_->snapshot(), ElementsAre("wait"));
    const auto entry = jsonFile(runFolders().at(0) / "history_entry.json");
    EXPECT_EQ(entry["transcriptionText"], "raw words");
    EXPECT_EQ(entry["injectionStatus"], "suppressed");
    EXPECT_EQ(logLines("WARN Prompt correction fallback completed; recording flow recovered to idle.").size(), 1u);
}

TEST_F(BatchRun, FailedDeliveryFailsTheRunAndKeepsItsEntry) {
    writePrompt({});
    peer_.replyOnce(200, transcriptReply("text"));
    // Typing throws; the error's message becomes the state message, and the run's entry is marked
    // failed.
    output_->injectError = std::make_exception_ptr(QuilloraError("無法貼上"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "無法貼上");
    const auto folder = runFolders().at(0);
    EXPECT_EQ(jsonFile(folder / "history_entry.json")["injectionStatus"], "failed");
    EXPECT_EQ(runFolders().size(), 1u) << "the run's own entry is kept, not a second one";
    EXPECT_THAT(logLines("ERROR Stop/transcribe/inject flow failed."),
                ElementsAre("ERROR Stop/transcribe/inject flow failed. 無法貼上"));
}

TEST_F(BatchRun, FailedTranscriptionKeepsTheAudioAsAFailedRecording) {
    writePrompt({});
    // Every request, including the transcription, gets a 401.
    peer_.otherwise(test::FakeReply(401, R"({"error":{"message":"invalid key"}})"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::error);
    const auto folder = runFolders().at(0);
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "transcription_failed");
    EXPECT_TRUE(startsWith(entry["warning"].get<std::string>(), "轉錄或處理失敗："));
    // No text came out, so outputText is empty.
    EXPECT_EQ(entry["outputText"], "");
    EXPECT_EQ(jsonFile(folder / "recording_summary.json").size(), 10u) << "the run's own summary stays";
    EXPECT_EQ(logLines("INFO Failed recording kept in history for retranscription.").size(), 1u);
}

TEST_F(BatchRun, OnDeviceTranscriptionOnThisSystemFailsAndKeepsTheRecording) {
    // Selects an engine this system cannot run: the run fails with that message before any
    // request, but its audio and entry are kept for retranscription.
    writePrompt({"QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer"});
    dictate();
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "Apple 內建轉錄需要 macOS 26 以上。");
    EXPECT_TRUE(peer_.requests().empty()) << "nothing goes to the cloud instead";
    const auto folder = runFolders().at(0);
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "transcription_failed");
    EXPECT_THAT(entry["warning"].get<std::string>(), HasSubstr("Apple 內建轉錄需要 macOS 26 以上。"));
    EXPECT_TRUE(std::filesystem::exists(folder / "audio.wav"));
    EXPECT_EQ(logLines("INFO Failed recording kept in history for retranscription.").size(), 1u);
}

// Cancel while the run waits at each stage: the run is kept with its audio, nothing is typed after the cancel, the
// state is idle from the cancel on.
TEST_F(BatchRun, CancelAtEachStage) {
    // Each case holds one stage with a Gate: the transcript reply, the correction reply or the
    // output injection.
    enum class Stage { transcription, correction, delivery };
    for (const auto stage : {Stage::transcription, Stage::correction, Stage::delivery}) {
        SCOPED_TRACE(static_cast<int>(stage));
        writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
        auto held = std::make_shared<test::Gate>();
        test::FakeReply transcript(200, transcriptReply("words"));
        test::FakeReply correction(200, correctionReply("Words."));
        if (stage == Stage::transcription)
            transcript.gate = held;
        if (stage == Stage::correction)
            correction.gate = held;
        if (stage == Stage::delivery)
            output_->injectGate = held;
        const auto before = peer_.requests().size();
        peer_.replyOnce(transcript);
        // The correction reply is queued only for cases whose run gets past transcription.
        if (stage != Stage::transcription)
            peer_.thenReply(correction);
        ASSERT_TRUE(coordinator_->tryStartRecording());
        ASSERT_TRUE(coordinator_->tryStopRecording({}));
        // Waits until the held stage's request has been sent, so the cancel lands while its answer
        // is held.
        const std::size_t waitFor = stage == Stage::transcription ? 1 : 2;
        ASSERT_TRUE(peer_.waitForRequests(before + waitFor));
        // For delivery, waits up to 2000 × 5 ms for the run folder, then as long again for its
        // foreground_injection_diagnostics.json, taken as the sign that the run reached injection.
        if (stage == Stage::delivery) {
            for (int i = 0; i < 2000 && runFolders().empty(); ++i)
                sleepFor(5ms, std::stop_token());
            for (int i = 0; i < 2000; ++i) {
                const auto folders = runFolders();
                if (!folders.empty() && std::filesystem::exists(folders.back() / "foreground_injection_diagnostics.json"))
                    break;
                sleepFor(5ms, std::stop_token());
            }
        }
        // Cancel succeeds and the state is idle at once, before the stage's task has ended.
        EXPECT_TRUE(coordinator_->cancelActiveOperation());
        EXPECT_EQ(coordinator_->state(), State::idle);
        ASSERT_TRUE(coordinator_->waitForTasks(20s));
        // The gate opens only after the tasks are done, so the held answer or injection arrives
        // after the cancel and must not be typed.
        held->open();
        EXPECT_EQ(coordinator_->state(), State::idle);
        EXPECT_TRUE(output_->snapshot().empty()) << "nothing typed after the cancel";
        const auto folder = runFolders().back();
        EXPECT_TRUE(std::filesystem::exists(folder / "audio.wav"));
        const auto status = jsonFile(folder / "history_entry.json")["injectionStatus"];
        // A cancel at delivery marks the entry failed; earlier stages mark it cancelled.
        EXPECT_EQ(status, stage == Stage::delivery ? "failed" : "cancelled");
        // Cleared so the next case's injection is not held.
        output_->injectGate.reset();
        // Drain what the peer still holds for this case.
        peer_.otherwise(test::FakeReply(200, correctionReply("x")));
    }
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

// The on-device model may answer with nothing although no tool acted: that is a failed correction, reported in the
// log and the history, and the transcript is delivered as the fallback delivers it.
TEST_F(BatchRun, EmptyCorrectionWithoutToolsIsAFallbackNotSilence) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    // This apiBase routes correction through onDeviceCorrection_, which answers whitespace and
    // false, so no chat request follows the transcription.
    setConfig([](AppConfig& config) { config.aiPrompt.apiBase = "apple-foundation://on-device"; });
    onDeviceCorrection_ = [](const PromptCorrectionInput&, const EffectiveOpenAiSettings&, ToolHost&,
                             QuilloraLogger&, std::stop_token) { return PromptCorrectionResult{"  ", false}; };
    peer_.replyOnce(200, transcriptReply("spoken words"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    // Whitespace-only text counts as no answer: the transcript is typed, the warning joins the
    // fallback prefix and the reason, and injection succeeded.
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:spoken words", "wait"));
    const auto entry = jsonFile(runFolders().at(0) / "history_entry.json");
    EXPECT_EQ(entry["warning"], "AI 校正失敗，已保留原始轉錄。AI 校正沒有回傳任何文字");
    EXPECT_EQ(entry["injectionStatus"], "succeeded");
    EXPECT_EQ(logLines("WARN Prompt correction failed after transcription;").size(), 1u);
}

// A correction whose tool acted and that then asks for no typing delivers nothing and writes no entry.
TEST_F(BatchRun, CorrectionThatEndedOnToolsDeliversNothing) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    setConfig([](AppConfig& config) { config.aiPrompt.apiBase = "apple-foundation://on-device"; });
    onDeviceCorrection_ = [](const PromptCorrectionInput&, const EffectiveOpenAiSettings&, ToolHost& host,
                             QuilloraLogger&, std::stop_token) {
        // The tool acts through the host, then empty text is returned; this tool action is what
        // separates the case from the one above.
        host.openURL("https://example.com");
        return PromptCorrectionResult{"", false};
    };
    peer_.replyOnce(200, transcriptReply("open example"));
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    // Nothing is typed, the tool action is recorded, no history entry is written, and the
    // correction text file is written empty.
    EXPECT_THAT(output_->snapshot(), ElementsAre("wait"));
    EXPECT_THAT(output_->toolActions, ElementsAre("open_url:https://example.com"));
    EXPECT_FALSE(std::filesystem::exists(runFolders().at(0) / "history_entry.json"));
    EXPECT_EQ(readFile(runFolders().at(0) / "prompt_correction_text.txt"), "");
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

TEST_F(BatchRun, ReturnSkipsTheCorrectionAndDeliversTheTranscript) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    // The gate holds the correction reply, so the correction is still outstanding when Return is
    // pressed.
    auto held = std::make_shared<test::Gate>();
    test::FakeReply correction(200, correctionReply("Too late."));
    correction.gate = held;
    peer_.replyOnce(200, transcriptReply("spoken")).thenReply(correction);
    ASSERT_TRUE(coordinator_->tryStartRecording());
    ASSERT_TRUE(coordinator_->tryStopRecording({}));
    ASSERT_TRUE(peer_.waitForRequests(2));
    // Skipping while the correction reply is held succeeds.
    EXPECT_TRUE(coordinator_->skipActiveCorrection());
    EXPECT_FALSE(coordinator_->skipActiveCorrection()) << "a gate skips once";
    // The run ends without the correction's answer; the gate opens only afterwards, and its reply
    // goes unused.
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    held->open();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:spoken", "wait"));
    const auto folder = runFolders().at(0);
    // The skip is recorded with reason userPressedEnter, the correction text is empty, the entry
    // carries a good rating with an empty note, and the completion dismisses the HUD.
    EXPECT_EQ(jsonFile(folder / "prompt_correction_skipped.json"), (json{{"reason", "userPressedEnter"}}));
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "");
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry.at("feedback").at("rating"), "good");
    EXPECT_EQ(jsonFile(folder / "history_feedback.json").at("note"), "");
    EXPECT_TRUE(completions().at(0).dismissesHUD);
    EXPECT_EQ(logLines("INFO Prompt correction skip requested by the user;").size(), 1u);
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

// Return that lands once the correction has answered, but before the stage ended its gate, still skips: the user
// asked for the transcript, and the correction's text is not used. The ended gate is out of Return's reach.
TEST_F(BatchRun, AReturnBeforeTheGateEndsWinsOverAnAnsweredCorrection) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    peer_.replyOnce(200, transcriptReply("spoken")).thenReply(200, correctionReply("Corrected."));
    std::optional<bool> skipped;
    // Called by the coordinator at fixed points inside the run; at correctionAnswered the reply is
    // in but the stage's gate has not ended, and a skip there must succeed.
    interleave_ = [&](RecordingStateCoordinator::Interleaving point) {
        if (point == RecordingStateCoordinator::Interleaving::correctionAnswered)
            skipped = coordinator_->skipActiveCorrection();
    };
    dictate();
    EXPECT_EQ(skipped, true);
    // After the run no gate is left to skip.
    EXPECT_FALSE(coordinator_->skipActiveCorrection());
    EXPECT_EQ(coordinator_->state(), State::idle);
    // Both requests were made, yet the typed text is the transcript and correctedText stays empty.
    EXPECT_EQ(peer_.requests().size(), 2u);
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:spoken", "wait"));
    const auto folder = runFolders().at(0);
    EXPECT_EQ(jsonFile(folder / "prompt_correction_skipped.json"), (json{{"reason", "userPressedEnter"}}));
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "");
    EXPECT_EQ(jsonFile(folder / "history_entry.json")["correctedText"], "");
}

// Every callback reads the coordinator back: were any raised under the coordinator's lock, the run would deadlock.
TEST_F(BatchRun, CallbacksAreNeverRaisedUnderTheLock) {
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    peer_.replyOnce(200, transcriptReply("words")).thenReply(200, correctionReply("Words."));
    std::atomic<int> reads{0};
    auto callbacks = recordingCallbacks();
    // Each callback reads the state and processing ID and tries a skip; if one were raised under
    // the coordinator's lock, these calls would wait on that lock.
    auto readBack = [this, &reads] {
        (void)coordinator_->state();
        (void)coordinator_->currentProcessingID();
        coordinator_->skipActiveCorrection();
        reads.fetch_add(1);
    };
    callbacks.onStateChanged = [readBack](State, const std::optional<std::string>&) { readBack(); };
    callbacks.onTranscriptionCompleted = [readBack](const std::string&, bool) { readBack(); };
    callbacks.onCorrectionCompleted = [readBack](const HUDCompletionContext&) { readBack(); };
    // Replaces the fixture's callbacks before the run starts.
    coordinator_->setCallbacks(callbacks);
    dictate();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_EQ(reads.load(), 5); // recording, transcribing, transcript, completed, idle
}

} // namespace
} // namespace quillora
