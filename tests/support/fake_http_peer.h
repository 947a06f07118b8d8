#pragma once

#include "util/http_request.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quillora::test {

// A latch a test opens to let a held reply go.
class Gate {
public:
    void open();
    // Waits until opened; gives up after `limit` so a failing test never hangs.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

struct FakeReply {
    FakeReply() = default;
    FakeReply(int status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type defaults to application/json
    std::chrono::milliseconds delay{0};                       // a real pause before answering
    std::shared_ptr<Gate> gate;                               // held until the gate opens
    bool cutBody = false;            // announce the body's length, send none of it, close: a transfer that breaks off
    std::function<void()> onReceive; // runs when the request arrives (a test moving its clock)
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    HttpHeaders headers;
    // A multipart/form-data body is rebuilt from its parsed parts (see fake_http_peer.cpp).
    std::string body;
    int remotePort = 0; // the client's end of the connection: tells connections apart
};

// An HTTP or HTTPS server on 127.0.0.1 (port 0) that answers from a script and records every request.
//
//     FakeHttpPeer peer;
//     peer.replyOnce(503).thenReply(200, R"({"text":"hi"})");
//
// Requests beyond the script get `otherwise` (404 by default). The TLS peer serves testCertificate().
class FakeHttpPeer {
public:
    enum class Transport { http, https };
    explicit FakeHttpPeer(Transport transport = Transport::http);
    ~FakeHttpPeer();
    FakeHttpPeer(const FakeHttpPeer&) = delete;
    FakeHttpPeer& operator=(const FakeHttpPeer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://localhost:PORT".
    std::string baseUrl() const;
    // The connect-to entry that sends requests for host:port to this peer.
    std::string connectTo(std::string_view host, int port = 443) const;

    FakeHttpPeer& replyOnce(int status, std::string body = "",
                            std::vector<std::pair<std::string, std::string>> headers = {});
    FakeHttpPeer& thenReply(int status, std::string body = "",
                            std::vector<std::pair<std::string, std::string>> headers = {});
    FakeHttpPeer& replyOnce(FakeReply reply);
    FakeHttpPeer& thenReply(FakeReply reply);
    FakeHttpPeer& otherwise(FakeReply reply);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; false after `limit`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The time spent inside the handler so far (reading the body, answering), summed over all requests: what
    // a benchmark subtracts to leave the client's own share of a round trip.
    std::chrono::nanoseconds handlingTime() const;
    // The part of it after the request's body was read: the peer's own time, never overlapping the client's
    // sending.
    std::chrono::nanoseconds answeringTime() const;

private:
    FakeReply nextReply();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<FakeReply> script_;
    FakeReply otherwise_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::shared_ptr<Gate>> gates_;
    std::chrono::nanoseconds handlingTime_{0};
    std::chrono::nanoseconds answeringTime_{0};
};

} // namespace quillora::test
