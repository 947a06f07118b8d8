/*
 * Runs a loopback HTTP or HTTPS server on its own thread that answers requests from a FIFO script
 * of FakeReply values, falling back to a default reply, and records each request. One handler
 * serves every method: it copies the request, takes the next reply under the peer's mutex, then
 * runs the reply's hook, gate and delay outside the lock before answering. Gates of scripted and
 * default replies are kept so the destructor can open them before the server stops. Time spent in
 * the handler is summed for benchmarks.
 */
#include "support/fake_http_peer.h"

#include "support/test_certificate.h"

#include <httplib.h>

#include <stdexcept>

namespace quillora::test {

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

// Returns true as soon as the gate is open, at once if it already was, and false when `limit`
// passes first.
bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
}

namespace {

// The server library parses a multipart body and never hands out its raw bytes, so the body is written
// again from its parts, in order, in the one layout a multipart writer produces: each part's bytes exactly
// as received, its disposition and content type as parsed. A body the parser refuses records nothing.
std::string readMultipart(const httplib::Request& request, const httplib::ContentReader& reader) {
    const auto contentType = request.get_header_value("Content-Type");
    const auto at = contentType.find("boundary=");
    const auto boundary = at == std::string::npos ? std::string() : contentType.substr(at + 9);
    std::string body;
    bool partOpen = false;
    const bool parsed = reader(
        [&](const httplib::MultipartFormData& part) {
            // A part after the first needs the CRLF that comes before each delimiter line; the
            // first delimiter starts the body directly.
            if (partOpen)
                body += "\r\n";
            partOpen = true;
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
            if (!part.filename.empty())
                body += "; filename=\"" + part.filename + "\"";
            body += "\r\n";
            if (!part.content_type.empty())
                body += "Content-Type: " + part.content_type + "\r\n";
            body += "\r\n";
            return true;
        },
        [&](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
    if (!parsed)
        return {};
    // The closing delimiter is written only if a part was seen, so a multipart body with no parts
    // is recorded as empty.
    if (partOpen)
        body += "\r\n--" + boundary + "--\r\n";
    return body;
}

} // namespace

FakeHttpPeer::FakeHttpPeer(Transport transport) : tls_(transport == Transport::https) {
    otherwise_.status = 404;
    otherwise_.body = R"({"error":"no reply scripted"})";
    if (tls_) {
        const auto& certificate = testCertificate();
        server_ = std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(), certificate.privateKey.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }

    auto handle = [this](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader* reader) {
        const auto handlerStart = std::chrono::steady_clock::now();
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        recorded.remotePort = request.remote_port;
        for (const auto& [name, value] : request.headers)
            recorded.headers.set(name, value);
        if (reader && request.is_multipart_form_data()) {
            recorded.body = readMultipart(request, *reader);
        } else if (reader) {
            (*reader)([&](const char* data, size_t length) {
                recorded.body.append(data, length);
                return true;
            });
        } else {
            recorded.body = request.body;
        }
        const auto bodyRead = std::chrono::steady_clock::now();
        FakeReply reply;
        {
            // Recording the request and taking its reply happen in one locked step, so the n-th
            // recorded request gets the n-th scripted reply, and waitForRequests only sees a
            // request once its reply is chosen.
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            reply = nextReply();
            arrived_.notify_all();
        }
        // The hook, gate and delay run without the lock, so a held reply never blocks other
        // requests, the test's queries or further scripting.
        if (reply.onReceive)
            reply.onReceive();
        // A gate that is never opened releases the handler after Gate::wait's default 20-second
        // limit, and the reply is then sent anyway.
        if (reply.gate)
            reply.gate->wait();
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);

        response.status = reply.status;
        std::string contentType = "application/json";
        // Content-Type is taken out of the header list because set_content and
        // set_content_provider take it as a separate argument; if it appears twice, the later
        // entry wins.
        for (const auto& [name, value] : reply.headers) {
            if (headerNameEquals(name, "Content-Type")) {
                contentType = value;
            } else {
                response.set_header(name, value);
            }
        }
        if (reply.cutBody) {
            // The provider writes nothing, so the client gets headers announcing the body's length
            // and then a transfer that breaks off. An empty body announces 64 bytes, which keeps
            // the length nonzero.
            response.set_content_provider(reply.body.empty() ? 64 : reply.body.size(), contentType,
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
        } else {
            response.set_content(reply.body, contentType);
        }
        std::lock_guard lock(mutex_);
        const auto handlerEnd = std::chrono::steady_clock::now();
        handlingTime_ += handlerEnd - handlerStart;
        answeringTime_ += handlerEnd - bodyRead;
    };

    // Methods that carry a body get a content reader, so multipart bodies can be parsed part by
    // part. The others pass no reader and use request.body.
    auto withBody = [handle](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) { handle(request, response, &reader); };
    auto withoutBody = [handle](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, nullptr);
    };
    server_->Get(".*", withoutBody);
    server_->Delete(".*", withoutBody);
    server_->Options(".*", withoutBody);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);

    // A pooled client connection left open would hold the server's worker for the whole keep-alive wait
    // when the peer stops.
    server_->set_keep_alive_timeout(1);
    // Headers and body go out in separate writes; with Nagle's algorithm the body would wait for the
    // client's delayed acknowledgement (some 40 ms) on every reply.
    server_->set_tcp_nodelay(true);
    // The system picks a free loopback port; a result that is not positive means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("fake peer could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls is_running about once a millisecond for up to 2000 tries, and returns without raising
    // even if the server never reports running.
    for (int tries = 0; tries < 2000 && !server_->is_running(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Opens every registered gate first so that handlers held on them return; otherwise stop and join
// would wait out each gate's time limit.
FakeHttpPeer::~FakeHttpPeer() {
    {
        std::lock_guard lock(mutex_);
        for (auto& gate : gates_)
            gate->open();
    }
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeHttpPeer::baseUrl() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string FakeHttpPeer::connectTo(std::string_view host, int port) const {
    return std::string(host) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port_);
}

FakeHttpPeer& FakeHttpPeer::replyOnce(int status, std::string body,
                                      std::vector<std::pair<std::string, std::string>> headers) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return replyOnce(std::move(reply));
}

FakeHttpPeer& FakeHttpPeer::thenReply(int status, std::string body,
                                      std::vector<std::pair<std::string, std::string>> headers) {
    return replyOnce(status, std::move(body), std::move(headers));
}

FakeHttpPeer& FakeHttpPeer::replyOnce(FakeReply reply) {
    std::lock_guard lock(mutex_);
    // The gate is remembered here so the destructor can open it even if this reply is never used.
    if (reply.gate)
        gates_.push_back(reply.gate);
    script_.push_back(std::move(reply));
    return *this;
}

FakeHttpPeer& FakeHttpPeer::thenReply(FakeReply reply) {
    return replyOnce(std::move(reply));
}

FakeHttpPeer& FakeHttpPeer::otherwise(FakeReply reply) {
    std::lock_guard lock(mutex_);
    if (reply.gate)
        gates_.push_back(reply.gate);
    // The default reply is copied for every unscripted request, so its gate and onReceive apply to
    // each of them.
    otherwise_ = std::move(reply);
    return *this;
}

// Called only with mutex_ held. Pops the front of the script in FIFO order, and hands out a copy
// of the default once the script is empty.
FakeReply FakeHttpPeer::nextReply() {
    if (script_.empty())
        return otherwise_;
    FakeReply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
}

std::vector<RecordedRequest> FakeHttpPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::chrono::nanoseconds FakeHttpPeer::answeringTime() const {
    std::lock_guard lock(mutex_);
    return answeringTime_;
}

std::chrono::nanoseconds FakeHttpPeer::handlingTime() const {
    std::lock_guard lock(mutex_);
    return handlingTime_;
}

bool FakeHttpPeer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A count that has already been reached returns true at once, and the predicate is checked
    // again after each notification from the handler.
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

} // namespace quillora::test
