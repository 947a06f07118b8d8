/*
 * Runs five failure scenarios through the recording coordinator against a fake peer whose 401
 * reply repeats the refused key in its message. It checks that neither configured key appears in
 * the log, in any archived file or in any event the coordinator emitted. It also checks that the
 * masked key is still present where the failure text is recorded. Each case's setUp scripts the
 * prompt, the settings and the peer, then the loop runs one start/stop cycle and checks the end
 * state, a log entry and named JSON fields of the new run folder. All cases share one fixture and
 * nothing is reset between them, so the log and the recordings folder keep growing across cases.
 */
#include "coordinator_fixture.h"

#include "ai/realtime/realtime_websocket_transport.h"
#include "credentials/core/api_key_mask.h"
#include "support/websocket_peer.h"

#include <gmock/gmock.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorFixture;
using ::testing::HasSubstr;
using State = RecordingStateCoordinator::State;

// Two distinct keys, so a leak of either one shows up in every case, whichever service the case
// refuses.
const std::string kTranscriptionKey = "sk-proj-Transcribe0123456789abcdefXYZ";
const std::string kCorrectionKey = "sk-proj-Correct9876543210fedcbaUVW";

// What an OpenAI-style service answers to a key it refuses: the key itself, in clear, inside the message.
test::FakeReply refusal(const std::string& key) {
    // The message prefix must match the one the loop searches for after masking, "Incorrect API
    // key provided: " followed by the masked key.
    return test::FakeReply(401, nlohmann::json{{"error",
                                                {{"message", "Incorrect API key provided: " + key +
                                                                 ". You can find your API key at "
                                                                 "https://platform.openai.com/account/api-keys."},
                                                 {"type", "invalid_request_error"},
                                                 {"code", "invalid_api_key"}}}}
                                    .dump());
}

// Puts both keys into the settings before any case runs, so every request the coordinator makes
// carries one of the two known keys.
class FailureSecrets : public CoordinatorFixture {
protected:
    FailureSecrets() {
        setConfig([](AppConfig& config) {
            config.transcription.apiKey = kTranscriptionKey;
            config.aiPrompt.apiKey = kCorrectionKey;
        });
    }

    // Every file the run left in the recordings folder, with its text.
    std::vector<std::pair<std::filesystem::path, std::string>> archivedFiles() const {
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        // Walks the folder recursively and reads every regular file, so a key written into any
        // file of any earlier or current run fails the check.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(paths_.recordingsDir))
            if (entry.is_regular_file())
                files.emplace_back(entry.path(), readFile(entry.path()));
        return files;
    }
};

// A service that refuses the key and echoes it back: wherever the failure's text goes (the log, every file of the
// archived run, the error the HUD and the alert show, the history warning), the key is masked, and the rest of the
// text is still there for the user to read.
TEST_F(FailureSecrets, AnEchoedKeyIsMaskedInTheLogTheArchiveAndTheErrorShown) {
    // Only this peer's connectTo address is used, by the realtime case, to route the realtime host
    // and port to a local TLS listener.
    test::WebSocketPeer unused(test::WebSocketPeer::Transport::tls); // the refused key never gets this far
    // One scenario: its setUp, the state the coordinator must end in, which key was refused, a log
    // entry prefix to anchor on, and the archived file/field pairs that must hold the masked key.
    struct Case {
        const char* what;
        std::function<void()> setUp; // the prompt, the settings and the peer's script of this run
        State endState;
        std::string refusedKey;
        std::string logLine; // the start of the log entry that carries the failure's text
        std::vector<std::pair<std::string, std::string>> fields; // archived (file, field) that carry it
    };
    const auto realtime = [&] {
        setConfig([](AppConfig& config) {
            config.transcription.realtime.enabled = true;
            config.transcription.model = "gpt-live-transcribe";
        });
    };
    // Starts as a gate nobody waits on, so the open() after each run always has a gate to open;
    // the on-device case replaces it with one that holds the cloud.
    auto heldCloud = std::make_shared<test::Gate>();
    const std::vector<Case> cases{
        {"the transcription is refused",
         [&] {
             writePrompt({});
             peer_.otherwise(refusal(kTranscriptionKey));
         },
         State::error,
         kTranscriptionKey,
         "Stop/transcribe/inject flow failed. LLM transcription failed with status 401.",
         {{"history_entry.json", "warning"}}},
        {"the correction is refused",
         [&] {
             writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
             // The first request gets a transcript and every later one is refused, so
             // transcription succeeds and only the correction fails; the run ends idle, not in
             // error.
             peer_.replyOnce(200, transcriptReply("raw words")).otherwise(refusal(kCorrectionKey));
         },
         State::idle,
         kCorrectionKey,
         "Prompt correction failed after transcription;",
         {{"history_entry.json", "warning"}}},
        {"the re-transcription of a realtime text that looks cut short is refused",
         [&] {
             realtime();
             writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true", "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true"});
             // A 15-second capture with a realtime text of only 29 characters is taken as cut
             // short, so a file re-transcription is sent; its refusal is logged and the realtime
             // text is kept.
             audio_.setResult(test::FakeAudioCapture::usableCapture(15.0));
             {
                 std::lock_guard lock(realtime_->mutex);
                 realtime_->finalText = std::string(29, 'a');
             }
             // Refuse the re-transcription once, then answer the correction with "Done.", so the
             // run still finishes idle.
             peer_.replyOnce(refusal(kTranscriptionKey)).thenReply(200, correctionReply("Done."));
         },
         State::idle,
         kTranscriptionKey,
         "Realtime truncation fallback failed; keeping the realtime transcript.",
         {{"realtime_truncation_fallback.json", "error"}}},
        {"the on-device text's speculative correction and its correction are refused",
         [&] {
             realtime();
             setConfig([](AppConfig& config) { config.aiPrompt.enabled = true; });
             writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true", "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true"});
             audio_.setResult(test::FakeAudioCapture::usableCapture());
             {
                 // The cloud never answers in time: the on-device text wins the race.
                 heldCloud = std::make_shared<test::Gate>();
                 std::lock_guard lock(realtime_->mutex);
                 // Holding the realtime finish keeps the cloud text back, so the race falls to the
                 // on-device text and its corrections, which the peer refuses.
                 realtime_->finishGate = heldCloud;
             }
             onDeviceSpeech_->answer("hello word");
             peer_.otherwise(refusal(kCorrectionKey));
         },
         State::idle,
         kCorrectionKey,
         "Prompt correction failed after transcription;",
         {{"history_entry.json", "warning"}}},
        {"the realtime session and then the file transcription are refused",
         [&] {
             realtime();
             setConfig([](AppConfig& config) { config.aiPrompt.enabled = false; }); // no local assist
             // The program's own session: its client-secret request reaches the refusing peer.
             useRealtimeSessionFactory(
                 [inner = makeRealtimeSessionFactory(), this,
                  connectTo = unused.connectTo("api.openai.com", 443)](RealtimeSessionParameters p) {
                     p.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
                         BeastWebSocketOptions{{connectTo}, test::testCertificate().certificate});
                     p.httpTransport =
                         std::make_shared<HttpClientRealtimeHTTPTransport>(std::make_shared<HttpClient>(httpOptions()));
                     // A 500 ms reconnect window lets the failed session give up well inside the
                     // 20-second wait, so the file fallback runs and is refused too.
                     p.timings.reconnectWindow = 500ms;
                     return inner(std::move(p));
                 });
             writePrompt({"QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true"});
             audio_.setResult(test::FakeAudioCapture::usableCapture());
             peer_.otherwise(refusal(kTranscriptionKey));
         },
         State::error,
         kTranscriptionKey,
         "Stop/transcribe/inject flow failed. File transcription fallback after realtime failure also failed",
         {{"realtime_failure.json", "error"}, {"history_entry.json", "warning"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        // Events and the request and folder counts are taken fresh for each case, so the checks
        // below see only this case's output.
        clearEvents();
        const auto requestsBefore = peer_.requests().size();
        const auto foldersBefore = runFolders();
        ASSERT_TRUE(coordinator_->tryStartRecording());
        // Waiting here lets the readiness probe started by the recording finish before stop.
        ASSERT_TRUE(coordinator_->waitForTasks(5s)) << "the local-assist readiness probe ends";
        ASSERT_TRUE(coordinator_->tryStopRecording({}));
        ASSERT_TRUE(coordinator_->waitForTasks(20s));
        // Released only after the run ended, so a held cloud result can never arrive in time; it
        // also unblocks the session before the next case.
        heldCloud->open();
        ASSERT_EQ(coordinator_->state(), c.endState) << coordinator_->stateMessage().value_or("");
        // At least one new request proves the refusal was actually served to this run.
        ASSERT_GT(peer_.requests().size(), requestsBefore);

        const std::string masked = maskAPIKey(c.refusedKey);
        const std::string log = readFile(paths_.logFile);
        // The whole log is searched, not just this case's part, so a key leaked by an earlier case
        // also fails here.
        for (const auto& key : {kTranscriptionKey, kCorrectionKey})
            EXPECT_EQ(log.find(key), std::string::npos) << "the log holds " << key;
        // The entry runs over several lines: the reply comes after the first.
        const auto entry = log.rfind(c.logLine);
        ASSERT_NE(entry, std::string::npos) << "no log entry " << c.logLine;
        EXPECT_NE(log.find("Incorrect API key provided: " + masked, entry), std::string::npos);

        for (const auto& [path, text] : archivedFiles())
            for (const auto& key : {kTranscriptionKey, kCorrectionKey})
                EXPECT_EQ(text.find(key), std::string::npos) << path << " holds " << key;

        // Events carry the text the HUD and the alert show.
        for (const auto& event : events())
            for (const auto& key : {kTranscriptionKey, kCorrectionKey})
                EXPECT_EQ(event.find(key), std::string::npos) << "shown: " << event;
        std::vector<std::filesystem::path> added;
        // Exactly one run folder is new, found by difference from the snapshot taken before the
        // run.
        for (const auto& folder : runFolders())
            if (std::find(foldersBefore.begin(), foldersBefore.end(), folder) == foldersBefore.end())
                added.push_back(folder);
        ASSERT_EQ(added.size(), 1u);
        const auto folder = added.front();
        for (const auto& [file, field] : c.fields)
            EXPECT_THAT(jsonFile(folder / file)[field].get<std::string>(), HasSubstr(masked)) << file;
        // Only runs that end in error expose the failure through the state message.
        if (c.endState == State::error) {
            EXPECT_THAT(coordinator_->stateMessage().value_or(""), HasSubstr("Incorrect API key provided: " + masked));
        }
    }
}

} // namespace
} // namespace quillora
