/*
 * Turns a task's per-transaction timings into the one summary text of the request log:
 * metricMilliseconds renders one phase, and taskMetricsSummary picks one transaction and joins its
 * phases.
 */
#include "ai/clients/request_metrics.h"

namespace quillora {

std::string metricMilliseconds(std::optional<std::chrono::microseconds> start,
                               std::optional<std::chrono::microseconds> end) {
    if (!start || !end) return "-";
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(*end - *start).count();
    // A span that ends before it starts prints as 0: start 5000 µs and end 3500 µs give -1 ms
    // after truncation, which becomes "0".
    return std::to_string(milliseconds < 1 ? 0 : milliseconds);
}

std::string taskMetricsSummary(const std::optional<TaskMetrics>& metrics) {
    if (!metrics || metrics->transactionMetrics.empty()) return "protocol=unknown";
    const auto& transactions = metrics->transactionMetrics;
    // Starts from the last transaction, so when none names a protocol the last one is still
    // summarised, with protocol "unknown".
    const TransactionMetrics* chosen = &transactions.back();
    for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) {
        if (it->networkProtocolName) {
            chosen = &*it;
            break;
        }
    }
    return "protocol=" + chosen->networkProtocolName.value_or("unknown") +
           ", reusedConnection=" + (chosen->isReusedConnection ? "true" : "false") +
           ", connectMs=" + metricMilliseconds(chosen->connectStart, chosen->connectEnd) +
           ", tlsMs=" + metricMilliseconds(chosen->secureConnectionStart, chosen->secureConnectionEnd) +
           ", waitMs=" + metricMilliseconds(chosen->requestEnd, chosen->responseStart) +
           ", transactions=" + std::to_string(transactions.size());
}

} // namespace quillora
