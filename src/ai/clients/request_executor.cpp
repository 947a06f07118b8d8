/*
 * Sends LLM API requests and retries them on thrown errors and retryable HTTP statuses. The delay
 * before a retry comes from Retry-After or from exponential backoff, and an optional overall
 * budget bounds retries. sendAPIRequestWithRetries rebuilds the request through makeRequest on
 * every attempt and hands it to sendAPIRequestOnce. That function picks the curl HTTP/2 uploader,
 * a single pooled send, or a race between a pooled primary and a fresh-connection hedge. Stops and
 * cancellations are rethrown as CancellationError and never retried, and each response, retry and
 * refused retry is logged with its timings.
 */
#include "ai/clients/request_executor.h"

#include "config/quillora_logger.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

namespace quillora {

namespace {

// Counts retries after the first attempt, so one call makes at most four sends.
constexpr int kMaxRetries = 3;
// A 0.5 s base delay, doubled for each earlier attempt.
constexpr std::int64_t kBaseBackoffNanoseconds = 500'000'000;
// The largest Retry-After a server can impose; longer values are cut to 5 s.
constexpr double kMaxRetryAfterSeconds = 5.0;
// The floor for a retry's timeout, so a retry made when the budget is nearly or wholly spent still
// gets one second.
constexpr double kSmallestBudgetedTimeoutSeconds = 1.0;

// Truncates toward zero, so 1,999,999 ns logs as 1 ms.
std::int64_t wholeMilliseconds(std::chrono::nanoseconds duration) {
    return duration.count() / 1'000'000;
}


// Returns 0 for zero, negative or NaN input, since the negated comparison also catches NaN. Values
// at or beyond the uint64 range saturate to UINT64_MAX instead of overflowing the cast.
std::uint64_t secondsToNanoseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double nanoseconds = seconds * 1'000'000'000.0;
    if (nanoseconds >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(nanoseconds);
}

// Describes the racer that did not win, for the diagnostics. An unusable value with a positive
// HTTP status is shown as, for example, "status(503)".
std::string otherRacerText(const HedgedOtherRacerStatus<APIRequestOnceResult>& status) {
    using Kind = HedgedOtherRacerStatus<APIRequestOnceResult>::Kind;
    switch (status.kind) {
    case Kind::notStarted: return "notStarted";
    case Kind::cancelled: return "cancelled";
    case Kind::error: return "error";
    case Kind::unusableValue:
        if (status.value && status.value->response.status > 0) {
            return "status(" + std::to_string(status.value->response.status) + ")";
        }
        return "unusableResponse";
    }
    // Reached only for a kind value outside the enumerators.
    return "unusableResponse";
}

} // namespace

// Statuses 408, 425, 429 and every 5xx are retried. A status of 0 or below never counts as
// retryable.
bool isRetryableHTTPStatus(std::int64_t status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

RequestExecutor::RequestExecutor(const HttpClient& http, const CurlHttp2Uploader& curl, Sleeper& sleeper,
                                 const MonotonicClock& clock)
    : http_(http), curl_(curl), sleeper_(sleeper), clock_(clock) {}

// A Retry-After value takes priority and is clamped to [0, 5] s, so a negative value retries at
// once. Without one, 0.5 s is shifted left by the attempt, capped at 10 doublings. Attempt 0 waits
// 0.5 s, attempt 1 waits 1 s and attempt 2 waits 2 s.
std::chrono::nanoseconds RequestExecutor::apiRetryDelay(int attempt, std::optional<double> retryAfter) {
    if (retryAfter) {
        const double seconds = *retryAfter >= 0 ? std::min(*retryAfter, kMaxRetryAfterSeconds) : 0.0;
        return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000.0));
    }
    return std::chrono::nanoseconds(kBaseBackoffNanoseconds << std::clamp(attempt, 0, 10));
}

// Caps a retry's timeout at the budget left, but never below one second. With a 30 s own timeout,
// a 10 s budget and 7.4 s elapsed, the timeout becomes 2600 ms. With 9.8 s elapsed it becomes 1000
// ms.
std::chrono::milliseconds RequestExecutor::retryRequestTimeout(std::chrono::milliseconds ownTimeout,
                                                               double budgetSeconds, double elapsedSeconds) {
    const double remaining = std::max(budgetSeconds - elapsedSeconds, kSmallestBudgetedTimeoutSeconds);
    const auto cap = std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(remaining));
    return std::min(ownTimeout, cap);
}

// Reads Retry-After only as a number of seconds and drops one leading plus sign. A response
// without a positive status yields no delay, and so does a header that is not wholly numeric, such
// as a date. The caller then falls back to exponential backoff.
std::optional<double> RequestExecutor::retryAfterDelay(const HttpResponse& response) {
    if (response.status <= 0) return std::nullopt;
    auto header = response.headers.value("Retry-After");
    if (!header) return std::nullopt;
    std::string text = trimmed(*header);
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Trailing characters after the number, as in "5s", reject the whole header.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

APIRequestOnceResult RequestExecutor::sendAPIRequestOnce(
    const HttpRequest& request, const APIRequestTransport& transport, std::optional<double> hedgeDelaySeconds,
    const std::function<void(double)>& onHedgeStart,
    const std::function<void(HedgedRaceWinner, const std::string&)>& onUnusableFirstResult,
    std::stop_token stop) const {
    // The curl transport is never hedged and always reports the primary as the winner.
    if (transport.kind == APIRequestTransport::Kind::curlHTTP2) {
        return {curl_.send(request, stop), HedgedRaceWinner::primary, "protocol=h2, transport=curl_http2"};
    }
    if (!hedgeDelaySeconds) {
        auto response = http_.send(request, stop, HttpConnectionMode::pooled);
        auto diagnostics = taskMetricsSummary(response.metrics);
        return {std::move(response), HedgedRaceWinner::primary, std::move(diagnostics)};
    }

    // The hedged path: the primary goes out on a pooled connection, and the hedge starts once
    // hedgeDelay passes. A racer that finishes with a retryable status does not settle the race
    // while the other racer may still answer.
    HedgedRace<APIRequestOnceResult> race;
    race.hedgeDelay = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(secondsToNanoseconds(*hedgeDelaySeconds), INT64_MAX)));
    race.shouldAwaitOther = [](const APIRequestOnceResult& value) {
        return value.response.status > 0 && isRetryableHTTPStatus(value.response.status);
    };
    // These callbacks capture locals and parameters by reference. That holds only because
    // raceWithHedge returns before this function does.
    race.onHedgeStart = [&] { onHedgeStart(*hedgeDelaySeconds); };
    race.onUnusableFirstResult = [&](HedgedRaceWinner winner, const HedgedRaceOutcome<APIRequestOnceResult>& outcome) {
        std::string text;
        if (outcome.value) {
            text = "status=" + std::to_string(outcome.value->response.status) +
                   ", responseBytes=" + std::to_string(outcome.value->response.body.size()) + ", " +
                   outcome.value->diagnostics;
        } else {
            text = "error=" + exceptionDescription(outcome.error);
        }
        onUnusableFirstResult(winner, text);
    };
    race.primary = [&](std::stop_token racerStop) {
        auto response = http_.send(request, racerStop, HttpConnectionMode::pooled);
        auto diagnostics = taskMetricsSummary(response.metrics);
        return APIRequestOnceResult{std::move(response), HedgedRaceWinner::primary, std::move(diagnostics)};
    };
    // A connection of its own, closed afterwards: a stalled pooled connection must not hold the duplicate.
    race.hedge = [&](std::stop_token racerStop) {
        auto response = http_.send(request, racerStop, HttpConnectionMode::fresh);
        auto diagnostics = taskMetricsSummary(response.metrics);
        return APIRequestOnceResult{std::move(response), HedgedRaceWinner::hedge, std::move(diagnostics)};
    };

    auto result = raceWithHedge(race, sleeper_, stop);
    // The race's winner replaces the tag the racer set itself, and the other racer's status is
    // appended to the diagnostics.
    result.value.winner = result.winner;
    result.value.diagnostics += ", otherRacer=" + otherRacerText(result.otherRacerStatus);
    return std::move(result.value);
}

APIRequestResult RequestExecutor::sendAPIRequestWithRetries(std::string_view operation, QuilloraLogger& logger,
                                                            const APIRequestTransport& transport,
                                                            std::optional<double> hedgeDelaySeconds,
                                                            std::optional<double> retryBudgetSeconds,
                                                            const std::function<HttpRequest()>& makeRequest,
                                                            std::stop_token stop) const {
    const auto callStart = clock_.now();
    std::optional<std::uint64_t> budgetNanoseconds;
    if (retryBudgetSeconds) budgetNanoseconds = secondsToNanoseconds(*retryBudgetSeconds);
    const std::string op(operation);

    // Time since the whole call began, across all attempts and backoffs; the budget is measured
    // against it.
    auto sinceCallStart = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - callStart); };

    // True when the retry may go ahead; logs the refusal otherwise.
    auto budgetAllows = [&](int attempt, std::chrono::nanoseconds delay, const std::string& detail) {
        if (!budgetNanoseconds) return true;
        const auto elapsed = sinceCallStart();
        const auto elapsedCount = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
        const auto delayCount = static_cast<std::uint64_t>(delay.count());
        if (elapsedCount + delayCount < *budgetNanoseconds) return true;
        logger.warn("LLM API retry skipped because retry budget is exhausted. operation=" + op +
                    ", retry=" + std::to_string(attempt + 1) + ", maxRetries=" + std::to_string(kMaxRetries) +
                    ", elapsedMs=" + std::to_string(wholeMilliseconds(elapsed)) +
                    ", nextDelayMs=" + std::to_string(wholeMilliseconds(delay)) +
                    ", budgetMs=" + std::to_string(*budgetNanoseconds / 1'000'000) + ", " + detail);
        return false;
    };
    auto logRetry = [&](int attempt, std::chrono::nanoseconds delay, const std::string& detail) {
        logger.warn("LLM API call failed; retrying. operation=" + op + ", retry=" + std::to_string(attempt + 1) +
                    ", maxRetries=" + std::to_string(kMaxRetries) +
                    ", delayMs=" + std::to_string(wholeMilliseconds(delay)) + ", " + detail);
    };
    auto backOff = [&](std::chrono::nanoseconds delay) {
        // A sleep cut short by the stop token becomes a cancellation rather than leading into
        // another attempt.
        if (!sleeper_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(delay), stop)) {
            throw CancellationError();
        }
    };

    // Attempt 0 is the first send, and attempts 1 to kMaxRetries are retries. The loop leaves only
    // by returning or throwing.
    for (int attempt = 0;; ++attempt) {
        throwIfStopped(stop);
        // The request is rebuilt for each attempt, so a retry never reuses the previous attempt's
        // request object.
        HttpRequest request = makeRequest();
        // Only retries have their timeout shortened by the budget; the first attempt keeps its own
        // timeout.
        if (attempt > 0 && budgetNanoseconds) {
            request.timeout = retryRequestTimeout(request.timeout, static_cast<double>(*budgetNanoseconds) / 1e9,
                                                  std::chrono::duration<double>(sinceCallStart()).count());
        }
        const auto attemptStart = clock_.now();
        auto sinceAttemptStart = [&] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - attemptStart);
        };
        // The non-default transport is logged once per call, on the first attempt only.
        if (attempt == 0 && transport.kind == APIRequestTransport::Kind::curlHTTP2) {
            logger.info("Using non-default API transport. operation=" + op +
                        ", transport=curl_http2, reason=" + transport.reason);
        }

        auto onHedgeStart = [&](double seconds) {
            logger.warn("LLM API request exceeded hedge delay; sending a duplicate request on a fresh connection. "
                        "operation=" + op + ", attempt=" + std::to_string(attempt + 1) +
                        ", hedgeDelayMs=" + std::to_string(static_cast<std::int64_t>(seconds * 1000)));
        };
        auto onUnusableFirstResult = [&](HedgedRaceWinner winner, const std::string& text) {
            logger.warn("LLM API racer finished with retryable failure; awaiting other in-flight racer. operation=" +
                        op + ", attempt=" + std::to_string(attempt + 1) + ", racer=" + std::string(rawValue(winner)) +
                        ", elapsedMs=" + std::to_string(wholeMilliseconds(sinceAttemptStart())) + ", " + text);
        };

        APIRequestOnceResult once;
        try {
            once = sendAPIRequestOnce(request, transport, hedgeDelaySeconds, onHedgeStart, onUnusableFirstResult, stop);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
            auto error = std::current_exception();
            // An error seen after a stop request, or one that is itself a cancellation, is
            // reported as a cancellation and not retried.
            if (stop.stop_requested() || isCancellation(error)) throw CancellationError();
            // When retries are spent, the original error propagates. Errors always back off
            // exponentially, because there is no Retry-After to read.
            if (attempt >= kMaxRetries) throw;
            const auto delay = apiRetryDelay(attempt, std::nullopt);
            const auto detail = "elapsedMs=" + std::to_string(wholeMilliseconds(sinceAttemptStart())) +
                                ", request error: " + exceptionDescription(error);
            // A retry refused by the budget rethrows the original error and keeps its type.
            if (!budgetAllows(attempt, delay, detail)) throw;
            logRetry(attempt, delay, detail);
            backOff(delay);
            continue;
        }

        // A stop that arrives with the response discards the response instead of returning it.
        throwIfStopped(stop);
        APIRequestResult result;
        result.status = once.response.status;
        result.data = std::move(once.response.body);
        // data always holds the raw bytes, while text is filled only when they are valid UTF-8.
        if (isValidUtf8(result.data)) result.text = result.data;
        logger.info("LLM API response received. operation=" + op + ", attempt=" + std::to_string(attempt + 1) +
                    ", status=" + std::to_string(result.status) +
                    ", elapsedMs=" + std::to_string(wholeMilliseconds(sinceAttemptStart())) +
                    ", responseBytes=" + std::to_string(result.data.size()) +
                    ", winner=" + std::string(rawValue(once.winner)) + ", " + once.diagnostics);

        // A non-retryable status returns at once. A retryable status on the last attempt, or one
        // the budget refuses below, is returned as the answer rather than thrown.
        if (!isRetryableHTTPStatus(result.status) || attempt >= kMaxRetries) return result;
        const auto delay = apiRetryDelay(attempt, retryAfterDelay(once.response));
        const auto detail = "status=" + std::to_string(result.status) +
                            ", responseBytes=" + std::to_string(result.data.size());
        if (!budgetAllows(attempt, delay, detail)) return result;
        logRetry(attempt, delay, detail);
        backOff(delay);
    }
}

} // namespace quillora
