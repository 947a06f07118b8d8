/*
 * Implements the realtime WebSocket transport over Boost.Beast, plain or TLS, with one io_context
 * running on a private thread. resume spawns a coroutine that resolves, connects, performs the TLS
 * and WebSocket handshakes, and then reads whole messages into an inbox. Callers on other threads
 * block in send and receive on a shared mutex and condition variable guarding the state, the
 * stored error, the inbox and the close code. Every stream operation is posted to the io thread.
 * The destructor cancels, waits a bounded time for the coroutine to end, then stops the context
 * and joins the thread. The factory parses the URL and picks the plain or TLS instantiation.
 */
#include "ai/realtime/realtime_websocket_transport.h"

#include "ai/realtime/realtime_transport_errors.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"
#include "util/url.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quillora {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// How long one message may take to leave: audio goes out in tenths of a second, so a write that takes this long
// means the peer has stopped reading.
constexpr std::chrono::seconds kSendTimeout{10};
// Bounds each of the destructor's two waits for the coroutine to end.
constexpr std::chrono::seconds kCloseGrace{3};

// connectHost and connectPort start equal to the URL's host and port and change only through a
// connectTo override.
struct SocketTarget {
    bool secure = false;
    std::string host;        // as in the URL, for SNI and the certificate check
    std::string port;
    std::string hostHeader;  // host[:port], IPv6 literals bracketed
    std::string connectHost; // where the TCP connection really goes
    std::string connectPort;
    std::string pathAndQuery;
};

SocketTarget socketTarget(const HttpRequest& request, const BeastWebSocketOptions& options) {
    const auto url = Url::parse(request.url);
    const auto scheme = url && url->scheme() ? toLowerAscii(*url->scheme()) : std::string();
    if (!url || (scheme != "ws" && scheme != "wss") || url->lowercasedHost().empty()) {
        throw QuilloraError("Realtime transcription WebSocket URL is invalid: " + logSafeEndpoint(request.url));
    }
    SocketTarget target;
    target.secure = scheme == "wss";
    target.host = url->lowercasedHost();
    const int defaultPort = target.secure ? 443 : 80;
    const int port = url->port().value_or(defaultPort);
    target.port = std::to_string(port);
    const auto hostText = contains(target.host, ":") ? "[" + target.host + "]" : target.host;
    target.hostHeader = port == defaultPort ? hostText : hostText + ":" + target.port;
    target.pathAndQuery = url->percentEncodedPath().empty() ? "/" : url->percentEncodedPath();
    if (url->percentEncodedQuery()) target.pathAndQuery += "?" + *url->percentEncodedQuery();
    target.connectHost = target.host;
    target.connectPort = target.port;
    const auto key = target.host + ":" + target.port + ":";
    for (const auto& entry : options.connectTo) {
        if (!startsWith(toLowerAscii(entry), key)) continue;
        const auto rest = entry.substr(key.size());
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) continue;
        target.connectHost = rest.substr(0, colon);
        target.connectPort = rest.substr(colon + 1);
        break;
    }
    return target;
}

// A reason that is empty or not valid UTF-8 is reported as none.
std::optional<std::string> closeReasonText(const websocket::close_reason& reason) {
    const std::string text(reason.reason.data(), reason.reason.size());
    if (text.empty() || !isValidUtf8(text)) return std::nullopt;
    return text;
}

// Secure selects the TLS layer at compile time, so the plain variant never constructs an SSL
// context.
template <bool Secure>
class BeastWebSocketTransport final : public RealtimeWebSocketTransport {
public:
    using Layer = std::conditional_t<Secure, ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    using Stream = websocket::stream<Layer>;

    // The secure variant always verifies the peer, using the system default trust store unless a
    // CA file is configured. The stream is bound to ioc_, but nothing runs until resume.
    BeastWebSocketTransport(HttpRequest request, SocketTarget target, const BeastWebSocketOptions& options)
        : request_(std::move(request)), target_(std::move(target)), resolver_(ioc_) {
        if constexpr (Secure) {
            context_.emplace(ssl::context::tls_client);
            if (options.caFile.empty()) {
                context_->set_default_verify_paths();
            } else {
                context_->load_verify_file(options.caFile.string());
            }
            context_->set_verify_mode(ssl::verify_peer);
            stream_ = std::make_unique<Stream>(ioc_, *context_);
        } else {
            stream_ = std::make_unique<Stream>(ioc_);
        }
    }

    // Cancels with code 1001 first. If resume never ran, no thread exists and cancel has already
    // marked the transport closed.
    ~BeastWebSocketTransport() override {
        cancel(1001);
        if (!thread_.joinable()) return;
        {
            std::unique_lock lock(mutex_);
            // Give the close handshake a moment; a peer that never answers must not hold the owner up.
            if (!changed_.wait_for(lock, kCloseGrace, [this] { return runEnded_; })) {
                // Operations of the stream still waiting when the io context goes are never freed (they hold
                // the stream's state, which holds them): closing the socket ends them, and the connection's
                // coroutine with them, once the io thread gets to them. The wait stays bounded all the same.
                lock.unlock();
                // Posted because the resolver and socket are touched only on the io thread.
                asio::post(ioc_, [this] { closeAbruptly(); });
                lock.lock();
                changed_.wait_for(lock, kCloseGrace, [this] { return runEnded_; });
            }
        }
        // Stream timers still armed would only keep the io thread waiting.
        ioc_.stop();
        // stop is needed because the work guard would otherwise keep run() from returning.
        thread_.join();
    }

    // Stays 0 until cancel supplies a code or the server's close frame records one.
    int closeCode() const override {
        std::lock_guard lock(mutex_);
        return closeCode_;
    }

    std::optional<std::string> closeReason() const override {
        std::lock_guard lock(mutex_);
        return closeReason_;
    }

    // Only the first call from idle starts the connection; after a cancel the state is closed and
    // resume does nothing.
    void resume() override {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::idle) return;
            state_ = State::opening;
        }
        // The coroutine is queued before the thread starts, so it is the first thing the io thread
        // runs.
        asio::co_spawn(ioc_, run(), asio::detached);
        // The io thread lives until the destructor stops it: once the connection has failed, a send that saw it
        // open a moment before still posts its write here, and must get its error instead of waiting forever.
        keepRunning_.emplace(ioc_.get_executor());
        thread_ = std::thread([this] { ioc_.run(); });
    }

    // sendMutex_ allows one write at a time. A send made while opening waits for the outcome, and
    // writing_ tells cancel to skip the close handshake. The posted write refers to message and
    // done by reference; they stay alive because send blocks on the future until the write handler
    // has run.
    void send(const RealtimeWebSocketMessage& message) override {
        std::lock_guard sendLock(sendMutex_);
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return state_ != State::opening; });
            throwUnlessOpen();
            writing_ = true;
        }
        std::promise<beast::error_code> done;
        auto result = done.get_future();
        asio::post(ioc_, [this, &message, &done] {
            stream_->text(message.kind == RealtimeWebSocketMessage::Kind::text);
            stream_->async_write(asio::buffer(message.payload),
                                 [&done](beast::error_code ec, std::size_t) { done.set_value(ec); });
        });
        // A peer that stops reading fills the socket's buffers and the write never ends: the connection is given
        // up instead, so the caller's reconnect or fallback runs rather than holding the dictation forever.
        if (result.wait_for(kSendTimeout) != std::future_status::ready) {
            // fail closes the socket, which ends the pending write with an error, so the get()
            // below returns.
            asio::post(ioc_, [this] {
                fail(std::make_exception_ptr(RealtimeNetworkError("Realtime WebSocket send timed out")));
            });
        }
        const auto ec = result.get();
        std::unique_lock lock(mutex_);
        writing_ = false;
        // A stored error such as the timeout or a server close is rethrown in place of the bare
        // error code.
        if (ec) {
            if (error_) std::rethrow_exception(error_);
            throw RealtimeNetworkError("Realtime WebSocket send failed: " + ec.message());
        }
    }

    // Queued messages are still handed out after a failure or close, and only an empty inbox
    // reports the error. Idle also wakes a waiter, so a receive before resume throws "closed"
    // instead of blocking. A timeout returns none.
    std::optional<RealtimeWebSocketMessage> receive(std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(mutex_);
        const auto ready = [this] {
            return !inbox_.empty() || state_ == State::failed || state_ == State::closed || state_ == State::idle;
        };
        if (timeout) {
            if (!changed_.wait_for(lock, *timeout, ready)) return std::nullopt;
        } else {
            changed_.wait(lock, ready);
        }
        if (!inbox_.empty()) {
            auto message = std::move(inbox_.front());
            inbox_.pop_front();
            return message;
        }
        throwUnlessOpen();
        return std::nullopt;
    }

    // Only the first call has any effect. Its code is kept unless one is already recorded. From
    // idle the transport closes at once with no io work.
    void cancel(int closeCode) override {
        {
            std::lock_guard lock(mutex_);
            if (cancelRequested_) return;
            cancelRequested_ = true;
            if (closeCode_ == 0) closeCode_ = closeCode;
            if (state_ == State::idle) {
                state_ = State::closed;
                changed_.notify_all();
                return;
            }
        }
        asio::post(ioc_, [this, closeCode] {
            bool abrupt = false;
            {
                std::lock_guard lock(mutex_);
                // The state is read on the io thread, where the handshake and writes actually run.
                abrupt = state_ != State::open || writing_;
            }
            if (abrupt) {
                // No close handshake while opening or while a frame is being written.
                closeAbruptly();
                return;
            }
            // Limits the close handshake to two seconds, with no idle timeout.
            stream_->set_option(websocket::stream_base::timeout{std::chrono::seconds(2),
                                                                websocket::stream_base::none(), false});
            stream_->async_close(websocket::close_code(static_cast<std::uint16_t>(closeCode)),
                                 [this](beast::error_code) {
                                     beast::error_code ignored;
                                     beast::get_lowest_layer(*stream_).socket().close(ignored);
                                 });
        });
    }

private:
    enum class State { idle, opening, open, failed, closed };

    // The caller must hold mutex_.
    void throwUnlessOpen() {
        if (state_ == State::failed && error_) std::rethrow_exception(error_);
        if (state_ != State::open) throw RealtimeNetworkError("The realtime WebSocket is closed");
    }

    // On the io thread: the lookup and the socket end without a close handshake.
    void closeAbruptly() {
        // The resolver is cancelled too, for a cancel that arrives during the name lookup.
        resolver_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(*stream_).socket().close(ignored);
    }

    // On the io thread: the socket is done with, so nothing (a timer of the stream) keeps the io thread.
    void fail(std::exception_ptr error) {
        beast::error_code ignored;
        beast::get_lowest_layer(*stream_).socket().close(ignored);
        std::lock_guard lock(mutex_);
        if (cancelRequested_) {
            state_ = State::closed;
        } else {
            state_ = State::failed;
            error_ = std::move(error);
        }
        changed_.notify_all();
    }

    // A non-positive request timeout becomes 60 seconds. The stream's deadline covers the connect
    // and the TLS handshake, and is then replaced by the same limit on the WebSocket handshake
    // only.
    asio::awaitable<void> run() {
        const auto timeout = request_.timeout.count() > 0 ? request_.timeout : std::chrono::milliseconds(60'000);
        try {
            auto& lowest = beast::get_lowest_layer(*stream_);
            lowest.expires_after(timeout);
            const auto endpoints =
                co_await resolver_.async_resolve(target_.connectHost, target_.connectPort, asio::use_awaitable);
            co_await lowest.async_connect(endpoints, asio::use_awaitable);
            if constexpr (Secure) {
                auto& tls = stream_->next_layer();
                boost::system::error_code ipError;
                // SNI is sent only for host names; an IP literal parses without error and skips
                // it.
                asio::ip::make_address(target_.host, ipError);
                if (ipError && !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str())) {
                    throw RealtimeNetworkError("Realtime WebSocket could not set the TLS server name");
                }
                // The certificate is checked against the URL's host, not connectHost, so a
                // connectTo redirect still verifies the original name.
                tls.set_verify_callback(ssl::host_name_verification(target_.host));
                co_await tls.async_handshake(ssl::stream_base::client, asio::use_awaitable);
            }
            lowest.expires_never();
            stream_->set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
            const auto headers = request_.headers;
            // The lambda keeps its own copy of the headers, so they outlive this frame and are set
            // on the upgrade request.
            stream_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
                for (const auto& field : headers.fields()) req.set(field.name, field.value);
            }));
            websocket::response_type response;
            const auto [ec] = co_await stream_->async_handshake(response, target_.hostHeader, target_.pathAndQuery,
                                                                 asio::as_tuple(asio::use_awaitable));
            // A refused upgrade carries the server's status and body in RealtimeHandshakeError.
            if (ec == websocket::error::upgrade_declined) {
                const auto status = static_cast<std::int64_t>(response.result_int());
                throw RealtimeHandshakeError(status, realtimeHandshakeFailureMessage(status, request_.url),
                                             response.body());
            }
            if (ec) throw boost::system::system_error(ec);
            {
                // cancel can land while the transport is opening. Checking the flag under the lock
                // means a cancelled connection is never reported open. runEnded_ is set here
                // because co_return skips the block after the catch.
                std::lock_guard lock(mutex_);
                if (cancelRequested_) {
                    state_ = State::closed;
                    runEnded_ = true;
                    changed_.notify_all();
                    beast::error_code ignored;
                    lowest.socket().close(ignored);
                    co_return;
                }
                state_ = State::open;
                changed_.notify_all();
            }
            // Beast delivers whole messages; each one keeps its text or binary kind.
            while (true) {
                beast::flat_buffer buffer;
                co_await stream_->async_read(buffer, asio::use_awaitable);
                auto payload = beast::buffers_to_string(buffer.data());
                std::lock_guard lock(mutex_);
                inbox_.push_back(stream_->got_text() ? RealtimeWebSocketMessage::text(std::move(payload))
                                                     : RealtimeWebSocketMessage::binary(std::move(payload)));
                changed_.notify_all();
            }
        } catch (const boost::system::system_error& error) {
            std::string description;
            {
                std::lock_guard lock(mutex_);
                // A close frame from the server records its code and reason, replacing any code
                // cancel stored.
                if (error.code() == websocket::error::closed) {
                    const auto& reason = stream_->reason();
                    closeCode_ = static_cast<int>(reason.code);
                    closeReason_ = closeReasonText(reason);
                    description = "The realtime WebSocket was closed by the server (code " +
                                  std::to_string(closeCode_) + ")";
                } else {
                    description = "Realtime WebSocket connection failed: " + error.code().message();
                }
            }
            // Called outside the lock, because fail takes mutex_ itself.
            fail(std::make_exception_ptr(RealtimeNetworkError(description)));
        } catch (...) {
            fail(std::current_exception());
        }
        // Lets the destructor's bounded wait finish early.
        std::lock_guard lock(mutex_);
        runEnded_ = true;
        changed_.notify_all();
    }

    HttpRequest request_;
    SocketTarget target_;
    // Declared before resolver_, context_ and stream_, so it is built before them and destroyed
    // after them. context_ likewise outlives the stream that uses it.
    asio::io_context ioc_;
    tcp::resolver resolver_;
    std::optional<ssl::context> context_;
    std::unique_ptr<Stream> stream_;
    // Keeps ioc_.run() going after the coroutine ends, so late posts from send still complete.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
    std::thread thread_;

    std::mutex sendMutex_;
    // Mutable so the const close getters can lock it.
    mutable std::mutex mutex_;
    // Notified on every state change and every inbox push.
    std::condition_variable changed_;
    State state_ = State::idle;
    std::exception_ptr error_;
    std::deque<RealtimeWebSocketMessage> inbox_;
    int closeCode_ = 0;
    std::optional<std::string> closeReason_;
    bool cancelRequested_ = false;
    bool writing_ = false;
    bool runEnded_ = false; // the connection's coroutine has returned
};

} // namespace

// An invalid URL throws here, before any io context or thread is created.
std::unique_ptr<RealtimeWebSocketTransport> BeastWebSocketTransportFactory::makeTransport(const HttpRequest& request) {
    auto target = socketTarget(request, options_);
    if (target.secure) return std::make_unique<BeastWebSocketTransport<true>>(request, std::move(target), options_);
    return std::make_unique<BeastWebSocketTransport<false>>(request, std::move(target), options_);
}

} // namespace quillora
