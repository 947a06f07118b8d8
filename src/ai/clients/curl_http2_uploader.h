#pragma once

#include "ai/clients/http_client.h"
#include "util/http_request.h"
#include "util/uuid.h"

#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct CurlHttp2UploaderOptions {
    std::filesystem::path executable = "/usr/bin/curl";
    // Where the per-request working folders go; empty: the system's temporary folder.
    std::filesystem::path temporaryFolder;
    UuidSource uuid;  // empty: makeUuid
    // Host mapping and trusted certificates, as for HttpClient; written as extra configuration lines only
    // when set, so tests can send a provider's real URL to a local peer.
    std::vector<std::string> connectTo;
    std::filesystem::path caFile;
};

// Sends one request with HTTP/2 through the command-line curl instead of libcurl: the body goes to a file
// in a private working folder (0700, removed on every way out), curl reads its whole configuration, the
// key included, from standard input (never from its argument list, which other users can see), writes the
// reply body and headers to files and prints the status code. The child is started without a shell and
// terminated when the request is cancelled. No redirect is followed: a 3xx comes back as the response.
class CurlHttp2Uploader {
public:
    explicit CurlHttp2Uploader(CurlHttp2UploaderOptions options = {});

    // The response carries the request's URL, the status, the version "HTTP/2" and the final header block.
    // Throws QuilloraError for a missing body or curl, a failed run or an invalid status; CancellationError
    // when `stop` ended it; the file system's error when the working folder cannot be made.
    HttpResponse send(const HttpRequest& request, std::stop_token stop) const;

    const CurlHttp2UploaderOptions& options() const { return options_; }

private:
    CurlHttp2UploaderOptions options_;
};

// The request's header fields as curl may send them: names trimmed, fields curl manages itself (Host,
// Connection, Content-Length, Transfer-Encoding) dropped, line breaks removed from names and values, sorted
// by name ignoring case (stable).
std::vector<HttpHeaderField> sanitizedCurlHeaders(const HttpRequest& request);

// The configuration text handed to curl on standard input; every value quoted and escaped, one line each.
std::string curlHTTP2Config(std::string_view url, std::string_view method, long timeoutSeconds,
                            long connectTimeoutSeconds, const std::vector<HttpHeaderField>& headers,
                            const std::filesystem::path& bodyFile, const std::filesystem::path& responseFile,
                            const std::filesystem::path& headerFile);

// The fields of the final response block of a curl header dump (an interim 100 Continue block skipped);
// names keep their case, a later field of the same name replaces the earlier one.
std::map<std::string, std::string> parseCurlResponseHeaders(std::string_view text);

} // namespace quillora
