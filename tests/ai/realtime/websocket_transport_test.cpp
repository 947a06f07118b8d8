/*
 * Tests BeastWebSocketTransportFactory transports against a local WebSocketPeer that scripts the
 * server side, over TLS with a test certificate and over plain ws. The factory options map real
 * host names to the peer's address, so TLS name checks and the Host header still use the real
 * name. The tests follow the order makeTransport, then resume, then send or receive. Connection
 * and handshake failures surface as exceptions from that first send or receive. The tests cover
 * text and binary echo, certificate name refusal, refused upgrades turned into typed errors, the
 * peer's close code and reason, receive timeouts, and the handshake failure message builder.
 */
#include "ai/realtime/realtime_transport_errors.h"
#include "ai/realtime/realtime_websocket_transport.h"
#include "support/test_certificate.h"
#include "support/websocket_peer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::PeerConnection;
using test::WebSocketPeer;

// Every test request gets a 10 second timeout, so a stuck handshake fails the test instead of
// hanging.
HttpRequest requestFor(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = 10s;
    return request;
}

// Redirects one host:port to the peer. The test certificate is passed as the certificate against
// which the peer's TLS certificate is checked.
BeastWebSocketTransportFactory factoryFor(const WebSocketPeer& peer, std::string_view host, int port) {
    return BeastWebSocketTransportFactory(
        BeastWebSocketOptions{{peer.connectTo(host, port)}, test::testCertificate().certificate});
}

TEST(BeastWebSocketTransport, TalksTlsToTheRealHostNameWithHeadersAndBothFrameKinds) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    // The server script echoes the first text frame with a prefix and checks that the second frame
    // arrived as binary before echoing it. It then expects a normal 1000 close from the client.
    peer.then([](PeerConnection& connection) {
        const auto first = connection.receive();
        ASSERT_TRUE(first);
        connection.send("echo:" + first->payload);
        const auto second = connection.receive();
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->text);
        connection.sendBinary(second->payload);
        EXPECT_EQ(connection.waitForClientClose(), 1000);
    });
    auto factory = factoryFor(peer, "api.openai.com", 443);
    auto request = requestFor("wss://api.openai.com/v1/realtime?intent=transcription");
    request.headers.set("Authorization", "Bearer secret");
    auto transport = factory.makeTransport(request);
    transport->resume();
    transport->send(RealtimeWebSocketMessage::text("hello"));
    EXPECT_EQ(transport->receive(5s), RealtimeWebSocketMessage::text("echo:hello"));
    // The explicit length keeps the embedded NUL, checking that binary payloads are not cut at a
    // zero byte.
    transport->send(RealtimeWebSocketMessage::binary(std::string("\x01\x00\x02", 3)));
    EXPECT_EQ(transport->receive(5s), RealtimeWebSocketMessage::binary(std::string("\x01\x00\x02", 3)));
    // cancel(1000) sends the normal close that the peer script is waiting for.
    transport->cancel(1000);
    ASSERT_TRUE(peer.waitUntilIdle());
    const auto handshakes = peer.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    // The recorded handshake keeps path and query, and the Host header carries the requested name,
    // not the redirected address.
    EXPECT_EQ(handshakes[0].first, "/v1/realtime?intent=transcription");
    EXPECT_EQ(handshakes[0].second.value("Authorization"), "Bearer secret");
    EXPECT_EQ(handshakes[0].second.value("Host"), "api.openai.com");
    EXPECT_EQ(peer.scriptFailure(), "");
}

// The peer's certificate does not match the requested host, so the first send throws
// RealtimeNetworkError. No WebSocket connection ever reaches the script.
TEST(BeastWebSocketTransport, RefusesACertificateForAnotherHost) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    peer.then([](PeerConnection&) { ADD_FAILURE() << "the socket must not open"; });
    auto factory = factoryFor(peer, "wrong-host.invalid", 443);
    auto transport = factory.makeTransport(requestFor("wss://wrong-host.invalid/v1/realtime"));
    transport->resume();
    EXPECT_THROW(transport->send(RealtimeWebSocketMessage::text("x")), RealtimeNetworkError);
    EXPECT_EQ(peer.connectionCount(), 0u);
}

// The two scripts are used in turn, one per connection: a 401 with a JSON body, then a 401 with an
// empty body.
TEST(BeastWebSocketTransport, ARefusedUpgradeBecomesAnHttpStatusError) {
    WebSocketPeer peer(WebSocketPeer::Transport::tls);
    peer.then(test::PeerScript{401, R"({"error":"bad key"})", {}});
    peer.then(test::PeerScript{401, "", {}});
    auto factory = BeastWebSocketTransportFactory(BeastWebSocketOptions{
        {peer.connectTo("stt.example.test", 443), peer.connectTo("r.cognitiveservices.azure.com", 443)},
        test::testCertificate().certificate});

    auto transport = factory.makeTransport(requestFor("wss://stt.example.test/v1/realtime"));
    transport->resume();
    // For a generic host the 401 becomes RealtimeHandshakeError. It carries the status, a message
    // naming the host with advice to check the API key, and the raw response body.
    try {
        transport->send(RealtimeWebSocketMessage::text("x"));
        FAIL() << "no error";
    } catch (const RealtimeHandshakeError& error) {
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_EQ(error.message(), "Realtime WebSocket handshake 被伺服器拒絕（HTTP 401），host=stt.example.test。"
                                   "請確認 API 金鑰是否正確且仍有效。");
        EXPECT_EQ(error.body(), R"({"error":"bad key"})");
    }

    // A cognitiveservices.azure.com host gets an APIHTTPStatusError whose message adds that key
    // and base URL must belong to the same Azure resource. A receive with no timeout surfaces the
    // failure just as send does.
    auto azure = factory.makeTransport(requestFor("wss://r.cognitiveservices.azure.com/voice-live/realtime"));
    azure->resume();
    try {
        (void)azure->receive(std::nullopt);
        FAIL() << "no error";
    } catch (const APIHTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_NE(error.message().find("API 金鑰與 API 基底網址必須屬於同一個 Azure 資源"), std::string::npos);
    }
}

// This uses plain ws with a default factory, so no redirects and no certificate. closeCode reads 0
// before any close has been seen.
TEST(BeastWebSocketTransport, ReportsThePeersCloseAndTimesOutAQuietReceive) {
    WebSocketPeer peer;
    peer.then([](PeerConnection& connection) {
        ASSERT_TRUE(connection.receive());
        connection.close(1008, " policy ");
    });
    BeastWebSocketTransportFactory factory;
    auto transport = factory.makeTransport(requestFor("ws://127.0.0.1:" + std::to_string(peer.port()) + "/x"));
    EXPECT_EQ(transport->closeCode(), 0);
    transport->resume();
    // A receive that times out returns nullopt instead of throwing.
    EXPECT_EQ(transport->receive(50ms), std::nullopt);
    transport->send(RealtimeWebSocketMessage::text("go"));
    // The peer closes with 1008 after the first message. The next receive throws, and the close
    // code and reason are kept verbatim, including the surrounding spaces.
    EXPECT_THROW((void)transport->receive(5s), RealtimeNetworkError);
    EXPECT_EQ(transport->closeCode(), 1008);
    EXPECT_EQ(transport->closeReason(), " policy ");
}

TEST(RealtimeHandshakeFailureMessage, DescribesStatusHostAndAdvice) {
    // The host is read from the URL. Without a URL the message has no host part, and a 404 adds
    // advice that the host has no such realtime route. A 403 for a services.ai.azure.com host adds
    // advice naming an Azure region.
    EXPECT_EQ(realtimeHandshakeFailureMessage(500, "wss://h.example.test/x"),
              "Realtime WebSocket handshake 被伺服器拒絕（HTTP 500），host=h.example.test。");
    EXPECT_EQ(realtimeHandshakeFailureMessage(404, std::nullopt),
              "Realtime WebSocket handshake 被伺服器拒絕（HTTP 404）。此 host 沒有這個 realtime 路由；請確認 API "
              "基底網址與提供者設定。");
    EXPECT_NE(realtimeHandshakeFailureMessage(403, "wss://R.services.ai.azure.com/mai").find("swedencentral"),
              std::string::npos);
}

} // namespace
} // namespace quillora
