/*
 * Tests the background connection prewarm for prompt correction against an HTTPS fake peer. A
 * prewarm call may send one HEAD to the root of the configured chat host, without credentials,
 * throttled per host for twenty seconds on a manual clock. It logs the status or transport error
 * from another thread, so the tests wait for that line before checking the peer. Configurations
 * that would not use a cloud HTTPS connection send nothing, nor does offline mode, and destroying
 * the prewarmer abandons a request still in flight.
 */
#include "ai/clients/connection_prewarm.h"

#include "client_test_support.h"
#include "support/fake_sleeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Prefix of the single line each finished prewarm logs; the tests count and compare these.
constexpr const char* kLine = "INFO Prompt correction connection prewarmed.";

// Fills only the prompt's base, model and key. The key defaults to non-empty, so only the
// missing-key case lacks one.
AppConfig correction(std::string base, std::string model = "gpt-4.1-mini", std::string key = "sk-secret") {
    AppConfig config;
    config.aiPrompt.apiBase = std::move(base);
    config.aiPrompt.model = std::move(model);
    config.aiPrompt.apiKey = std::move(key);
    return config;
}

class ConnectionPrewarmTest : public ::testing::Test {
protected:
    // peer_ is declared before http_, so the peer already exists when routes() asks it for
    // connectTo entries. Reordering the members would break this.
    ConnectionPrewarmTest() : http_(routes()) {}

    HttpClientOptions routes() {
        auto options = test::routedTo(peer_, {"api.openai.com", "api.deepseek.com"});
        // Also routes api.openai.com port 8443, which the first test's base URL names.
        options.connectTo.push_back(peer_.connectTo("api.openai.com", 8443));
        return options;
    }
    std::unique_ptr<ConnectionPrewarmer> prewarmer(const HttpClient& http) {
        // Every prewarmer shares the fixture's offline flag, throttle log and manual clock, so the
        // test body controls all three.
        return std::make_unique<ConnectionPrewarmer>(
            http, log_.logger(), ConnectionPrewarmer::Options{[this] { return offline_; }, &throttle_, &clock_});
    }
    // Waits for the background requests to log; false after a generous limit.
    bool waitForLines(std::size_t count) const {
        // 4000 polls of 5 ms give about 20 seconds before giving up.
        for (int i = 0; i < 4000; ++i) {
            if (log_.linesStartingWith(kLine).size() >= count)
                return true;
            sleepFor(5ms, std::stop_token());
        }
        return false;
    }

    test::FakeHttpPeer peer_{test::FakeHttpPeer::Transport::https};
    HttpClient http_;
    test::ManualClock clock_;
    PromptCorrectionPrewarmLog throttle_;
    bool offline_ = false;
    test::TestLog log_;
};

TEST_F(ConnectionPrewarmTest, OneHeadToTheHostRootPerTwentySeconds) {
    auto warm = prewarmer(http_);
    const auto config = correction("https://api.openai.com:8443/v1/deployments?api-version=1");
    warm->prewarmPromptCorrectionConnection(config);
    ASSERT_TRUE(waitForLines(1));
    warm->prewarmPromptCorrectionConnection(config);
    // 19,999 ms after the first send is still inside the 20-second window, so this call is
    // dropped. One more millisecond reaches 20,000 ms and the next call is sent, which makes three
    // requests.
    clock_.advance(19'999ms);
    warm->prewarmPromptCorrectionConnection(config);
    // Another host has a throttle of its own.
    warm->prewarmPromptCorrectionConnection(correction("https://api.deepseek.com", "deepseek-flash"));
    ASSERT_TRUE(waitForLines(2));
    clock_.advance(1ms);
    warm->prewarmPromptCorrectionConnection(config);
    ASSERT_TRUE(waitForLines(3));
    warm.reset();

    const auto received = peer_.requests();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& request : received) {
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.target, "/");
        // The API key is never sent with a prewarm.
        EXPECT_FALSE(request.headers.contains("Authorization"));
    }
    // Host keeps the explicit 8443 port, while the log lines name the host alone.
    EXPECT_EQ(received[0].headers.value("Host"), "api.openai.com:8443");
    auto lines = log_.linesStartingWith(kLine);
    // Background requests may log in any order, so the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    // The peer answers an unscripted request with 404; the prewarm logs it and never retries.
    EXPECT_THAT(lines, ElementsAre(std::string(kLine) + " host=api.deepseek.com, status=404, elapsedMs=0",
                                   std::string(kLine) + " host=api.openai.com, status=404, elapsedMs=0",
                                   std::string(kLine) + " host=api.openai.com, status=404, elapsedMs=0"));
}

TEST_F(ConnectionPrewarmTest, NothingIsSentWhereTheCorrectionWouldNotUseTheConnection) {
    auto disabled = correction("https://api.openai.com/v1");
    disabled.aiPrompt.enabled = false;
    auto offline = correction("https://api.openai.com/v1");
    struct Case {
        const char* name;
        AppConfig config;
        bool offline;
    };
    // Each case differs from a sendable configuration in one respect; a model of a single space
    // counts as missing.
    const std::vector<Case> cases = {
        {"correction off", disabled, false},
        {"on-device model", correction("apple-foundation://on-device", ""), false},
        {"Meta has no chat target", correction("https://api.llama.com", "llama-4"), false},
        {"Azure speech has no chat target", correction("https://myres.cognitiveservices.azure.com", "fast"), false},
        {"plain http", correction("http://localhost:11434/v1", "llama3"), false},
        {"missing key", correction("https://api.openai.com/v1", "gpt-4.1-mini", ""), false},
        {"missing model", correction("https://api.openai.com/v1", " "), false},
        {"offline with a remote host", offline, true},
    };
    auto warm = prewarmer(http_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offline_ = c.offline;
        warm->prewarmPromptCorrectionConnection(c.config);
    }
    offline_ = false;
    // A scheme in capitals still counts as https; this one is sent, after all the others were not.
    warm->prewarmPromptCorrectionConnection(correction("HTTPS://api.deepseek.com/v1", "deepseek-flash"));
    ASSERT_TRUE(waitForLines(1));
    warm.reset();
    ASSERT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(peer_.requests()[0].headers.value("Host"), "api.deepseek.com");
    // A single log line in all shows that the skipped cases logged nothing either.
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(ConnectionPrewarmTest, UnreachableHostIsLoggedWithTheTransportErrorCode) {
    // Takes the port of a peer destroyed at the end of this block, so connecting to it fails.
    int closedPort = 0;
    {
        test::FakeHttpPeer gone;
        closedPort = gone.port();
    }
    HttpClientOptions options;
    // Maps api.mistral.ai port 443 to that closed local port.
    options.connectTo = {"api.mistral.ai:443:127.0.0.1:" + std::to_string(closedPort)};
    HttpClient unreachable(options);
    auto warm = prewarmer(unreachable);
    warm->prewarmPromptCorrectionConnection(correction("https://api.mistral.ai/v1", "mistral-small"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(log_.linesStartingWith(kLine)[0],
              std::string(kLine) + " host=api.mistral.ai, status=error(7), elapsedMs=0");
}

TEST_F(ConnectionPrewarmTest, DestroyingThePrewarmerStopsARequestStillInFlight) {
    test::FakeReply held{200, ""};
    // The gate holds the peer's reply until it opens, keeping the request in flight.
    held.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(held);
    auto warm = prewarmer(http_);
    warm->prewarmPromptCorrectionConnection(correction("https://api.openai.com/v1"));
    ASSERT_TRUE(peer_.waitForRequests(1));
    warm.reset(); // returns without the peer answering
    held.gate->open();
    // Once the gate opens after the prewarmer is gone, no line appears, so the abandoned request
    // never reports.
    EXPECT_TRUE(log_.linesStartingWith(kLine).empty());
}

} // namespace
} // namespace quillora
