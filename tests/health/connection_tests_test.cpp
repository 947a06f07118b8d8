/*
 * Checks the connection tests that a user runs before dictating. A batch transcription test
 * uploads the shipped recording and compares the answer with one expected sentence. Realtime tests
 * are played against a scripted WebSocket peer, one per provider style. A combined test wraps each
 * half's failure in a staged ConnectionTestError. The cases also cover which failures count as a
 * user's cancellation, how keys in addresses are hidden, which settings are missing, and where
 * test.wav is found. CloudFakes provides the HTTP peer that queued replies come from, and errorOf
 * turns a throw into an exception_ptr that each case can inspect.
 */
#include "health/connection_test_error.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "health/missing_required_settings.h"

#include "credentials/core/quillora_error.h"
#include "health_test_support.h"
#include "support/failure_of.h"
#include "support/fake_realtime_session.h"
#include "support/websocket_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConnection;
using test::WebSocketPeer;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the body a batch transcription endpoint answers with; for example "x" becomes
// {"text":"x"}.
std::string transcriptionReply(const std::string& text) {
    return json{{"text", text}}.dump();
}

// What a test throws, as the failure of the thrown exception.
template <typename Call> std::exception_ptr errorOf(Call call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    // A null result means the call returned, so ASSERT_FALSE(failure) reads as "nothing was
    // thrown".
    return nullptr;
}

TEST(TranscriptionConnectionTest, TheRecordingIsUploadedAndTheAnswerNormalisedBeforeComparing) {
    test::CloudFakes cloud;
    const auto wav = test::testWavBytes();
    struct Case {
        std::string answer;
        std::string want; // the returned text, or the end of the mismatch message
        bool passes;
    };
    // The expected sentence is 這是一段測試. The passing rows show the comparison ignores surrounding
    // whitespace, punctuation, inner spaces and simplified versus traditional forms. The returned
    // text is only trimmed: the second row gives back "這是一段測試，。.,". An extra character such as 嗎
    // fails, and a blank answer is reported as <空白>.
    const Case cases[] = {
        {"这是一段测试。", "这是一段测试。", true},
        {"  這是一段測試，。., \n", "這是一段測試，。.,", true},
        {"這是 一段 測試", "這是 一段 測試", true},
        {"這是一段測試嗎", "實際：這是一段測試嗎", false},
        {"  這是一段測試嗎。 ", "實際：這是一段測試嗎。", false},
        {" \n ", "實際：<空白>", false},
        {"", "實際：<空白>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Exactly one reply is queued per case; the count check after the loop shows that neither
        // a pass nor a mismatch sends a second request.
        cloud.peer.replyOnce(200, transcriptionReply(c.answer));
        std::string result;
        const auto failure = errorOf(
            [&] { result = testTranscriptionConnection(cloud.clients(), test::cloudConfig(), wav, std::nullopt, {}); });
        if (c.passes) {
            ASSERT_FALSE(failure) << connectionTestFailureMessage(failure);
            EXPECT_EQ(result, c.want);
            continue;
        }
        // Rethrowing lets the catch clauses check the type. A mismatch must be
        // TranscriptionMismatchError, whose text is the fixed expectation followed by c.want, and
        // the failure message passes that text through unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const TranscriptionMismatchError& mismatch) {
            EXPECT_EQ(std::string(mismatch.what()), "轉錄測試結果不符合預期。預期：這是一段測試；" + c.want);
            EXPECT_EQ(connectionTestFailureMessage(failure), mismatch.what());
        } catch (...) {
            ADD_FAILURE() << "not a mismatch: " << connectionTestFailureMessage(failure);
        }
    }
    const auto requests = cloud.peer.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
    // The upload is multipart: the part is named test.wav and carries the recording's bytes as
    // they are.
    EXPECT_THAT(requests[0].body, HasSubstr("filename=\"test.wav\""));
    EXPECT_THAT(requests[0].body, HasSubstr(wav));
}

// One row per realtime protocol style: the peer plays the provider's setup, the test names the style.
TEST(RealtimeConnectionTest, EachProviderStyleGivesItsSuccessText) {
    struct Case {
        std::string name;
        std::string apiBase;
        std::string model;
        std::string host; // sockets for it go to the TLS peer; empty: a plain local endpoint
        std::function<void(PeerConnection&)> script;
        std::string want;
    };
    // Reads the client's first message, answers nothing and waits for the close. The openAI and
    // azure voice live rows still expect their success text, so those styles need no server reply.
    const auto acknowledgeNothing = [](PeerConnection& c) {
        (void)c.receive();
        c.waitForClientClose();
    };
    const Case cases[] = {
        {"openAI", "https://api.openai.com/v1", "gpt-realtime-transcribe", "api.openai.com", acknowledgeNothing,
         "已建立 /v1/realtime/client_secrets 並完成 OpenAI Realtime WebSocket 連線。"},
        {"gemini", "https://generativelanguage.googleapis.com/v1beta", "gemini-live",
         "generativelanguage.googleapis.com",
         [](PeerConnection& c) {
             (void)c.receive();
             c.send(R"({"setupComplete":{}})");
             c.waitForClientClose();
         },
         "已連線至 Gemini Live API WebSocket (BidiGenerateContent) 並完成 setup。"},
        {"meta", "https://api.llama.com/v1", "muse-voice-transcribe-1.0", "api.llama.com",
         [](PeerConnection& c) {
             (void)c.receive();
             c.send(R"({"sessionId":"s-1"})");
             c.waitForClientClose();
         },
         "已連線至 Meta Muse Voice Realtime WebSocket 並完成 authorization handshake。"},
        {"azure voice live", "https://res.cognitiveservices.azure.com/", "mai-transcribe-1.5",
         "res.cognitiveservices.azure.com", acknowledgeNothing,
         "已連線至 Azure Voice Live WebSocket (/voice-live/realtime) 並完成 mai-transcribe session 設定。"},
        {"azure MAI", "https://res.services.ai.azure.com", "MAI-Transcribe-2-Streaming", "res.services.ai.azure.com",
         [](PeerConnection& c) {
             // The client must commit audio. The peer confirms that commit and returns an empty
             // transcript, which is what the success text describes as a 0.5 second silent commit
             // confirming the deployment.
             EXPECT_TRUE(c.receiveTextContaining("input_audio_buffer.commit"));
             c.send(R"({"type":"input_audio_buffer.committed","item_id":"a"})");
             c.send(
                 R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":""})");
             c.waitForClientClose();
         },
         "已連線至 Azure MAI Realtime WebSocket (/mai/v1/realtime)，完成 MAI-Transcribe-2-Streaming session "
         "設定並以 0.5 秒靜音 commit 確認 deployment 存在。"},
        {"custom", "", "my-model", "",
         [](PeerConnection& c) {
             EXPECT_TRUE(c.receiveTextContaining("session.update"));
             c.send(R"({"type":"transcription_session.updated"})");
             c.waitForClientClose();
         },
         "已連線至自訂 OpenAI 相容 Realtime WebSocket (/realtime?intent=transcription) 並確認伺服器接受 "
         "transcription session 設定。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty host selects a plain local socket; any named host gets TLS, and sessions are
        // redirected to the peer through connectTo.
        WebSocketPeer sockets(c.host.empty() ? WebSocketPeer::Transport::plain : WebSocketPeer::Transport::tls);
        sockets.then(c.script);
        // Created inside the loop, so each style starts with a fresh HTTP peer; its fallback reply
        // is the client secret that the OpenAI style fetches first.
        test::CloudFakes cloud; // answers the OpenAI client-secret request
        cloud.peer.otherwise(test::FakeReply(200, R"({"client_secret":{"value":"ek_1"}})"));
        auto config = test::cloudConfig();
        config.transcription.realtime.enabled = true;
        // The custom row points the base at the peer's own port with a /v1 suffix and uses no key,
        // as a local server would.
        config.transcription.apiBase =
            c.apiBase.empty() ? "http://127.0.0.1:" + std::to_string(sockets.port()) + "/v1" : c.apiBase;
        config.transcription.model = c.model;
        config.transcription.apiKey = c.apiBase.empty() ? "" : "key-1";
        config.aiPrompt.enabled = false;
        const auto sessions = cloud.realtimeSessions(
            c.host.empty() ? std::vector<std::string>{} : std::vector<std::string>{sockets.connectTo(c.host, 443)});
        ConnectionTestResult result;
        const auto failure = errorOf(
            [&] { result = testConnection(cloud.clients(), sessions, config, "system", "", std::nullopt, {}); });
        ASSERT_FALSE(failure) << connectionTestFailureMessage(failure);
        EXPECT_EQ(result.transcription, c.want);
        // Correction is disabled in the config, so the correction half reports the fixed skipped
        // text instead of calling a model.
        EXPECT_EQ(result.correction, kConnectionTestCorrectionSkipped);
        EXPECT_TRUE(sockets.waitUntilIdle());
        EXPECT_EQ(sockets.scriptFailure(), "");
        // Exactly one socket per style: a reconnect or a second session would fail here even if
        // the text matched.
        EXPECT_EQ(sockets.connectionCount(), 1u);
    }
}

TEST(CombinedConnectionTest, HalvesAreWrappedAndServerErrorsPointToTheLog) {
    const auto wav = test::testWavBytes();
    struct Case {
        std::string name;
        std::vector<test::FakeReply> replies; // the last one repeats
        bool aiEnabled;
        std::optional<ConnectionTestError::Stage> failedStage;
        std::string want; // the result's two texts joined by "|", or the failure message
    };
    const Case cases[] = {
        {"both pass",
         {{200, transcriptionReply(" 這是一段測試。")}, {200, test::chatReply("這是一段測試。")}},
         true,
         std::nullopt,
         " 這是一段測試。|這是一段測試。"},
        {"correction off",
         {{200, transcriptionReply("anything")}},
         false,
         std::nullopt,
         "anything|此提示詞已停用 AI 校正，略過 AI 提示詞校正與工具測試。"},
        {"empty transcript", {{200, transcriptionReply("")}, {200, test::chatReply("ok")}}, true, std::nullopt, "|ok"},
        {"transcription 500",
         {{500, R"({"error":{"message":"down"}})"}},
         true,
         ConnectionTestError::Stage::transcriptionFailed,
         "HTTP 500；詳細錯誤請查看 Log 檔案。"},
        {"correction 502",
         {{200, transcriptionReply("x")}, {502, "{}"}},
         true,
         ConnectionTestError::Stage::correctionFailed,
         "HTTP 502；詳細錯誤請查看 Log 檔案。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CloudFakes cloud;
        // Replies are consumed in order. Repeating the last reply as the fallback means the
        // retries of a failing status keep getting that same status.
        for (const auto& reply : c.replies)
            cloud.peer.thenReply(reply);
        cloud.peer.otherwise(c.replies.back()); // the retries of a failing status
        auto config = test::cloudConfig();
        config.aiPrompt.enabled = c.aiEnabled;
        ConnectionTestResult result;
        const auto failure =
            errorOf([&] { result = testConnection(cloud.clients(), {}, config, "Fix it.", wav, std::nullopt, {}); });
        if (!c.failedStage) {
            ASSERT_FALSE(failure) << connectionTestFailureMessage(failure);
            // The combined result keeps the transcript as returned, leading space included. An
            // empty transcript still runs correction and gives "|ok".
            EXPECT_EQ(result.transcription + "|" + result.correction, c.want);
            continue;
        }
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const ConnectionTestError& error) {
            EXPECT_EQ(error.stage(), *c.failedStage);
        }
        // Statuses 500 and 502 yield a generic "HTTP n" text pointing at the log, not the server's
        // own message.
        EXPECT_EQ(connectionTestFailureMessage(failure), c.want);
        // A server error must never be mistaken for the user stopping the test.
        EXPECT_FALSE(isConnectionTestCancellation(failure));
    }
}

TEST(CombinedConnectionTest, EmptyTranscriptIsCorrectedAsTheFixedTextAndA401KeepsItsOwnText) {
    test::CloudFakes cloud;
    // The empty transcript lets correction run; the 401 then fails that second request.
    cloud.peer.replyOnce(200, transcriptionReply("")).thenReply(401, R"({"error":{"message":"Incorrect API key"}})");
    const auto failure = errorOf([&] {
        (void)testConnection(cloud.clients(), {}, test::cloudConfig(), "Fix it.", test::testWavBytes(), std::nullopt,
                             {});
    });
    ASSERT_TRUE(failure);
    const auto requests = cloud.peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    // With nothing transcribed, the correction request carries the fixed text 連線測試 instead of an
    // empty input.
    EXPECT_THAT(requests[1].body, HasSubstr("連線測試"));
    std::string ownText;
    try {
        // The error is unwrapped in two levels: the staged ConnectionTestError first, then its
        // cause, which must be an APIHTTPStatusError with 401.
        std::rethrow_exception(failure);
    } catch (const ConnectionTestError& error) {
        try {
            std::rethrow_exception(error.cause());
        } catch (const APIHTTPStatusError& status) {
            EXPECT_EQ(status.statusCode(), 401);
            ownText = status.what();
        }
    }
    EXPECT_THAT(ownText, HasSubstr("Incorrect API key"));
    // Unlike the 500 and 502 rows above, a 401 surfaces its own text, which includes the server's
    // message.
    EXPECT_EQ(connectionTestFailureMessage(failure), ownText);
}

TEST(CombinedConnectionTest, TheOnDeviceEngineTranscribesInBatchEvenWithRealtimeOn) {
    test::CloudFakes cloud;
    auto config = test::cloudConfig();
    config.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    config.transcription.realtime.enabled = true;
    auto control = std::make_shared<test::FakeRealtimeSession::Control>();
    const auto failure = errorOf([&] {
        (void)testConnection(cloud.clients(), test::FakeRealtimeSession::factory(control), config, "p",
                             test::testWavBytes(), std::nullopt, {});
    });
    // This system has no on-device speech: the batch path fails with its message and no session is made.
    ASSERT_TRUE(failure);
    // The realtime factory is never asked to test or create a session, and no HTTP request is
    // made. The on-device engine therefore bypasses both realtime and cloud batch paths, even with
    // realtime enabled.
    EXPECT_EQ(control->connectionTests, 0);
    EXPECT_TRUE(control->created.empty());
    EXPECT_TRUE(cloud.peer.requests().empty());
}

TEST(CombinedConnectionTest, StoppingATestInFlightIsACancellationAlsoWhenWrapped) {
    test::CloudFakes cloud;
    auto gate = std::make_shared<test::Gate>();
    test::FakeReply held(200, transcriptionReply("x"));
    held.gate = gate;
    cloud.peer.replyOnce(held);
    std::stop_source stop;
    // Runs on another thread so this thread can request the stop while the transcription request
    // is still held open.
    auto running = std::async(std::launch::async, [&] {
        return errorOf([&] {
            (void)testConnection(cloud.clients(), {}, test::cloudConfig(), "p", test::testWavBytes(), std::nullopt,
                                 stop.get_token());
        });
    });
    // Stopping only after the request arrives makes the stop land mid-request rather than before
    // anything is sent.
    ASSERT_TRUE(cloud.peer.waitForRequests(1));
    stop.request_stop();
    const auto failure = running.get();
    // The gate opens only after get() has returned, so the call ended without any reply from the
    // peer; opening it afterwards releases the held request.
    gate->open();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isConnectionTestCancellation(failure));

    struct Case {
        std::exception_ptr error;
        bool cancelled;
    };
    // Detection goes by type and transport code, not by wording. A CancellationError counts even
    // when wrapped, and so does a transport error with code 42. A QuilloraError that merely says
    // "cancelled" does not count, and neither does a transport error with code 7.
    const Case cases[] = {
        {std::make_exception_ptr(CancellationError()), true},
        {std::make_exception_ptr(ConnectionTestError(ConnectionTestError::Stage::correctionFailed,
                                                     std::make_exception_ptr(CancellationError()))),
         true},
        {std::make_exception_ptr(HttpTransportError(42, "Callback aborted")), true},
        {std::make_exception_ptr(HttpTransportError(7, "Couldn't connect")), false},
        {std::make_exception_ptr(QuilloraError("cancelled")), false},
        {std::make_exception_ptr(ConnectionTestError(ConnectionTestError::Stage::transcriptionFailed,
                                                     std::make_exception_ptr(QuilloraError("x")))),
         false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(isConnectionTestCancellation(cases[i].error), cases[i].cancelled);
    }
}

TEST(ConnectionTestFailureMessage, KeysInQuotedURLsAreRedacted) {
    const auto failure = std::make_exception_ptr(ConnectionTestError(
        ConnectionTestError::Stage::transcriptionFailed,
        std::make_exception_ptr(QuilloraError(
            "無法連線：https://user:pw@generativelanguage.googleapis.com/v1beta/models?key=AIzaSECRET123 (timeout)"))));
    const auto message = connectionTestFailureMessage(failure);
    // Both the user-info part and the key's value are removed, while the host, path, key name and
    // trailing text stay as they were.
    EXPECT_THAT(message, Not(HasSubstr("AIzaSECRET123")));
    EXPECT_THAT(message, Not(HasSubstr("pw@")));
    EXPECT_THAT(message, HasSubstr("無法連線：https://generativelanguage.googleapis.com/v1beta/models?key="));
    EXPECT_THAT(message, HasSubstr(" (timeout)"));
    // A scheme with no address after it is left unchanged.
    EXPECT_EQ(redactingURLs("no address here: a://"), "no address here: a://");
}

TEST(MissingRequiredSettings, ListsWhatEachEnabledOperationLacks) {
    struct Case {
        std::string name;
        std::function<void(AppConfig&)> change;
        std::vector<std::string> want;
    };
    // Clears the shared base and key, which the transcription and correction settings fall back to
    // unless they set their own.
    const auto blank = [](AppConfig& c) {
        c.openAi.apiBase = "";
        c.openAi.apiKey = "";
    };
    const Case cases[] = {
        {"complete", [](AppConfig&) {}, {}},
        {"on device, correction off",
         [&](AppConfig& c) {
             blank(c);
             c.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
             c.aiPrompt.enabled = false;
         },
         {}},
        {"correction with a model but no base or key, whatever the key rule",
         [&](AppConfig& c) {
             blank(c);
             c.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
         },
         {"AI prompt correction API base", "AI prompt correction API key"}},
        {"everything blank",
         [&](AppConfig& c) {
             blank(c);
             // A whitespace-only model counts as missing. The list order is transcription base,
             // model and key, followed by the same three for correction.
             c.transcription.model = " ";
             c.aiPrompt.model = "";
         },
         {"Transcription API base", "Transcription model", "Transcription API key", "AI prompt correction API base",
          "AI prompt correction model", "AI prompt correction API key"}},
        {"a local server needs no key",
         [&](AppConfig& c) {
             blank(c);
             // A loopback base needs no key for either operation.
             c.openAi.apiBase = "http://127.0.0.1:8080/v1";
         },
         {}},
        {"a cloud base without a key",
         [&](AppConfig& c) {
             c.openAi.apiKey = "";
             // With correction off, only the transcription side is checked.
             c.aiPrompt.enabled = false;
         },
         {"Transcription API key"}},
        {"the on-device correction model is no transcription",
         [&](AppConfig& c) {
             blank(c);
             // An on-device base on both sides needs neither a base nor a key from the shared
             // settings.
             c.transcription.apiBase = "apple-foundation://on-device";
             c.aiPrompt.apiBase = "apple-foundation://on-device";
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = test::cloudConfig();
        c.change(config);
        EXPECT_EQ(missingRequiredSettings(config), c.want);
    }
}

TEST(ConnectionTestWav, OnlyTheShippedRecordingCounts) {
    test::TempDir folder;
    const auto resources = folder / "resources";
    std::filesystem::create_directories(resources);
    folder.write("resources/appsettings.json", "{}");
    PathsEnvironment environment;
    environment.configBase = folder / "config";
    environment.resourceDir = resources;
    const auto paths = QuilloraPaths::forEnvironment(environment);
    // The bundled path is resources/test.wav even before that file exists.
    ASSERT_EQ(bundledConnectionTestWav(paths), resources / "test.wav");

    const std::string missing =
        "Connection test audio file test.wav was not found in the app bundle or repository assets.";
    // Reading a missing file and asking for an address without a path both fail with the same
    // message.
    EXPECT_EQ(test::failureOf([&] { (void)readConnectionTestWav(paths); }), missing);
    EXPECT_EQ(test::failureOf([&] { (void)connectionTestWavURL(std::nullopt); }), missing);
    folder.write("resources/test.wav", "RIFF");
    // The bytes come back as written, so a four-byte file is accepted without any check of its
    // contents.
    EXPECT_EQ(readConnectionTestWav(paths), "RIFF");

    environment.resourceDir.reset();
    // Without a resource folder, no bundled path is offered at all.
    EXPECT_EQ(bundledConnectionTestWav(QuilloraPaths::forEnvironment(environment)), std::nullopt);
}

} // namespace
} // namespace quillora
