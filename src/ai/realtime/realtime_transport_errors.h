#pragma once

#include "credentials/core/quillora_error.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillora {

// A network-level failure of a realtime socket (resolve, connect, TLS, a dropped or closed connection):
// the kind of failure a reconnect may cure.
class RealtimeNetworkError : public std::runtime_error {
public:
    explicit RealtimeNetworkError(const std::string& description) : std::runtime_error(description) {}
};

// A WebSocket upgrade the server refused with an HTTP status; keeps the server's body for diagnosis.
class RealtimeHandshakeError : public APIHTTPStatusError {
public:
    RealtimeHandshakeError(std::int64_t statusCode, std::string message, std::string body)
        : APIHTTPStatusError(statusCode, std::move(message)), body_(std::move(body)) {}
    const std::string& body() const noexcept { return body_; }

private:
    std::string body_;
};

// The text of a refused upgrade: status and host, then advice for 401/403 (Azure resources get the
// key-and-region advice) and 404. Pure.
std::string realtimeHandshakeFailureMessage(std::int64_t statusCode, const std::optional<std::string>& url);

} // namespace quillora
