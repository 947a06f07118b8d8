/*
 * Runs RealtimeTranscriptionSession end to end against local scripted WebSocket and HTTPS peers,
 * with one test per provider behaviour or connection rule. A Harness builds real session
 * parameters whose host mappings send each provider's hostname to the peer, and it records the
 * transcript and degraded callbacks under a mutex. Each peer.then script plays one accepted
 * connection, in the order queued, so a test queues one script per connection it expects. Tests
 * check the frames the session sends, the handshake paths and headers, the text finish returns and
 * the errors it throws. The reconnect and grace rules run on a ManualClock with a FakeSleeper, so
 * pauses move time instead of making the test wait.
 */
#include "ai/realtime/realtime_transcription_session.h"
#include "ai/realtime/realtime_transport_errors.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "credentials/core/quillora_error.h"
#include "support/eventually.h"
#include "support/fake_http_peer.h"
#include "support/fake_sleeper.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/websocket_peer.h"
#include "util/base64.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConnection;
using test::WebSocketPeer;

// Audio as the session sends it: 24 kHz mono little-endian PCM16.
std::string pcmBytes(std::initializer_list<int16_t> samples) {
    // Each sample is cast to uint16_t so negatives keep their two's-complement bits, then written
    // low byte first. For example, 1 becomes the bytes 0x01 0x00 and -2 becomes 0xFE 0xFF.
    std::string bytes;
    for (const auto sample : samples) {
        const auto value = static_cast<uint16_t>(sample);
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>(value >> 8));
    }
    return bytes;
}

// A missing frame gives the string "<nothing>" instead of throwing, so an equality expectation on
// the result fails with a readable value. A payload that is not JSON still throws from
// json::parse.
json nextJson(PeerConnection& connection) {
    const auto frame = connection.receive();
    if (!frame)
        return json("<nothing>");
    return json::parse(frame->payload);
}

// Shortened waits keep the suite fast. Tests that check one rule override single fields after
// building their parameters.
RealtimeSessionTimings fastTimings() {
    RealtimeSessionTimings timings;
    timings.reconnectWindow = 1500ms;
    timings.reconnectPause = 20ms;
    timings.commitPoll = 10ms;
    timings.outstandingItemGrace = 10ms;
    timings.compatibleQuietPeriod = 150ms;
    timings.finishCheckInterval = 10ms;
    timings.geminiDrainQuiet = 50ms;
    timings.setupAcknowledgementTimeout = 2s;
    timings.compatibleAcknowledgementDeadline = 300ms;
    timings.requestTimeout = 5s;
    return timings;
}

// A session whose sockets for the provider hosts go to `peer`, built from real settings so that the session
// makes the real URL; transcripts and degraded flags are recorded.
struct Harness {
    std::vector<std::string> connectTo;
    // Optional. Only when it is set does parameters() give the session an HTTP transport, which
    // the OpenAI test needs for its client-secret request.
    std::shared_ptr<HttpClient> httpClient;
    // Guards transcripts and degraded, which the session's callbacks fill from the session's own
    // threads while the test reads them.
    std::mutex mutex;
    std::vector<std::string> transcripts;
    // Every value passed to onConnectionDegraded, in order. A reconnect that began and ended shows
    // as true followed by false.
    std::vector<bool> degraded;

    // The default key "key-1" is what tests look for in authorization headers and messages;
    // passing "" builds a session with no key.
    RealtimeSessionParameters parameters(ProviderKind kind, std::string apiBase, std::string model,
                                         std::string apiKey = "key-1") {
        RealtimeSessionParameters p;
        p.apiKey = std::move(apiKey);
        p.apiBase = std::move(apiBase);
        p.providerKind = kind;
        p.model = std::move(model);
        p.language = "zh-TW";
        p.options.languages = {"zh-TW", "en"};
        // The padding lets tests see that the session trims the prompt to "Quillora" before
        // sending it.
        p.options.prompt = "  Quillora  ";
        p.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
            BeastWebSocketOptions{connectTo, test::testCertificate().certificate});
        if (httpClient)
            p.httpTransport = std::make_shared<HttpClientRealtimeHTTPTransport>(httpClient);
        p.timings = fastTimings();
        // Tests expect half a second of trailing silence: 0.5 s at 24 kHz is 12000 samples, which
        // is 24000 bytes of PCM16.
        p.tailSettlePolicy = {0.5, 0.1};
        p.metaTailPolicy = {0.5, 0.05, 0.3};
        p.offlineMode = [] { return false; };
        // The callbacks capture this, so every Harness is declared before its session and outlives
        // it.
        p.onTranscript = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            transcripts.push_back(text);
        };
        p.onConnectionDegraded = [this](bool value) {
            std::lock_guard lock(mutex);
            degraded.push_back(value);
        };
        return p;
    }
};

// The session asks the HTTPS peer for a client secret, opens the WebSocket with that secret
// instead of the API key, sends one session.update, streams the appended audio, commits, and
// returns the completed transcript.
TEST(RealtimeSession, OpenAIGetsAClientSecretStreamsQueuedAudioInOrderAndReturnsTheCompletedItem) {
    test::FakeHttpPeer secretPeer(test::FakeHttpPeer::Transport::https);
    // The secret value "ek_123" must come back as the bearer token of the WebSocket handshake.
    secretPeer.replyOnce(200, R"({"client_secret":{"value":"ek_123"}})");
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("api.openai.com", 443)};
    harness.httpClient = std::make_shared<HttpClient>(
        HttpClientOptions{{secretPeer.connectTo("api.openai.com", 443)}, test::testCertificate().certificate, {}, 16});

    json sessionUpdate;
    std::vector<json> appends;
    int clientClose = 0;
    std::string afterCommit;
    // The script follows the session's order: the update, two append frames, then everything up to
    // the commit. Only after the commit does it answer with a delta, the committed ack and the
    // completion.
    peer.then([&](PeerConnection& c) {
        sessionUpdate = nextJson(c);
        appends.push_back(nextJson(c));
        appends.push_back(nextJson(c));
        // receiveTextContaining skips frames until one holds the given text, and returns that
        // frame's text.
        afterCommit = c.receiveTextContaining("input_audio_buffer.commit").value_or("");
        c.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":"你好"})");
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"i1"})");
        c.send(
            R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"你好世界"})");
        // After the completion, the session clears the input buffer and then closes with code
        // 1000.
        EXPECT_EQ(nextJson(c), (json{{"type", "input_audio_buffer.clear"}}));
        clientClose = c.waitForClientClose();
    });

    auto params =
        harness.parameters(ProviderKind::openAiCompatible, "https://api.openai.com/v1", "gpt-live-transcribe");
    RealtimeTranscriptionSession session(std::move(params));
    session.start();
    // Each append sends all but its last sample and keeps that one for the next. Here {1,2,3,4}
    // sends {1,2,3}, then {5,6,7} sends the held 4 with 5 and 6, as the two append frames below
    // show.
    session.append({1, 2, 3, 4}, 24000, 1);
    session.append({5, 6, 7}, 24000, 1);
    // The completed transcript replaces the earlier delta for the same item, so finish returns
    // "你好世界" and not the two joined.
    EXPECT_EQ(session.finish(20, {}), "你好世界");
    EXPECT_FALSE(session.noSpeechDetected());
    ASSERT_TRUE(peer.waitUntilIdle());

    // The same session object goes into the client-secret request body and into the
    // session.update. The prompt arrives trimmed, and turn detection and noise reduction are sent
    // as explicit nulls.
    const json expectedSession = {{"type", "transcription"},
                                  {"audio",
                                   {{"input",
                                     {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                                      {"transcription",
                                       {{"model", "gpt-live-transcribe"},
                                        {"delay", "low"},
                                        {"languages", {"zh-TW", "en"}},
                                        {"prompt", "Quillora"}}},
                                      {"turn_detection", nullptr},
                                      {"noise_reduction", nullptr}}}}}};
    EXPECT_EQ(sessionUpdate, (json{{"type", "session.update"}, {"session", expectedSession}}));
    const auto requests = secretPeer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The secret request is authorized with the API key; only the WebSocket handshake uses the
    // secret.
    EXPECT_EQ(requests[0].path, "/v1/realtime/client_secrets");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer key-1");
    EXPECT_EQ(json::parse(requests[0].body), (json{{"session", expectedSession}}));
    const auto handshakes = peer.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].first, "/v1/realtime");
    EXPECT_EQ(handshakes[0].second.value("Authorization"), "Bearer ek_123");

    ASSERT_EQ(appends.size(), 2u);
    EXPECT_EQ(appends[0], (json{{"type", "input_audio_buffer.append"}, {"audio", base64Encoded(pcmBytes({1, 2, 3}))}}));
    EXPECT_EQ(appends[1], (json{{"type", "input_audio_buffer.append"}, {"audio", base64Encoded(pcmBytes({4, 5, 6}))}}));
    EXPECT_EQ(afterCommit, R"({"type":"input_audio_buffer.commit"})");
    EXPECT_EQ(clientClose, 1000);
    std::lock_guard lock(harness.mutex);
    // onTranscript saw the delta text first and then the completed text.
    EXPECT_EQ(harness.transcripts, (std::vector<std::string>{"你好", "你好世界"}));
}

// An azureOpenAiV1 session whose base names an Azure host fails with a message naming
// api.openai.com, and the peer mapped to api.openai.com never sees a connection.
TEST(RealtimeSession, OpenAIStyleSendsTheKeyOnlyToOpenAI) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("api.openai.com", 443)};
    RealtimeTranscriptionSession session(
        harness.parameters(ProviderKind::azureOpenAiV1, "https://r.openai.azure.com/openai/v1", "gpt-realtime"));
    session.append({1, 2, 3}, 24000, 1);
    try {
        // finish works without a prior start(); in this test it must throw.
        session.finish(1, {});
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_NE(error.message().find("api.openai.com"), std::string::npos) << error.message();
    }
    EXPECT_EQ(peer.connectionCount(), 0u);
}

// With offline mode on, a Gemini session with an empty base is refused before any connection is
// made. An empty base targets the provider's public host, as the host mapping in the next test
// shows.
TEST(RealtimeSession, OfflineModeRefusesEveryHostButThisMachine) {
    Harness harness;
    auto params = harness.parameters(ProviderKind::googleGemini, "", "gemini-3.5-transcribe-live");
    params.offlineMode = [] { return true; };
    RealtimeTranscriptionSession session(std::move(params));
    session.append({1, 2, 3}, 24000, 1);
    try {
        session.finish(1, {});
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。");
    }
}

// Setup is the first frame, and audio waits for setupComplete. The turn ends with audioStreamEnd,
// and the text is the inputTranscription pieces joined.
TEST(RealtimeSession, GeminiWaitsForSetupCompleteAndDrainsTheTurn) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("generativelanguage.googleapis.com", 443)};
    json setup;
    json audio;
    json streamEnd;
    peer.then([&](PeerConnection& c) {
        setup = nextJson(c);
        c.send(R"({"setupComplete":{}})");
        audio = nextJson(c);
        streamEnd = nextJson(c);
        c.send(R"({"serverContent":{"inputTranscription":{"text":"Hello "}}})");
        c.send(R"({"serverContent":{"inputTranscription":{"text":"there"}}})");
        c.send(R"({"serverContent":{"turnComplete":true}})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(
        harness.parameters(ProviderKind::googleGemini, "", "gemini-3.5-transcribe-live", "k&1"));
    session.append({7, 8, 9}, 24000, 1);
    EXPECT_EQ(session.finish(20, {}), "Hello there");
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.handshakes().at(0).first,
              "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent?key=k%261");
    EXPECT_EQ(setup, (json{{"setup",
                            {{"model", "models/gemini-3.5-transcribe-live"},
                             {"generationConfig", {{"responseModalities", {"TEXT"}}}},
                             {"inputAudioTranscription", json::object()},
                             {"systemInstruction", {{"parts", {{{"text", "Quillora"}}}}}}}}}));
    // Audio goes as base64 PCM in mediaChunks with the rate in its MIME type. Here {7,8,9} sends
    // {7,8}, the last sample held back as in the OpenAI test.
    EXPECT_EQ(audio, (json{{"realtimeInput",
                            {{"mediaChunks",
                              {{{"mimeType", "audio/pcm;rate=24000"}, {"data", base64Encoded(pcmBytes({7, 8}))}}}}}}}));
    EXPECT_EQ(streamEnd, (json{{"realtimeInput", {{"audioStreamEnd", true}}}}));
}

TEST(RealtimeSession, GeminiSetupFailuresNameTheCloseCode) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("generativelanguage.googleapis.com", 443)};
    peer.then([](PeerConnection& c) {
        (void)c.receive();
        // Closing with 1008 before setupComplete makes finish throw, and the message gives the
        // close code and the trimmed reason.
        c.close(1008, "  bad model ");
    });
    RealtimeTranscriptionSession session(harness.parameters(ProviderKind::googleGemini, "", "gemini-live"));
    session.append({1, 2}, 24000, 1);
    try {
        session.finish(1, {});
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "Gemini Live WebSocket setup failed (close 1008): bad model");
    }
}

// For Meta, the credentials travel in the first JSON message, not in an HTTP header. Audio goes as
// raw binary frames after the server's sessionId, and a text frame marks the end of the stream.
TEST(RealtimeSession, MetaHandshakesSendsBinaryAudioSettlesAndEndsTheStream) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("api.llama.com", 443)};
    json handshake;
    std::vector<test::PeerFrame> audio;
    json endStream;
    peer.then([&](PeerConnection& c) {
        handshake = nextJson(c);
        c.send(R"({"sessionId":"s-1"})");
        // Binary frames are audio. The first text frame must be endStream, which ends the loop.
        while (auto frame = c.receive()) {
            if (frame->text) {
                endStream = json::parse(frame->payload);
                break;
            }
            audio.push_back(*frame);
        }
        // A final transcript after endStream ends the dictation, so metaFinalTranscriptDropped
        // stays false below.
        c.send(R"({"type":"transcript","text":"hello world","isFinal":true})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(
        harness.parameters(ProviderKind::metaAI, "https://api.llama.com/v1", "muse-voice-transcribe-1.0"));
    session.start();
    session.append({10, 20, 30}, 24000, 1);
    EXPECT_EQ(session.finish(20, {}), "hello world");
    EXPECT_FALSE(session.metaFinalTranscriptDropped());
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.handshakes().at(0).first, "/v1/asr/realtime");
    EXPECT_FALSE(peer.handshakes().at(0).second.contains("Authorization"));
    // The languages {"zh-TW","en"} are sent as languageBias names, and the key is sent as a Bearer
    // token inside the message.
    EXPECT_EQ(handshake, (json{{"authorization", {{"accessToken", "Bearer key-1"}}},
                               {"audioEncoding", "PCM_24KHZ"},
                               {"model", "muse-voice-transcribe-1.0"},
                               {"mode", "PUSH_TO_TALK"},
                               {"partialMode", "CUMULATIVE"},
                               {"emitAudioProgress", false},
                               {"languageBias", {"Mandarin Chinese", "English"}}}));
    // The captured audio, then 0.5 s of trailing silence as one block of 12000 samples.
    ASSERT_EQ(audio.size(), 2u);
    // {10,20,30} sends {10,20} as raw little-endian PCM bytes, unlike the base64 JSON frames of
    // the other providers.
    EXPECT_EQ(audio[0].payload, pcmBytes({10, 20}));
    EXPECT_EQ(audio[1].payload, std::string(24000, '\0'));
    EXPECT_EQ(endStream, (json{{"type", "endStream"}}));
}

TEST(RealtimeSession, MetaClosesWithoutAFinalTranscriptOrBeforeTheEndOfStream) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("api.llama.com", 443)};
    // The first script sends only a non-final transcript and closes after endStream: finish keeps
    // the partial words and reports the final transcript as dropped. The second script closes
    // right after the sessionId, before any endStream, and finish turns that into an error.
    peer.then([](PeerConnection& c) {
        (void)c.receive();
        c.send(R"({"sessionId":"s-1"})");
        c.send(R"({"type":"transcript","text":"partial words"})");
        EXPECT_TRUE(c.receiveTextContaining("endStream"));
        c.close(1000, "");
    });
    peer.then([](PeerConnection& c) {
        (void)c.receive();
        c.send(R"({"sessionId":"s-2"})");
        c.close(1000, "");
    });
    {
        RealtimeTranscriptionSession session(
            harness.parameters(ProviderKind::metaAI, "https://api.llama.com/v1", "muse-voice-transcribe-1.0"));
        session.append({1, 2, 3}, 24000, 1);
        EXPECT_EQ(session.finish(20, {}), "partial words");
        EXPECT_TRUE(session.metaFinalTranscriptDropped());
    }
    {
        test::TempDir dir;
        // Paths are discovered inside the temp dir, so the logger writes a file the test can read
        // and poll.
        const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
        auto params = harness.parameters(ProviderKind::metaAI, "https://api.llama.com/v1", "muse-voice-transcribe-1.0");
        params.logger = std::make_shared<QuilloraLogger>(paths);
        RealtimeTranscriptionSession session(std::move(params));
        session.start();
        // The server closes right after the handshake, before the key is released.
        ASSERT_TRUE(test::eventually([&] {
            return test::fileBytesOrEmpty(paths.logFile).find("Meta Muse Voice WebSocket closed before endStream.") !=
                   std::string::npos;
        }));
        session.append({1, 2, 3}, 24000, 1);
        try {
            session.finish(20, {});
            FAIL() << "no error";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), "Meta Muse Voice WebSocket closed before endStream");
        }
    }
}

// For Azure Voice Live, the key goes in an api-key header, and the transcription model is sent as
// "mai-transcribe" without its version. The handshake path fixes its own model and api-version
// query.
TEST(RealtimeSession, AzureVoiceLiveUsesTheKeyHeaderAndSettlesTheTail) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.cognitiveservices.azure.com", 443)};
    json update;
    int silenceBlocks = 0;
    peer.then([&](PeerConnection& c) {
        update = nextJson(c);
        while (auto frame = c.receive()) {
            const auto event = json::parse(frame->payload);
            if (event["type"] == "input_audio_buffer.commit")
                break;
            ++silenceBlocks;
        }
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"a"})");
        c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"ok"})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.cognitiveservices.azure.com/", "mai-transcribe-1.5"));
    // finish alone opens the connection here, with no audio appended, so the only frame before the
    // commit is the trailing silence.
    EXPECT_EQ(session.finish(20, {}), "ok");
    ASSERT_TRUE(peer.waitUntilIdle());
    const auto handshake = peer.handshakes().at(0);
    EXPECT_EQ(handshake.first, "/voice-live/realtime?api-version=2026-04-10&model=gpt-4.1-mini");
    EXPECT_EQ(handshake.second.value("api-key"), "key-1");
    EXPECT_EQ(update["session"]["input_audio_transcription"],
              (json{{"model", "mai-transcribe"}, {"language", "zh-TW"}, {"prompt", "Quillora"}}));
    // Server VAD is requested, and no noise-reduction field is sent at all.
    EXPECT_EQ(update["session"]["turn_detection"]["type"], "server_vad");
    EXPECT_FALSE(update["session"].contains("input_audio_noise_reduction"));
    EXPECT_EQ(silenceBlocks, 1); // 0.5 s of silence
}

// On a services.ai.azure.com host the MAI realtime path is used, and "zh-TW" is sent as "zh". The
// connection test sends 0.5 s of silence, 24000 zero bytes in one append, and then commits.
TEST(RealtimeSession, AzureMAIConnectionTestSendsHalfASecondOfSilenceAndNeedsTheCommitAnswered) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    json update;
    std::vector<json> appends;
    peer.then([&](PeerConnection& c) {
        update = nextJson(c);
        appends.push_back(nextJson(c));
        EXPECT_TRUE(c.receiveTextContaining("input_audio_buffer.commit"));
        // The server rejects the commit as empty. testConnection still succeeds and records that
        // no speech was heard.
        c.send(R"({"type":"error","error":{"code":"input_audio_buffer_commit_empty","message":"empty"}})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com", "MAI-Transcribe-2-Streaming"));
    session.testConnection();
    EXPECT_TRUE(session.noSpeechDetected());
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.handshakes().at(0).first, "/mai/v1/realtime?intent=transcription");
    EXPECT_EQ(update["session"]["audio"]["input"]["transcription"],
              (json{{"model", "MAI-Transcribe-2-Streaming"}, {"language", "zh"}}));
    ASSERT_EQ(appends.size(), 1u);
    EXPECT_EQ(appends[0]["audio"], base64Encoded(std::string(24000, '\0')));
}

TEST(RealtimeSession, OpenAICompatibleWithoutKeyConnectsPlainAndTreatsASilentCommitAsAnswered) {
    WebSocketPeer peer;
    Harness harness;
    peer.then([&](PeerConnection& c) {
        EXPECT_TRUE(c.receiveTextContaining("session.update"));
        c.send(R"({"type":"input_audio_buffer.speech_started","item_id":"s1"})");
        c.send(
            R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"s1","transcript":"done"})");
        EXPECT_TRUE(c.receiveTextContaining("input_audio_buffer.commit"));
        c.waitForClientClose();
    });
    peer.then([&](PeerConnection& c) {
        EXPECT_TRUE(c.receiveTextContaining("session.update"));
        c.send(R"({"type":"transcription_session.updated"})");
        c.waitForClientClose();
    });
    const auto base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1";
    {
        RealtimeTranscriptionSession session(harness.parameters(ProviderKind::openAiCompatible, base, "my-model", ""));
        session.append({1, 2, 3}, 24000, 1);
        EXPECT_EQ(session.finish(20, {}), "done");
    }
    {
        RealtimeTranscriptionSession session(harness.parameters(ProviderKind::openAiCompatible, base, "my-model", ""));
        session.testConnection();
    }
    ASSERT_TRUE(peer.waitUntilIdle());
    const auto handshakes = peer.handshakes();
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[0].first, "/v1/realtime?intent=transcription");
    EXPECT_FALSE(handshakes[0].second.contains("Authorization"));
}

TEST(RealtimeSession, OpenAICompatibleConnectionTestTimesOutWithoutAcknowledgement) {
    WebSocketPeer peer;
    Harness harness;
    // The peer never answers session.update, so testConnection fails once
    // compatibleAcknowledgementDeadline has passed; its 300 ms appears in the message as 0
    // seconds.
    peer.then([](PeerConnection& c) { c.waitForClientClose(); });
    RealtimeTranscriptionSession session(
        harness.parameters(ProviderKind::openAiCompatible, "http://127.0.0.1:" + std::to_string(peer.port()), "m", ""));
    try {
        session.testConnection();
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message().rfind("自訂 OpenAI 相容 Realtime 伺服器在 0 秒內沒有回應 session.update", 0), 0u)
            << error.message();
    }
}

// Without turnComplete, finish stops after its bounded number of checks, returns what arrived and
// still closes with 1000.
TEST(RealtimeSession, GeminiReturnsWhatArrivedWhenTheTurnNeverCompletes) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("generativelanguage.googleapis.com", 443)};
    int clientClose = 0;
    peer.then([&](PeerConnection& c) {
        (void)c.receive();
        c.send(R"({"setupComplete":{}})");
        c.send(R"({"serverContent":{"inputTranscription":{"text":"half a thought"}}})");
        EXPECT_TRUE(c.receiveTextContaining("audioStreamEnd"));
        clientClose = c.waitForClientClose();
    });
    auto params = harness.parameters(ProviderKind::googleGemini, "", "gemini-live");
    params.timings.finishCheckInterval = 2ms; // the wait is bounded by its number of checks
    RealtimeTranscriptionSession session(std::move(params));
    session.append({1, 2, 3}, 24000, 1);
    // Waiting for the transcript callback first keeps finish from racing the server's only text.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(harness.mutex);
        return !harness.transcripts.empty();
    }));
    EXPECT_EQ(session.finish(20, {}), "half a thought");
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(clientClose, 1000);
}

// An OpenAI-compatible server that hears speech but never finishes the item: the commit wait runs to its
// deadline, keeps what arrived, and fails only when nothing did.
TEST(RealtimeSession, OpenAICompatibleCommitLeftOpenEndsAtTheDeadline) {
    // Each case lists the events the server sends before the commit and the text finish should
    // return.
    struct Case {
        std::vector<std::string> events;
        std::optional<std::string> text; // none: the time-out error
    };
    const std::vector<Case> cases = {
        {{R"({"type":"input_audio_buffer.speech_started","item_id":"s1"})",
          R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"s1","delta":"half"})"},
         "half"},
        {{R"({"type":"input_audio_buffer.speech_started","item_id":"s1"})"}, std::nullopt},
    };
    // Each case gets its own peer and harness, so the two servers' scripts cannot mix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<time-out>"));
        WebSocketPeer peer;
        Harness harness;
        int clientClose = 0;
        peer.then([&](PeerConnection& connection) {
            EXPECT_TRUE(connection.receiveTextContaining("session.update"));
            for (const auto& event : c.events)
                connection.send(event);
            EXPECT_TRUE(connection.receiveTextContaining("input_audio_buffer.commit"));
            clientClose = connection.waitForClientClose();
        });
        RealtimeTranscriptionSession session(harness.parameters(
            ProviderKind::openAiCompatible, "http://127.0.0.1:" + std::to_string(peer.port()), "m", ""));
        session.append({1, 2, 3}, 24000, 1);
        // In the case with text, the delta must have reached the session before finish starts the
        // commit wait.
        if (c.text) {
            ASSERT_TRUE(test::eventually([&] {
                std::lock_guard lock(harness.mutex);
                return !harness.transcripts.empty();
            }));
        }
        // 30 polls outlast the quiet period: only the open speech item keeps the commit unanswered.
        try {
            // Whichever branch runs, its expectation checks that the case expected that outcome.
            EXPECT_EQ(session.finish(3, {}), c.text.value_or("<no text expected>"));
            EXPECT_TRUE(c.text);
        } catch (const QuilloraError& error) {
            EXPECT_FALSE(c.text);
            EXPECT_EQ(error.message(), "Realtime transcription completion timed out");
        }
        // speech_started alone keeps noSpeechDetected false in both cases.
        EXPECT_FALSE(session.noSpeechDetected());
        ASSERT_TRUE(peer.waitUntilIdle());
        EXPECT_EQ(clientClose, 1000);
    }
}

// An OpenAI-compatible server still sending transcripts after the commit keeps the commit open: the quiet
// period counts from its last event, not from the commit.
TEST(RealtimeSession, OpenAICompatibleQuietPeriodCountsFromTheLastTranscriptEvent) {
    WebSocketPeer peer;
    Harness harness;
    // The script waits for the commit, then sends three completions 600 ms apart. With a 1 s quiet
    // period no single gap ends the wait, although the whole exchange takes 1.8 s.
    peer.then([&](PeerConnection& c) {
        EXPECT_TRUE(c.receiveTextContaining("session.update"));
        EXPECT_TRUE(c.receiveTextContaining("input_audio_buffer.commit"));
        // Each gap is shorter than the quiet period; together they outlast it.
        for (const char* word : {"one", "two", "three"}) {
            std::this_thread::sleep_for(600ms);
            c.send(std::string(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":")") +
                   word + R"(","transcript":")" + word + R"("})");
        }
        c.waitForClientClose();
    });
    auto params = harness.parameters(ProviderKind::openAiCompatible,
                                     "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1", "my-model", "");
    params.timings.compatibleQuietPeriod = 1s;
    RealtimeTranscriptionSession session(std::move(params));
    session.append({1, 2, 3}, 24000, 1);
    // Each completion is its own item, and the items are joined with spaces in arrival order.
    EXPECT_EQ(session.finish(60, {}), "one two three");
    ASSERT_TRUE(peer.waitUntilIdle());
}

// Runs `onSleep` for every wait the session hands to its sleeper, in place of the wait.
class ScriptedSleeper final : public Sleeper {
public:
    // The callback runs on the session's thread inside the wait, so a callback that blocks holds
    // the session in that wait.
    explicit ScriptedSleeper(std::function<void(std::chrono::milliseconds)> onSleep) : onSleep_(std::move(onSleep)) {}
    // Every duration is recorded before the callback runs. The result is false when a stop has
    // been requested by the time the callback returns.
    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) override {
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        }
        onSleep_(duration);
        return !stop.stop_requested();
    }
    // Returns a copy taken under the lock, so the test can read it while the session is still
    // sleeping.
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::function<void(std::chrono::milliseconds)> onSleep_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// An item the server committed earlier and still owes when the commit resolves gets one short grace: finished
// within it, it makes the text; finished only after it, it is left out. The grace is the session's sleeper, so the
// item's completion lands inside it, or after the socket is closed, in every run.
TEST(RealtimeSession, AnOutstandingItemCountsOnlyWhenItFinishesWithinTheGrace) {
    // Item a is committed before the client's own commit and completes only later. When the commit
    // resolves with b done, a is the one outstanding item that the log's count shows.
    for (const bool withinGrace : {true, false}) {
        SCOPED_TRACE(withinGrace ? "finished within the grace" : "still outstanding when the grace ends");
        test::TempDir dir;
        const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
        WebSocketPeer peer(WebSocketPeer::Transport::tls);
        Harness harness;
        harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
        std::promise<void> graceBegan;
        // The flag is shared because the grace callback could run more than once, and a promise
        // can be set only once.
        auto graceBeganOnce = std::make_shared<std::once_flag>();
        const auto firstKnown = [&] {
            std::lock_guard lock(harness.mutex);
            return !harness.transcripts.empty() && harness.transcripts.back().find("first") != std::string::npos;
        };
        peer.then([&](PeerConnection& c) {
            EXPECT_TRUE(c.receiveTextContaining("session.update"));
            c.send(R"({"type":"input_audio_buffer.committed","item_id":"a"})");
            EXPECT_TRUE(c.receiveTextContaining("input_audio_buffer.commit"));
            c.send(R"({"type":"input_audio_buffer.committed","item_id":"b"})");
            c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"b",)"
                   R"("transcript":"second"})");
            // In the within-grace case, the script sends a's completion once the grace has begun.
            // In the other case it sends it only after the client has closed, when nothing is read
            // any more.
            if (withinGrace)
                EXPECT_EQ(graceBegan.get_future().wait_for(10s), std::future_status::ready) << "no grace";
            else
                c.waitForClientClose();
            c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a",)"
                   R"("transcript":"first"})");
            c.waitForClientClose();
        });
        // The default grace is set explicitly so the sleeper can tell the grace from any other
        // wait by its duration.
        const auto grace = RealtimeSessionTimings{}.outstandingItemGrace;
        auto sleeper = std::make_shared<ScriptedSleeper>([&](std::chrono::milliseconds duration) {
            // Waits of any other length, and every wait in the out-of-grace case, return at once.
            if (duration != grace || !withinGrace)
                return;
            std::call_once(*graceBeganOnce, [&] { graceBegan.set_value(); });
            // Holding the session in the grace until a's transcript is known makes the outcome
            // certain in every run.
            EXPECT_TRUE(test::eventually(firstKnown, 10s)); // the item arrives while the grace lasts
        });
        auto params = harness.parameters(ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com",
                                         "mai-transcribe-2-streaming");
        params.timings.outstandingItemGrace = grace;
        params.sleeper = sleeper;
        params.logger = std::make_shared<QuilloraLogger>(paths);
        RealtimeTranscriptionSession session(std::move(params));
        session.append({1, 2, 3}, 24000, 1);
        const auto text = session.finish(20, {});
        if (withinGrace) {
            EXPECT_NE(text.find("first"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("first"), std::string::npos) << text;
        }
        EXPECT_NE(text.find("second"), std::string::npos) << text;
        // Exactly one wait went through the sleeper, the grace, and nothing slept after it.
        EXPECT_EQ(sleeper->sleeps(), (std::vector<std::chrono::milliseconds>{grace})) << "one grace, no more";
        const auto log = test::fileBytesOrEmpty(paths.logFile);
        // The commit log line names the provider chosen for this host and counts one outstanding
        // item.
        EXPECT_NE(log.find("Realtime transcription commit resolved. provider=azureMAIRealtime"), std::string::npos)
            << log;
        EXPECT_NE(log.find("outstandingItems=1"), std::string::npos) << log;
        ASSERT_TRUE(peer.waitUntilIdle());
    }
}

// A server that answers and then closes its socket at once: the answer is kept, and nothing reconnects (a
// second connection would be refused).
TEST(RealtimeSession, AnAnswerIsKeptWhenTheServerClosesRightAfterIt) {
    // The host and base choose the transport, and setupReply is sent only for Gemini. endOfStream
    // is text marking the client's last frame, and answer is sent just before the server closes.
    struct Case {
        const char* name;
        ProviderKind kind;
        std::string host; // empty: a custom endpoint over plain ws
        std::string apiBase;
        std::string model;
        std::optional<std::string> setupReply;
        std::string endOfStream;
        std::vector<std::string> answer;
    };
    const std::vector<Case> cases = {
        {"openAICompatible",
         ProviderKind::openAiCompatible,
         "",
         "",
         "m",
         std::nullopt,
         "input_audio_buffer.commit",
         {R"({"type":"input_audio_buffer.committed","item_id":"c1"})",
          R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"c1","transcript":"all of it"})"}},
        {"azureVoiceLive",
         ProviderKind::azureSpeechToText,
         "res.cognitiveservices.azure.com",
         "https://res.cognitiveservices.azure.com/",
         "mai-transcribe-1.5",
         std::nullopt,
         "input_audio_buffer.commit",
         {R"({"type":"input_audio_buffer.committed","item_id":"c1"})",
          R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"c1","transcript":"all of it"})"}},
        {"gemini",
         ProviderKind::googleGemini,
         "generativelanguage.googleapis.com",
         "",
         "gemini-live",
         R"({"setupComplete":{}})",
         "audioStreamEnd",
         {R"({"serverContent":{"inputTranscription":{"text":"all of it"}}})",
          R"({"serverContent":{"turnComplete":true}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketPeer peer(c.host.empty() ? WebSocketPeer::Transport::plain : WebSocketPeer::Transport::tls);
        peer.then([&](PeerConnection& connection) {
            (void)connection.receive();
            if (c.setupReply)
                connection.send(*c.setupReply);
            EXPECT_TRUE(connection.receiveTextContaining(c.endOfStream));
            for (const auto& event : c.answer)
                connection.send(event);
            connection.close(1000);
        });
        // A second connection would be refused with 401, so a reconnect could not pass unnoticed,
        // and the count of 1 shows that none was tried.
        peer.then(test::PeerScript{401, R"({"error":"no second connection"})", {}});
        Harness harness;
        if (!c.host.empty())
            harness.connectTo = {peer.connectTo(c.host, 443)};
        const auto base = c.host.empty() ? "http://127.0.0.1:" + std::to_string(peer.port()) : c.apiBase;
        RealtimeTranscriptionSession session(harness.parameters(c.kind, base, c.model));
        session.append({1, 2, 3}, 24000, 1);
        EXPECT_EQ(session.finish(20, {}), "all of it");
        ASSERT_TRUE(peer.waitUntilIdle());
        EXPECT_EQ(peer.connectionCount(), 1u);
        std::lock_guard lock(harness.mutex);
        // A close right after the answer is not reported as a degraded connection.
        EXPECT_TRUE(harness.degraded.empty());
    }
}

// The first socket delivers "before" and drops. The next append reconnects, and the audio
// continues on the second socket, which answers the commit with "after".
TEST(RealtimeSession, ADropMidStreamReconnectsAndAudioContinuesOnTheNewSocket) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    std::atomic<bool> dropped{false};
    std::vector<json> secondSocket;
    peer.then([&](PeerConnection& c) {
        (void)nextJson(c); // session update
        (void)nextJson(c); // first audio
        c.send(
            R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"before"})");
        c.drop();
        dropped = true;
    });
    peer.then([&](PeerConnection& c) {
        (void)nextJson(c); // session update
        while (auto frame = c.receive()) {
            auto event = json::parse(frame->payload);
            secondSocket.push_back(event);
            if (event["type"] == "input_audio_buffer.commit")
                break;
        }
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"b"})");
        c.send(
            R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"b","transcript":"after"})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com", "mai-transcribe-2-streaming"));
    session.append({1, 2, 3}, 24000, 1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // drop() returns once the client has seen the cut, so this audio can only go out on a new socket.
    while (!dropped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    session.append({4, 5, 6}, 24000, 1);
    // Reconnected while the key is held: after the release nothing reconnects.
    ASSERT_TRUE(test::eventually([&] { return peer.connectionCount() == 2u; }, 10s));
    EXPECT_EQ(session.finish(20, {}), "before after");
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.connectionCount(), 2u);
    ASSERT_GE(secondSocket.size(), 2u);
    // The sample held back from {1,2,3} leads the first append on the new socket, giving {3,4,5}.
    EXPECT_EQ(secondSocket[0],
              (json{{"type", "input_audio_buffer.append"}, {"audio", base64Encoded(pcmBytes({3, 4, 5}))}}));
    std::lock_guard lock(harness.mutex);
    // The reconnect is reported as one degraded spell: true at the drop, false once reconnected.
    EXPECT_EQ(harness.degraded, (std::vector<bool>{true, false}));
}

// A 401 on the upgrade is a refusal, not a network failure. finish throws the HTTP status error,
// only one connection is made, and no degraded state is reported.
TEST(RealtimeSession, ARefusedUpgradeIsNotRetried) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    peer.then(test::PeerScript{401, R"({"error":"nope"})", {}});
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    RealtimeTranscriptionSession session(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com", "mai-transcribe-2-streaming"));
    session.append({1, 2, 3}, 24000, 1);
    session.append({4, 5, 6}, 24000, 1);
    try {
        session.finish(20, {});
        FAIL() << "no error";
    } catch (const APIHTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    EXPECT_EQ(peer.connectionCount(), 1u);
    std::lock_guard lock(harness.mutex);
    EXPECT_TRUE(harness.degraded.empty());
}

TEST(RealtimeSession, RefusedConnectionsExhaustTheReconnectWindow) {
    // Nothing listens on the port, so every attempt is refused at once, and the 300 ms window runs
    // out while the key is still held.
    Harness harness;
    int closedPort = 0;
    {
        // Binding a peer and destroying it yields a port that was free a moment ago and now has no
        // listener.
        WebSocketPeer gone; // a port that was just free
        closedPort = gone.port();
    }
    harness.connectTo = {"res.services.ai.azure.com:443:127.0.0.1:" + std::to_string(closedPort)};
    auto params = harness.parameters(ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com",
                                     "mai-transcribe-2-streaming");
    params.timings.reconnectWindow = 300ms;
    RealtimeTranscriptionSession session(std::move(params));
    session.append({1, 2, 3}, 24000, 1);
    // The append's reconnect spends the window while the key is held.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(harness.mutex);
        return harness.degraded.size() == 2u;
    }));
    try {
        session.finish(20, {});
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        // The wrapped network failure keeps the interrupted-connection prefix, whatever the socket
        // error text.
        EXPECT_EQ(error.message().rfind("Realtime transcription connection was interrupted: ", 0), 0u)
            << error.message();
    }
    // The finish, after the recording, tries no more.
    std::lock_guard lock(harness.mutex);
    EXPECT_EQ(harness.degraded, (std::vector<bool>{true, false}));
}

// A server that completes every handshake and then drops the connection earns no new window with it: the window
// counted from the press runs out and the session stops connecting. A connection that delivered some of the
// transcript before its drop earns the next drop a window of its own, so a service that works between drops keeps
// being used. On the session's clock: each pause between attempts moves it, nothing else does.
TEST(RealtimeSession, OnlyAConnectionThatDeliveredTranscriptEarnsANewWindow) {
    // delivers decides whether each connection sends a delta before it drops.
    struct Case {
        const char* name;
        bool delivers;
    };
    for (const auto& c : {Case{"handshake only", false}, Case{"a partial transcript first", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
        WebSocketPeer peer;
        peer.then([&](PeerConnection& connection) {
            (void)connection.receiveTextContaining("session.update");
            if (c.delivers)
                connection.send(
                    R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"so"})");
            connection.drop();
        });
        // The manual clock moves only when the fake sleeper pauses, so the window is spent in 500
        // ms pauses, not in real time.
        auto clock = std::make_shared<test::ManualClock>();
        Harness harness;
        auto params = harness.parameters(ProviderKind::openAiCompatible,
                                         "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1", "m", "");
        params.timings.reconnectWindow = 2s;
        params.timings.reconnectPause = 500ms;
        params.clock = clock;
        params.sleeper = std::make_shared<test::FakeSleeper>(clock.get());
        params.logger = std::make_shared<QuilloraLogger>(paths);
        const auto exhausted = [&] {
            return test::fileBytesOrEmpty(paths.logFile).find("reconnect budget exhausted") != std::string::npos;
        };
        {
            RealtimeTranscriptionSession session(std::move(params));
            session.start(); // the press
            // Audio keeps coming while the user speaks; each piece may find the connection dropped.
            test::eventually(
                [&] {
                    session.append({1, 2, 3}, 24000, 1);
                    return exhausted() || peer.connectionCount() >= 10u;
                },
                30s);
            session.cancel();
        }
        ASSERT_TRUE(peer.waitUntilIdle());
        if (c.delivers) {
            EXPECT_GE(peer.connectionCount(), 10u);
            EXPECT_FALSE(exhausted());
        } else {
            // An attempt every half second of the two-second window, and none after it.
            EXPECT_TRUE(exhausted());
            // With a 2 s window and 500 ms pauses, attempts can fall at 0, 0.5, 1, 1.5 and 2 s at
            // most, so there are no more than five connections.
            EXPECT_LE(peer.connectionCount(), 5u);
        }
    }
}

// A reconnected socket that delivered some of the transcript gives its drop a window of its own, however long after
// the first drop it comes.
TEST(RealtimeSession, ASecondDropAfterTheWindowIsRetriedToo) {
    // This test uses the real clock. The first connection drops without delivering anything. The
    // second delivers "mid" and drops only after 600 ms, well past the 300 ms window. The third
    // answers the commit.
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    std::atomic<int> drops{0};
    std::atomic<bool> windowPassed{false};
    peer.then([&](PeerConnection& c) {
        (void)nextJson(c); // session update
        (void)nextJson(c); // first audio
        c.drop();
        ++drops;
    });
    peer.then([&](PeerConnection& c) {
        (void)nextJson(c); // session update
        c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"b","transcript":"mid"})");
        test::eventually([&] { return windowPassed.load(); }, 10s);
        c.drop();
        ++drops;
    });
    peer.then([&](PeerConnection& c) {
        (void)nextJson(c); // session update
        while (auto frame = c.receive()) {
            if (json::parse(frame->payload)["type"] == "input_audio_buffer.commit")
                break;
        }
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"c"})");
        c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"c","transcript":"end"})");
        c.waitForClientClose();
    });
    auto params = harness.parameters(ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com",
                                     "mai-transcribe-2-streaming");
    params.timings.reconnectWindow = 300ms;
    RealtimeTranscriptionSession session(std::move(params));
    session.append({1, 2, 3}, 24000, 1);
    ASSERT_TRUE(test::eventually([&] { return drops == 1; }, 10s));
    session.append({4, 5, 6}, 24000, 1); // goes out on the second socket, which the reconnect opens
    ASSERT_TRUE(test::eventually([&] { return peer.connectionCount() == 2u; }, 10s));
    // The second drop comes well after the first reconnect's window has passed.
    const auto later = std::chrono::steady_clock::now() + 600ms;
    // Real time is used here, since no manual clock is set for this session.
    ASSERT_TRUE(test::eventually([&] { return std::chrono::steady_clock::now() >= later; }, 5s));
    windowPassed = true;
    ASSERT_TRUE(test::eventually([&] { return drops == 2; }, 10s));
    session.append({7, 8, 9}, 24000, 1);
    ASSERT_TRUE(test::eventually([&] { return peer.connectionCount() == 3u; }, 10s));
    // "mid" comes from the second socket and "end" from the third, joined with a space; the first
    // socket delivered nothing.
    EXPECT_EQ(session.finish(20, {}), "mid end");
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.connectionCount(), 3u);
}

// A server that takes the connection and never answers the upgrade: the window counts from start(), so the first
// attempt already spends it and no second connection follows; finish gives up with the connection's failure.
TEST(RealtimeSession, AnUnansweredUpgradeSpendsOneWindowCountedFromTheStart) {
    // The 400 ms window counts from start(), so the never-answered upgrade is the only attempt.
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    test::PeerScript neverAnswers;
    neverAnswers.neverAnswer = true;
    peer.then(neverAnswers);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    auto params = harness.parameters(ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com",
                                     "mai-transcribe-2-streaming");
    params.timings.reconnectWindow = 400ms;
    RealtimeTranscriptionSession session(std::move(params));
    session.start(); // the press
    session.append({1, 2, 3}, 24000, 1);
    session.append({4, 5, 6}, 24000, 1);
    try {
        session.finish(20, {});
        FAIL() << "no error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message().rfind("Realtime transcription connection was interrupted: ", 0), 0u)
            << error.message();
    }
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.connectionCount(), 1u);
}

// A server that takes every connection and then drops it, or breaks it with a frame that is not UTF-8: each new
// connection waits the pause after the attempt before it, a successful one included, on the session's own clock.
TEST(RealtimeSession, ConnectionsToAServerThatBreaksEveryOneAreSpaced) {
    struct Case {
        const char* name;
        // breakIt ends one connection after its setup has arrived.
        std::function<void(PeerConnection&)> breakIt;
    };
    const Case cases[] = {
        {"drops", [](PeerConnection& c) { c.drop(); }},
        {"invalid UTF-8",
         [](PeerConnection& c) {
             // Bytes that are not valid UTF-8 in a text frame make the session close the
             // connection itself.
             c.send("\xff\xfe\xfd");
             c.waitForClientClose();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketPeer peer(WebSocketPeer::Transport::tls);
        auto clock = std::make_shared<test::ManualClock>();
        std::mutex mutex;
        // These times come from the session's clock, which only the fake sleeper advances, so each
        // gap of at least 500 ms shows a full pause before that attempt.
        std::vector<std::chrono::steady_clock::time_point> connectedAt;
        peer.then([&](PeerConnection& connection) {
            {
                std::lock_guard lock(mutex);
                connectedAt.push_back(clock->now());
            }
            // The last one may be cut by the session's cancel before its setup arrives.
            (void)connection.receiveTextContaining("session.update");
            c.breakIt(connection);
        });
        Harness harness;
        harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
        auto params = harness.parameters(ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com",
                                         "mai-transcribe-2-streaming");
        params.timings.reconnectPause = 500ms;
        params.timings.reconnectWindow = 10s;
        params.clock = clock;
        params.sleeper = std::make_shared<test::FakeSleeper>(clock.get()); // waits move the clock, not the test
        {
            RealtimeTranscriptionSession session(std::move(params));
            session.start();
            // Audio keeps coming while the user speaks; each piece may find the connection broken.
            EXPECT_TRUE(test::eventually(
                [&] {
                    session.append({1, 2, 3}, 24000, 1);
                    // Accepted connections: an upgrade the cancel cuts below is counted by the peer, never run.
                    std::lock_guard lock(mutex);
                    return connectedAt.size() >= 4u;
                },
                20s));
            session.cancel();
        }
        ASSERT_TRUE(peer.waitUntilIdle());
        std::lock_guard lock(mutex);
        ASSERT_GE(connectedAt.size(), 4u);
        // Every consecutive pair must be at least one pause apart, including the pair after a
        // connection that succeeded.
        for (std::size_t i = 1; i < connectedAt.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(connectedAt[i] - connectedAt[i - 1], 500ms);
        }
    }
}

// The session's log lines at `level` ("ERROR", "WARN", "INFO").
std::vector<std::string> logLinesAt(const std::filesystem::path& file, const std::string& level) {
    std::vector<std::string> lines;
    std::istringstream log(test::fileBytesOrEmpty(file));
    for (std::string line; std::getline(log, line);)
        if (line.find(" [" + level + "] ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// A hostile realtime server, and what the release of the key must make of it: no connection after it, the failure
// at once (the caller transcribes the recording instead), and one ERROR line for the server's kind of failure
// however many connections failed that way. On the session's clock, which moves only by the pauses between
// attempts and, after the release, by the test: a connection still opening then is given up once the clock has
// passed the grace.
TEST(RealtimeSession, AfterTheReleaseAHostileServerGetsNoFurtherConnection) {
    // How finish should end for each kind of server.
    enum class Ends { connectionFailure, graceAfterRelease, noTranscript };
    struct Case {
        const char* name;
        test::PeerScript script;
        std::size_t connectionsWhileHeld; // reached before the release
        Ends ends;
        const char* errorLine; // what the one ERROR line says; none: no ERROR line
    };
    // Wraps a handler so it runs only after session.update has arrived on the accepted connection.
    const auto afterHandshake = [](std::function<void(PeerConnection&)> then) {
        return test::PeerScript{0, {}, [then](PeerConnection& c) {
                                    (void)c.receiveTextContaining("session.update");
                                    then(c);
                                }};
    };
    test::PeerScript neverAnswers;
    neverAnswers.neverAnswer = true;
    // The first two cases keep failing connections, reaching three while the key is held. The last
    // two hold a single connection that is never upgraded or never speaks.
    const Case cases[] = {
        {"accepts, then drops", afterHandshake([](PeerConnection& c) { c.drop(); }), 3, Ends::connectionFailure,
         "error=Realtime WebSocket connection failed"},
        {"invalid UTF-8 after the handshake", afterHandshake([](PeerConnection& c) {
             c.send("\xff\xfe\xfd");
             c.waitForClientClose();
         }),
         3, Ends::connectionFailure, "error=Realtime WebSocket connection failed"},
        {"never answers the upgrade", neverAnswers, 1, Ends::graceAfterRelease,
         "Realtime transcription connection setup failed. provider=openAICompatible, model=m, error=still not "
         "connected 1000 ms after the recording ended"},
        {"accepts and never says anything", afterHandshake([](PeerConnection& c) { c.waitForClientClose(20s); }), 1,
         Ends::noTranscript, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
        WebSocketPeer peer;
        peer.then(c.script);
        auto clock = std::make_shared<test::ManualClock>();
        Harness harness;
        auto params = harness.parameters(ProviderKind::openAiCompatible,
                                         "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1", "m", "");
        // As in the program: the upgrade alone could take a minute, far beyond the waits below.
        params.timings.reconnectWindow = 60s;
        params.timings.requestTimeout = 60s;
        params.timings.reconnectPause = 500ms;
        params.timings.connectingGraceAfterRelease = 1000ms;
        params.clock = clock;
        params.sleeper = std::make_shared<test::FakeSleeper>(clock.get());
        params.logger = std::make_shared<QuilloraLogger>(paths);
        RealtimeTranscriptionSession session(std::move(params));
        session.start(); // the press
        // Appends keep coming, as they would while the user speaks, until the expected number of
        // connections is reached with the key held.
        ASSERT_TRUE(test::eventually(
            [&] {
                session.append({1, 2, 3}, 24000, 1);
                return peer.connectionCount() >= c.connectionsWhileHeld;
            },
            20s));
        const auto atRelease = peer.connectionCount();
        // finish runs on another thread so this one can move the clock, which after the release
        // only the test moves.
        auto finished = std::async(std::launch::async, [&session] { return session.finish(20, {}); });
        const bool ended = test::eventually(
            [&] {
                if (finished.wait_for(0s) == std::future_status::ready)
                    return true;
                // Each poll moves the clock by 100 ms, so the 1000 ms grace after the release
                // passes after about ten polls.
                clock->advance(100ms);
                return false;
            },
            30s);
        // Cancelling ends a stuck finish. The std::async future blocks in its destructor until the
        // task completes, so without this the test would hang instead of failing.
        if (!ended)
            session.cancel(); // fail, not hang
        ASSERT_TRUE(ended);
        std::string text;
        std::string error;
        try {
            text = finished.get();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        switch (c.ends) {
        case Ends::connectionFailure:
            // A connection made just before the release may take the commit and drop only then; or it was quiet
            // long enough to count as answered, with nothing heard. The caller transcribes the recording either way.
            if (error.empty()) {
                EXPECT_EQ(text, "");
                EXPECT_FALSE(session.receivedTranscriptEvent());
            } else {
                EXPECT_NE(error.find("Realtime WebSocket connection failed"), std::string::npos) << error;
            }
            break;
        case Ends::graceAfterRelease:
            EXPECT_EQ(error, "Realtime transcription connection was interrupted: still not connected 1000 ms after "
                             "the recording ended");
            break;
        case Ends::noTranscript:
            EXPECT_EQ(error, "");
            EXPECT_EQ(text, "");
            EXPECT_FALSE(session.receivedTranscriptEvent());
            break;
        }
        // An attempt under way at the release may still reach the server; none starts after it.
        EXPECT_LE(peer.connectionCount(), atRelease + 1);
        // Only one ERROR line is allowed per kind of failure, however many connections failed that
        // way.
        const auto errors = logLinesAt(paths.logFile, "ERROR");
        if (c.errorLine) {
            ASSERT_EQ(errors.size(), 1u) << test::fileBytesOrEmpty(paths.logFile);
            EXPECT_NE(errors[0].find(c.errorLine), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << test::fileBytesOrEmpty(paths.logFile);
        }
        {
            // Every reconnect that began has ended: the HUD is not left showing a degraded connection.
            std::lock_guard lock(harness.mutex);
            // Every true must have a matching false.
            EXPECT_EQ(std::count(harness.degraded.begin(), harness.degraded.end(), true),
                      std::count(harness.degraded.begin(), harness.degraded.end(), false));
        }
        // Closes anything still open, such as the silent server waiting for the client's close,
        // before waiting for the peer to go idle.
        session.cancel();
        ASSERT_TRUE(peer.waitUntilIdle());
    }
}

// A service that refuses every connection while the key is held: the reconnect waiting out its pause at the
// release makes no further attempt, and the degraded state it showed ends.
TEST(RealtimeSession, AReconnectPausingAtTheReleaseStopsThere) {
    // The connection is refused, the reconnect enters its pause, and the release then ends that
    // pause with no further attempt. finish throws, and the log reports a single connection
    // attempt.
    test::TempDir dir;
    const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
    int closedPort = 0;
    {
        WebSocketPeer gone; // a port that was just free
        closedPort = gone.port();
    }
    auto clock = std::make_shared<test::ManualClock>();
    auto sleeper = std::make_shared<test::FakeSleeper>(clock.get());
    // With blockOn, the 500 ms pause does not return on its own.
    sleeper->blockOn(500ms); // the pause lasts until something ends it
    Harness harness;
    auto params = harness.parameters(ProviderKind::openAiCompatible,
                                     "http://127.0.0.1:" + std::to_string(closedPort) + "/v1", "m", "");
    params.timings.reconnectWindow = 10s;
    params.timings.reconnectPause = 500ms;
    params.clock = clock;
    params.sleeper = sleeper;
    params.logger = std::make_shared<QuilloraLogger>(paths);
    RealtimeTranscriptionSession session(std::move(params));
    session.start();
    session.append({1, 2, 3}, 24000, 1);
    // The release happens only once the reconnect is inside its pause.
    ASSERT_TRUE(test::eventually([&] { return !sleeper->sleeps().empty(); }));
    auto finished = std::async(std::launch::async, [&session] { return session.finish(20, {}); });
    const bool ended = test::eventually([&] { return finished.wait_for(0s) == std::future_status::ready; }, 30s);
    if (!ended)
        session.cancel(); // fail, not hang
    ASSERT_TRUE(ended);
    // The reconnect stops in its pause, so finish fails instead of connecting again.
    EXPECT_THROW(finished.get(), QuilloraError);
    const auto log = test::fileBytesOrEmpty(paths.logFile);
    EXPECT_NE(log.find("[INFO] Realtime transcription is not reconnecting: the recording has ended. "
                       "provider=openAICompatible, connectionAttempts=1\n"),
              std::string::npos)
        << log;
    std::lock_guard lock(harness.mutex);
    EXPECT_EQ(harness.degraded, (std::vector<bool>{true, false}));
}

// A first connection slower than a short press is not thrown away: one that opens within the grace after the
// release carries the dictation to its end. The upgrade is held back until the release has been seen to check
// the grace.
TEST(RealtimeSession, AConnectionThatOpensWithinTheGraceAfterTheReleaseIsUsed) {
    WebSocketPeer peer;
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    test::PeerScript held;
    // beforeAnswer holds the upgrade until the test sets answer, bounded at 20 s.
    held.beforeAnswer = [answered] { answered.wait_for(20s); };
    held.run = [](PeerConnection& c) {
        (void)c.receiveTextContaining("input_audio_buffer.commit");
        c.send(R"({"type":"input_audio_buffer.committed","item_id":"a"})");
        c.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"ok"})");
        c.waitForClientClose();
    };
    peer.then(held);
    // Counts the session's readings of its clock: after the release each check of the grace reads it.
    struct CountingClock final : MonotonicClock {
        test::ManualClock clock;
        mutable std::atomic<int> readings{0};
        // Every reading is counted. The manual clock is never advanced here, so the 1000 ms grace
        // never runs out.
        TimePoint now() const override {
            ++readings;
            return clock.now();
        }
    };
    auto clock = std::make_shared<CountingClock>();
    Harness harness;
    auto params = harness.parameters(ProviderKind::openAiCompatible,
                                     "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1", "m", "");
    params.timings.reconnectWindow = 10s; // bounds the held upgrade in real time too
    params.timings.connectingGraceAfterRelease = 1000ms;
    params.clock = clock;
    RealtimeTranscriptionSession session(std::move(params));
    session.start();
    session.append({1, 2, 3}, 24000, 1);
    ASSERT_TRUE(test::eventually([&] { return peer.connectionCount() == 1u; }));
    // Readings taken before the release are set aside, so only those made by finish are counted.
    const int beforeRelease = clock->readings;
    auto finished = std::async(std::launch::async, [&session] { return session.finish(20, {}); });
    // The release itself, then at least two checks of the grace with the attempt still under way.
    ASSERT_TRUE(test::eventually([&] { return clock->readings >= beforeRelease + 3; }));
    // Only now does the peer complete the upgrade. The connection, opened within the grace,
    // answers the commit with "ok".
    answer.set_value();
    EXPECT_EQ(finished.get(), "ok");
    ASSERT_TRUE(peer.waitUntilIdle());
    EXPECT_EQ(peer.connectionCount(), 1u);
}

// A quiet stop requested from another thread while finish waits ends it with the text gathered so
// far, the partial delta. cancel and append after finish do not throw. A stop token already
// stopped makes finish throw CancellationError.
TEST(RealtimeSession, CancelAndQuietStopEndAtOnce) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    Harness harness;
    harness.connectTo = {peer.connectTo("res.services.ai.azure.com", 443)};
    peer.then([](PeerConnection& c) {
        c.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"partial"})");
        c.waitForClientClose();
    });
    RealtimeTranscriptionSession session(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com", "mai-transcribe-2-streaming"));
    session.append({1, 2, 3}, 24000, 1);
    std::thread stopper([&] {
        // The 200 ms delay puts the request inside finish's wait.
        std::this_thread::sleep_for(200ms);
        session.requestQuietStop();
    });
    EXPECT_EQ(session.finish(20, {}), "partial");
    stopper.join();
    session.cancel();
    session.append({4, 5, 6}, 24000, 1);

    RealtimeTranscriptionSession stopped(harness.parameters(
        ProviderKind::azureSpeechToText, "https://res.services.ai.azure.com", "mai-transcribe-2-streaming"));
    std::stop_source stop;
    // The stop is requested before finish is ever called.
    stop.request_stop();
    EXPECT_THROW(stopped.finish(20, stop.get_token()), CancellationError);
}

TEST(RealtimeSession, RetryRules) {
    using S = RealtimeTranscriptionSession;
    const auto network = std::make_exception_ptr(RealtimeNetworkError("Connection reset by peer"));
    // Network errors and cancellation are retried; a QuilloraError and an HTTP status error are
    // not.
    EXPECT_TRUE(S::shouldAttemptReconnect(network));
    EXPECT_TRUE(S::shouldAttemptReconnect(std::make_exception_ptr(CancellationError())));
    EXPECT_FALSE(S::shouldAttemptReconnect(std::make_exception_ptr(QuilloraError("x"))));
    EXPECT_FALSE(S::shouldAttemptReconnect(std::make_exception_ptr(APIHTTPStatusError(401, "x"))));
    try {
        // wrapConnectionFailure adds the interrupted-connection prefix to a network error's
        // message.
        std::rethrow_exception(S::wrapConnectionFailure(network));
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "Realtime transcription connection was interrupted: Connection reset by peer");
    }
    const auto status = std::make_exception_ptr(APIHTTPStatusError(401, "x"));
    // A status error comes back unchanged, as the same exception_ptr.
    EXPECT_EQ(S::wrapConnectionFailure(status), status);
    // A close counts as graceful with no exception and code 1000, or with a network error whose
    // message says the connection closed gracefully, in any case. Code 1006 with a reset does not
    // count.
    EXPECT_TRUE(S::isMetaGracefulClose(nullptr, 1000));
    EXPECT_TRUE(
        S::isMetaGracefulClose(std::make_exception_ptr(RealtimeNetworkError("CONNECTION CLOSED GRACEFULLY")), 0));
    EXPECT_FALSE(S::isMetaGracefulClose(network, 1006));
}

} // namespace
} // namespace quillora
