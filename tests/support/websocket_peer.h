#pragma once

#include "util/http_request.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillora::test {

// One frame a peer received or sends.
struct PeerFrame {
    bool text = true;
    std::string payload;
};

// The WebSocket side of one accepted connection, driven by a test's script on the connection's own thread.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual const std::string& target() const = 0; // path and query of the upgrade request
    virtual const HttpHeaders& headers() const = 0;
    // The next frame; none when the client closed or `limit` passed.
    virtual std::optional<PeerFrame> receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) = 0;
    // The next text frame whose payload contains `part`, skipping others; none as receive.
    std::optional<std::string> receiveTextContaining(std::string_view part,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(5));
    virtual void send(const std::string& text) = 0;
    virtual void sendBinary(const std::string& bytes) = 0;
    // A close handshake with the code and reason.
    virtual void close(int code, const std::string& reason = "") = 0;
    // Cuts the TCP connection without a close handshake; returns once the client has noticed and closed its end.
    virtual void drop() = 0;
    // Waits until the client closed (or `limit` passed); the close code the client sent, 0 when none.
    virtual int waitForClientClose(std::chrono::milliseconds limit = std::chrono::seconds(5)) = 0;
};

// What the peer does with one connection: refuse the upgrade, or accept and run the script. A connection
// whose script returns is closed with 1000 unless the script closed or dropped it.
struct PeerScript {
    int refuseStatus = 0; // non-zero: answer the upgrade with this status and body
    std::string refuseBody;
    std::function<void(PeerConnection&)> run;
    // Takes the upgrade request and never answers it; the connection ends when the client gives up.
    bool neverAnswer = false;
    // Runs once the upgrade request is read, before it is answered: holds the answer back until it returns.
    std::function<void()> beforeAnswer = {};
};

// A WebSocket server on 127.0.0.1 (port 0), plain or over TLS with testCertificate(). Connections take the
// scripts in order; once they are used up the last one repeats.
class WebSocketPeer {
public:
    enum class Transport { plain, tls };
    explicit WebSocketPeer(Transport transport = Transport::plain);
    ~WebSocketPeer();
    WebSocketPeer(const WebSocketPeer&) = delete;
    WebSocketPeer& operator=(const WebSocketPeer&) = delete;

    WebSocketPeer& then(PeerScript script);
    WebSocketPeer& then(std::function<void(PeerConnection&)> run) { return then(PeerScript{0, {}, std::move(run)}); }
    // Requests on the same port that are no WebSocket upgrade get this answer (a service whose batch endpoint
    // shares the host); without it they are taken as upgrades and fail.
    WebSocketPeer& answerPlainRequests(int status, std::string body);
    std::vector<std::pair<std::string, std::string>> plainRequests() const; // target, body

    int port() const { return port_; }
    // The connect-to entry that sends sockets for host:port to this peer.
    std::string connectTo(std::string_view host, int port) const;
    // Upgrade requests received so far (target and headers), refused ones included.
    std::size_t connectionCount() const;
    std::vector<std::pair<std::string, HttpHeaders>> handshakes() const;
    // Waits until every accepted connection's script has returned; false after `limit`.
    bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // A failure a script reported (an exception thrown inside it); empty when none.
    std::string scriptFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace quillora::test
