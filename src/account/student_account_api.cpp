/*
 * Sends JSON requests to the account service and turns its answers into strings or errors.
 * StudentAccountTransport builds the shared HTTP client with redirects off and offline mode
 * ignored. StudentAccountAPI::send builds the URL under "api/quillora/" and runs the request under
 * the caller's stop token and a 30-second deadline. It caps the answer size and throws
 * StudentAccountHTTPError for any status outside 2xx.
 */
#include "account/student_account_api.h"

#include "account/student_account_errors.h"
#include "account/student_sync_throttle.h"
#include "ai/clients/http_client.h"
#include "util/cancellation.h"
#include "util/json_reading.h"

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillora {
namespace {

// A member that is missing or not a string gives nullopt, so a numeric "error" is ignored.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Ends a request that is still running after the whole-request limit, through its stop token.
class RequestDeadline {
public:
    // The predicate is always false, so the wait returns only on timeout or when the watcher is
    // stopped. The stop_requested check tells the two apart, and only a timeout marks the deadline
    // expired and stops the request.
    RequestDeadline(std::chrono::seconds limit, std::stop_source& request) {
        watcher_ = std::jthread([this, limit, &request](std::stop_token finished) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, finished, limit, [] { return false; }) && !finished.stop_requested()) {
                expired_ = true;
                request.request_stop();
            }
        });
    }
    // Stopping and joining here ends the watcher before the stop source it refers to goes out of
    // scope.
    ~RequestDeadline() {
        watcher_.request_stop();
        watcher_.join();
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool expired_ = false;
    std::jthread watcher_;
};

} // namespace

namespace StudentAccountTransport {

std::shared_ptr<const HttpClient> make(HttpClientOptions options) {
    // Any redirect setting the caller passed is replaced with 0.
    options.maxRedirects = 0;
    // The account service is this computer's own user's site: offline mode is not its concern.
    options.offlineMode = [] { return false; };
    return std::make_shared<const HttpClient>(std::move(options));
}

std::shared_ptr<const HttpClient> session() {
    // The function-local static is built once, on the first call, and every later call shares that
    // same client.
    static const std::shared_ptr<const HttpClient> client = make({});
    return client;
}

} // namespace StudentAccountTransport

// A null client falls back to the shared session, and an empty clock to the system clock.
StudentAccountAPI::StudentAccountAPI(Url baseURL, std::shared_ptr<const HttpClient> client,
                                     std::function<std::chrono::system_clock::time_point()> wallClock)
    : baseURL_(std::move(baseURL)), client_(client ? std::move(client) : StudentAccountTransport::session()),
      wallClock_(wallClock ? std::move(wallClock) : [] { return std::chrono::system_clock::now(); }) {}

std::string StudentAccountAPI::endpoint(const std::string& path) const {
    // An origin "…/app" becomes "…/app/api/quillora/token", while one already ending in "/" gets
    // no second slash. A URL with no text form gives "/api/quillora/…".
    std::string origin = baseURL_.toString().value_or("");
    if (origin.empty() || origin.back() != '/')
        origin += '/';
    return origin + "api/quillora/" + path;
}

std::string StudentAccountAPI::send(const std::string& path, const std::string& method,
                                    const std::optional<std::string>& token, const std::optional<std::string>& body,
                                    std::stop_token stop) const {
    HttpRequest request;
    request.url = endpoint(path);
    request.method = method;
    request.timeout = kRequestLimit;
    request.headers.set("Accept", "application/json");
    if (token)
        request.headers.set("Authorization", "Bearer " + *token);
    if (body) {
        request.body = *body;
        request.headers.set("Content-Type", "application/json");
    }

    std::stop_source requestStop;
    // A separate stop source lets the deadline stop the request without touching the caller's
    // token. If the caller has already stopped, the callback runs at once.
    std::stop_callback forward(stop, [&] { requestStop.request_stop(); });
    HttpResponse response;
    {
        // The inner block ends the deadline's watcher before the answer is examined.
        RequestDeadline deadline(kRequestLimit, requestStop);
        HttpTransferControl control;
        control.maxBodyBytes = kMaxAnswerBytes;
        try {
            response = client_->send(request, requestStop.get_token(), control, HttpConnectionMode::pooled);
        } catch (const HttpBodyTooLargeError&) {
            throw StudentAccountAnswerError(method + " " + path + ": the answer is larger than " +
                                            std::to_string(kMaxAnswerBytes) + " bytes");
        } catch (const CancellationError&) {
            // A cancellation caused only by the deadline becomes a timeout error; if the caller
            // asked to stop, the CancellationError passes on.
            if (deadline.expired() && !stop.stop_requested())
                throw HttpTransportError(CURLE_OPERATION_TIMEDOUT, "The request timed out.");
            throw;
        }
    }
    if (response.status >= 200 && response.status <= 299)
        return std::move(response.body);

    std::optional<std::string> serviceCode, reason, message;
    // A body that is not a JSON object leaves the code, reason and message empty.
    if (const auto json = parseJsonIfValid(response.body); json && json->is_object()) {
        serviceCode = stringMember(*json, "error");
        reason = stringMember(*json, "reason");
        message = StudentAccountHTTPError::sanitizedServiceMessage(stringMember(*json, "message"));
    }
    std::optional<StudentSyncThrottle::Delay> retryAfter;
    // Retry-After is read only for 429 and 503, and is parsed against the injected clock.
    if (response.status == 429 || response.status == 503)
        if (const auto header = response.headers.value("Retry-After"))
            retryAfter = StudentSyncThrottle::parseRetryAfter(*header, wallClock_());
    throw StudentAccountHTTPError(static_cast<int>(response.status), std::move(serviceCode), std::move(reason),
                                  std::move(message), retryAfter);
}

} // namespace quillora
