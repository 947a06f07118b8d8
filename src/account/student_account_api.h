#pragma once

#include "util/url.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

class HttpClient;
struct HttpClientOptions;

// The one connection pool of the account service for the process: redirects are never followed (a 3xx is the
// answer, so a bearer token never travels elsewhere), no cookies, no cache.
namespace StudentAccountTransport {
std::shared_ptr<const HttpClient> session();
// A pool with the same rules for other connection options (tests: the connect-to mapping, their CA).
std::shared_ptr<const HttpClient> make(HttpClientOptions options);
} // namespace StudentAccountTransport

// The client of the account service's JSON API under "api/quillora/".
class StudentAccountAPI {
public:
    static constexpr std::chrono::seconds kRequestLimit{30};
    // The largest answer read: a valid document set holds at most 4 MiB of text, and in JSON every byte of it
    // may take a six-byte escape; names and the revision fit in the last MiB.
    static constexpr std::size_t kMaxAnswerBytes = 6 * 4 * 1024 * 1024 + 1024 * 1024;

    StudentAccountAPI(Url baseURL, std::shared_ptr<const HttpClient> client,
                      std::function<std::chrono::system_clock::time_point()> wallClock = {});

    const Url& baseURL() const { return baseURL_; }

    // The body of a 2xx answer. Throws StudentAccountHTTPError for any other status, StudentAccountAnswerError for
    // an answer longer than kMaxAnswerBytes (the rest is never read), HttpTransportError when no answer came (also
    // after 30 seconds in all), CancellationError when `stop` ended it. Neither retries nor logs.
    std::string send(const std::string& path, const std::string& method, const std::optional<std::string>& token,
                     const std::optional<std::string>& body, std::stop_token stop) const;

    // The origin with the path component appended ("…/api/quillora/token").
    std::string endpoint(const std::string& path) const;

private:
    Url baseURL_;
    std::shared_ptr<const HttpClient> client_;
    std::function<std::chrono::system_clock::time_point()> wallClock_;
};

} // namespace quillora
