#pragma once

#include "ai/clients/client_test_support.h"
#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/request_executor.h"
#include "ai/realtime/realtime_transcription_session.h"
#include "ai/realtime/realtime_websocket_transport.h"
#include "support/fake_sleeper.h"
#include "support/test_certificate.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

// The shipped connection-test recording.
inline std::string testWavBytes() {
    return readFile(std::filesystem::path(QUILLORA_TEST_RESOURCES) / "test.wav");
}

// A chat-completions answer whose message is `content`.
inline std::string chatReply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// The cloud as the client reaches it: every provider host answers from one TLS peer on 127.0.0.1, so the
// client builds its real URLs. Realtime sockets for those hosts go to `sockets` (TLS) when it is given.
class CloudFakes {
public:
    explicit CloudFakes(std::vector<std::string_view> hosts = {"api.openai.com"})
        : http_(routedTo(hosts)), curl_(curlOptions(hosts)), requests_(http_, curl_, sleeper_, clock_),
          clients_(requests_, http_, log.logger(), clientOptions()) {
        // The hedge waits for real (until the race ends): an instant one would race every reply with a duplicate.
        sleeper_.blockOn(std::chrono::milliseconds(3000));
    }

    OpenAiClients& clients() { return clients_; }

    // Real realtime sessions whose sockets for `host`:443 reach `peer`, with short protocol waits.
    RealtimeSessionFactory realtimeSessions(std::vector<std::string> connectTo) {
        auto secretClient = std::make_shared<HttpClient>(http_.options());
        return [connectTo = std::move(connectTo), secretClient](RealtimeSessionParameters parameters) {
            parameters.webSocketFactory = std::make_shared<BeastWebSocketTransportFactory>(
                BeastWebSocketOptions{connectTo, testCertificate().certificate});
            parameters.httpTransport = std::make_shared<HttpClientRealtimeHTTPTransport>(secretClient);
            parameters.offlineMode = [] { return false; };
            parameters.timings.reconnectWindow = std::chrono::milliseconds(500);
            parameters.timings.reconnectPause = std::chrono::milliseconds(20);
            parameters.timings.commitPoll = std::chrono::milliseconds(10);
            parameters.timings.setupAcknowledgementTimeout = std::chrono::seconds(10);
            return std::unique_ptr<RealtimeSession>(
                std::make_unique<RealtimeTranscriptionSession>(std::move(parameters)));
        };
    }

    FakeHttpPeer peer{FakeHttpPeer::Transport::https};
    TestLog log;

private:
    HttpClientOptions routedTo(const std::vector<std::string_view>& hosts) {
        HttpClientOptions options;
        for (auto host : hosts)
            options.connectTo.push_back(peer.connectTo(host));
        options.caFile = testCertificate().certificate;
        options.offlineMode = [] { return false; };
        return options;
    }
    // Groq's transcription goes through the command-line curl: the same hosts reach the same peer.
    CurlHttp2UploaderOptions curlOptions(const std::vector<std::string_view>& hosts) {
        CurlHttp2UploaderOptions options;
        for (auto host : hosts)
            options.connectTo.push_back(peer.connectTo(host));
        options.caFile = testCertificate().certificate;
        options.temporaryFolder = curlFolder_.path();
        return options;
    }
    static OpenAiClientsOptions clientOptions() {
        OpenAiClientsOptions options;
        options.offlineMode = [] { return false; };
        return options;
    }

    TempDir curlFolder_;
    HttpClient http_;
    CurlHttp2Uploader curl_;
    ManualClock clock_;
    FakeSleeper sleeper_{&clock_};
    RequestExecutor requests_;
    OpenAiClients clients_;
};

// Settings whose transcription and correction both go to OpenAI's host with a key, realtime off, AI
// correction on with plain-text answers.
inline AppConfig cloudConfig() {
    AppConfig config;
    config.openAi.apiBase = "https://api.openai.com/v1";
    config.openAi.apiKey = "sk-test-0123456789abcdef";
    config.transcription.engine = TranscriptionEngine::remote;
    config.transcription.apiBase = "";
    config.transcription.model = "whisper-1";
    config.transcription.responseFormat = "json";
    config.transcription.language = "";
    config.transcription.realtime.enabled = false;
    config.aiPrompt.apiBase = "";
    config.aiPrompt.model = "gpt-4.1-mini";
    config.aiPrompt.enableStructuredOutput = false;
    config.aiPrompt.enabled = true;
    config.outputConversion.enabled = false;
    return config;
}

} // namespace quillora::test
