#include "account/student_sync_throttle.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using std::chrono::seconds;
using Instant = StudentSyncThrottle::Instant;
using Delay = StudentSyncThrottle::Delay;
constexpr auto background = StudentSyncTrigger::background;
constexpr auto explicitRequest = StudentSyncTrigger::explicitRequest;

const Instant S = Instant(seconds(1'000'000));

StudentAccountBootstrap answerFor(const std::string& id) {
    return {{id, "Ann", "a@x"}, "key", "https://api.norvalelearn.com/v1", "t", "p"};
}

TEST(StudentSyncThrottle, EmptyThrottleAllowsEverythingAndAsksForTheAnswer) {
    const StudentSyncThrottle throttle;
    EXPECT_TRUE(throttle.allows(background, S));
    EXPECT_TRUE(throttle.allows(explicitRequest, S));
    EXPECT_EQ(throttle.bootstrapPlan(background, "a1", S).kind, StudentBootstrapPlan::Kind::request);
}

TEST(StudentSyncThrottle, BackOffCountsFromTheAcceptedRunWithFiveSecondsEarly) {
    StudentSyncThrottle throttle;
    throttle.recordFailure(S, S + seconds(3), std::nullopt);
    EXPECT_EQ(throttle.nextAllowedAt, S + seconds(55));
    EXPECT_FALSE(throttle.allows(background, S + seconds(54)));
    EXPECT_TRUE(throttle.allows(background, S + seconds(55)));
    EXPECT_TRUE(throttle.allows(explicitRequest, S + seconds(1)));

    const std::pair<int, int> delays[] = {{-3, 60}, {0, 60},   {1, 60},    {2, 120},   {3, 240},
                                          {5, 960}, {6, 1800}, {17, 1800}, {100, 1800}};
    for (auto [failures, delay] : delays)
        EXPECT_EQ(StudentSyncThrottle::backoffDelay(failures), seconds(delay));
    for (int i = 0; i < 8; ++i)
        throttle.recordFailure(S, S + seconds(1), std::nullopt);
    EXPECT_EQ(throttle.failures, 9);
    EXPECT_EQ(throttle.nextAllowedAt, S + seconds(1795));
}

TEST(StudentSyncThrottle, RetryAfterWinsOnlyWhenLaterAndIsCapped) {
    struct Case {
        double retryAfter;
        Instant want;
    };
    const Case cases[] = {
        {120, S + seconds(122)},
        {10, S + seconds(55)},
        {53, S + seconds(55)},
        {86'400, S + seconds(2) + seconds(1800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        StudentSyncThrottle throttle;
        throttle.recordFailure(S, S + seconds(2), Delay(c.retryAfter));
        EXPECT_EQ(throttle.nextAllowedAt, c.want);
    }
}

TEST(StudentSyncThrottle, RememberedAnswerServesBackgroundRunsForLessThanSixHours) {
    StudentSyncThrottle throttle;
    throttle.bootstrap = StudentSyncThrottle::RememberedBootstrap{answerFor("a1"), S};
    const auto within = throttle.bootstrapPlan(background, "a1", S + seconds(21'599));
    EXPECT_EQ(within.kind, StudentBootstrapPlan::Kind::cached);
    EXPECT_EQ(within.profile, answerFor("a1"));
    EXPECT_EQ(throttle.bootstrapPlan(background, "a1", S + seconds(21'600)).kind, StudentBootstrapPlan::Kind::request);
    EXPECT_EQ(throttle.bootstrapPlan(background, "a2", S).kind, StudentBootstrapPlan::Kind::request);
    EXPECT_EQ(throttle.bootstrapPlan(explicitRequest, "a1", S).kind, StudentBootstrapPlan::Kind::request);

    // A failure leaves the remembered answer in use.
    throttle.recordFailure(S, S, std::nullopt);
    EXPECT_EQ(throttle.bootstrapPlan(background, "a1", S + seconds(60)).kind, StudentBootstrapPlan::Kind::cached);

    // The key notice is not tied to an account.
    throttle.keyUnavailable = StudentSyncThrottle::RememberedNotice{"no key", S};
    const auto other = throttle.bootstrapPlan(background, "a2", S + seconds(10));
    EXPECT_EQ(other.kind, StudentBootstrapPlan::Kind::keyUnavailable);
    EXPECT_EQ(other.notice, "no key");
    EXPECT_EQ(throttle.bootstrapPlan(background, "a2", S + seconds(21'600)).kind, StudentBootstrapPlan::Kind::request);
    EXPECT_EQ(throttle.bootstrapPlan(explicitRequest, "a2", S).kind, StudentBootstrapPlan::Kind::request);
}

TEST(StudentSyncThrottle, RetryAfterParsesSecondsOrAnHTTPDate) {
    // 2024-01-01 00:00:00 UTC, a Monday.
    const auto now = std::chrono::system_clock::from_time_t(1'704'067'200);
    struct Case {
        std::string value;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"30", 30},
        {" \t30\t ", 30},
        {"007", 7},
        {"0", 0},
        {"99999999999999999999999", 9.223372036854775807e18},
        {"30s", std::nullopt},
        {"+30", std::nullopt},
        {"-30", std::nullopt},
        {"1.5", std::nullopt},
        {"30\n", std::nullopt},
        {"", std::nullopt},
        {"Mon, 01 Jan 2024 00:01:00 GMT", 60},
        {"Sun, 31 Dec 2023 23:00:00 GMT", 0},
        {"Mon, 01 Jan 2024 00:01:00 UTC", std::nullopt},
        {"Monday, 01-Jan-24 00:01:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = StudentSyncThrottle::parseRetryAfter(c.value, now);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->count(), *c.seconds);
        }
    }
    // Fractions of the current instant stay in the delay.
    const auto parsed =
        StudentSyncThrottle::parseRetryAfter("Mon, 01 Jan 2024 00:01:00 GMT", now + std::chrono::milliseconds(250));
    EXPECT_DOUBLE_EQ(parsed->count(), 59.75);
}

} // namespace
} // namespace quillora
