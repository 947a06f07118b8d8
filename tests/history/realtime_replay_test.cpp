#include "history/realtime_replay.h"

#include "credentials/core/redacted_error_text.h"

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "ai/clients/request_executor.h"
#include "ai/realtime/realtime_transport_errors.h"
#include "credentials/core/quillora_error.h"
#include "replay_fixture.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <future>
#include <system_error>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RealtimeReplayRetry, ClassifiesFailures) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool retryable;
    };
    const Case cases[] = {
        {"503", std::make_exception_ptr(APIHTTPStatusError(503, "busy")), true},
        {"429", std::make_exception_ptr(APIHTTPStatusError(429, "slow down")), true},
        {"401", std::make_exception_ptr(APIHTTPStatusError(401, "websocket timed out")), false},
        {"600", std::make_exception_ptr(APIHTTPStatusError(600, "odd")), false},
        {"never beats retry", std::make_exception_ptr(QuilloraError("WebSocket failed: status 401")), false},
        {"POSIX error, unrelated text",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::broken_pipe), "write")), true},
        {"transport error", std::make_exception_ptr(RealtimeNetworkError("Connection reset by peer")), true},
        {"transport error naming a bad key", std::make_exception_ptr(RealtimeNetworkError("closed: invalid_api_key")),
         false},
        {"timed out", std::make_exception_ptr(QuilloraError("Realtime transcription timed out")), true},
        {"plain message", std::make_exception_ptr(QuilloraError("Something odd")), false},
        {"cancelled", std::make_exception_ptr(CancellationError()), false},
        {"aborted socket operation",
         std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)), false},
        {"aborted transfer", std::make_exception_ptr(HttpTransportError(42, "Callback aborted")), false},
        {"broken transfer", std::make_exception_ptr(HttpTransportError(56, "Recv failure")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRetryableRealtimeTranscriptionError(c.error), c.retryable);
    }
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(isRetryableRealtimeTranscriptionError(cases[0].error, stopped.get_token()));
}

TEST(RealtimeReplayRetry, ErrorTextsLoseTheKeysTheirURLsCarry) {
    struct Case {
        std::string text, want;
    };
    for (const auto& c : std::vector<Case>{
             {"WebSocket wss://h.example/v1?key=AIzaSECRET&alt=sse failed.",
              "WebSocket wss://h.example/v1?key=%3Credacted%3E&alt=sse failed."},
             {"see https://user:pw@h.example/x, then retry", "see https://h.example/x, then retry"},
             {"no address here: status 503", "no address here: status 503"},
             {"two: http://a.example/?token=t1 and \"https://b.example/?sig=s2\"",
              "two: http://a.example/?token=%3Credacted%3E and \"https://b.example/?sig=%3Credacted%3E\""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactingURLs(c.text), c.want);
    }
}

// A session that only records how the audio was handed to it.
class ChunkRecorder final : public RealtimeSession {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::size_t> chunks;
        double sampleRate = 0;
        int channels = 0;
    };
    explicit ChunkRecorder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void start() override {}
    void append(const std::vector<int16_t>& samples, double sampleRate, int channels) override {
        std::lock_guard lock(log_->mutex);
        log_->chunks.push_back(samples.size());
        log_->sampleRate = sampleRate;
        log_->channels = channels;
    }
    std::string finish(double, std::stop_token) override { return "  好  \n"; }
    void cancel() override {}
    void requestQuietStop() override {}
    void testConnection(std::stop_token) override {}
    bool receivedTranscriptEvent() const override { return true; }
    bool noSpeechDetected() const override { return false; }
    bool metaFinalTranscriptDropped() const override { return false; }

private:
    std::shared_ptr<Log> log_;
};

TEST(RealtimeReplay, ChunksHold100MillisecondsOfWholeFramesAndPausesOnlyBetweenThem) {
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        std::size_t values;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {"16 kHz mono", 16000, 1, 4000, {1600, 1600, 800}},
        {"44.1 kHz stereo", 44100, 2, 8820 + 2, {8820, 2}},
        {"shorter than a chunk", 16000, 1, 100, {100}},
        {"rate below 10: a frame a chunk", 8, 2, 6, {2, 2, 2}},
    };
    test::TestLog log;
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = std::make_shared<ChunkRecorder::Log>();
        auto sleeper = std::make_shared<test::FakeSleeper>();
        RealtimeReplay replay(
            {[chunks](RealtimeSessionParameters) { return std::make_unique<ChunkRecorder>(chunks); }, sleeper});
        const auto wav = buildPCM16Wave(std::vector<int16_t>(c.values, 7), c.rate, c.channels);
        EXPECT_EQ(replay.transcribeHistoryArchive(test::maiConfig(), wav, {dir.path(), true}, log.logger(), {}), "好");
        EXPECT_EQ(chunks->chunks, c.chunks);
        EXPECT_EQ(chunks->sampleRate, c.rate);
        EXPECT_EQ(chunks->channels, c.channels);
        EXPECT_EQ(sleeper->sleeps(), std::vector<std::chrono::milliseconds>(c.chunks.size() - 1, 20ms));
        const auto record = nlohmann::json::parse(readFile(dir.path() / "realtime_transcription.json"));
        EXPECT_EQ(record["sourceSampleCount"], c.values);
        EXPECT_EQ(record["sourceSampleRate"], c.rate);
    }
}

TEST(RealtimeReplay, RefusesARecordingThatWouldLastOverTwoHoursAtTheWireRate) {
    test::TestLog log;
    test::TempDir dir;
    int sessions = 0;
    RealtimeReplay replay({[&](RealtimeSessionParameters) {
                               ++sessions;
                               return std::unique_ptr<RealtimeSession>();
                           },
                           std::make_shared<test::FakeSleeper>()});
    // 100 frames at 1 Hz: 100 s of audio, 2.4 million samples on the wire. 10,000 frames: almost three hours.
    const auto tiny = buildPCM16Wave(std::vector<int16_t>(10'000, 1), 1, 1);
    try {
        replay.transcribeHistoryArchive(test::maiConfig(), tiny, {dir.path(), true}, log.logger(), {});
        FAIL() << "replayed";
    } catch (const QuilloraError& error) {
        EXPECT_THAT(error.message(), HasSubstr("兩小時"));
    }
    EXPECT_EQ(sessions, 0);
}

class RealtimeReplayAgainstPeer : public ::testing::Test {
protected:
    RealtimeReplay replay(std::shared_ptr<test::FakeSleeper> sleeper = nullptr) {
        return RealtimeReplay({test::peerSessions(peer_), sleeper ? sleeper : sleeper_});
    }
    std::vector<std::string> warnings() const {
        return log_.linesStartingWith("WARN History realtime archive transcription failed; retrying.");
    }

    test::WebSocketPeer peer_{test::WebSocketPeer::Transport::tls};
    test::TestLog log_;
    test::TempDir dir_;
    std::shared_ptr<test::FakeSleeper> sleeper_ = std::make_shared<test::FakeSleeper>();
    test::MaiReceived received_;
    std::vector<int16_t> samples_ = test::rampSamples(6000);
    std::string wav_ = buildPCM16Wave(samples_, 24000, 1);

    // The recording as the wire carries it: the session's interpolating resampler keeps the final sample back
    // until a following one arrives, so everything but that one.
    std::string sentPCM() const { return pcm16Bytes(std::vector<int16_t>(samples_.begin(), samples_.end() - 1)); }
};

// The real session against a scripted server: the recording arrives whole and in order in 100 ms chunks, paced;
// the replay is described in the run folder.
TEST_F(RealtimeReplayAgainstPeer, HistoryReplaySendsTheWholeRecordingAndDescribesIt) {
    peer_.then(test::maiTranscribes("  你好，世界  ", received_));
    EXPECT_EQ(replay().transcribeHistoryArchive(test::maiConfig(), wav_, {dir_.path(), true}, log_.logger(), {}),
              "你好，世界");
    ASSERT_TRUE(peer_.waitUntilIdle());
    EXPECT_TRUE(test::receivedPCM(received_) == sentPCM()) << "the recording, whole and in order";
    EXPECT_EQ(sleeper_->sleeps(), (std::vector<std::chrono::milliseconds>{20ms, 20ms}));
    EXPECT_EQ(peer_.handshakes().at(0).first, "/mai/v1/realtime?intent=transcription");
    const auto record = nlohmann::json::parse(readFile(dir_.path() / "realtime_transcription.json"));
    EXPECT_EQ(record.size(), 17u);
    EXPECT_EQ(record["model"], "mai-transcribe-2-streaming");
    EXPECT_EQ(record["sourceSampleRate"], 24000);
    EXPECT_EQ(record["sourceChannels"], 1);
    EXPECT_EQ(record["sampleRate"], 24000);
    EXPECT_EQ(record["outputMode"], "history_retranscription");
    EXPECT_EQ(record["replayedFromArchivedWave"], true);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RealtimeReplayAgainstPeer, DroppedConnectionsAreRetriedWithTheWholeRecording) {
    const auto dropAfterSetup = [](test::PeerConnection& c) {
        c.receive();
        c.drop();
    };
    peer_.then(dropAfterSetup).then(dropAfterSetup).then(test::maiTranscribes("third time", received_));
    EXPECT_EQ(replay().transcribeHistoryArchive(test::maiConfig(), wav_, {dir_.path(), true}, log_.logger(), {}),
              "third time");
    EXPECT_EQ(peer_.connectionCount(), 3u);
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("retry=1, maxRetries=3, delayMs=500, error="));
    EXPECT_THAT(lines[1], HasSubstr("retry=2, maxRetries=3, delayMs=1000, error="));
    EXPECT_TRUE(test::receivedPCM(received_) == sentPCM()) << "the recording, whole and in order";
    const auto sleeps = sleeper_->sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500ms), 1);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000ms), 1);
}

TEST_F(RealtimeReplayAgainstPeer, ARefusedKeyIsOneAttempt) {
    peer_.then(test::PeerScript{401, R"({"error":"nope"})", {}});
    EXPECT_THROW(replay().transcribeHistoryArchive(test::maiConfig(), wav_, {dir_.path(), true}, log_.logger(), {}),
                 APIHTTPStatusError);
    EXPECT_EQ(peer_.connectionCount(), 1u);
    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "realtime_transcription.json"));
}

TEST_F(RealtimeReplayAgainstPeer, CancellingDuringTheRetryDelayMakesNoFurtherConnection) {
    peer_.then([](test::PeerConnection& c) { c.drop(); });
    sleeper_->blockOn(500ms);
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
        return replay().transcribeHistoryArchive(test::maiConfig(), wav_, {dir_.path(), true}, log_.logger(),
                                                 stop.get_token());
    });
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto sleeps = sleeper_->sleeps();
            return std::find(sleeps.begin(), sleeps.end(), 500ms) != sleeps.end();
        },
        20s));
    stop.request_stop();
    EXPECT_THROW(running.get(), CancellationError);
    EXPECT_EQ(peer_.connectionCount(), 1u);
}

// The batch client, wired as the application wires it, replays a realtime-only model's recording unpaced and
// records the request without the credentials a base may carry.
TEST_F(RealtimeReplayAgainstPeer, BatchTranscriptionOfARealtimeOnlyModelReplaysTheRecording) {
    peer_.then(test::maiTranscribes(" 批次 ", received_));
    HttpClient http;
    CurlHttp2Uploader curl;
    test::FakeSleeper requestSleeper;
    test::ManualClock clock;
    RequestExecutor requests(http, curl, requestSleeper, clock);
    OpenAiClientsOptions options;
    options.realtimeReplay = replay().batchTranscriber();
    OpenAiClients clients(requests, http, log_.logger(), std::move(options));
    auto config = test::maiConfig();
    config.transcription.realtime.enabled = false; // the model alone asks for the replay
    config.transcription.apiBase = "https://user:s3cret@res.services.ai.azure.com";
    const RecordingArchiveSession archive{dir_.path(), true};
    EXPECT_EQ(clients.transcribe(config, wav_, "audio.wav", archive, {}), "批次");
    EXPECT_TRUE(test::receivedPCM(received_) == sentPCM()) << "the recording, whole and in order";
    EXPECT_TRUE(sleeper_->sleeps().empty());
    const std::string request = readFile(dir_.path() / "transcription_request.json");
    EXPECT_THAT(request, ::testing::Not(HasSubstr("s3cret")));
    const auto json = nlohmann::json::parse(request);
    EXPECT_EQ(json["encoding"], "azure_mai_realtime_replay");
    EXPECT_EQ(json["wavBytes"], wav_.size());
    EXPECT_EQ(json["language"], "zh-TW");
    EXPECT_EQ(json["fileName"], "audio.wav");
    EXPECT_THAT(json["uri"].get<std::string>(), HasSubstr("res.services.ai.azure.com/mai/v1/realtime"));
    EXPECT_FALSE(
        log_.linesStartingWith("INFO Azure MAI Realtime replay transcription completed. attempt=1, chars=2").empty());
}

} // namespace
} // namespace quillora
