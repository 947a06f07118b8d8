#include "ai/clients/request_executor.h"

#include "client_test_support.h"
#include "support/fake_sleeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The hedge timer of a race. When it fires, it runs out only once the primary request has reached the peer,
// so the duplicate is always the second request the peer sees; otherwise it waits until the race stops it.
class HedgeTimer final : public Sleeper {
public:
    // `primaryIsRequest`: how many requests the peer has seen once the primary arrived.
    HedgeTimer(const test::FakeHttpPeer& peer, bool fires, std::size_t primaryIsRequest = 1)
        : peer_(peer), fires_(fires), primaryIsRequest_(primaryIsRequest) {}
    bool sleep(std::chrono::milliseconds, const std::stop_token& stop) override {
        if (!fires_)
            return sleepFor(std::chrono::hours(1), stop);
        return peer_.waitForRequests(primaryIsRequest_) && !stop.stop_requested();
    }

private:
    const test::FakeHttpPeer& peer_;
    bool fires_;
    std::size_t primaryIsRequest_;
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
        return executor.sendAPIRequestWithRetries(
            "prompt correction", log_.logger(), APIRequestTransport::urlSession(), hedge, budget,
            [] { return request(); }, stop);
    }

    // Runs `onReceive` when the request arrives: moves the clock as if the attempt took that long.
    test::FakeReply after(std::chrono::milliseconds took, int status, std::string body = "busy") {
        test::FakeReply reply{status, std::move(body)};
        reply.onReceive = [this, took] { clock_.advance(took); };
        return reply;
    }

    // Announces `length` bytes, sends none and closes: a transfer that breaks off.
    static test::FakeReply brokenTransfer(std::size_t length = 50) {
        test::FakeReply reply{200, std::string(length, 'x')};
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

struct RetryStep {
    int status = 200;            // 0: the transfer breaks off
    const char* retryAfter = ""; // the reply's Retry-After header, when not empty
    std::chrono::milliseconds took{0};
};

struct RetryCase {
    const char* name;
    std::vector<RetryStep> replies; // the last one repeats
    std::optional<double> budget;
    int wantStatus; // 0: the last transport error is thrown
    std::vector<std::chrono::milliseconds> wantSleeps;
    std::size_t wantAttempts;
    bool wantRefusal;
};

TEST_F(RequestExecutorTest, RetryRules) {
    const std::vector<RetryCase> cases = {
        {"503 then 200", {{503}, {200}}, std::nullopt, 200, {500ms}, 2, false},
        {"408 and 425 are retryable", {{408}, {425}, {204}}, std::nullopt, 204, {500ms, 1000ms}, 3, false},
        {"four 500s: the fourth is returned", {{500}}, std::nullopt, 500, {500ms, 1000ms, 2000ms}, 4, false},
        {"599 is retryable too", {{599}, {200}}, std::nullopt, 200, {500ms}, 2, false},
        {"400", {{400}}, std::nullopt, 400, {}, 1, false},
        {"401", {{401}}, std::nullopt, 401, {}, 1, false},
        {"403", {{403}}, std::nullopt, 403, {}, 1, false},
        {"404", {{404}}, std::nullopt, 404, {}, 1, false},
        {"a redirect without target is returned", {{302}}, std::nullopt, 302, {}, 1, false},
        {"Retry-After 2", {{429, "2"}, {200}}, std::nullopt, 200, {2000ms}, 2, false},
        {"Retry-After 30 waits 5 s", {{429, "30"}, {200}}, std::nullopt, 200, {5000ms}, 2, false},
        {"Retry-After -1 waits not at all", {{429, "-1"}, {200}}, std::nullopt, 200, {0ms}, 2, false},
        {"Retry-After 1.5", {{503, "1.5"}, {200}}, std::nullopt, 200, {1500ms}, 2, false},
        {"Retry-After padded", {{503, "  2 "}, {200}}, std::nullopt, 200, {2000ms}, 2, false},
        {"Retry-After as a date: exponential",
         {{429, "Wed, 21 Oct 2015 07:28:00 GMT"}, {200}},
         std::nullopt,
         200,
         {500ms},
         2,
         false},
        {"transport failure every time", {{0}}, std::nullopt, 0, {500ms, 1000ms, 2000ms}, 4, false},
        {"transport failure then success", {{0}, {200}}, std::nullopt, 200, {500ms}, 2, false},
        {"failure at 9.7 s of a 10 s budget", {{0, "", 9700ms}}, 10.0, 0, {}, 1, true},
        {"503 at 9.7 s of a 10 s budget", {{503, "", 9700ms}}, 10.0, 503, {}, 1, true},
        {"503 at 9.4 s of a 10 s budget", {{503, "", 9400ms}, {200}}, 10.0, 200, {500ms}, 2, false},
        {"503 at 9.5 s of a 10 s budget: a retry ending on the budget", {{503, "", 9500ms}}, 10.0, 503, {}, 1, true},
        {"Retry-After 5 at 6 s of a 10 s budget", {{429, "5", 6000ms}}, 10.0, 429, {}, 1, true},
        {"zero budget", {{503}}, 0.0, 503, {}, 1, true},
        {"negative budget", {{0}}, -4.0, 0, {}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
        test::ManualClock clock;
        test::FakeSleeper sleeper(&clock);
        test::TestLog log;
        HttpClient http(test::routedTo(peer, {"api.openai.com"}));
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            const auto& step = c.replies[i];
            test::FakeReply reply = step.status == 0 ? brokenTransfer() : test::FakeReply{step.status, "answer"};
            if (*step.retryAfter)
                reply.headers.emplace_back("Retry-After", step.retryAfter);
            reply.onReceive = [&clock, took = step.took] { clock.advance(took); };
            if (i + 1 == c.replies.size()) {
                peer.otherwise(reply);
            } else {
                peer.replyOnce(reply);
            }
        }
        RequestExecutor executor(http, curl_, sleeper, clock);
        auto call = [&] {
            return executor.sendAPIRequestWithRetries("prompt correction", log.logger(),
                                                      APIRequestTransport::urlSession(), std::nullopt, c.budget,
                                                      [] { return request(); }, {});
        };
        if (c.wantStatus == 0) {
            EXPECT_THROW(call(), HttpTransportError);
        } else {
            EXPECT_EQ(call().status, c.wantStatus);
        }
        EXPECT_EQ(sleeper.sleeps(), c.wantSleeps);
        EXPECT_EQ(peer.requests().size(), c.wantAttempts);
        EXPECT_EQ(log.linesStartingWith("WARN LLM API call failed; retrying.").size(), c.wantSleeps.size());
        EXPECT_EQ(log.linesStartingWith("WARN LLM API retry skipped because retry budget is exhausted.").size(),
                  c.wantRefusal ? 1u : 0u);
    }
}

TEST(RequestExecutorRetryAfter, HeaderGivesTheDelayWithinZeroToFiveSeconds) {
    struct Case {
        const char* header;
        std::chrono::milliseconds want;
    };
    for (const auto& c : {Case{"2", 2000ms}, Case{"30", 5000ms}, Case{"-1", 0ms}, Case{"1.5", 1500ms},
                          Case{"  2 \r", 2000ms}, Case{"+3", 3000ms}, Case{"nan", 0ms}, Case{"inf", 5000ms},
                          Case{"Wed, 21 Oct 2015 07:28:00 GMT", 500ms}, Case{"", 500ms}, Case{"2s", 500ms}}) {
        SCOPED_TRACE(c.header);
        HttpResponse response;
        response.status = 429;
        response.headers.set("Retry-After", c.header);
        auto delay = RequestExecutor::apiRetryDelay(0, RequestExecutor::retryAfterDelay(response));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(delay), c.want);
    }
    EXPECT_EQ(RequestExecutor::apiRetryDelay(2, std::nullopt), 2s);
    EXPECT_EQ(RequestExecutor::apiRetryDelay(40, std::nullopt), 512s);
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

// On the wire: the first attempt waits out a slow answer under its own 30 s; the retry, with half a second
// of a 1 s budget left, gives up on a held reply after its 1 s floor.
TEST_F(RequestExecutorTest, BudgetCapsTheRetryTimeoutButNotTheFirstAttempts) {
    test::FakeReply slowFirst{503, "busy"};
    slowFirst.delay = 1300ms;
    test::FakeReply held{200, "late"};
    held.gate = std::make_shared<test::Gate>();
    std::chrono::steady_clock::time_point retryArrived;
    held.onReceive = [&retryArrived] { retryArrived = std::chrono::steady_clock::now(); };
    peer_.replyOnce(slowFirst).thenReply(held);

    EXPECT_THROW(send(std::nullopt, 1.0), HttpTransportError);
    const auto retryTook = std::chrono::steady_clock::now() - retryArrived;
    held.gate->open();

    EXPECT_EQ(peer_.requests().size(), 2u);
    const auto retries = log_.linesStartingWith("WARN LLM API call failed; retrying.");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_THAT(retries[0], HasSubstr("status=503")); // the first attempt got its answer after 1.3 s
    EXPECT_GE(retryTook, 900ms);
    EXPECT_LT(retryTook, 10s); // nowhere near its own 30 s
    EXPECT_EQ(log_.linesStartingWith("WARN LLM API retry skipped because retry budget is exhausted.").size(), 1u);
}

TEST_F(RequestExecutorTest, BodyThatIsNotUtf8KeepsItsBytesAndHasNoText) {
    const std::string bytes("\xff\xfe{\"a\":1}\x80", 10);
    peer_.replyOnce(200, bytes, {{"Content-Type", "application/octet-stream"}});
    const auto result = send();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.data, bytes);
    EXPECT_EQ(result.text, "");
}

// The duplicate must not ride on a pooled connection, even an idle one: the stall may be the pool's.
TEST_F(RequestExecutorTest, HedgedDuplicateOpensAFreshConnectionWhilePooledOnesIdle) {
    test::FakeReply warm{200, "warm"};
    warm.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(warm).thenReply(warm);
    auto first = std::async(std::launch::async, [&] { return http_.send(request(), {}); });
    auto second = std::async(std::launch::async, [&] { return http_.send(request(), {}); });
    ASSERT_TRUE(peer_.waitForRequests(2));
    warm.gate->open();
    first.get();
    second.get(); // two pooled connections now idle

    test::FakeReply stalled{200, "p"};
    stalled.gate = std::make_shared<test::Gate>();
    peer_.replyOnce(stalled).thenReply(200, "d");
    HedgeTimer timer(peer_, true, 3);
    RequestExecutor executor(http_, curl_, timer, clock_);
    const auto result = executor.sendAPIRequestWithRetries("prompt correction", log_.logger(),
                                                           APIRequestTransport::urlSession(), 3.0, 0.0,
                                                           [] { return request(); }, {});
    stalled.gate->open();
    EXPECT_EQ(result.text, "d");

    const auto sent = peer_.requests();
    ASSERT_EQ(sent.size(), 4u);
    const std::set<int> pooled{sent[0].remotePort, sent[1].remotePort};
    EXPECT_EQ(pooled.size(), 2u);
    EXPECT_EQ(pooled.count(sent[2].remotePort), 1u); // the primary takes an idle pooled connection
    EXPECT_EQ(pooled.count(sent[3].remotePort), 0u); // the duplicate opens its own
    EXPECT_THAT(log_.linesStartingWith("INFO LLM API response received.").at(0),
                HasSubstr("winner=hedge, protocol=http/1.1, reusedConnection=false"));
}

TEST_F(RequestExecutorTest, StopDuringBackOffEndsTheCallWithoutAnotherAttempt) {
    peer_.otherwise({503, "busy"});
    sleeper_.blockOn(500ms);
    std::stop_source stop;
    auto call =
        std::async(std::launch::async, [&] { return send(std::nullopt, std::nullopt, nullptr, stop.get_token()); });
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
    auto call =
        std::async(std::launch::async, [&] { return send(std::nullopt, std::nullopt, nullptr, stop.get_token()); });
    ASSERT_TRUE(peer_.waitForRequests(1));
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_TRUE(log_.lines().empty());
}

// The client reads its offline switch once the last response is in and before it hands it back: a stop placed
// there arrives with the response, after the transfer itself could have noticed it.
TEST_F(RequestExecutorTest, StopArrivingWithTheResponseIsStillACancellation) {
    std::stop_source stop;
    int asked = 0;
    auto options = test::routedTo(peer_, {"api.openai.com"});
    options.offlineMode = [&] {
        ++asked;
        stop.request_stop();
        return false;
    };
    HttpClient http(options);
    // A redirect to another host is refused for a request that carries a key, so it is the response itself.
    peer_.replyOnce(307, "", {{"Location", "https://elsewhere.example/v1/chat/completions"}});
    RequestExecutor executor(http, curl_, sleeper_, clock_);
    EXPECT_THROW(executor.sendAPIRequestWithRetries(
                     "prompt correction", log_.logger(), APIRequestTransport::urlSession(), std::nullopt, std::nullopt,
                     [] { return request(); }, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(asked, 1) << "the stop must land after the response came in";
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_TRUE(log_.lines().empty());
}

struct Racer {
    int status = 200; // 0: the transfer breaks off after announcing `length` bytes
    std::size_t length = 0;
};

struct HedgeCase {
    const char* name;
    Racer primary;
    std::optional<Racer> duplicate; // none: the primary ends before the hedge delay
    HedgedRaceWinner firstToFinish;
    int wantStatus; // 0: the attempt fails with the primary's transport error
    const char* wantBody;
    const char* wantWinner;
    const char* wantOtherRacer;
    const char* wantRacerLine; // what the "racer finished" line reports, "" for none
};

// One hedged attempt (3 s delay) with no retry after it (a zero budget), its racers answered in the given
// order by a peer that holds every reply until told.
TEST_F(RequestExecutorTest, HedgedRaceCases) {
    using W = HedgedRaceWinner;
    const std::vector<HedgeCase> cases = {
        {"primary answers before the delay", {200}, std::nullopt, W::primary, 200, "p", "primary", "notStarted", ""},
        {"primary 503 before the delay", {503}, std::nullopt, W::primary, 503, "p", "primary", "notStarted", ""},
        {"primary fails before the delay", {0, 50}, std::nullopt, W::primary, 0, "", "", "", ""},
        {"duplicate answers while the primary stalls", {200}, Racer{200}, W::hedge, 200, "d", "hedge", "cancelled", ""},
        {"primary 503, then the duplicate 200",
         {503},
         Racer{200},
         W::primary,
         200,
         "d",
         "hedge",
         "status(503)",
         "racer=primary, elapsedMs=0, status=503, responseBytes=1, protocol=http/1.1, reusedConnection=false"},
        {"primary fails, then the duplicate 502",
         {0, 50},
         Racer{502},
         W::primary,
         502,
         "d",
         "hedge",
         "error",
         "racer=primary, elapsedMs=0, error="},
        {"primary 503, then the duplicate 502",
         {503},
         Racer{502},
         W::primary,
         502,
         "d",
         "hedge",
         "status(503)",
         "racer=primary, elapsedMs=0, status=503"},
        {"duplicate 503, then the primary 200",
         {200},
         Racer{503},
         W::hedge,
         200,
         "p",
         "primary",
         "status(503)",
         "racer=hedge, elapsedMs=0, status=503"},
        {"duplicate fails, then the primary 503",
         {503},
         Racer{0, 70},
         W::hedge,
         503,
         "p",
         "primary",
         "error",
         "racer=hedge, elapsedMs=0, error="},
        {"both fail: the primary's error", {0, 50}, Racer{0, 70}, W::hedge, 0, "", "", "", "racer=hedge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
        test::ManualClock clock;
        test::TestLog log;
        HttpClient http(test::routedTo(peer, {"api.openai.com"}));
        auto scripted = [](const Racer& racer, const char* body) {
            test::FakeReply reply =
                racer.status == 0 ? brokenTransfer(racer.length) : test::FakeReply{racer.status, body};
            reply.gate = std::make_shared<test::Gate>();
            return reply;
        };
        const auto primary = scripted(c.primary, "p");
        peer.replyOnce(primary);
        std::optional<test::FakeReply> duplicate;
        if (c.duplicate) {
            duplicate = scripted(*c.duplicate, "d");
            peer.replyOnce(*duplicate);
        }
        HedgeTimer timer(peer, c.duplicate.has_value());
        RequestExecutor executor(http, curl_, timer, clock);
        auto call = std::async(std::launch::async, [&] {
            return executor.sendAPIRequestWithRetries("prompt correction", log.logger(),
                                                      APIRequestTransport::urlSession(), 3.0, 0.0,
                                                      [] { return request(); }, {});
        });

        if (!c.duplicate) {
            ASSERT_TRUE(peer.waitForRequests(1));
            primary.gate->open();
        } else {
            ASSERT_TRUE(peer.waitForRequests(2));
            const auto& first = c.firstToFinish == W::primary ? primary : *duplicate;
            const auto& second = c.firstToFinish == W::primary ? *duplicate : primary;
            first.gate->open();
            if (*c.wantRacerLine) {
                ASSERT_TRUE(log.waitForLine("WARN LLM API racer finished with retryable failure"));
                second.gate->open();
            }
        }
        ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
        if (c.wantStatus == 0) {
            try {
                call.get();
                ADD_FAILURE() << "expected the attempt to fail";
            } catch (const HttpTransportError& e) {
                EXPECT_THAT(e.what(), HasSubstr("50 bytes")); // the primary's, not the duplicate's 70
            }
        } else {
            auto result = call.get();
            EXPECT_EQ(result.status, c.wantStatus);
            EXPECT_EQ(result.text, c.wantBody);
            auto responses = log.linesStartingWith("INFO LLM API response received.");
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_THAT(responses[0], HasSubstr(std::string(", winner=") + c.wantWinner + ", protocol=http/1.1"));
            EXPECT_THAT(responses[0], EndsWith(std::string(", otherRacer=") + c.wantOtherRacer));
        }
        EXPECT_EQ(peer.requests().size(), c.duplicate ? 2u : 1u);
        EXPECT_EQ(log.linesStartingWith("WARN LLM API request exceeded hedge delay; sending a duplicate request on a "
                                        "fresh connection. operation=prompt correction, attempt=1, hedgeDelayMs=3000")
                      .size(),
                  c.duplicate ? 1u : 0u);
        const auto racerLines =
            log.linesStartingWith("WARN LLM API racer finished with retryable failure; awaiting "
                                  "other in-flight racer. operation=prompt correction, attempt=1, ");
        if (*c.wantRacerLine) {
            ASSERT_EQ(racerLines.size(), 1u);
            EXPECT_THAT(racerLines[0], HasSubstr(c.wantRacerLine));
        } else {
            EXPECT_TRUE(racerLines.empty());
        }
        primary.gate->open();
        if (duplicate)
            duplicate->gate->open();
    }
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
    EXPECT_THAT(responses[0],
                AllOf(HasSubstr("status=503"), HasSubstr("winner=primary"), EndsWith(", otherRacer=notStarted")));
    EXPECT_THAT(log_.linesStartingWith("WARN LLM API call failed; retrying.")[1], HasSubstr("request error: "));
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
        "transcription", log_.logger(), APIRequestTransport::curlHTTP2("groq_multipart_transcription_http3_workaround"),
        std::nullopt, std::nullopt, [&] { return upload; }, {});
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
