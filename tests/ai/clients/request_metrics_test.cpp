#include "ai/clients/request_metrics.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using std::chrono::microseconds;

TEST(RequestMetrics, MillisecondsAreTruncatedNeverNegativeAndDashWhenAPointIsMissing) {
    struct Case {
        std::optional<microseconds> start, end;
        const char* want;
    };
    for (const auto& c : {Case{microseconds(1000), microseconds(1900), "0"},
                          Case{microseconds(0), microseconds(12'700), "12"},
                          Case{microseconds(5000), microseconds(1000), "0"},
                          Case{std::nullopt, microseconds(1000), "-"},
                          Case{microseconds(1000), std::nullopt, "-"}}) {
        EXPECT_EQ(metricMilliseconds(c.start, c.end), c.want);
    }
}

TEST(RequestMetrics, SummaryDescribesTheLastTransactionThatNamesAProtocol) {
    EXPECT_EQ(taskMetricsSummary(std::nullopt), "protocol=unknown");
    EXPECT_EQ(taskMetricsSummary(TaskMetrics{}), "protocol=unknown");

    TransactionMetrics redirected;
    redirected.networkProtocolName = "http/1.1";
    redirected.connectStart = microseconds(0);
    redirected.connectEnd = microseconds(30'000);
    redirected.secureConnectionStart = microseconds(10'000);
    redirected.secureConnectionEnd = microseconds(30'000);
    redirected.requestEnd = microseconds(31'000);
    redirected.responseStart = microseconds(80'500);
    TransactionMetrics unnamed;  // a transaction that never got an answer names no protocol
    TaskMetrics metrics{{redirected, unnamed}};
    EXPECT_EQ(taskMetricsSummary(metrics),
              "protocol=http/1.1, reusedConnection=false, connectMs=30, tlsMs=20, waitMs=49, transactions=2");

    // Of two that name one, the later: the redirect's target, not the redirect.
    TransactionMetrics followed;
    followed.networkProtocolName = "h2";
    followed.isReusedConnection = true;
    EXPECT_EQ(taskMetricsSummary(TaskMetrics{{redirected, followed, unnamed}}),
              "protocol=h2, reusedConnection=true, connectMs=-, tlsMs=-, waitMs=-, transactions=3");

    TransactionMetrics reused;
    reused.isReusedConnection = true;
    EXPECT_EQ(taskMetricsSummary(TaskMetrics{{reused}}),
              "protocol=unknown, reusedConnection=true, connectMs=-, tlsMs=-, waitMs=-, transactions=1");
}

} // namespace
} // namespace quillora
