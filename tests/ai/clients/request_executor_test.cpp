#include "ai/clients/request_executor.h"

#include "client_test_support.h"
#include "support/fake_sleeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The hedge timer of a race: it runs out only once the primary request has reached the peer, so the
// duplicate is always the second request the peer sees. Back-offs return at once.
class HedgeTimer final : public Sleeper {
public:
    explicit HedgeTimer(const test::FakeHttpPeer& peer) : peer_(peer) {}
    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) override {
        if (duration == 3000ms) {
            if (!peer_.waitForRequests(++hedges_ * 2 - 1)) return false;
        }
        return !stop.stop_requested();
    }

private:
    const test::FakeHttpPeer& peer_;
    std::atomic<std::size_t> hedges_{0};
};

class RequestExecutorTest : public ::testing::Test {
protected:
    RequestExecutorTest() : http_(test::routedTo(peer_, {"api.openai.com"})), sleeper_(&clock_) {}

    static HttpRequest request() {
        HttpRequest request;
        request.url = "https://api.openai.com/v1/chat/completions";
        request.method = "POST";
        request.headers.set("Authorization", "Bearer sk-test");
        request.body = R"({"model":"gpt"})";
        request.timeout = 30s;
        return request;
    }

    APIRequestResult send(std::optional<double> hedge = std::nullopt, std::optional<double> budget = std::nullopt,
                          Sleeper* sleeper = nullptr, std::stop_token stop = {}) {
        RequestExecutor executor(http_, curl_, sleeper ? *sleeper : sleeper_, clock_);
        return executor.sendAPIRequestWithRetries("prompt correction", log_.logger(), APIRequestTransport::urlSession(),
                                                  hedge, budget, [] { return request(); }, stop);
    }

    // Runs `onReceive` when the request arrives: moves the clock as if the attempt took that long.
    test::FakeReply after(std::chrono::milliseconds took, int status, std::string body = "busy") {
        test::FakeReply reply{status, std::move(body)};
        reply.onReceive = [this, took] { clock_.advance(took); };
        return reply;
    }

    static test::FakeReply brokenTransfer() {
        test::FakeReply reply{200, std::string(50, 'x')};
        reply.cutBody = true;
        return reply;
    }

    test::FakeHttpPeer peer_{test::FakeHttpPeer::Transport::https};
    HttpClient http_;
    CurlHttp2Uploader curl_;
    test::ManualClock clock_;
    test::FakeSleeper sleeper_;
    test::TestLog log_;
};

TEST_F(RequestExecutorTest, RetryableStatusIsRetriedAfterHalfASecondAndTheSuccessReturned) {
    peer_.replyOnce(503, "overloaded").thenReply(200, R"({"ok":1})");
    auto result = send();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.text, R"({"ok":1})");
    EXPECT_THAT(sleeper_.sleeps(), ElementsAre(500ms));

    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], MatchesRegex("INFO LLM API response received\\. operation=prompt correction, attempt=1, "
                                       "status=503, elapsedMs=0, responseBytes=10, winner=primary, "
                                       "protocol=http/1\\.1, reusedConnection=false, connectMs=[0-9]+, tlsMs=[0-9]+, "
                                       "waitMs=[0-9]+, transactions=1"));
    EXPECT_EQ(lines[1], "WARN LLM API call failed; retrying. operation=prompt correction, retry=1, maxRetries=3, "
                        "delayMs=500, status=503, responseBytes=10");
    EXPECT_THAT(lines[2], StartsWith("INFO LLM API response received. operation=prompt correction, attempt=2, "
                                     "status=200, elapsedMs=0, responseBytes=8, winner=primary, protocol=http/1.1, "
                                     "reusedConnection=true"));
}

TEST_F(RequestExecutorTest, FourServerErrorsReturnTheFourthWithDoublingBackOff) {
    peer_.otherwise({500, "down"});
    auto result = send();
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.text, "down");
    EXPECT_EQ(peer_.requests().size(), 4u);
    EXPECT_THAT(sleeper_.sleeps(), ElementsAre(500ms, 1000ms, 2000ms));
    EXPECT_EQ(log_.linesStartingWith("WARN LLM API call failed; retrying.").size(), 3u);
}

TEST_F(RequestExecutorTest, OtherStatusesAreReturnedAfterOneAttempt) {
    for (int status : {200, 204, 302, 400, 401, 403, 404, 409, 422}) {
        SCOPED_TRACE(status);
        peer_.replyOnce(status, status == 204 ? "" : "answer");
        const auto before = peer_.requests().size();
        EXPECT_EQ(send().status, status);
        EXPECT_EQ(peer_.requests().size(), before + 1);
    }
    EXPECT_TRUE(sleeper_.sleeps().empty());
    EXPECT_TRUE(log_.linesStartingWith("WARN").empty());
}

TEST_F(RequestExecutorTest, RetryAfterHeaderSetsTheDelayWithinZeroToFiveSeconds) {
    struct Case {
        const char* header;
        std::chrono::milliseconds want;
    };
    for (const auto& c : {Case{"2", 2000ms}, Case{"30", 5000ms}, Case{"-1", 0ms}, Case{"1.5", 1500ms},
                          Case{"  2 \r", 2000ms}, Case{"+3", 3000ms}, Case{"nan", 0ms}, Case{"inf", 5000ms},
                          Case{"Wed, 21 Oct 2015 07:28:00 GMT", 500ms}, Case{"", 500ms}}) {
        SCOPED_TRACE(c.header);
        HttpResponse response;
        response.status = 429;
        response.headers.set("Retry-After", c.header);
        auto delay = RequestExecutor::apiRetryDelay(0, RequestExecutor::retryAfterDelay(response));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(delay), c.want);
    }
    EXPECT_EQ(RequestExecutor::apiRetryDelay(2, std::nullopt), 2s);
    EXPECT_EQ(RequestExecutor::apiRetryDelay(40, std::nullopt), 512s);

    peer_.replyOnce(429, "slow down", {{"Retry-After", "2"}}).thenReply(200, "{}");
    EXPECT_EQ(send().status, 200);
    EXPECT_THAT(sleeper_.sleeps(), ElementsAre(2000ms));
}

TEST_F(RequestExecutorTest, TransportFailureOnEveryAttemptIsThrownAfterThreeRetries) {
    peer_.otherwise(brokenTransfer());
    EXPECT_THROW(send(), HttpTransportError);
    EXPECT_EQ(peer_.requests().size(), 4u);
    EXPECT_THAT(sleeper_.sleeps(), ElementsAre(500ms, 1000ms, 2000ms));
    auto retries = log_.linesStartingWith("WARN LLM API call failed; retrying.");
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_THAT(retries[0], StartsWith("WARN LLM API call failed; retrying. operation=prompt correction, retry=1, "
                                       "maxRetries=3, delayMs=500, elapsedMs=0, request error: "));
    EXPECT_TRUE(log_.linesStartingWith("INFO LLM API response received").empty());
}

TEST_F(RequestExecutorTest, BudgetRefusesARetryThatWouldEndPastIt) {
    auto failing = brokenTransfer();
    failing.onReceive = [this] { clock_.advance(9700ms); };
    peer_.replyOnce(failing);
    EXPECT_THROW(send(std::nullopt, 10.0), HttpTransportError);
    EXPECT_EQ(peer_.requests().size(), 1u);
    auto refusals = log_.linesStartingWith("WARN LLM API retry skipped because retry budget is exhausted.");
    ASSERT_EQ(refusals.size(), 1u);
    // The failure's own detail repeats elapsedMs, measured from the attempt's start.
    EXPECT_THAT(refusals[0], StartsWith("WARN LLM API retry skipped because retry budget is exhausted. "
                                        "operation=prompt correction, retry=1, maxRetries=3, elapsedMs=9700, "
                                        "nextDelayMs=500, budgetMs=10000, elapsedMs=9700, request error: "));
    EXPECT_TRUE(sleeper_.sleeps().empty());
}

TEST_F(RequestExecutorTest, BudgetRefusalReturnsTheRetryableResponse) {
    peer_.replyOnce(after(9700ms, 503, "busy"));
    EXPECT_EQ(send(std::nullopt, 10.0).status, 503);
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_THAT(log_.linesStartingWith("WARN LLM API retry skipped")[0],
                EndsWith("elapsedMs=9700, nextDelayMs=500, budgetMs=10000, status=503, responseBytes=4"));
}

TEST_F(RequestExecutorTest, RetryAfterPastTheBudgetIsRefused) {
    test::FakeReply slow{429, "later", {{"Retry-After", "5"}}};
    slow.onReceive = [this] { clock_.advance(6000ms); };
    peer_.replyOnce(slow);
    EXPECT_EQ(send(std::nullopt, 10.0).status, 429);
    EXPECT_THAT(log_.linesStartingWith("WARN LLM API retry skipped")[0],
                HasSubstr("elapsedMs=6000, nextDelayMs=5000, budgetMs=10000, status=429"));
    EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(RequestExecutorTest, ZeroOrNegativeBudgetRefusesEveryRetry) {
    for (double budget : {0.0, -4.0}) {
        peer_.replyOnce(503, "busy");
        EXPECT_EQ(send(std::nullopt, budget).status, 503);
    }
    EXPECT_EQ(peer_.requests().size(), 2u);
    EXPECT_EQ(log_.linesStartingWith("WARN LLM API retry skipped").size(), 2u);
}

TEST_F(RequestExecutorTest, BudgetedRetriesStartOnScheduleAndReturnTheLastStatus) {
    // A service answering 503 after 0.4 s every time: attempts at 0, 0.9, 2.3 and 4.7 s.
    std::vector<std::chrono::nanoseconds> starts;
    const auto origin = clock_.now();
    test::FakeReply slow{503, "busy"};
    slow.onReceive = [&] {
        starts.push_back(clock_.now() - origin);
        clock_.advance(400ms);
    };
    peer_.otherwise(slow);
    EXPECT_EQ(send(std::nullopt, 10.0).status, 503);
    EXPECT_THAT(starts, ElementsAre(0ms, 900ms, 2300ms, 4700ms));
}

TEST(RequestExecutorTimeout, RetryTimeoutIsCappedByWhatIsLeftOfTheBudget) {
    EXPECT_EQ(RequestExecutor::retryRequestTimeout(30s, 10.0, 3.8), 6200ms);
    EXPECT_EQ(RequestExecutor::retryRequestTimeout(30s, 10.0, 9.7), 1000ms);
    EXPECT_EQ(RequestExecutor::retryRequestTimeout(2s, 10.0, 3.8), 2000ms);
}

TEST_F(RequestExecutorTest, StopDuringBackOffEndsTheCallWithoutAnotherAttempt) {
    peer_.otherwise({503, "busy"});
    sleeper_.blockOn(500ms);
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { return send(std::nullopt, std::nullopt, nullptr, stop.get_token()); });
    ASSERT_TRUE(log_.waitForLine("WARN LLM API call failed; retrying."));
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(RequestExecutorTest, StopDuringTheRequestEndsItWithNothingMoreLogged) {
    test::FakeReply held{200, "late"};
    held.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(held);
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { return send(std::nullopt, std::nullopt, nullptr, stop.get_token()); });
    ASSERT_TRUE(peer_.waitForRequests(1));
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(RequestExecutorTest, HedgedPrimaryAnsweringInTimeNeverSendsTheDuplicate) {
    sleeper_.blockOn(3000ms);
    peer_.replyOnce(200, "{}");
    auto result = send(3.0, 10.0);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(peer_.requests().size(), 1u);
    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("winner=primary, protocol=http/1.1"));
    EXPECT_THAT(lines[0], EndsWith(", otherRacer=notStarted"));
}

TEST_F(RequestExecutorTest, StalledPrimaryLosesToADuplicateOnAFreshConnection) {
    test::FakeReply held{200, "primary"};
    held.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(held).thenReply(200, "duplicate");
    HedgeTimer timer(peer_);
    auto result = send(3.0, 10.0, &timer);
    EXPECT_EQ(result.text, "duplicate");

    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN LLM API request exceeded hedge delay; sending a duplicate request on a fresh "
                        "connection. operation=prompt correction, attempt=1, hedgeDelayMs=3000");
    EXPECT_THAT(lines[1], MatchesRegex("INFO LLM API response received\\. operation=prompt correction, attempt=1, "
                                       "status=200, elapsedMs=0, responseBytes=9, winner=hedge, protocol=http/1\\.1, "
                                       "reusedConnection=false, .*, otherRacer=cancelled"));
}

TEST_F(RequestExecutorTest, RetryableAnswerOfThePrimaryWaitsForTheDuplicate) {
    test::FakeReply primary{503, "busy"};
    primary.gate = std::make_shared<test::Gate>();
    test::FakeReply duplicate{200, "fine"};
    duplicate.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(primary).thenReply(duplicate);
    HedgeTimer timer(peer_);
    auto call = std::async(std::launch::async, [&] { return send(3.0, 10.0, &timer); });
    ASSERT_TRUE(peer_.waitForRequests(2));
    primary.gate->open();
    ASSERT_TRUE(log_.waitForLine("WARN LLM API racer finished with retryable failure"));
    duplicate.gate->open();
    auto result = call.get();
    EXPECT_EQ(result.text, "fine");

    EXPECT_THAT(log_.linesStartingWith("WARN LLM API racer finished")[0],
                StartsWith("WARN LLM API racer finished with retryable failure; awaiting other in-flight racer. "
                           "operation=prompt correction, attempt=1, racer=primary, elapsedMs=0, status=503, "
                           "responseBytes=4, protocol=http/1.1, reusedConnection=false"));
    EXPECT_THAT(log_.linesStartingWith("INFO LLM API response received")[0],
                AllOf(HasSubstr("winner=hedge"), EndsWith(", otherRacer=status(503)")));
}

TEST_F(RequestExecutorTest, EarlyRetryableOrFailedPrimaryEndsTheAttemptWithoutDuplicate) {
    sleeper_.blockOn(3000ms);
    peer_.replyOnce(503, "busy").thenReply(brokenTransfer()).thenReply(200, "{}");
    auto result = send(3.0, 10.0);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(peer_.requests().size(), 3u);
    EXPECT_TRUE(log_.linesStartingWith("WARN LLM API request exceeded hedge delay").empty());
    auto responses = log_.linesStartingWith("INFO LLM API response received");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_THAT(responses[0], AllOf(HasSubstr("status=503"), HasSubstr("winner=primary"),
                                    EndsWith(", otherRacer=notStarted")));
    EXPECT_THAT(log_.linesStartingWith("WARN LLM API call failed; retrying.")[1], HasSubstr("request error: "));
}

TEST_F(RequestExecutorTest, BothRacersFailingFailTheAttemptWhichIsRetried) {
    test::FakeReply primary = brokenTransfer();
    primary.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(primary).thenReply(brokenTransfer()).thenReply(200, "{}");
    HedgeTimer timer(peer_);
    auto call = std::async(std::launch::async, [&] { return send(3.0, 10.0, &timer); });
    ASSERT_TRUE(log_.waitForLine("WARN LLM API racer finished with retryable failure"));
    primary.gate->open();
    EXPECT_EQ(call.get().status, 200);
    EXPECT_THAT(log_.linesStartingWith("WARN LLM API racer finished")[0], HasSubstr("racer=hedge, elapsedMs=0, error="));
    EXPECT_EQ(log_.linesStartingWith("WARN LLM API call failed; retrying.").size(), 1u);
}

TEST_F(RequestExecutorTest, CurlTransportIsAnnouncedOnceAndLabelledHttp2) {
    test::FakeHttpPeer groq(test::FakeHttpPeer::Transport::https);
    groq.replyOnce(503, "busy").thenReply(200, R"({"text":"hi"})");
    CurlHttp2UploaderOptions options;
    options.connectTo = {groq.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    CurlHttp2Uploader curl(options);
    RequestExecutor executor(http_, curl, sleeper_, clock_);
    HttpRequest upload;
    upload.url = "https://api.groq.com/openai/v1/audio/transcriptions";
    upload.method = "POST";
    upload.body = "multipart";
    auto result = executor.sendAPIRequestWithRetries(
        "transcription", log_.logger(),
        APIRequestTransport::curlHTTP2("groq_multipart_transcription_http3_workaround"), std::nullopt, std::nullopt,
        [&] { return upload; }, {});
    EXPECT_EQ(result.text, R"({"text":"hi"})");

    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "INFO Using non-default API transport. operation=transcription, transport=curl_http2, "
                        "reason=groq_multipart_transcription_http3_workaround");
    EXPECT_EQ(lines[1], "INFO LLM API response received. operation=transcription, attempt=1, status=503, "
                        "elapsedMs=0, responseBytes=4, winner=primary, protocol=h2, transport=curl_http2");
    EXPECT_THAT(lines[2], StartsWith("WARN LLM API call failed; retrying."));
    EXPECT_THAT(lines[3], EndsWith("winner=primary, protocol=h2, transport=curl_http2"));
}

} // namespace
} // namespace quillora
