/*
 * Runs the history retranscription service end to end against loopback fakes and checks what it
 * leaves on disk. The fixture writes one source run into the recordings folder and records its
 * bytes. It builds the service from three parts: a config loader, a transcribe operation over the
 * real clients and realtime replay, and a correction operation that tests may replace. Each test
 * calls retranscribe on a freshly read source entry, then inspects the new run folder, the
 * returned entry and the log. Failed or cancelled runs must leave only the source folder, byte for
 * byte unchanged, which expectOnlyTheSource checks.
 */
#include "history/history_retranscription.h"

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/request_executor.h"
#include "credentials/core/quillora_error.h"
#include "history/history_service.h"
#include "prompts/prompt_store.h"
#include "replay_fixture.h"
#include "support/fake_http_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Serves as both the source run's folder name and its entry id, so sourceEntry can look it up by
// id and runFolders can tell it apart from the new run.
constexpr const char* kSourceID = "20200101-000000-000";

// Wraps text as the content of a single assistant message in a chat-completion-shaped body, the
// form the correction peer answers with.
std::string chatReply(const std::string& text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// A configuration folder with one dictation in its history, the application's clients sending to loopback fakes
// (HTTPS for batch transcription and correction, a WebSocket peer for realtime) and the service over them.
class RetranscriptionTest : public ::testing::Test {
public:
    // Builds the source run before any service exists: audio, summary and history record in its
    // folder. The configuration's two API bases match the host names the HTTP client routes to the
    // fakes.
    RetranscriptionTest() {
        paths().ensure();
        const fs::path source = paths().recordingsDir / kSourceID;
        fs::create_directories(source);
        writeFileInPlace(source / "audio.wav", wav_);
        // The summary's 6000 trimmed samples at 24000 Hz match the 6000-sample ramp in wav_, so
        // either source gives 0.25 s of audio.
        writeFileInPlace(source / "recording_summary.json", R"({"sampleRate":24000,"trimmedSampleCount":6000})");
        writeFileInPlace(source / "history_entry.json", json{{"id", kSourceID},
                                                             {"createdAt", "2020-01-01T00:00:00Z"},
                                                             {"archivePath", source.string()},
                                                             {"outputText", "原來的"},
                                                             {"correctedText", ""},
                                                             {"transcriptionText", "原來的"}}
                                                            .dump());
        prompts_.ensureDefaults();
        config_.transcription.apiBase = "https://api.openai.com/v1";
        config_.transcription.model = "whisper-1";
        config_.transcription.apiKey = "sk-test-0123456789abcdef";
        config_.aiPrompt.apiBase = "https://llm.example.test/v1";
        config_.aiPrompt.apiKey = "sk-test-0123456789abcdef";
        config_.aiPrompt.model = "gpt-4.1-mini";
        config_.aiPrompt.enableStructuredOutput = false;
        config_.outputConversion.enabled = false;
        // Taken after every write to the source folder, so later comparisons catch any change the
        // service makes there, including added files.
        sourceBytes_ = folderBytes(source);
    }

    const QuilloraPaths& paths() const { return log_.paths(); }
    // Re-reads the record through HistoryService on each call and dereferences the result, so it
    // assumes the source run is still listed.
    HistoryEntry sourceEntry() const { return *HistoryService(paths().recordingsDir).entry(kSourceID); }

    // An empty correct argument falls back to the real correction client; tests pass a lambda to
    // script or count corrections without the chat peer.
    HistoryRetranscriptionService service(HistoryRetranscriptionService::CorrectOperation correct = {}) {
        HistoryRetranscriptionService::Dependencies dependencies;
        // Returns config_ as it is when the service asks, not as it was when the service was
        // built.
        dependencies.configLoader = [this] { return config_; };
        dependencies.transcribe = HistoryRetranscriptionService::transcribeWith(
            clients_, RealtimeReplay({test::peerSessions(realtimePeer_), sleeper_}), log_.logger());
        dependencies.correct = correct ? correct : HistoryRetranscriptionService::correctWith(clients_);
        return HistoryRetranscriptionService(prompts_, log_.logger(), std::move(dependencies));
    }

    // Maps each file name directly in the folder to its full contents; comparing two such maps
    // catches added, removed and edited files alike.
    static std::map<std::string, std::string> folderBytes(const fs::path& folder) {
        std::map<std::string, std::string> bytes;
        for (const auto& item : fs::directory_iterator(folder))
            bytes[item.path().filename().string()] = readFile(item.path());
        return bytes;
    }
    // Sorted by name, so the source id comes before the new run's.
    std::vector<std::string> runFolders() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(paths().recordingsDir))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expectOnlyTheSource() const {
        EXPECT_EQ(runFolders(), std::vector<std::string>{kSourceID});
        EXPECT_EQ(folderBytes(paths().recordingsDir / kSourceID), sourceBytes_);
    }

    // Declared before prompts_, which takes its paths during member initialization in declaration
    // order.
    test::TestLog log_;
    PromptStore prompts_{log_.paths()};
    // Must precede wav_, which is built from it as a 24000 Hz mono 16-bit wave of 6000 samples.
    std::vector<int16_t> samples_ = test::rampSamples(6000);
    std::string wav_ = buildPCM16Wave(samples_, 24000, 1);
    std::map<std::string, std::string> sourceBytes_;
    AppConfig config_;

    // Transcription and correction on peers of their own, each answering every request the same way, so a request
    // the executor sends twice under load never takes the other's answer.
    test::FakeHttpPeer peer_{test::FakeHttpPeer::Transport::https};
    test::FakeHttpPeer chatPeer_{test::FakeHttpPeer::Transport::https};
    test::WebSocketPeer realtimePeer_{test::WebSocketPeer::Transport::tls};
    // Routes the two API host names to the two fakes, so the real base URLs in the configuration
    // reach loopback and are checked against the test certificate.
    HttpClient http_{HttpClientOptions{{peer_.connectTo("api.openai.com"), chatPeer_.connectTo("llm.example.test")},
                                       test::testCertificate().certificate,
                                       {},
                                       16}};
    CurlHttp2Uploader curl_;
    test::ManualClock clock_;
    test::FakeSleeper requestSleeper_{&clock_};
    // Declared after http_, curl_, requestSleeper_ and clock_, which it is built over; its waits
    // go through the fake sleeper and manual clock.
    RequestExecutor requests_{http_, curl_, requestSleeper_, clock_};
    OpenAiClients clients_{requests_, http_, log_.logger()};
    std::shared_ptr<test::FakeSleeper> sleeper_ = std::make_shared<test::FakeSleeper>();
};

TEST_F(RetranscriptionTest, BatchRunWritesANewRunAndLeavesTheSourceAlone) {
    // Only the outer spaces are expected to be trimmed; the inner space survives into
    // transcription_text.txt.
    peer_.otherwise({200, R"({"text":"  你好 世界 "})"});
    chatPeer_.otherwise({200, chatReply(" 你好，世界。 ")});
    const HistoryEntry entry = service().retranscribe(sourceEntry(), std::nullopt, {});

    const auto folders = runFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(entry.id, folders[1]); // newer than the source: it lists first
    const fs::path folder = paths().recordingsDir / entry.id;
    std::set<std::string> names;
    for (const auto& [name, bytes] : folderBytes(folder))
        names.insert(name);
    for (const char* name : {"audio.wav", "retranscription_source.json", "recording_summary.json",
                             "user_prompt_overrides.json", "transcription_text.txt", "transcription_processed_text.txt",
                             "prompt_correction_text.txt", "output_text.txt", "history_entry.json"})
        EXPECT_TRUE(names.count(name)) << name;
    EXPECT_TRUE(readFile(folder / "audio.wav") == wav_);
    EXPECT_EQ(readFile(folder / "transcription_text.txt"), "你好 世界");
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "你好，世界。");
    EXPECT_EQ(readFile(folder / "output_text.txt"), "你好，世界。");
    EXPECT_EQ(entry.injectionStatus, "retranscribed_no_injection");
    // 6000 samples at 24000 Hz come to 0.25 s.
    EXPECT_EQ(entry.durationSeconds, 0.25);
    EXPECT_EQ(entry.transcriptionText, "你好 世界");
    EXPECT_EQ(entry.correctedText, "你好，世界。");
    EXPECT_FALSE(entry.warning) << *entry.warning;
    EXPECT_EQ(json::parse(readFile(folder / "history_entry.json")).get<HistoryEntry>(), entry);
    // The newest listed entry must be the new run, not the source.
    EXPECT_EQ(HistoryService(paths().recordingsDir).latest(1, HistoryRatingFilter::all).at(0).id, entry.id);

    const auto source = json::parse(readFile(folder / "retranscription_source.json"));
    EXPECT_EQ(source.size(), 7u);
    EXPECT_EQ(source["sourceHistoryEntryID"], kSourceID);
    // With no prompt path passed, the run records that it used the current selection.
    EXPECT_EQ(source["promptSource"], "currentSelection");
    const auto summary = json::parse(readFile(folder / "recording_summary.json"));
    EXPECT_EQ(summary["wavByteLength"], wav_.size());
    EXPECT_EQ(summary["sampleRate"], 24000);
    EXPECT_EQ(json::parse(readFile(folder / "user_prompt_overrides.json")).size(), 9u);
    EXPECT_EQ(entry.promptName, source["selectedPrompt"]);
    // The source folder is compared byte for byte after the new run is written.
    EXPECT_EQ(folderBytes(paths().recordingsDir / kSourceID), sourceBytes_);
    EXPECT_EQ(log_.linesStartingWith("INFO History retranscription completed. sourceEntryID=" + std::string(kSourceID) +
                                     ", newEntryID=" + entry.id)
                  .size(),
              1u);
}

// The same fixture serves every case in turn, so each case must leave the recordings folder as it
// found it for the next one to pass.
TEST_F(RetranscriptionTest, FailedRunsLeaveNoFolderAndTheSourceUnchanged) {
    struct Case {
        const char* name;
        std::function<void(RetranscriptionTest&, HistoryEntry&, std::optional<fs::path>&)> setUp;
        std::string message;
    };
    // Each case breaks one input: the entry's audio, the transcription peer's answer, or a prompt
    // path. An empty message matches any error text.
    const std::vector<Case> cases = {
        {"no recording", [](auto&, HistoryEntry& e, auto&) { e.audioPath.reset(); }, "這筆歷史記錄沒有可用的錄音檔"},
        {"empty recording",
         [](RetranscriptionTest& t, HistoryEntry& e, auto&) {
             e.audioPath = (t.paths().localDir / "empty.wav").string();
             writeFileInPlace(*e.audioPath, "");
         },
         "歷史錄音檔是空的"},
        {"blank transcript",
         [](RetranscriptionTest& t, auto&, auto&) {
             t.peer_.otherwise({200, R"({"text":" \n "})"});
         },
         "重新轉錄沒有產生文字"},
        {"refused transcription",
         [](RetranscriptionTest& t, auto&, auto&) {
             t.peer_.otherwise({401, R"({"error":{"message":"bad key"}})"});
         },
         "bad key"},
        {"prompt outside the configuration folder",
         [](RetranscriptionTest& t, auto&, std::optional<fs::path>& prompt) {
             // Written one level above localDir, outside the configuration folder, so the path
             // alone must make the run fail.
             prompt = t.paths().localDir.parent_path() / "USER-Elsewhere.md";
             writeFileInPlace(*prompt, "hello");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryEntry entry = sourceEntry();
        std::optional<fs::path> prompt;
        // Works on a copy of the source entry, so cases that clear or redirect its audio never
        // touch the stored record.
        c.setUp(*this, entry, prompt);
        try {
            service().retranscribe(entry, prompt, {});
            // Reached only if retranscribe returns; every case must throw.
            ADD_FAILURE() << "succeeded";
        } catch (const std::exception& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
        expectOnlyTheSource();
    }
}

TEST_F(RetranscriptionTest, AFailedCorrectionKeepsTheRunWithAWarning) {
    peer_.otherwise({200, R"({"text":"你好"})"});
    chatPeer_.otherwise({500, R"({"error":{"message":"server melted"}})"});
    const HistoryEntry entry = service().retranscribe(sourceEntry(), std::nullopt, {});
    ASSERT_TRUE(entry.warning);
    EXPECT_TRUE(entry.warning->starts_with("AI 校正失敗，已保留原始轉錄。")) << *entry.warning;
    EXPECT_EQ(entry.outputText, "你好");
    EXPECT_EQ(entry.correctedText, "");
    EXPECT_EQ(readFile(paths().recordingsDir / entry.id / "prompt_correction_text.txt"), "");
    EXPECT_EQ(log_.linesStartingWith("WARN History retranscription prompt correction failed; using processed "
                                     "transcription. sourceEntryID=" +
                                     std::string(kSourceID))
                  .size(),
              1u);
}

// Correction is stubbed to request a stop and then throw through throwIfStopped. The service must
// then remove the new folder it already wrote into.
TEST_F(RetranscriptionTest, CancellingDuringTheCorrectionRemovesTheNewFolder) {
    peer_.otherwise({200, R"({"text":"你好"})"});
    std::stop_source stop;
    auto cancelling = [&](const AppConfig&, const std::string&, const std::string&,
                          const RecordingArchiveSession& archive, const OutputConversionPipeline&,
                          std::stop_token token) -> std::string {
        // archive.path is the new run's folder, so the later cleanup has to remove a folder that
        // already holds files.
        EXPECT_TRUE(fs::exists(archive.path / "transcription_text.txt"));
        stop.request_stop();
        throwIfStopped(token);
        return "unreached";
    };
    EXPECT_THROW(service(cancelling).retranscribe(sourceEntry(), std::nullopt, stop.get_token()), CancellationError);
    expectOnlyTheSource();
}

// A correction that answers with nothing (as a model may once its tools ran) is no failure: the transcript goes on
// to the output, without a warning.
TEST_F(RetranscriptionTest, ABlankCorrectionKeepsTheTranscript) {
    peer_.otherwise({200, R"({"text":"你好"})"});
    int corrections = 0;
    // Accepts whatever arguments the correct operation passes and counts calls, showing the blank
    // answer was asked for exactly once.
    const HistoryEntry entry = service([&](auto&&...) {
                                   ++corrections;
                                   return std::string(" \n ");
                               }).retranscribe(sourceEntry(), std::nullopt, {});
    EXPECT_EQ(corrections, 1);
    EXPECT_EQ(entry.outputText, "你好");
    EXPECT_EQ(entry.correctedText, "");
    EXPECT_FALSE(entry.warning) << *entry.warning;
    EXPECT_EQ(readFile(paths().recordingsDir / entry.id / "prompt_correction_text.txt"), "");
    EXPECT_EQ(readFile(paths().recordingsDir / entry.id / "output_text.txt"), "你好");
}

// Stopped once the transcript is in, the run stops there: no correction is asked for and no folder stays.
TEST_F(RetranscriptionTest, StoppedAfterTheTranscriptionItNeverCorrects) {
    std::stop_source stop;
    int corrections = 0;
    HistoryRetranscriptionService::Dependencies dependencies;
    dependencies.configLoader = [this] { return config_; };
    // Stops the token while still returning a transcript, so the stop must be noticed between
    // transcription and correction.
    dependencies.transcribe = [&](auto&&...) {
        stop.request_stop(); // the window closes while the answer arrives
        return std::string("你好");
    };
    dependencies.correct = [&](auto&&...) {
        ++corrections;
        return std::string("校正後");
    };
    // Confirms correction is on, so zero corrections below can only come from the stop.
    ASSERT_TRUE(config_.aiPrompt.enabled);
    const HistoryRetranscriptionService service(prompts_, log_.logger(), std::move(dependencies));
    EXPECT_THROW(service.retranscribe(sourceEntry(), std::nullopt, stop.get_token()), CancellationError);
    EXPECT_EQ(corrections, 0);
    expectOnlyTheSource();
}

// With realtime transcription on, the recording is replayed through the real session to the scripted peer.
TEST_F(RetranscriptionTest, RealtimeRunReplaysTheRecording) {
    // Replaces the whole configuration, then turns correction and conversion off so only the
    // realtime transcript reaches the output.
    config_ = test::maiConfig();
    config_.aiPrompt.enabled = false;
    config_.outputConversion.enabled = false;
    test::MaiReceived received;
    // The peer answers the session with this transcript and records what it got in received.
    realtimePeer_.then(test::maiTranscribes("即時 重播", received));
    const HistoryEntry entry = service().retranscribe(sourceEntry(), std::nullopt, {});
    EXPECT_EQ(entry.outputText, "即時 重播");
    const fs::path folder = paths().recordingsDir / entry.id;
    EXPECT_EQ(json::parse(readFile(folder / "realtime_transcription.json")).size(), 17u);
    EXPECT_EQ(json::parse(readFile(folder / "user_prompt_overrides.json"))["realtimeTranscription"], true);
    EXPECT_EQ(readFile(folder / "prompt_correction_text.txt"), "");
    // Two bytes per PCM16 sample: the 6000-sample ramp arrives as 5999 × 2 = 11998 bytes.
    EXPECT_EQ(test::receivedPCM(received).size(), (samples_.size() - 1) * 2); // all but the resampler's last sample
    EXPECT_EQ(folderBytes(paths().recordingsDir / kSourceID), sourceBytes_);
    // at(0) throws if no started line was logged; the check then requires the first such line to
    // carry ", realtime=true".
    EXPECT_FALSE(log_.linesStartingWith("INFO History retranscription started. sourceEntryID=" + std::string(kSourceID))
                     .at(0)
                     .find(", realtime=true") == std::string::npos);
}

} // namespace
} // namespace quillora
