#pragma once

#include "ai/clients/http_client.h"
#include "ai/realtime/realtime_websocket_message.h"
#include "util/http_request.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// One open or opening WebSocket. `send` and `receive` may run at the same time on different threads (the
// receive loop waits while audio is sent); every operation may be called from any thread.
class RealtimeWebSocketTransport {
public:
    virtual ~RealtimeWebSocketTransport() = default;

    // The close code the peer sent (or the one this side closed with); 0 while none is known.
    virtual int closeCode() const = 0;
    // The peer's close reason; none when it is empty or not UTF-8.
    virtual std::optional<std::string> closeReason() const = 0;
    // Starts the opening handshake in the background; returns at once.
    virtual void resume() = 0;
    // Sends one frame once the handshake is done. Throws RealtimeHandshakeError for a refused upgrade,
    // RealtimeNetworkError for a failed or closed connection.
    virtual void send(const RealtimeWebSocketMessage& message) = 0;
    // The next frame; waits at most `timeout` when given, then returns none (the socket stays as it is).
    // Throws like send when the connection fails or closes.
    virtual std::optional<RealtimeWebSocketMessage> receive(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Closes with the close code and no reason; wakes a waiting send or receive. Never throws.
    virtual void cancel(int closeCode) = 0;
};

// Opens a transport for a request (URL, header fields, timeout), not yet resumed.
class RealtimeWebSocketTransportFactory {
public:
    virtual ~RealtimeWebSocketTransportFactory() = default;
    virtual std::unique_ptr<RealtimeWebSocketTransport> makeTransport(const HttpRequest& request) = 0;
};

// The session's one plain HTTP exchange (the client-secret request).
class RealtimeHTTPTransport {
public:
    virtual ~RealtimeHTTPTransport() = default;
    virtual HttpResponse data(const HttpRequest& request, std::stop_token stop) = 0;
};

struct BeastWebSocketOptions {
    // Entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a socket for HOST:PORT connects to the other address
    // while its Host header, SNI and certificate check keep HOST. Lets tests reach a peer on 127.0.0.1
    // through a provider's real URL.
    std::vector<std::string> connectTo;
    // Certificates to trust instead of the system's store; empty uses the system's.
    std::filesystem::path caFile;
};

// WebSockets over Boost.Beast; `wss` verifies the peer's certificate and host name and sends SNI.
class BeastWebSocketTransportFactory final : public RealtimeWebSocketTransportFactory {
public:
    explicit BeastWebSocketTransportFactory(BeastWebSocketOptions options = {}) : options_(std::move(options)) {}
    std::unique_ptr<RealtimeWebSocketTransport> makeTransport(const HttpRequest& request) override;

private:
    BeastWebSocketOptions options_;
};

// The client-secret request over the application's HTTP client.
class HttpClientRealtimeHTTPTransport final : public RealtimeHTTPTransport {
public:
    explicit HttpClientRealtimeHTTPTransport(std::shared_ptr<const HttpClient> client) : client_(std::move(client)) {}
    HttpResponse data(const HttpRequest& request, std::stop_token stop) override {
        return client_->send(request, stop, HttpConnectionMode::fresh);
    }

private:
    std::shared_ptr<const HttpClient> client_;
};

} // namespace quillora
