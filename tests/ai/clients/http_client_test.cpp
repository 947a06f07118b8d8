#include "ai/clients/http_client.h"

#include "client_test_support.h"
#include "support/http2_peer.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(HttpClient, SendsTheProvidersRealUrlToTheLocalPeerOverTls) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.replyOnce(201, R"({"ok":true})", {{"X-Reply", "yes"}});
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));

    HttpRequest request;
    request.url = "https://api.openai.com/v1/chat/completions?trace=1";
    request.method = "POST";
    request.headers.set("Authorization", "Bearer sk-test");
    request.headers.set("Content-Type", "application/json");
    request.body = std::string("{\"a\":1}\0tail", 12);
    auto response = client.send(request, {});

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.headers.value("x-reply"), "yes");
    EXPECT_EQ(response.httpVersion, "HTTP/1.1");
    EXPECT_EQ(response.url, request.url);
    EXPECT_THAT(taskMetricsSummary(response.metrics),
                MatchesRegex("protocol=http/1.1, reusedConnection=false, connectMs=[0-9]+, tlsMs=[0-9]+, "
                             "waitMs=[0-9]+, transactions=1"));

    auto received = peer.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/chat/completions?trace=1");
    EXPECT_EQ(received[0].headers.value("Host"), "api.openai.com");
    EXPECT_EQ(received[0].headers.value("Authorization"), "Bearer sk-test");
    EXPECT_EQ(received[0].body, *request.body);
    EXPECT_FALSE(received[0].headers.contains("Expect"));
}

TEST(HttpClient, PooledRequestsReuseTheirConnectionWhileFreshOnesOpenTheirOwn) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.otherwise({200, "{}"});
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));
    HttpRequest request;
    request.url = "https://api.openai.com/v1/models";

    auto first = client.send(request, {});
    auto second = client.send(request, {});
    auto fresh = client.send(request, {}, HttpConnectionMode::fresh);

    EXPECT_THAT(taskMetricsSummary(first.metrics), StartsWith("protocol=http/1.1, reusedConnection=false"));
    EXPECT_THAT(taskMetricsSummary(second.metrics),
                MatchesRegex("protocol=http/1.1, reusedConnection=true, connectMs=-, tlsMs=-, waitMs=[0-9]+, "
                             "transactions=1"));
    EXPECT_THAT(taskMetricsSummary(fresh.metrics),
                MatchesRegex("protocol=http/1.1, reusedConnection=false, connectMs=[0-9]+, tlsMs=[0-9]+.*"));
}

TEST(HttpClient, HeadRequestSendsNoBodyAndReadsNone) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.otherwise({405, "not allowed"});
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));
    HttpRequest request;
    request.url = "https://api.openai.com/";
    request.method = "HEAD";
    auto response = client.send(request, {});
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.body, "");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].method, "HEAD");
}

struct RedirectCase {
    const char* name;
    std::string authHeader;  // empty: no authentication
    std::string location;
    int status;
    bool offline;
    bool followed;
};

TEST(HttpClient, RedirectsAreFollowedOnlyWhereNoKeyLeavesItsOrigin) {
    const std::vector<RedirectCase> cases = {
        {"plain request to another origin", "", "https://other.example.test/next", 302, false, true},
        {"bearer key on the same origin", "Authorization", "https://api.openai.com/next", 307, false, true},
        {"bearer key to another origin", "Authorization", "https://other.example.test/next", 302, false, false},
        {"api-key header to another origin", "api-key", "https://other.example.test/next", 308, false, false},
        {"Google key to another port", "x-goog-api-key", "https://api.openai.com:8443/next", 302, false, false},
        {"subscription key from https to http", "Ocp-Apim-Subscription-Key", "http://api.openai.com/next", 301,
         false, false},
        {"client key even on the same origin", "X-Quillora-Client-Key", "https://api.openai.com/next", 302, false,
         false},
        {"offline hop to a remote host", "", "https://other.example.test/next", 302, true, false},
        {"offline hop to localhost", "", "https://localhost/next", 302, true, true},
        {"scheme other than http", "", "ftp://other.example.test/next", 302, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
        peer.replyOnce(c.status, "", {{"Location", c.location}}).thenReply(200, "arrived");
        auto options = test::routedTo(peer, {"api.openai.com", "other.example.test", "localhost"});
        options.connectTo.push_back(peer.connectTo("api.openai.com", 8443));
        options.offlineMode = [offline = c.offline] { return offline; };
        HttpClient client(options);
        HttpRequest request;
        request.url = "https://api.openai.com/start";
        if (!c.authHeader.empty()) request.headers.set(c.authHeader, "secret-key");

        auto response = client.send(request, {});
        if (c.followed) {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, "arrived");
            EXPECT_EQ(response.url, c.location);
            EXPECT_THAT(taskMetricsSummary(response.metrics), HasSubstr("transactions=2"));
            ASSERT_EQ(peer.requests().size(), 2u);
        } else {
            EXPECT_EQ(response.status, c.status);
            EXPECT_THAT(taskMetricsSummary(response.metrics), HasSubstr("transactions=1"));
            EXPECT_EQ(peer.requests().size(), 1u);
        }
    }
}

TEST(HttpClient, SeeOtherAfterPostContinuesAsGetWithoutTheBody) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.replyOnce(303, "", {{"Location", "/result"}}).thenReply(200, "done");
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));
    HttpRequest request;
    request.url = "https://api.openai.com/upload";
    request.method = "POST";
    request.headers.set("Content-Type", "text/plain");
    request.body = "payload";
    auto response = client.send(request, {});
    EXPECT_EQ(response.status, 200);
    auto received = peer.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].target, "/result");
    EXPECT_EQ(received[1].body, "");
}

TEST(HttpClient, StopEndsARequestThePeerHoldsOpen) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    test::FakeReply held{200, "late"};
    held.gate = std::make_shared<test::Gate>();
    peer.replyOnce(held);
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));
    HttpRequest request;
    request.url = "https://api.openai.com/slow";
    std::stop_source stop;
    auto sending = std::async(std::launch::async, [&] { return client.send(request, stop.get_token()); });
    ASSERT_TRUE(peer.waitForRequests(1));
    stop.request_stop();
    EXPECT_THROW(sending.get(), CancellationError);
}

TEST(HttpClient, TransferWithoutProgressForTheTimeoutFails) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    test::FakeReply held{200, "late"};
    held.gate = std::make_shared<test::Gate>();
    peer.replyOnce(held);
    HttpClient client(test::routedTo(peer, {"api.openai.com"}));
    HttpRequest request;
    request.url = "https://api.openai.com/slow";
    request.timeout = 200ms;
    try {
        client.send(request, {});
        FAIL() << "expected a time-out";
    } catch (const HttpTransportError& e) {
        EXPECT_EQ(e.code(), 28);
        EXPECT_STREQ(e.what(), "The request timed out.");
    }
}

TEST(HttpClient, BrokenTransfersAndRefusedConnectionsAreTransportErrors) {
    {
        test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
        test::FakeReply cut{200, std::string(100, 'x')};
        cut.cutBody = true;
        peer.replyOnce(cut);
        HttpClient client(test::routedTo(peer, {"api.openai.com"}));
        HttpRequest request;
        request.url = "https://api.openai.com/cut";
        request.headers.set("Authorization", "Bearer sk-never-in-messages");
        try {
            client.send(request, {});
            FAIL() << "expected a transport error";
        } catch (const HttpTransportError& e) {
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("sk-never-in-messages")));
        }
    }
    int closedPort = 0;
    {
        test::FakeHttpPeer gone;
        closedPort = gone.port();
    }
    HttpClient client;
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    try {
        client.send(request, {});
        FAIL() << "expected a refused connection";
    } catch (const HttpTransportError& e) {
        EXPECT_EQ(e.code(), 7);
    }
}

TEST(HttpClient, NegotiatesHttp2WithAnHttp2Peer) {
    test::Http2Peer peer;
    HttpClientOptions options;
    options.connectTo = {peer.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    HttpClient client(options);

    HttpRequest get;
    get.url = "https://api.groq.com/hello.txt";
    auto fetched = client.send(get, {});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "hello over h2\n");
    EXPECT_EQ(fetched.httpVersion, "HTTP/2");
    EXPECT_THAT(taskMetricsSummary(fetched.metrics), StartsWith("protocol=h2, reusedConnection=false"));

    HttpRequest post;
    post.url = "https://api.groq.com/hello.txt";
    post.method = "POST";
    post.body = std::string(300'000, 'a');
    auto echoed = client.send(post, {});
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body, *post.body);
    EXPECT_THAT(taskMetricsSummary(echoed.metrics), StartsWith("protocol=h2, reusedConnection=true"));
}

} // namespace
} // namespace quillora
