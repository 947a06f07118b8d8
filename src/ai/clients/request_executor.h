#pragma once

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "util/cancellation.h"
#include "util/hedged_race.h"
#include "util/http_request.h"
#include "util/monotonic_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class QuilloraLogger;

// How one API request travels: libcurl with its connection pool (the default), or the curl child process
// with HTTP/2; `reason` only goes into the log line that announces the non-default transport.
struct APIRequestTransport {
    enum class Kind { urlSession, curlHTTP2 };
    Kind kind = Kind::urlSession;
    std::string reason;

    static APIRequestTransport urlSession() { return {}; }
    static APIRequestTransport curlHTTP2(std::string reason) { return {Kind::curlHTTP2, std::move(reason)}; }
};

// The last response of a call: the body bytes, the HTTP status (0 when the answer was not HTTP) and the body
// as text (empty when the bytes are not valid UTF-8). Statuses are never thrown: the caller classifies them.
struct APIRequestResult {
    std::string data;
    std::int64_t status = 0;
    std::string text;
};

// One attempt's outcome: the response, which racer gave it, and the diagnostics for the log line.
struct APIRequestOnceResult {
    HttpResponse response;
    HedgedRaceWinner winner = HedgedRaceWinner::primary;
    std::string diagnostics;
};

// Sends API requests with retries. Retryable are the statuses 408, 425, 429 and 500 to 599 and every
// transport failure; at most 3 retries, waiting 0.5 s, 1 s, 2 s (or the reply's Retry-After, capped at 5 s).
// A retry budget refuses a retry whose wait would end past it and caps each retry's timeout to what is left
// (at least 1 s). With a hedge delay, an attempt still unanswered after it is sent again on a fresh
// connection and the first usable answer wins. Every response, retry and refusal is logged.
class RequestExecutor {
public:
    RequestExecutor(const HttpClient& http, const CurlHttp2Uploader& curl, Sleeper& sleeper,
                    const MonotonicClock& clock);

    // `makeRequest` is called once per attempt and returns the complete request (URL, method, headers with
    // authentication, body, timeout). Returns the last response, including a retryable status once the
    // retries are spent or refused; throws the last transport error when no response came, and
    // CancellationError (never retried, nothing more logged) when `stop` ends the call.
    APIRequestResult sendAPIRequestWithRetries(std::string_view operation, QuilloraLogger& logger,
                                               const APIRequestTransport& transport,
                                               std::optional<double> hedgeDelaySeconds,
                                               std::optional<double> retryBudgetSeconds,
                                               const std::function<HttpRequest()>& makeRequest,
                                               std::stop_token stop) const;

    // The back-off before retry `attempt` (0-based): Retry-After when given (clamped to 0..5 s; negative or
    // not a number gives 0), else 0.5 s doubled per attempt (attempt clamped to 0..10).
    static std::chrono::nanoseconds apiRetryDelay(int attempt, std::optional<double> retryAfter);

    // The timeout of a retry under a budget: its own, but no more than what is left of the budget (at least
    // 1 s). The first attempt always keeps its own.
    static std::chrono::milliseconds retryRequestTimeout(std::chrono::milliseconds ownTimeout, double budgetSeconds,
                                                         double elapsedSeconds);

    // The Retry-After header as seconds: the trimmed value parsed as a number; none when absent or not a
    // number (the HTTP-date form).
    static std::optional<double> retryAfterDelay(const HttpResponse& response);

private:
    APIRequestOnceResult sendAPIRequestOnce(const HttpRequest& request, const APIRequestTransport& transport,
                                            std::optional<double> hedgeDelaySeconds,
                                            const std::function<void(double)>& onHedgeStart,
                                            const std::function<void(HedgedRaceWinner, const std::string&)>& onUnusableFirstResult,
                                            std::stop_token stop) const;

    const HttpClient& http_;
    const CurlHttp2Uploader& curl_;
    Sleeper& sleeper_;
    const MonotonicClock& clock_;
};

// 408, 425, 429 and 500 to 599.
bool isRetryableHTTPStatus(std::int64_t status);

} // namespace quillora
