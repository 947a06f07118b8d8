#include "support/websocket_peer.h"

#include "support/test_certificate.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <future>

namespace quillora::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// `Secure` puts a TLS stream under the WebSocket stream; the constructor arguments go straight to
// the stream: the socket, plus the TLS context when secure.
template <bool Secure>
class Connection final : public PeerConnection {
public:
    using Layer = std::conditional_t<Secure, ssl::stream<tcp::socket>, tcp::socket>;
    using Stream = websocket::stream<Layer>;

    template <class... Args>
    explicit Connection(Args&&... args)
        : stream_(std::forward<Args>(args)...), keepRunning_(asio::make_work_guard(ioc())) {}

    // Closing the socket on the io thread ends the pending read; releasing the guard then lets
    // run() return so the join can finish. When reading never started, there is no thread and
    // nothing to stop.
    ~Connection() override {
        if (thread_.joinable()) {
            asio::post(ioc(), [this] {
                beast::error_code ignored;
                beast::get_lowest_layer(stream_).close(ignored);
            });
            keepRunning_.reset();
            thread_.join();
        }
    }

    // The executor is the per-connection io_context that acceptLoop accepted the socket on.
    asio::io_context& ioc() { return static_cast<asio::io_context&>(stream_.get_executor().context()); }

    // Reads the upgrade request; false when it could not be read.
    bool readUpgrade() {
        // For TLS the server handshake comes first; the HTTP request is then read below the
        // WebSocket layer, so a plain request and an upgrade can both be read and told apart
        // afterwards.
        beast::error_code ec;
        if constexpr (Secure) {
            stream_.next_layer().handshake(ssl::stream_base::server, ec);
            if (ec) return false;
        }
        beast::flat_buffer buffer;
        http::read(stream_.next_layer(), buffer, request_, ec);
        if (ec) return false;
        target_ = std::string(request_.target());
        for (const auto& field : request_) headers_.set(std::string(field.name_string()), std::string(field.value()));
        return true;
    }

    void refuse(int status, const std::string& body) {
        http::response<http::string_body> response{static_cast<http::status>(status), request_.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = body;
        // prepare_payload sets Content-Length from the body.
        response.prepare_payload();
        beast::error_code ec;
        http::write(stream_.next_layer(), response, ec);
        if constexpr (Secure) stream_.next_layer().shutdown(ec);
        beast::get_lowest_layer(stream_).close(ec);
    }

    // Reads until the client closes its end, answering nothing.
    void waitForClientToGo() {
        // Reads and discards one byte at a time until a read fails, which happens when the client
        // closes or resets its end.
        beast::error_code ec;
        char byte = 0;
        while (!ec)
            beast::get_lowest_layer(stream_).read_some(asio::buffer(&byte, 1), ec);
    }

    bool isUpgrade() const { return websocket::is_upgrade(request_); }
    const std::string& body() const { return request_.body(); }

    bool accept() {
        beast::error_code ec;
        // Runs on the io thread for each control frame; noting the client's close lets close()
        // skip starting one of its own.
        stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) closeReceived_ = true;
        });
        stream_.accept(request_, ec);
        if (ec) return false;
        // From here the stream is touched only on the io thread; script calls reach it through
        // run().
        startReading();
        return true;
    }

    const std::string& target() const override { return target_; }
    const HttpHeaders& headers() const override { return headers_; }

    // When reading has ended, frames still queued are handed out first. Example: the client sends
    // two frames and closes; two calls return them and the third returns none at once.
    std::optional<PeerFrame> receive(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !inbox_.empty() || ended_; })) return std::nullopt;
        if (inbox_.empty()) return std::nullopt;
        auto frame = std::move(inbox_.front());
        inbox_.pop_front();
        return frame;
    }

    void send(const std::string& text) override { write(true, text); }
    void sendBinary(const std::string& bytes) override { write(false, bytes); }

    void close(int code, const std::string& reason) override {
        // run() posts the close onto the io thread and waits, so it never races the pending read.
        run([&] {
            // The client's close came first: the stream answers it itself, and a close of our own is refused.
            if (closeReceived_ || !stream_.is_open()) return;
            beast::error_code ec;
            websocket::close_reason closeReason;
            closeReason.code = static_cast<std::uint16_t>(code);
            closeReason.reason = reason;
            stream_.close(closeReason, ec);
        });
        // Tells serve not to add its own 1000 close after the script returns.
        closedByScript_ = true;
    }

    void drop() override {
        // Only the sending side is cut at first: the socket is closed once the client has seen the cut and
        // closed its end, so what was sent before stays readable and the client's next send fails for certain.
        run([&] {
            beast::error_code ec;
            beast::get_lowest_layer(stream_).shutdown(tcp::socket::shutdown_send, ec);
        });
        {
            std::unique_lock lock(mutex_);
            // Waits up to five seconds for the reader to end (the client's close or a failed
            // read); the socket is closed either way.
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; });
        }
        run([&] {
            beast::error_code ec;
            beast::get_lowest_layer(stream_).close(ec);
        });
        closedByScript_ = true;
    }

    int waitForClientClose(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return ended_; });
        // Returned even on timeout: 0 while no close frame has come, or when reading ended by
        // another error.
        return clientCloseCode_;
    }

    bool closedByScript() const { return closedByScript_; }

private:
    // Posts the work onto the io thread and blocks until it has run; the captured references stay
    // valid because this frame waits for the lambda to finish.
    template <class F>
    void run(F&& work) {
        std::promise<void> done;
        asio::post(ioc(), [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    void write(bool text, const std::string& payload) {
        run([&] {
            beast::error_code ec;
            // The frame type is set in the same posted step as the write, so each frame goes out
            // as text or binary as asked.
            stream_.text(text);
            stream_.write(asio::buffer(payload), ec);
        });
    }

    void startReading() {
        // The first read is queued before the thread starts, so run() has a pending operation from
        // its first moment.
        readNext();
        thread_ = std::thread([this] { ioc().run(); });
    }

    // Each completion queues the frame with its type, empties the buffer and reads again; the
    // first error ends the loop and sets ended_. websocket::error::closed means a close frame
    // came, whose code is kept: a client closing with 1001 leaves clientCloseCode_ at 1001.
    void readNext() {
        stream_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            std::lock_guard lock(mutex_);
            if (ec) {
                if (ec == websocket::error::closed) clientCloseCode_ = static_cast<int>(stream_.reason().code);
                ended_ = true;
                changed_.notify_all();
                return;
            }
            inbox_.push_back(PeerFrame{stream_.got_text(), beast::buffers_to_string(buffer_.data())});
            buffer_.consume(buffer_.size());
            changed_.notify_all();
            readNext();
        });
    }

    Stream stream_;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
    http::request<http::string_body> request_;
    std::string target_;
    HttpHeaders headers_;
    beast::flat_buffer buffer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PeerFrame> inbox_;
    bool ended_ = false;
    bool closeReceived_ = false; // on the io thread
    int clientCloseCode_ = 0;
    // Set by close() and drop() on the script's thread and read by serve on that same thread.
    bool closedByScript_ = false;
};

} // namespace

std::optional<std::string> PeerConnection::receiveTextContaining(std::string_view part,
                                                                 std::chrono::milliseconds limit) {
    // One deadline covers all frames; binary frames and texts without `part` are dropped. Example:
    // with 5 s and 3 s spent on skipped frames, the next receive waits at most 2 s.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Ends at the deadline even if frames are still queued.
        if (left.count() <= 0) return std::nullopt;
        auto frame = receive(left);
        if (!frame) return std::nullopt;
        if (frame->text && frame->payload.find(part) != std::string::npos) return frame->payload;
    }
}

struct WebSocketPeer::Impl {
    bool tls = false;
    asio::io_context acceptorContext;
    tcp::acceptor acceptor{acceptorContext};
    std::optional<ssl::context> tlsContext;
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<PeerScript> scripts;
    // The script handed out most recently, repeated once the queue is empty; before any then() it
    // is a default PeerScript, which accepts and closes with 1000.
    PeerScript last;
    std::vector<std::pair<std::string, HttpHeaders>> handshakes;
    std::optional<std::pair<int, std::string>> plainReply;
    std::vector<std::pair<std::string, std::string>> plainRequests; // target, body
    std::vector<std::thread> workers;
    // Connections whose serve has not yet finished; waitUntilIdle waits for this to reach 0.
    int running = 0;
    std::string failure;
    bool stopping = false;
    // Keeps each connection's io_context alive for the peer's lifetime, since the worker's lambda
    // holds only the socket.
    std::vector<std::shared_ptr<asio::io_context>> contexts;

    // Example: after then(A).then(B), connections get A, B, B, B and so on.
    PeerScript nextScript() {
        std::lock_guard lock(mutex);
        if (!scripts.empty()) {
            last = scripts.front();
            scripts.pop_front();
        }
        return last;
    }

    template <bool Secure>
    void serve(tcp::socket socket) {
        std::unique_ptr<Connection<Secure>> connection;
        if constexpr (Secure) {
            connection = std::make_unique<Connection<Secure>>(std::move(socket), *tlsContext);
        } else {
            connection = std::make_unique<Connection<Secure>>(std::move(socket));
        }
        std::optional<std::pair<int, std::string>> plain;
        {
            std::lock_guard lock(mutex);
            // Copied at the connection's start, so answerPlainRequests affects only connections
            // that start afterwards.
            plain = plainReply;
        }
        // When the handshake or request read fails, neither branch runs: no handshake is recorded
        // and no script is used.
        const bool read = connection->readUpgrade();
        if (read && plain && !connection->isUpgrade()) {
            // A plain request on the same port (a batch upload to the same service): answered, no script used.
            {
                std::lock_guard lock(mutex);
                plainRequests.emplace_back(connection->target(), connection->body());
            }
            connection->refuse(plain->first, plain->second);
        } else if (read) {
            {
                std::lock_guard lock(mutex);
                // Recorded before the script is chosen, so connectionCount includes refused and
                // never-answered connections.
                handshakes.emplace_back(connection->target(), connection->headers());
            }
            const auto script = nextScript();
            // Runs on this worker and may block; other connections go on in their own workers.
            if (script.beforeAnswer)
                script.beforeAnswer();
            if (script.neverAnswer) {
                connection->waitForClientToGo();
            } else if (script.refuseStatus != 0) {
                connection->refuse(script.refuseStatus, script.refuseBody);
            } else if (connection->accept()) {
                try {
                    if (script.run) script.run(*connection);
                    // A script that throws skips this close and leaves teardown to the destructor;
                    // each caught message overwrites `failure`, so the last one wins.
                    if (!connection->closedByScript()) connection->close(1000, "");
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failure = error.what();
                }
            }
        }
        // The Connection and its io thread are gone before `running` drops, so waitUntilIdle
        // returning means those threads have ended.
        connection.reset();
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }

    // accept blocks outside the lock; `stopping` is checked after each accept, so the destructor's
    // wake-up connection ends the loop unserved, and so does an accept error.
    void acceptLoop() {
        while (true) {
            auto ioc = std::make_shared<asio::io_context>();
            beast::error_code ec;
            tcp::socket socket = acceptor.accept(*ioc, ec);
            std::lock_guard lock(mutex);
            if (ec || stopping) return;
            ++running;
            contexts.push_back(ioc);
            if (tls) {
                workers.emplace_back([this, s = std::move(socket)]() mutable { serve<true>(std::move(s)); });
            } else {
                workers.emplace_back([this, s = std::move(socket)]() mutable { serve<false>(std::move(s)); });
            }
        }
    }
};

WebSocketPeer::WebSocketPeer(Transport transport) : impl_(std::make_unique<Impl>()) {
    impl_->tls = transport == Transport::tls;
    if (impl_->tls) {
        const auto& certificate = testCertificate();
        impl_->tlsContext.emplace(ssl::context::tls_server);
        impl_->tlsContext->use_certificate_chain_file(certificate.certificate.string());
        impl_->tlsContext->use_private_key_file(certificate.privateKey.string(), ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, read back into port_; listening begins before the
    // accept thread starts, so clients may connect as soon as the constructor returns.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

WebSocketPeer::~WebSocketPeer() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set before the wake-up connection, so acceptLoop sees it as soon as that connection is
        // accepted.
        impl_->stopping = true;
    }
    // Wake the blocking accept with a connection of our own.
    try {
        asio::io_context ioc;
        tcp::socket poke(ioc);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
    } catch (...) {
    }
    impl_->acceptThread.join();
    // Workers are joined only here, so a script or a never-answered connection still running
    // delays destruction.
    for (auto& worker : impl_->workers) worker.join();
}

WebSocketPeer& WebSocketPeer::answerPlainRequests(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->plainReply = std::make_pair(status, std::move(body));
    return *this;
}

std::vector<std::pair<std::string, std::string>> WebSocketPeer::plainRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->plainRequests;
}

WebSocketPeer& WebSocketPeer::then(PeerScript script) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push_back(std::move(script));
    return *this;
}

std::string WebSocketPeer::connectTo(std::string_view host, int port) const {
    return std::string(host) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port_);
}

std::size_t WebSocketPeer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes.size();
}

std::vector<std::pair<std::string, HttpHeaders>> WebSocketPeer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

bool WebSocketPeer::waitUntilIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // True at once when no connection is in progress; connections accepted later count again.
    return impl_->changed.wait_for(lock, limit, [this] { return impl_->running == 0; });
}

std::string WebSocketPeer::scriptFailure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

} // namespace quillora::test
