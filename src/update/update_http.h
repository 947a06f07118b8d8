#pragma once

#include "ai/clients/http_client.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// The manifest and the release notes are small documents; a server sending more is refused before decoding.
inline constexpr std::size_t kMaxUpdateDocumentBytes = 1024 * 1024;

// A manifest or release notes past kMaxUpdateDocumentBytes: "<label> is larger than 1 MiB.", for the log.
class UpdateDocumentTooLargeError : public std::runtime_error {
public:
    explicit UpdateDocumentTooLargeError(std::string_view label)
        : std::runtime_error(std::string(label) + " is larger than 1 MiB.") {}
};

// Redirects of update requests: only to HTTPS, so nobody on the path can swap a document and its digest
// together, and at most this many hops.
inline constexpr int kMaxUpdateRedirects = 5;
bool isHTTPSRedirectTarget(std::string_view target);

// One GET of an update document with a whole-request time limit and "Cache-Control: no-cache"; the body is
// bounded by kMaxUpdateDocumentBytes (UpdateDocumentTooLargeError otherwise). The status is not checked.
HttpResponse fetchUpdateDocument(const HttpClient& client, const std::string& url, std::string_view label,
                                 std::chrono::milliseconds timeout, std::optional<std::string> accept,
                                 std::stop_token stop);

} // namespace quillora
