#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The timings of one request-response exchange of a task; a followed redirect makes a second one.
// Time points are offsets from the start of the task; absent where the phase did not happen (a reused
// connection has no connect and no TLS phase).
struct TransactionMetrics {
    std::optional<std::string> networkProtocolName;  // "http/1.1", "h2"
    bool isReusedConnection = false;
    std::optional<std::chrono::microseconds> connectStart;
    std::optional<std::chrono::microseconds> connectEnd;
    std::optional<std::chrono::microseconds> secureConnectionStart;
    std::optional<std::chrono::microseconds> secureConnectionEnd;
    std::optional<std::chrono::microseconds> requestEnd;
    std::optional<std::chrono::microseconds> responseStart;
};

struct TaskMetrics {
    std::vector<TransactionMetrics> transactionMetrics;
};

// The one-line description of a task's metrics for the request log: protocol, connection reuse, connect,
// TLS and wait milliseconds of the last transaction that names a protocol, and the number of transactions.
std::string taskMetricsSummary(const std::optional<TaskMetrics>& metrics);

// Whole milliseconds from start to end, truncated, never below 0; "-" when either point is absent.
std::string metricMilliseconds(std::optional<std::chrono::microseconds> start,
                               std::optional<std::chrono::microseconds> end);

} // namespace quillora
