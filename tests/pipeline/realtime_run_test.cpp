/*
 * Drives the recording coordinator through realtime-transcription runs and checks what gets typed,
 * which state each run ends in, and which files land in its run folder. The fixture supplies a
 * fake audio source, a fake realtime session, a fake output sink and an HTTP peer. Most tests
 * script the fake session with live transcripts, a final text or a finish error, then stop the
 * recording and wait for the coordinator's tasks. Two tests instead wrap the production session
 * factory around a local TLS WebSocket server, or around a listener that never answers, to
 * exercise the real protocol and the fallback to batch transcription.
 */
#include "coordinator_fixture.h"

#include "ai/realtime/realtime_websocket_transport.h"
#include "support/eventually.h"
#include "support/websocket_peer.h"
#include "util/base64.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CoordinatorFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = RecordingStateCoordinator::State;

// Base for every realtime test. The constructor turns realtime on and writes a realtime prompt.
// The helpers read or change the fake session's final text and finish error under its mutex.
class RealtimeRun : public CoordinatorFixture {
protected:
    // Every test starts with realtime enabled and a prompt carrying the realtime flag. The named
    // transcription model is what the real-session test later expects inside the session.update
    // event.
    RealtimeRun() {
        setConfig([](AppConfig& config) {
            config.transcription.realtime.enabled = true;
            config.transcription.model = "gpt-live-transcribe";
        });
        // Writes a prompt with no extra front matter. Tests that need more keys call writePrompt
        // again, and the realtime flag is added to those prompts too.
        writePrompt({});
    }
    // Every prompt of these runs asks for realtime transcription.
    void writePrompt(std::vector<std::string> frontMatter) {
        // The flag is appended after the caller's own keys. frontMatter is a by-value parameter,
        // so the caller's vector is not changed.
        frontMatter.push_back("QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true");
        CoordinatorFixture::writePrompt(frontMatter);
    }
    // Turns AI correction off and streaming output on. Live transcripts are then typed as
    // incremental edits while recording, instead of once at the end.
    void streaming() {
        setConfig([](AppConfig& config) {
            config.aiPrompt.enabled = false;
            config.aiPrompt.enableStreamingOutput = true;
        });
    }
    // Sets the text the fake session reports when the run finishes. The lock orders this write
    // against any concurrent reader of the fake session's fields.
    void finalText(const std::string& text) {
        std::lock_guard lock(realtime_->mutex);
        realtime_->finalText = text;
    }
    // Makes the fake session's finish step fail with this error, which sends the run into the
    // coordinator's realtime-failure handling.
    void failFinish(const std::string& message) {
        std::lock_guard lock(realtime_->mutex);
        realtime_->finishError = std::make_exception_ptr(QuilloraError(message));
    }
    // Stops with a prompt-context provider that returns a snapshot from the fixed test clock, then
    // waits up to 20 seconds for background tasks. Either ASSERT failing ends only this helper,
    // and the test then fails.
    void stopAndWait() {
        ASSERT_TRUE(coordinator_->tryStopRecording(
            [](const PromptContextOptions&, bool) { return PromptContextSnapshot(test::FixedClock().now()); }));
        ASSERT_TRUE(coordinator_->waitForTasks(20s));
    }
};

TEST_F(RealtimeRun, StreamingEditsAreTypedInOrderAndTheRunIsArchived) {
    streaming();
    writePrompt({"QUILLORA_ENABLE_AUTO_ENTER: true"});
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // Exactly 160 samples, so the test can later check that the session received the same count as
    // appended samples.
    audio_.deliverChunk(std::vector<int16_t>(160, 1));
    // Three updates, the last two identical. The repeated "abd" must not produce an edit, because
    // nothing changed.
    realtime_->sendTranscript("abc");
    realtime_->sendTranscript("abd");
    realtime_->sendTranscript("abd");
    // The final text extends the last live text by one character, so reconciliation only appends.
    finalText("abd!");
    stopAndWait();

    // Each edit reads as characters deleted, then text inserted. From empty, "abc" is -0+abc.
    // "abd" shares "ab", so one character is deleted and d added (-1+d). "abd!" only appends
    // (-0+!).
    EXPECT_THAT(output_->snapshot(), ElementsAre("edit:-0+abc", "edit:-1+d", "edit:-0+!"))
        << "the final text is reconciled like the live ones; nothing is typed again and no Return is sent";
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_FALSE(coordinator_->holdsRealtimeRun());
    // A successful streamed run archives audio, text files, the realtime record and the summary.
    // No realtime_failure.json is expected.
    const auto folder = runFolders().at(0);
    EXPECT_EQ(fileNames(folder),
              (std::set<std::string>{"audio.wav", "history_entry.json", "output_text.txt", "prompt_correction_text.txt",
                                     "realtime_transcription.json", "recording_summary.json",
                                     "transcription_processed_text.txt", "transcription_text.txt"}));
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "realtime_streamed");
    EXPECT_EQ(entry["outputText"], "abd!");
    EXPECT_EQ(entry["transcriptionText"], "abd!");
    const auto record = jsonFile(folder / "realtime_transcription.json");
    // The key counts of the realtime record (28) and the summary (9) are pinned, so adding or
    // dropping a field fails here.
    EXPECT_EQ(record.size(), 28u);
    EXPECT_EQ(record["outputMode"], "streaming");
    EXPECT_EQ(record["aiCorrectionSkipped"], true);
    EXPECT_EQ(record["replacementFile"], "none");
    const auto summary = jsonFile(folder / "recording_summary.json");
    EXPECT_EQ(summary.size(), 9u);
    EXPECT_EQ(summary["realtimeTranscription"], true);
    EXPECT_EQ(realtime_->appendedSamples, 160u);
    // A streaming run is expected to report completion with the HUD dismissed.
    EXPECT_EQ(completions().at(0).dismissesHUD, true);
    EXPECT_FALSE(logLines("INFO Realtime transcription enabled. provider=").empty());
}

// The program's own sessions (the production factory) against a scripted OpenAI realtime server on 127.0.0.1:
// the text is typed while the user still speaks, the final text is reconciled with it, and the run is archived.
TEST_F(RealtimeRun, RealSessionTypesTheServersTextWhileTheUserSpeaks) {
    // Plays the server side of the realtime protocol over TLS. The handler given to then runs the
    // script below for the client's connection.
    test::WebSocketPeer server(test::WebSocketPeer::Transport::tls);
    // The server thread writes received and clientClose. The test reads them after waitUntilIdle,
    // so both accesses go through scriptMutex.
    std::mutex scriptMutex;
    std::vector<json> received;
    int clientClose = 0;
    server.then([&](test::PeerConnection& c) {
        // Reads one frame and records it parsed. A missing frame records the string "<nothing>",
        // so the size check below still shows how far the client got.
        auto next = [&] {
            const auto frame = c.receive();
            const auto event = frame ? json::parse(frame->payload) : json("<nothing>");
            std::lock_guard lock(scriptMutex);
            received.push_back(event);
            return event;
        };
        // The script waits for the session.update and one append before it sends a delta. This is
        // what lets the test see text typed while the user is still recording.
        next(); // session update
        next(); // the first captured block
        c.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":"你好"})");
        // Skips any further appends until the client commits, which happens only once recording
        // stops.
        while (next().value("type", "") != "input_audio_buffer.commit") {
        }
        // Acknowledges the commit, then sends the completed transcript. That transcript extends
        // the earlier delta, so the client only needs to append the rest.
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"i1"})");
        c.send(
            R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"你好，世界"})");
        // The client is expected to send a clear after the completed transcript and then close.
        // The test expects close code 1000, a normal closure.
        next(); // clear
        const int code = c.waitForClientClose();
        std::lock_guard lock(scriptMutex);
        clientClose = code;
    });
    // Answers the client-secret request once. The returned secret must then appear as the bearer
    // token of the WebSocket handshake.
    peer_.replyOnce(200, R"({"value":"ek_live"})"); // the client secret
    // Wraps the production factory. The WebSocket is mapped from the real host and port to the
    // local server and trusts the test certificate. HTTP goes through the fixture's client
    // options, so the secret request reaches peer_.
    useRealtimeSessionFactory([inner = makeRealtimeSessionFactory(), this,
                               connectTo = server.connectTo("api.openai.com", 443)](RealtimeSessionParameters p) {
        p.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
            BeastWebSocketOptions{{connectTo}, test::testCertificate().certificate});
        p.httpTransport =
            std::make_shared<HttpClientRealtimeHTTPTransport>(std::make_shared<HttpClient>(httpOptions()));
        return inner(std::move(p));
    });
    streaming();

    ASSERT_TRUE(coordinator_->tryStartRecording());
    // The samples are 24 kHz mono. Only after this first chunk does the server script send its
    // delta.
    audio_.deliverChunk({1, 2, 3, 4}, 24000, 1);
    // Waits for the delta to be typed before stopping, proving that text arrives while the state
    // is still recording.
    ASSERT_TRUE(test::eventually([&] { return !output_->snapshot().empty(); }));
    EXPECT_THAT(output_->snapshot(), ElementsAre("edit:-0+你好"));
    EXPECT_EQ(coordinator_->state(), State::recording);
    audio_.deliverChunk({5, 6, 7}, 24000, 1);
    stopAndWait();

    EXPECT_EQ(coordinator_->state(), State::idle);
    // The completed transcript is reconciled with the typed delta, so only the part after it is
    // added.
    EXPECT_THAT(output_->snapshot(), ElementsAre("edit:-0+你好", "edit:-0+，世界"));
    // Waits for the server script to finish before its records are read. An empty scriptFailure is
    // expected.
    ASSERT_TRUE(server.waitUntilIdle());
    EXPECT_EQ(server.scriptFailure(), "");
    {
        std::lock_guard lock(scriptMutex);
        // Exactly five events are expected: the update, two appends, the commit and the clear.
        ASSERT_EQ(received.size(), 5u);
        EXPECT_EQ(received[0]["type"], "session.update");
        EXPECT_EQ(received[0]["session"]["audio"]["input"]["transcription"]["model"], "gpt-live-transcribe");
        // Appends come in three-sample blocks, each sample as two little-endian bytes, base64
        // encoded. The first chunk's 1,2,3 make one block, and its 4 joins 5,6 from the second
        // chunk. Sample 7 appears in none of the five events.
        EXPECT_EQ(received[1], (json{{"type", "input_audio_buffer.append"},
                                     {"audio", base64Encoded(std::string("\x01\0\x02\0\x03\0", 6))}}));
        EXPECT_EQ(received[2], (json{{"type", "input_audio_buffer.append"},
                                     {"audio", base64Encoded(std::string("\x04\0\x05\0\x06\0", 6))}}));
        EXPECT_EQ(received[3], (json{{"type", "input_audio_buffer.commit"}}));
        EXPECT_EQ(received[4], (json{{"type", "input_audio_buffer.clear"}}));
        EXPECT_EQ(clientClose, 1000);
    }
    const auto secretRequests = peer_.requests();
    ASSERT_EQ(secretRequests.size(), 1u);
    EXPECT_EQ(secretRequests[0].path, "/v1/realtime/client_secrets");
    EXPECT_EQ(server.handshakes().at(0).second.value("Authorization"), "Bearer ek_live");

    const auto folder = runFolders().at(0);
    const auto entry = jsonFile(folder / "history_entry.json");
    EXPECT_EQ(entry["injectionStatus"], "realtime_streamed");
    EXPECT_EQ(entry["outputText"], "你好，世界");
    const auto record = jsonFile(folder / "realtime_transcription.json");
    EXPECT_EQ(record["provider"], "OpenAI Realtime");
    EXPECT_EQ(record["websocket"], "/v1/realtime");
    EXPECT_EQ(record["model"], "gpt-live-transcribe");
    EXPECT_EQ(record["outputMode"], "streaming");
    // One commit was sent, so exactly one commit-resolved log line is expected.
    EXPECT_EQ(logLines("INFO Realtime transcription commit resolved. provider=openAI").size(), 1u);
}

// A TCP server that takes connections (the kernel completes them) and never answers the WebSocket upgrade.
class SilentListener {
public:
    // Binds the zero-initialised address, so port 0 on loopback, letting the kernel pick a free
    // port. getsockname then reads the port back. Connections are never accepted, so they wait in
    // the listen backlog of 16.
    SilentListener() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(descriptor_, 16);
        socklen_t length = sizeof address;
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(descriptor_); }
    // Produces a host:port:address:port mapping that redirects the given host and port to this
    // listener's loopback port. It is passed to BeastWebSocketOptions the same way as
    // WebSocketPeer::connectTo.
    std::string connectTo(const std::string& host, int port) const {
        return host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port_);
    }

private:
    int descriptor_ = -1;
    // Filled in by the constructor from getsockname; the value is in host byte order.
    int port_ = 0;
};

// Services that never hear a clearly spoken recording: one accepts the WebSocket and stays silent, one never
// answers the upgrade. Either way the dictation ends in the batch transcript, soon, and the run is in the history.
TEST_F(RealtimeRun, AServiceThatNeverAnswersEndsInTheBatchTranscript) {
    // Accepts the WebSocket and keeps reading until receive returns nothing, waiting up to 30
    // seconds each time, without ever replying.
    test::WebSocketPeer silent(test::WebSocketPeer::Transport::tls);
    silent.then([](test::PeerConnection& c) {
        while (c.receive(30s)) {
        }
    });
    SilentListener neverUpgrades;
    // One fixture serves all cases. batchFails makes the HTTP peer answer the batch transcription
    // with a 500.
    struct Case {
        const char* what;
        std::string connectTo;
        bool streamingOutput;
        bool batchFails = false;
    };
    const std::vector<Case> cases{
        {"silent server, buffered", silent.connectTo("speech.example.test", 443), false},
        {"silent server, streaming", silent.connectTo("speech.example.test", 443), true},
        {"no upgrade answer", neverUpgrades.connectTo("speech.example.test", 443), false},
        {"no upgrade answer, streaming", neverUpgrades.connectTo("speech.example.test", 443), true},
        {"silent server, the batch fails too", silent.connectTo("speech.example.test", 443), false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useRealtimeSessionFactory(
            [inner = makeRealtimeSessionFactory(), this, connectTo = c.connectTo](RealtimeSessionParameters p) {
                p.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
                    BeastWebSocketOptions{{connectTo}, test::testCertificate().certificate});
                p.httpTransport =
                    std::make_shared<HttpClientRealtimeHTTPTransport>(std::make_shared<HttpClient>(httpOptions()));
                // With only 1.5 s allowed for reconnecting, each run must give up on realtime long
                // before any handshake limit. The 30-second check below measures this.
                p.timings.reconnectWindow = 1500ms; // the handshake limit stays at its full length
                return inner(std::move(p));
            });
        setConfig([&](AppConfig& config) {
            // The batch API base points at the test host, and the batch reply comes from
            // peer_.otherwise below. Streaming output varies per case.
            config.transcription.apiBase = "https://speech.example.test/v1";
            config.aiPrompt.enabled = false;
            config.aiPrompt.enableStreamingOutput = c.streamingOutput;
        });
        // The reply for requests not scripted by replyOnce. It is set every iteration, so only the
        // batchFails case gets the 500.
        peer_.otherwise(c.batchFails ? test::FakeReply(500, R"({"error":{"message":"upstream down"}})")
                                     : test::FakeReply(200, R"({"text":"從錄音轉錄"})"));
        auto capture = test::FakeAudioCapture::usableCapture();
        // A loud capture (peak 9000, RMS 0.08), so the recording is kept as audio and the fallback
        // has something to transcribe.
        capture.enhancement.inputPeak = 9000;
        capture.enhancement.inputRMS = 0.08;
        audio_.setResult(capture);
        // The cases share one fixture and earlier runs stay on disk. Folders are compared before
        // and after to find this case's single run.
        const auto foldersBefore = runFolders();
        // Output events are cleared so the snapshot shows only this case's delivery.
        output_->events.clear();

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(coordinator_->tryStartRecording());
        audio_.deliverChunk({1000, -1000, 2000}, 24000, 1);
        stopAndWait();
        // Far below the 60 s the upgrade alone could take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

        std::vector<std::filesystem::path> added;
        for (const auto& folder : runFolders())
            if (std::find(foldersBefore.begin(), foldersBefore.end(), folder) == foldersBefore.end())
                added.push_back(folder);
        ASSERT_EQ(added.size(), 1u);
        const auto folder = added.front();
        EXPECT_EQ(jsonFile(folder / "realtime_failure.json")["recovery"], "fileTranscription");
        // When the batch also fails, the run ends in error and the message names the realtime
        // failure. The run is archived as transcription_failed and nothing is typed.
        if (c.batchFails) {
            // Kept like any failed run, with both errors.
            EXPECT_EQ(coordinator_->state(), State::error);
            EXPECT_THAT(coordinator_->stateMessage().value_or(""),
                        HasSubstr("Realtime error: Realtime transcription returned no transcript"));
            EXPECT_EQ(jsonFile(folder / "history_entry.json")["injectionStatus"], "transcription_failed");
            EXPECT_TRUE(output_->snapshot().empty());
            continue;
        }
        EXPECT_EQ(coordinator_->state(), State::idle) << coordinator_->stateMessage().value_or("");
        // The realtime side produced no text, so even the streaming cases type the batch result
        // once, followed by a wait, with no edit events.
        EXPECT_THAT(output_->snapshot(), ElementsAre("type:從錄音轉錄", "wait"));
        EXPECT_EQ(jsonFile(folder / "history_entry.json")["injectionStatus"], "succeeded");
    }
}

// Without streaming output, live text reaches only the events. The final text is typed once,
// followed by Enter because the prompt enables auto-enter.
TEST_F(RealtimeRun, BufferedRunTypesOnceWithAutoEnter) {
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = false; });
    writePrompt({"QUILLORA_ENABLE_AUTO_ENTER: true"});
    ASSERT_TRUE(coordinator_->tryStartRecording());
    realtime_->sendTranscript("hel");
    finalText("hello");
    stopAndWait();
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:hello", "keys:Enter", "wait"));
    // The live text is published again with the final text once transcribing starts, before
    // completion is reported.
    EXPECT_THAT(events(), ElementsAre("state:recording", "live:hel", "state:transcribing", "live:hello",
                                      "completed:hello", "state:idle"));
    EXPECT_EQ(jsonFile(runFolders().at(0) / "history_entry.json")["injectionStatus"], "succeeded");
    // No HTTP request is made: the realtime text is used as is, and AI correction is off.
    EXPECT_TRUE(peer_.requests().empty());
}

// A failure after the text went out must not send the run to the fallback, which would transcribe the audio and
// deliver the text a second time.
TEST_F(RealtimeRun, DeliveryFailureFailsTheRunWithoutASecondDelivery) {
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = false; });
    writePrompt({"QUILLORA_ENABLE_AUTO_ENTER: true"});
    // Runs twice in one fixture: first Enter fails after typing, then the final wait fails.
    for (const char* failing : {"keys", "wait"}) {
        SCOPED_TRACE(failing);
        output_->events.clear();
        // Each error is armed before its run. The fake output later throws it at the matching
        // step.
        if (std::string(failing) == "keys")
            output_->keysError = std::make_exception_ptr(QuilloraError("Return 失敗"));
        else
            output_->waitError = std::make_exception_ptr(QuilloraError("剪貼簿還原失敗"));
        ASSERT_TRUE(coordinator_->tryStartRecording());
        finalText("hello");
        stopAndWait();
        EXPECT_EQ(coordinator_->state(), State::error);
        // The text is typed exactly once and before the failing step, so no fallback delivers it
        // again.
        EXPECT_EQ(output_->snapshot().front(), "type:hello");
        EXPECT_EQ(std::count(output_->events.begin(), output_->events.end(), "type:hello"), 1);
        EXPECT_TRUE(peer_.requests().empty()) << "no fallback transcription";
        // One run, one entry: the failed delivery with its error (the transcription itself succeeded).
        std::multiset<std::string> statuses;
        for (const auto& folder : runFolders())
            statuses.insert(jsonFile(folder / "history_entry.json")["injectionStatus"].get<std::string>());
        // Run folders accumulate across iterations. After the second iteration two runs exist, and
        // both are expected to be recorded as failed.
        const auto runs = std::string(failing) == "keys" ? 1u : 2u;
        EXPECT_EQ(runFolders().size(), runs);
        EXPECT_EQ(statuses.count("failed"), runs);
        std::set<std::string> warnings;
        for (const auto& folder : runFolders())
            warnings.insert(jsonFile(folder / "history_entry.json").value("warning", ""));
        EXPECT_TRUE(warnings.count(std::string(failing) == "keys" ? "Return 失敗" : "剪貼簿還原失敗"));
        // No realtime-failure warning is logged: the failure belongs to delivery, not to the
        // session.
        EXPECT_TRUE(logLines("WARN Realtime transcription failed;").empty());
    }
}

TEST_F(RealtimeRun, FailedSessionIsTranscribedFromTheRecording) {
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = false; });
    writePrompt({});
    ASSERT_TRUE(coordinator_->tryStartRecording());
    failFinish("socket closed");
    // The batch reply has spaces around it. The typed text and chars=9 show it is trimmed: "from
    // file" is nine characters.
    peer_.replyOnce(200, transcriptReply(" from file "));
    stopAndWait();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_THAT(output_->snapshot(), ElementsAre("type:from file", "wait"));
    const auto folder = runFolders().at(0);
    EXPECT_EQ(jsonFile(folder / "realtime_failure.json"),
              (json{{"error", "socket closed"}, {"recovery", "fileTranscription"}}));
    // A run that fell back records realtimeTranscription as false in its overrides.
    EXPECT_EQ(jsonFile(folder / "user_prompt_overrides.json")["realtimeTranscription"], false);
    EXPECT_THAT(logLines("WARN Realtime transcription failed;"),
                ElementsAre("WARN Realtime transcription failed; transcribing the archived recording instead. "
                            "error=socket closed"));
    EXPECT_THAT(logLines("INFO File transcription fallback"),
                ElementsAre("INFO File transcription fallback after realtime failure completed. chars=9"));
    // The failed session is cancelled at least once during the fallback.
    EXPECT_GE(realtime_->cancelCount(), 1);

    // When the file transcription fails too, the user sees both errors.
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // Both the one-off reply and the default reply fail with 500, so any further transcription
    // attempt fails as well.
    peer_.replyOnce(500, R"({"error":{"message":"upstream down"}})");
    peer_.otherwise(test::FakeReply(500, R"({"error":{"message":"upstream down"}})"));
    stopAndWait();
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_THAT(*coordinator_->stateMessage(),
                HasSubstr("File transcription fallback after realtime failure also failed: "));
    // The state message carries the fallback error first, then the realtime error on its own line.
    EXPECT_THAT(*coordinator_->stateMessage(), HasSubstr("\nRealtime error: socket closed"));
}

// Text was already typed live, so a failed session is not transcribed again: that would type the
// text a second time. The run ends in error with only the audio archived.
TEST_F(RealtimeRun, StreamingFailureKeepsOnlyTheAudio) {
    streaming();
    writePrompt({});
    ASSERT_TRUE(coordinator_->tryStartRecording());
    realtime_->sendTranscript("typed");
    failFinish("socket closed");
    stopAndWait();
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "socket closed");
    EXPECT_THAT(output_->snapshot(), ElementsAre("edit:-0+typed"));
    EXPECT_TRUE(peer_.requests().empty());
    const auto folder = runFolders().at(0);
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{"audio.wav", "history_entry.json", "realtime_failure.json",
                                                        "recording_summary.json"}));
    EXPECT_EQ(jsonFile(folder / "realtime_failure.json")["recovery"], "audioArchivedOnly");
    EXPECT_EQ(jsonFile(folder / "history_entry.json")["injectionStatus"], "transcription_failed");
}

TEST_F(RealtimeRun, TruncationByCharactersPerSecond) {
    struct Case {
        double seconds;
        std::string realtime;
        bool refetched;
        // 31 characters by default, more than the 29 realtime ones, so the file text wins unless a
        // case overrides it.
        std::string file = std::string(31, 'b'); // the re-transcription of the recording
        bool fileUsed = true;
    };
    // At 15 seconds, 29 characters (about 1.93 per second) trigger a refetch and 30 characters
    // (2.0 per second) do not. The 14.9-second case with one character is not refetched.
    const std::vector<Case> cases = {
        {15.0, std::string(29, 'a'), true},
        // As many characters again: the realtime text stays.
        {15.0, std::string(29, 'a'), true, std::string(29, 'b'), false},
        {15.0, std::string(30, 'a'), false},
        {14.9, "a", false},
    };
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = true; });
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + "/" + std::to_string(c.realtime.size()) + "/" +
                     std::to_string(c.file.size()));
        audio_.setResult(test::FakeAudioCapture::usableCapture(c.seconds));
        const auto before = peer_.requests().size();
        // Only refetching cases queue a transcription reply. Every case queues a correction reply
        // after it, so requests are transcription then correction, or correction alone.
        if (c.refetched)
            peer_.replyOnce(200, transcriptReply(c.file));
        peer_.thenReply(200, correctionReply("Done."));
        ASSERT_TRUE(coordinator_->tryStartRecording());
        finalText(c.realtime);
        stopAndWait();
        EXPECT_EQ(coordinator_->state(), State::idle);
        const auto requests = peer_.requests();
        // The last request is always the AI correction. With a refetch, one transcription request
        // comes before it.
        ASSERT_EQ(requests.size(), before + (c.refetched ? 2 : 1));
        EXPECT_EQ(requests.back().path, "/v1/chat/completions");
        const auto folder = runFolders().back();
        EXPECT_EQ(std::filesystem::exists(folder / "realtime_truncation_fallback.json"), c.refetched);
        if (c.refetched) {
            const auto record = jsonFile(folder / "realtime_truncation_fallback.json");
            EXPECT_EQ(record["reason"], "lowCharDensity");
            // The record says which text won. The correction body must contain that text.
            EXPECT_EQ(record["used"], c.fileUsed ? "file" : "realtime");
            EXPECT_EQ(record["fileChars"], c.file.size());
            EXPECT_EQ(record["realtimeChars"], 29);
            EXPECT_THAT(requests.back().body, HasSubstr(c.fileUsed ? c.file : c.realtime));
        }
        EXPECT_EQ(jsonFile(folder / "realtime_transcription.json")["aiCorrectionSkipped"], false);
        EXPECT_EQ(jsonFile(folder / "user_prompt_overrides.json")["realtimeTranscription"], true);
    }
}

// A realtime text judged cut short while the recording holds no audio: there is nothing to transcribe again, so
// nothing goes to the batch service and the realtime text is what the user gets.
TEST_F(RealtimeRun, TooShortCaptureNeverUploadsAnEmptyRecording) {
    // Twenty seconds of near silence: too quiet to keep as audio, long enough that one word looks cut short.
    auto quiet = test::FakeAudioCapture::tooShortCapture();
    // 320,000 trimmed samples make the twenty seconds at 16,000 per second, with 800 more
    // resampled and 400 trailing. A two-character text over that length is judged low in density.
    quiet.resampledSampleCount = 20 * 16000 + 800;
    quiet.trimmedSampleCount = 20 * 16000;
    quiet.trimmedTrailingSamples = 400;
    quiet.transcriptionIgnoreReason = "short_low_volume";
    // This capture relies on the session flagging its final transcript as dropped rather than on
    // density. Its trailing sample count is zeroed.
    auto dropped = test::FakeAudioCapture::tooShortCapture();
    dropped.trimmedTrailingSamples = 0;
    struct Case {
        const char* reason;
        AudioCaptureResult capture;
        bool finalDropped;
    };
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = true; });
    writePrompt({"QUILLORA_ENABLE_AI_CORRECTION: true"});
    for (const auto& c : {Case{"metaFinalTranscriptDropped", dropped, true}, Case{"lowCharDensity", quiet, false}}) {
        SCOPED_TRACE(c.reason);
        // Neither capture has WAV bytes, so a re-transcription has nothing to upload.
        ASSERT_TRUE(c.capture.wavBytes.empty());
        audio_.setResult(c.capture);
        {
            std::lock_guard lock(realtime_->mutex);
            realtime_->metaFinalTranscriptDropped = c.finalDropped;
        }
        // Counts are taken before each case so that only its own requests, typed events and error
        // lines are checked.
        const auto requestsBefore = peer_.requests().size();
        const auto typedBefore = output_->snapshot().size();
        const auto errorsBefore = logLines("ERROR Realtime truncation fallback").size();
        peer_.replyOnce(200, correctionReply("Hi."));
        ASSERT_TRUE(coordinator_->tryStartRecording());
        finalText("hi");
        stopAndWait();
        EXPECT_EQ(coordinator_->state(), State::idle);
        const auto requests = peer_.requests();
        // Only the correction request is made; the failed refetch sends nothing to the batch
        // service.
        ASSERT_EQ(requests.size(), requestsBefore + 1);
        EXPECT_EQ(requests.back().path, "/v1/chat/completions");
        EXPECT_THAT(requests.back().body, HasSubstr("hi"));
        const auto typed = output_->snapshot();
        EXPECT_THAT(std::vector<std::string>(typed.begin() + static_cast<std::ptrdiff_t>(typedBefore), typed.end()),
                    ElementsAre("type:Hi.", "wait"));
        const auto folder = runFolders().back();
        const auto record = jsonFile(folder / "realtime_truncation_fallback.json");
        EXPECT_EQ(record["reason"], c.reason);
        EXPECT_EQ(record["used"], "realtime");
        EXPECT_EQ(record["error"], "錄音沒有可重新轉錄的音訊");
        EXPECT_FALSE(record.contains("fileChars"));
        const auto errors = logLines("ERROR Realtime truncation fallback");
        EXPECT_THAT(std::vector<std::string>(errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), errors.end()),
                    ElementsAre("ERROR Realtime truncation fallback failed; keeping the realtime transcript. "
                                "error=錄音沒有可重新轉錄的音訊"));
    }
}

// A realtime run whose recording holds no audio and whose session fails: there is nothing to transcribe again, so
// nothing goes to the batch fallback and no run is archived.
TEST_F(RealtimeRun, AFailedSessionWithAnEmptyRecordingSendsNothingToTheBatchFallback) {
    // Too short a capture with a failed session: the run is dropped before transcription, stays
    // idle, and writes no folder and no output.
    setConfig([](AppConfig& config) { config.aiPrompt.enabled = false; });
    writePrompt({});
    audio_.setResult(test::FakeAudioCapture::tooShortCapture());
    peer_.otherwise(test::FakeReply(200, transcriptReply("never asked")));
    ASSERT_TRUE(coordinator_->tryStartRecording());
    failFinish("socket closed");
    stopAndWait();
    EXPECT_EQ(coordinator_->state(), State::idle);
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(runFolders().empty());
    EXPECT_TRUE(output_->snapshot().empty());
    EXPECT_EQ(logLines("INFO Recording ignored before transcription.").size(), 1u);
}

// Interrupting ends in error, cancels the session exactly once, releases the run and unhooks the
// audio chunk handler.
TEST_F(RealtimeRun, InterruptionAlsoClosesTheSession) {
    ASSERT_TRUE(coordinator_->tryStartRecording());
    coordinator_->interruptRecording("音訊裝置中斷");
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(realtime_->cancelCount(), 1);
    EXPECT_FALSE(coordinator_->holdsRealtimeRun());
    EXPECT_FALSE(audio_.hasChunkHandler());
}

// A whitespace-only transcription key and an empty OpenAI key count as missing. The start fails
// after entering recording, and no session is created.
TEST_F(RealtimeRun, MissingKeyFailsTheStartAndWiresNothing) {
    setConfig([](AppConfig& config) {
        config.transcription.apiKey = " ";
        config.openAi.apiKey = "";
    });
    EXPECT_FALSE(coordinator_->tryStartRecording());
    EXPECT_THAT(events(),
                ElementsAre("state:recording", "state:error:Realtime transcription 必須設定 OpenAI API 金鑰"));
    EXPECT_TRUE(realtime_->created.empty());
    EXPECT_FALSE(coordinator_->holdsRealtimeRun());
}

// A transcript arriving after cancellation types nothing, and the session is cancelled exactly
// once.
TEST_F(RealtimeRun, LateUpdateAfterCancelDoesNothing) {
    streaming();
    ASSERT_TRUE(coordinator_->tryStartRecording());
    EXPECT_TRUE(coordinator_->cancelRecording());
    realtime_->sendTranscript("late");
    EXPECT_TRUE(output_->snapshot().empty());
    ASSERT_TRUE(coordinator_->waitForTasks(20s));
    EXPECT_EQ(realtime_->cancelCount(), 1);
}

TEST_F(RealtimeRun, TypingFailureIsReportedWhenTheRunEnds) {
    streaming();
    writePrompt({});
    ASSERT_TRUE(coordinator_->tryStartRecording());
    // The error is armed only for the "ab" update. The later "abc" update succeeds, yet the run
    // still ends in error, reporting the first failure once it finishes.
    output_->reconcileError = std::make_exception_ptr(QuilloraError("鍵盤輸出失敗"));
    realtime_->sendTranscript("ab");
    output_->reconcileError = nullptr;
    realtime_->sendTranscript("abc");
    finalText("abc");
    peer_.replyOnce(200, transcriptReply("abc"));
    stopAndWait();
    EXPECT_EQ(coordinator_->state(), State::error);
    EXPECT_EQ(coordinator_->stateMessage(), "Realtime 即時文字輸出失敗：鍵盤輸出失敗");
    EXPECT_EQ(logLines("ERROR Realtime foreground reconciliation failed.").size(), 1u);
}

} // namespace
} // namespace quillora
