#pragma once

#include "ai/clients/request_metrics.h"
#include "util/http_request.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The answer to a request: the final response after any followed redirects.
struct HttpResponse {
    std::string url;          // the URL that gave this response
    long status = 0;          // the HTTP status code; 0 when the answer was not HTTP
    std::string httpVersion;  // "HTTP/1.1", "HTTP/2"
    HttpHeaders headers;      // of the final response; repeated fields joined with ", "
    std::string body;
    TaskMetrics metrics;      // one transaction per request sent, redirects included
};

// No response could be obtained: the connection failed, timed out, or the transfer broke off. `code` is the
// transfer library's error number; the message says what happened, never with a header value in it.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The body grew past HttpTransferControl::maxBodyBytes; the transfer was ended there.
class HttpBodyTooLargeError : public std::runtime_error {
public:
    explicit HttpBodyTooLargeError(std::size_t limit)
        : std::runtime_error("The response body is larger than " + std::to_string(limit) + " bytes."), limit_(limit) {}
    std::size_t limit() const noexcept { return limit_; }

private:
    std::size_t limit_;
};

// What a caller may change about one transfer beyond the request itself; the defaults keep plain send().
struct HttpTransferControl {
    // Receives the body of a 2xx final response piece by piece instead of HttpResponse::body, so a large
    // download never sits in memory. An exception it throws ends the transfer and propagates.
    std::function<void(std::string_view)> onBody;
    // Bounds the body held in HttpResponse::body (every response the sink does not take).
    std::optional<std::size_t> maxBodyBytes;
    // A limit on the whole request, redirects included, besides the request's idle timeout.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Replaces the credential redirect policy: whether a redirect to the target may be followed. A refused
    // redirect is returned as the response.
    std::function<bool(std::string_view target)> followRedirect;
    std::optional<int> maxRedirects;
};

// `pooled` requests share connections, DNS and TLS sessions with every other pooled request of the client;
// a `fresh` request opens a connection of its own and closes it afterwards (the hedged duplicate).
enum class HttpConnectionMode { pooled, fresh };

struct HttpClientOptions {
    // Entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a request for HOST:PORT connects to the other address,
    // while its URL, Host header and certificate checks keep HOST. Lets tests send a provider's real URL
    // to a peer on 127.0.0.1.
    std::vector<std::string> connectTo;
    // Certificates to trust instead of the system's store; empty uses the system's.
    std::filesystem::path caFile;
    // Whether offline mode is on; read before every redirect. Empty: the QUILLORA_OFFLINE environment variable.
    std::function<bool()> offlineMode;
    int maxRedirects = 16;
};

// HTTP/1.1 and HTTP/2 over libcurl. Redirects are followed here, hop by hop, under
// ModelCredentialRedirectPolicy (a refused redirect is returned as the response). The request's timeout is
// an idle timeout: the transfer fails when nothing moves for that long, so a large upload is never cut off
// while it progresses. Thread-safe: any number of threads may send at once.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Throws HttpTransportError when no response came, CancellationError when `stop` ended the request
    // (promptly: the transfer is woken and aborted).
    HttpResponse send(const HttpRequest& request, std::stop_token stop,
                      HttpConnectionMode mode = HttpConnectionMode::pooled) const;
    // The same under a transfer control. Also throws HttpBodyTooLargeError, and HttpTransportError with
    // CURLE_OPERATION_TIMEDOUT when the total timeout runs out.
    HttpResponse send(const HttpRequest& request, std::stop_token stop, const HttpTransferControl& control,
                      HttpConnectionMode mode = HttpConnectionMode::pooled) const;

    const HttpClientOptions& options() const { return options_; }

    // The shared connection cache and the transfer handles kept between requests; internal.
    struct Pool;

private:
    HttpClientOptions options_;
    std::unique_ptr<Pool> pool_;
};

} // namespace quillora
