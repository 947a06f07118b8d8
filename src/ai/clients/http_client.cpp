/*
 * Sends HTTP requests through libcurl, one hop at a time, so that every redirect passes a policy
 * before it is followed. HttpClient::send loops over hops, and each hop calls performHop.
 * performHop takes an easy/multi handle pair from the Pool and points the libcurl callbacks at a
 * Transfer on its own stack. It then drives the multi handle in a poll loop that enforces the idle
 * timeout, the optional total deadline and cancellation. When the transfer ends, it builds the
 * response, the per-hop metrics and any redirect target. The Pool holds a libcurl share, guarded
 * by one mutex per data kind, that pooled handles use to share connections, DNS and TLS sessions,
 * and it keeps up to four idle handle pairs for reuse.
 */
#include "ai/clients/http_client.h"

#include "ai/clients/redirect_policy.h"
#include "config/settings_environment.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>

namespace quillora {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// curl_global_init must run before any handle exists and must not run concurrently; call_once
// makes every HttpClient constructor share a single call.
void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the same head when the list is not empty, so reset(grown) alone would
// free the list that is still in use; release first hands ownership over. On failure the old list
// stays owned and intact.
void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

// Only these five codes yield a redirect target; any other status, 300 and 304 included, is
// returned as the response.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request-response exchange leaves behind; filled by the libcurl callbacks on the sending thread.
struct Transfer {
    // Start of the whole send(), shared by every hop; all metrics are measured from it.
    Clock::time_point taskStart;
    // Start of this hop; libcurl's phase times count from here and are shifted by (transferStart -
    // taskStart).
    Clock::time_point transferStart;
    // Moved forward by every callback that sees data; the idle timeout is measured from this
    // point, not from the start.
    Clock::time_point lastActivity;
    std::stop_token stop;
    // Zero without a body, in which case uploadFinished is never set and requestEnd falls back to
    // the pretransfer time.
    std::size_t uploadSize = 0;
    std::optional<Clock::time_point> uploadFinished;
    std::optional<Clock::time_point> firstHeader;
    // The progress callback fires even while nothing moves, so only a change in these counts is
    // treated as activity.
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    HttpHeaders headers;
    std::string body;
    CURL* easy = nullptr;
    const HttpTransferControl* control = nullptr;
    // Set when onBody refuses a chunk; libcurl then reports a write error, which performHop
    // replaces with HttpBodyTooLargeError.
    bool bodyTooLarge = false;
    std::exception_ptr sinkError;
};

// Must return the full length, or libcurl aborts. Lines keep their CRLF until trimmed, and the
// blank line that ends a block has no colon and is skipped. A repeated field is joined: "Vary: a"
// then "Vary: b" gives "a, b".
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    auto now = Clock::now();
    transfer->lastActivity = now;
    if (!transfer->firstHeader) transfer->firstHeader = now;
    std::string_view line(data, length);
    if (startsWith(line, "HTTP/")) {
        // Each status line opens a new block (an interim 100 Continue, then the final response).
        transfer->headers = HttpHeaders();
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    auto name = trimmed(line.substr(0, colon));
    auto value = trimmed(line.substr(colon + 1));
    if (name.empty()) return length;
    if (auto existing = transfer->headers.value(name)) {
        transfer->headers.set(name, *existing + ", " + value);
    } else {
        transfer->headers.set(name, value);
    }
    return length;
}

// The status is read for every chunk, so only a 2xx final response goes to the sink. Every other
// body is held, up to the limit. For example, with a limit of 1000, 900 bytes held and a 200-byte
// chunk, 1100 > 1000 and the chunk is refused; a body of exactly 1000 bytes passes. Returning 0
// ends the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->lastActivity = Clock::now();
    const size_t length = size * count;
    const HttpTransferControl* control = transfer->control;
    if (control && control->onBody) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            try {
                control->onBody(std::string_view(data, length));
            } catch (...) {
                // No exception may cross libcurl: keep it, end the transfer, rethrow after.
                transfer->sinkError = std::current_exception();
                return 0;
            }
            return length;
        }
    }
    if (control && control->maxBodyBytes && transfer->body.size() + length > *control->maxBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0;
    }
    transfer->body.append(data, length);
    return length;
}

// The parameters are download total, downloaded, upload total and uploaded. The upload's end time
// is recorded once, on the first call where the uploaded count reaches the body size.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastActivity = now;
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
    }
    if (!transfer->uploadFinished && transfer->uploadSize > 0 &&
        uploaded >= static_cast<curl_off_t>(transfer->uploadSize)) {
        transfer->uploadFinished = now;
    }
    // A non-zero return aborts the transfer at once.
    return transfer->stop.stop_requested() ? 1 : 0;
}

// Protocol names for the metrics; an unknown version yields no name rather than a guess.
std::optional<std::string> protocolName(long version) {
    switch (version) {
    case CURL_HTTP_VERSION_1_0: return "http/1.0";
    case CURL_HTTP_VERSION_1_1: return "http/1.1";
    case CURL_HTTP_VERSION_2_0: return "h2";
    case CURL_HTTP_VERSION_3: return "h3";
    default: return std::nullopt;
    }
}

// Any unrecognised value, including 0, is reported as "HTTP/1.1".
std::string versionText(long version) {
    switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "HTTP/1.1";
    }
}

// libcurl reports phase times in microseconds from this hop's start, with 0 meaning the phase did
// not occur. For example, a second hop starting 120000 µs into the task with a connect time of
// 3000 gives 123000.
std::optional<microseconds> curlTime(CURL* easy, CURLINFO info, microseconds offset) {
    curl_off_t value = 0;
    if (curl_easy_getinfo(easy, info, &value) != CURLE_OK || value <= 0) return std::nullopt;
    return offset + microseconds(value);
}

microseconds since(Clock::time_point start, Clock::time_point point) {
    return std::chrono::duration_cast<microseconds>(point - start);
}

// NUM_CONNECTS is 0 on a reused connection, so connect and TLS phases are left unset. TLS starts
// where TCP connect ends, so the connect time is used as secureConnectionStart. requestEnd prefers
// the measured end of the upload; responseStart is the first header line seen.
TransactionMetrics collectMetrics(CURL* easy, const Transfer& transfer, bool hasBody) {
    TransactionMetrics metrics;
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    metrics.networkProtocolName = protocolName(version);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    metrics.isReusedConnection = connects == 0;
    auto offset = since(transfer.taskStart, transfer.transferStart);
    if (!metrics.isReusedConnection) {
        auto lookup = curlTime(easy, CURLINFO_NAMELOOKUP_TIME_T, offset);
        auto connected = curlTime(easy, CURLINFO_CONNECT_TIME_T, offset);
        auto secured = curlTime(easy, CURLINFO_APPCONNECT_TIME_T, offset);
        metrics.connectStart = lookup ? lookup : std::optional<microseconds>(offset);
        metrics.connectEnd = secured ? secured : connected;
        if (secured) {
            metrics.secureConnectionStart = connected;
            metrics.secureConnectionEnd = secured;
        }
    }
    if (hasBody && transfer.uploadFinished) {
        metrics.requestEnd = since(transfer.taskStart, *transfer.uploadFinished);
    } else {
        metrics.requestEnd = curlTime(easy, CURLINFO_PRETRANSFER_TIME_T, offset);
    }
    if (transfer.firstHeader) metrics.responseStart = since(transfer.taskStart, *transfer.firstHeader);
    return metrics;
}

} // namespace

// A transfer handle and the multi handle that drives it, kept between pooled requests: making them anew
// costs a socket pair, its flags and its closing on every request.
struct HandlePair {
    EasyHandle easy;
    MultiHandle multi;
};

// Handles that belong to the share must be gone before curl_share_cleanup; the destructor clears
// the idle pairs first.
struct HttpClient::Pool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idleMutex;
    std::vector<HandlePair> idle;

    // The fresh mode never reuses an idle pair, so its transfer starts without state left by a
    // pooled request. Idle pairs are taken last in, first out.
    HandlePair take(HttpConnectionMode mode) {
        if (mode == HttpConnectionMode::pooled) {
            std::lock_guard lock(idleMutex);
            if (!idle.empty()) {
                HandlePair pair = std::move(idle.back());
                idle.pop_back();
                return pair;
            }
        }
        HandlePair pair{EasyHandle(curl_easy_init()), MultiHandle(curl_multi_init())};
        if (!pair.easy || !pair.multi) throw std::bad_alloc();
        return pair;
    }
    // Only pooled handles that finished their transfer come back; a fresh one closes its connection anyway.
    void giveBack(HandlePair pair) {
        // Back to the defaults at once: the handle must not keep pointers to this request's header lists
        // and error buffer while it waits.
        curl_easy_reset(pair.easy.get());
        std::lock_guard lock(idleMutex);
        if (idle.size() < kMaxIdle) idle.push_back(std::move(pair));
    }
    static constexpr std::size_t kMaxIdle = 4;

    // The lock callbacks receive `this`, so the Pool must stay at one address; it lives behind
    // pool_'s unique_ptr.
    Pool() {
        share = curl_share_init();
        if (!share) throw std::bad_alloc();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        idle.clear(); // every handle goes before the share they use
        curl_share_cleanup(share);
    }

    // One mutex per curl_lock_data kind; the shared/exclusive access kind is ignored, so every
    // lock is exclusive.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

// Global initialization must happen before the Pool creates its share handle.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    initializeCurlOnce();
    pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

namespace {

struct HopResult {
    HttpResponse response;
    std::optional<std::string> redirectUrl;
};

// Runs one request and response without following redirects; the redirect target, if any, is
// handed back to send() to decide.
HopResult performHop(const HttpRequest& request, const HttpClientOptions& options, HttpClient::Pool& pool,
                     HttpConnectionMode mode, Clock::time_point taskStart, const std::stop_token& stop,
                     const HttpTransferControl* control, std::optional<Clock::time_point> deadline) {
    throwIfStopped(stop);
    HandlePair handles = pool.take(mode);
    CURL* handle = handles.easy.get();
    CURLSH* share = pool.share;

    Transfer transfer;
    transfer.taskStart = taskStart;
    transfer.transferStart = Clock::now();
    transfer.lastActivity = transfer.transferStart;
    transfer.stop = stop;
    transfer.easy = handle;
    transfer.control = control;
    transfer.uploadSize = request.body ? request.body->size() : 0;
    std::array<char, CURL_ERROR_SIZE> errorText{};

    Slist headers;
    for (const auto& field : request.headers.fields()) {
        // "Name;" is how libcurl sends a header with an empty value; "Name:" would remove the
        // header instead.
        append(headers, field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
    }
    // The platform clients this replaces never wait for "100 Continue" before sending a body.
    append(headers, "Expect:");
    Slist connectTo;
    for (const auto& entry : options.connectTo) append(connectTo, entry);

    // A zero or negative request timeout becomes 1 ms rather than disabling the limit.
    const long timeoutMs = std::max<long>(1, static_cast<long>(request.timeout.count()));
    auto timedOut = [] { return HttpTransportError(CURLE_OPERATION_TIMEDOUT, "The request timed out."); };
    if (deadline && Clock::now() >= *deadline) throw timedOut();
    // The connect timeout is the time left before the deadline, clamped to [1, timeoutMs]. For
    // example, with a 30000 ms timeout and a deadline 5000 ms away, it is 5000.
    const long connectTimeoutMs =
        deadline ? std::clamp<long>(
                       static_cast<long>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count()),
                       1, timeoutMs)
                 : timeoutMs;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Needed for multithreaded use, so that name resolution never relies on signals.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A stopped request whose host name is still being looked up returns at once; the lookup ends on its own.
    // Otherwise a request given up (the program quitting) waits for a slow name server.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects itself, or they would bypass the redirect policy applied
    // in send().
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string offers every encoding libcurl supports and decodes the body transparently.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // The transfer-info callback, which carries cancellation and activity tracking, only runs with
    // progress enabled.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (connectTo) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
    if (!options.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    if (mode == HttpConnectionMode::pooled) {
        curl_easy_setopt(handle, CURLOPT_SHARE, share);
    } else {
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    }

    const std::string method = request.method.empty() ? "GET" : request.method;
    // The size is set before the data pointer, so a binary body is not measured by strlen. libcurl
    // reads the body in place, so request.body must stay alive until the hop ends. A method other
    // than POST keeps the POST upload path and only changes the method name.
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLM* multiHandle = handles.multi.get();
    if (curl_multi_add_handle(multiHandle, handle) != CURLM_OK) throw std::bad_alloc();
    // Locals are destroyed in reverse order, so on any exception the easy handle leaves the multi
    // handle before the handles, header lists and Transfer it points to are freed.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() {
            if (multi) curl_multi_remove_handle(multi, easy);
        }
    } detach{multiHandle, handle};
    // If stop is already requested, the callback runs inside the stop_callback constructor.
    // Otherwise it runs on the stopping thread and breaks curl_multi_poll out of its wait.
    auto wakeMulti = [multiHandle] { curl_multi_wakeup(multiHandle); };
    std::optional<std::stop_callback<decltype(wakeMulti)>> wake(std::in_place, stop, wakeMulti);

    // The idle wait is recomputed on every pass. For example, with a 30000 ms timeout and 29500 ms
    // idle, left is 500; a deadline 200 ms away lowers it to 201, where the extra 1 makes the next
    // check land past the deadline. Each poll lasts between 1 and 1000 ms.
    const auto idleTimeout = std::chrono::milliseconds(timeoutMs);
    while (true) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multiHandle, &running); code != CURLM_OK) {
            throw HttpTransportError(CURLE_FAILED_INIT, curl_multi_strerror(code));
        }
        if (running == 0) break;
        throwIfStopped(stop);
        const auto now = Clock::now();
        auto idle = now - transfer.lastActivity;
        if (idle >= idleTimeout || (deadline && now >= *deadline)) throw timedOut();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout - idle).count();
        if (deadline) {
            left = std::min<long long>(
                left, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
        }
        curl_multi_poll(multiHandle, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
    }
    // Cancellation, sink errors and the body limit show up in libcurl only as an aborted or failed
    // write, so they are checked before the result code to report the real cause.
    throwIfStopped(stop);
    if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
    if (transfer.bodyTooLarge) throw HttpBodyTooLargeError(*control->maxBodyBytes);
    if (result != CURLE_OK) {
        std::string message = curl_easy_strerror(result);
        if (errorText[0] != '\0') message += ": " + std::string(errorText.data());
        throw HttpTransportError(result, message);
    }

    HopResult hop;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    long version = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
    hop.response.url = request.url;
    hop.response.status = status;
    hop.response.httpVersion = versionText(version);
    hop.response.headers = std::move(transfer.headers);
    hop.response.body = std::move(transfer.body);
    hop.response.metrics.transactionMetrics.push_back(collectMetrics(handle, transfer, request.body.has_value()));
    // CURLINFO_REDIRECT_URL is the Location header that libcurl has already resolved against the
    // current URL.
    if (isRedirectStatus(status)) {
        char* location = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            hop.redirectUrl = std::string(location);
        }
    }
    // The wake-up callback is dropped first, then the handle is detached by hand, and detach.multi
    // is cleared so the destructor does not remove it again. A fresh pair is instead destroyed
    // when it goes out of scope.
    if (mode == HttpConnectionMode::pooled) {
        wake.reset(); // no wake-up may reach the handles once another request can have them
        curl_multi_remove_handle(multiHandle, handle);
        detach.multi = nullptr;
        pool.giveBack(std::move(handles));
    }
    return hop;
}

} // namespace

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop, HttpConnectionMode mode) const {
    return send(request, std::move(stop), HttpTransferControl{}, mode);
}

// The deadline is fixed once for the whole task, so every hop shares one total budget.
HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop, const HttpTransferControl& control,
                              HttpConnectionMode mode) const {
    const auto taskStart = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (control.totalTimeout) deadline = taskStart + *control.totalTimeout;
    const int maxRedirects = control.maxRedirects.value_or(options_.maxRedirects);
    // The request is copied only when a redirect is followed: an upload body can be megabytes.
    std::optional<HttpRequest> redirected;
    TaskMetrics metrics;
    for (int hop = 0;; ++hop) {
        const HttpRequest& current = redirected ? *redirected : request;
        HopResult result = performHop(current, options_, *pool_, mode, taskStart, stop, &control, deadline);
        // Each hop contributes its one transaction; the final response's metrics are then replaced
        // by the whole list.
        metrics.transactionMetrics.push_back(result.response.metrics.transactionMetrics.front());
        // Only evaluated once a redirect target exists and the limit has not been reached, so
        // redirectUrl is always set here. The policy is judged against the original request.
        auto refused = [&] {
            if (control.followRedirect) return !control.followRedirect(*result.redirectUrl);
            const bool offline = options_.offlineMode ? options_.offlineMode() : processOfflineMode();
            return ModelCredentialRedirectPolicy::decide(request, *result.redirectUrl, offline) ==
                   RedirectDecision::refuse;
        };
        // With maxRedirects 16, hops 0 to 15 may each be followed, and the redirect returned by
        // hop 16 becomes the response.
        if (!result.redirectUrl || hop >= maxRedirects || refused()) {
            result.response.metrics = std::move(metrics);
            return std::move(result.response);
        }
        const long status = result.response.status;
        if (!redirected) redirected = request;
        redirected->url = *result.redirectUrl;
        // A 303 turns every method except HEAD into a bodiless GET; 301 and 302 rewrite only POST.
        // For example, a PUT answered by 302 stays a PUT with its body, while the same PUT
        // answered by 303 becomes a GET. 307 and 308 always keep method and body.
        if (status == 303 ? redirected->method != "HEAD"
                          : ((status == 301 || status == 302) && redirected->method == "POST")) {
            redirected->method = "GET";
            redirected->body.reset();
            redirected->headers.remove("Content-Type");
            redirected->headers.remove("Content-Length");
        }
    }
}

} // namespace quillora
