/*
 * Tests the curl-based HTTP/2 uploader. Pure functions are checked first: the curl config text it
 * builds, the filtering of request headers, and the parsing of dumped response headers. send() is
 * then run against a shell script used as the curl executable, which saves the config it reads on
 * stdin and answers as scripted. Last, real curl is run against local HTTP/2 and HTTPS peers.
 * Every send test ends by checking that the temporary folder is empty, so the per-request folder
 * must be removed after success, failure and cancellation alike.
 */
#include "ai/clients/curl_http2_uploader.h"

#include "client_test_support.h"
#include "credentials/core/quillora_error.h"
#include "support/http2_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// These paths only appear in the generated text; nothing is created at them.
const std::filesystem::path kBody = "/tmp/Quillora-curl-X/request-body.bin";
const std::filesystem::path kReply = "/tmp/Quillora-curl-X/response-body.bin";
const std::filesystem::path kHeaders = "/tmp/Quillora-curl-X/response-headers.txt";

// Each option is quoted on its own line, the body comes from "@" plus the body file, and headers
// follow in order after data-binary. Quotes and backslashes are escaped and CR/LF are removed, so
// "a\r\nurl = ..." stays inside one header value instead of starting a url line.
TEST(CurlHttp2Config, EveryValueIsQuotedOnALineOfItsOwn) {
    const std::string fixed = "silent\n"
                              "show-error\n"
                              "http2\n"
                              "request = \"POST\"\n"
                              "max-time = \"121\"\n"
                              "connect-timeout = \"10\"\n"
                              "output = \"/tmp/Quillora-curl-X/response-body.bin\"\n"
                              "dump-header = \"/tmp/Quillora-curl-X/response-headers.txt\"\n"
                              "write-out = \"%{http_code}\"\n"
                              "url = \"https://api.groq.com/openai/v1/audio/transcriptions\"\n"
                              "data-binary = \"@/tmp/Quillora-curl-X/request-body.bin\"\n";
    EXPECT_EQ(curlHTTP2Config("https://api.groq.com/openai/v1/audio/transcriptions", "POST", 121, 10, {}, kBody, kReply,
                              kHeaders),
              fixed);
    EXPECT_EQ(curlHTTP2Config("https://api.groq.com/openai/v1/audio/transcriptions", "POST", 121, 10,
                              {{"Authorization", "Bearer k\"e\\y"}, {"X-Note", "a\r\nurl = \"https://evil\""}}, kBody,
                              kReply, kHeaders),
              fixed + "header = \"Authorization: Bearer k\\\"e\\\\y\"\n"
                      "header = \"X-Note: aurl = \\\"https://evil\\\"\"\n");
    // Zero or negative seconds are raised to 1.
    EXPECT_THAT(curlHTTP2Config("u", "GET", 0, -3, {}, kBody, kReply, kHeaders),
                ::testing::HasSubstr("max-time = \"1\"\nconnect-timeout = \"1\"\n"));
}

// Host, Content-Length (even padded), Connection and Transfer-Encoding are dropped whatever their
// case, and names with no visible characters are dropped. CR/LF is removed from names and values,
// so "X-Sp\r\nlit " becomes "X-Split", while value spaces such as " spaced " are kept. The result
// comes out in case-insensitive name order, not insertion order.
TEST(CurlHttp2Config, HeadersCurlManagesItselfNeverReachIt) {
    HttpRequest request;
    request.headers.set("x-b", "2");
    request.headers.set("HOST", "evil.example.test");
    request.headers.set("X-A", "1");
    request.headers.set(" Content-Length ", "5");
    request.headers.set("connection", "close");
    request.headers.set("Transfer-Encoding", "chunked");
    request.headers.set("Accept", " spaced ");
    request.headers.set("X-Sp\r\nlit ", "v\r\nInjected: yes");
    request.headers.set("\r\n", "nameless");
    request.headers.set("  ", "blank");
    EXPECT_THAT(sanitizedCurlHeaders(request),
                ElementsAre(HttpHeaderField{"Accept", " spaced "}, HttpHeaderField{"X-A", "1"},
                            HttpHeaderField{"x-b", "2"}, HttpHeaderField{"X-Split", "vInjected: yes"}));
}

// Only the final header block counts: a 100 Continue block is skipped, and a final block with no
// fields falls back to the block before it. Values are split at the first colon and trimmed ("
// a:b " gives "a:b"). A later duplicate wins, lines without a name are ignored, and bare LF line
// ends work.
TEST(CurlHttp2Config, FinalHeaderBlockOfTheDump) {
    struct Case {
        const char* name;
        const char* dump;
        std::map<std::string, std::string> want;
    };
    const std::vector<Case> cases = {
        {"interim 100 Continue skipped",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/2 200\r\n"
         "content-type: application/json\r\nx-id:  a:b \r\n\r\n",
         {{"content-type", "application/json"}, {"x-id", "a:b"}}},
        {"final block without fields gives the one before",
         "HTTP/2 301\r\nlocation: /x\r\n\r\nHTTP/2 200\r\n\r\n",
         {{"location", "/x"}}},
        {"later field of a name wins, lines without colon ignored",
         "HTTP/2 200\nX-A: 1\ngarbage\nX-A: 2\n: nameless\n",
         {{"X-A", "2"}}},
        {"empty dump", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseCurlResponseHeaders(c.dump), c.want);
    }
}

// A stand-in for /usr/bin/curl: a shell script that keeps the configuration it was given on standard input
// and answers as told.
class FakeCurl {
public:
    // The script copies its standard input into config.txt and then runs the scripted answer;
    // owner_all makes it executable.
    explicit FakeCurl(const std::string& answer) {
        script_ = folder_.write("curl", "#!/bin/sh\ncat > '" + (folder_ / "config.txt").string() + "'\n" + answer);
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return script_; }
    // Each run overwrites config.txt, so this returns what the latest send passed.
    std::string config() const { return folder_.read("config.txt"); }

private:
    test::TempDir folder_;
    std::filesystem::path script_;
};

class CurlHttp2UploaderTest : public ::testing::Test {
protected:
    // A fixed uuid makes the per-request folder name predictable for expectedConfig and the mode
    // check.
    CurlHttp2Uploader uploader(const std::filesystem::path& executable) {
        CurlHttp2UploaderOptions options;
        options.executable = executable;
        options.temporaryFolder = work_.path();
        options.uuid = [] { return std::string("0A1B2C3D-0000-4000-8000-00000000ABCD"); };
        return CurlHttp2Uploader(options);
    }
    // The padded method shows that it is trimmed, and the explicit length keeps the embedded NUL
    // in the 10-byte body.
    static HttpRequest upload(std::chrono::milliseconds timeout = 30s) {
        HttpRequest request;
        request.url = "https://api.groq.com/openai/v1/audio/transcriptions";
        request.method = " POST ";
        request.headers.set("Authorization", "Bearer gsk-secret");
        request.body = std::string("body\0bytes", 10);
        request.timeout = timeout;
        return request;
    }
    std::string expectedConfig(const std::string& method, long maxTime, long connect) const {
        const auto folder = work_.path() / "Quillora-curl-0A1B2C3D-0000-4000-8000-00000000ABCD";
        return curlHTTP2Config("https://api.groq.com/openai/v1/audio/transcriptions", method, maxTime, connect,
                               {{"Authorization", "Bearer gsk-secret"}}, folder / "request-body.bin",
                               folder / "response-body.bin", folder / "response-headers.txt");
    }

    test::TempDir work_;
};

// max-time is the timeout rounded up to whole seconds, and connect-timeout is the smaller of that
// and 10: 200ms gives 1 and 1, 120500ms gives 121 and 10, and 7s gives 7 and 7.
TEST_F(CurlHttp2UploaderTest, ConfigurationGoesToStandardInputWithWholeSecondTimeouts) {
    struct Case {
        std::chrono::milliseconds timeout;
        long maxTime, connect;
    };
    for (const auto& c : {Case{200ms, 1, 1}, Case{120'500ms, 121, 10}, Case{7s, 7, 7}}) {
        SCOPED_TRACE(c.timeout.count());
        // The printed status " 201\n" carries whitespace around it and still parses as 201.
        FakeCurl curl("printf ' 201\\n'\n");
        auto response = uploader(curl.path()).send(upload(c.timeout), {});
        EXPECT_EQ(curl.config(), expectedConfig("POST", c.maxTime, c.connect));
        // curl wrote neither file: an empty body and no header fields, still a response.
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "");
        EXPECT_TRUE(response.headers.empty());
        // The version is reported as HTTP/2 even when no header file was written.
        EXPECT_EQ(response.httpVersion, "HTTP/2");
        EXPECT_EQ(response.url, "https://api.groq.com/openai/v1/audio/transcriptions");
        EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
    }
    // A lower-case method is passed as given, and a blank one becomes GET.
    FakeCurl curl("printf 200\n");
    auto lowerCase = upload();
    lowerCase.method = "post";
    uploader(curl.path()).send(lowerCase, {});
    EXPECT_EQ(curl.config(), expectedConfig("post", 30, 10));
    lowerCase.method = "  ";
    uploader(curl.path()).send(lowerCase, {});
    EXPECT_EQ(curl.config(), expectedConfig("GET", 30, 10));
}

// The body holds the user's audio and the folder the reply: both for the owner only while curl runs.
TEST_F(CurlHttp2UploaderTest, WorkingFolderAndBodyFileAreOwnerOnly) {
    // The script runs while the folder exists, records its mode and the body file's mode with
    // stat, and copies the body out: 700 for the folder, 600 for the file.
    const auto folder = work_.path() / "Quillora-curl-0A1B2C3D-0000-4000-8000-00000000ABCD";
    test::TempDir seen;
    FakeCurl curl("stat -c '%a' '" + folder.string() + "' '" + (folder / "request-body.bin").string() + "' > '" +
                  (seen / "modes.txt").string() + "'\ncp '" + (folder / "request-body.bin").string() + "' '" +
                  (seen / "body.bin").string() + "'\nprintf 200\n");
    EXPECT_EQ(uploader(curl.path()).send(upload(), {}).status, 200);
    EXPECT_EQ(seen.read("modes.txt"), "700\n600\n");
    EXPECT_EQ(seen.read("body.bin"), std::string("body\0bytes", 10));
    EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
}

// A non-zero exit names the code and curl's stderr, or "<no stderr>". A zero exit with an unusable
// status ("000", "600", letters, or nothing) reports that status, with "<empty>" standing for no
// output.
TEST_F(CurlHttp2UploaderTest, FailuresNameTheExitCodeOrTheBadStatus) {
    struct Case {
        const char* answer;
        const char* message;
    };
    for (const auto& c : {
             Case{"echo 'curl: (28) Operation timed out after 1000 milliseconds' >&2\nexit 28",
                  "curl HTTP/2 transport failed with exit code 28: curl: (28) Operation timed out after 1000 "
                  "milliseconds"},
             Case{"exit 7", "curl HTTP/2 transport failed with exit code 7: <no stderr>"},
             Case{"printf 000", "curl HTTP/2 transport returned an invalid status code: 000"},
             Case{"printf 600", "curl HTTP/2 transport returned an invalid status code: 600"},
             Case{"printf '2OO'", "curl HTTP/2 transport returned an invalid status code: 2OO"},
             Case{"true", "curl HTTP/2 transport returned an invalid status code: <empty>"},
         }) {
        SCOPED_TRACE(c.answer);
        FakeCurl curl(c.answer);
        try {
            uploader(curl.path()).send(upload(), {});
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilloraError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // Cleanup holds on every failure path.
        EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
    }
}

// A missing URL, an absent body (the optional reset, not an empty string) or an executable that
// cannot be run is rejected before the per-request folder is made.
TEST_F(CurlHttp2UploaderTest, RequestsItCannotSendFailBeforeAnyFolderIsMade) {
    FakeCurl curl("printf 200");
    auto noUrl = upload();
    noUrl.url.clear();
    auto noBody = upload();
    noBody.body.reset();
    struct Case {
        HttpRequest request;
        std::filesystem::path executable;
        std::string message;
    };
    for (const auto& c :
         {Case{noUrl, curl.path(), "curl HTTP/2 transport requires a request URL"},
          Case{noBody, curl.path(), "curl HTTP/2 transport requires an in-memory HTTP body"},
          Case{upload(), work_ / "no-curl-here",
               "curl HTTP/2 transport is unavailable: " + (work_ / "no-curl-here").string() + " is not executable"}}) {
        SCOPED_TRACE(c.message);
        try {
            uploader(c.executable).send(c.request, {});
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilloraError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
}

// connectTo sends the groq host to the local peer, and caFile makes the test certificate trusted.
// The 200000-byte body ending in a NUL must come back byte for byte.
TEST_F(CurlHttp2UploaderTest, RealCurlUploadsOverHttp2ToAnHttp2Peer) {
    test::Http2Peer peer;
    CurlHttp2UploaderOptions options;
    options.connectTo = {peer.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    options.temporaryFolder = work_.path();
    HttpRequest request = upload();
    request.url = "https://api.groq.com/hello.txt";
    request.body = std::string(200'000, 'w') + std::string("\0end", 4);
    auto response = CurlHttp2Uploader(options).send(request, {});
    // nghttpd speaks nothing but HTTP/2, so an answer at all shows the protocol.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, *request.body);
    EXPECT_EQ(response.httpVersion, "HTTP/2");
    EXPECT_TRUE(response.headers.contains("server"));
    EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
}

// A 429 is returned as a response, not thrown; the header lookup ignores case, and the padded
// method reaches the wire as "POST".
TEST_F(CurlHttp2UploaderTest, ReplyFilesAndStatusOfTheRealCurl) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.replyOnce(429, R"({"error":"slow"})", {{"Retry-After", "3"}});
    CurlHttp2UploaderOptions options;
    options.connectTo = {peer.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    options.temporaryFolder = work_.path();
    auto response = CurlHttp2Uploader(options).send(upload(), {});
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":"slow"})");
    EXPECT_EQ(response.headers.value("retry-after"), "3");
    const auto received = peer.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].headers.value("Authorization"), "Bearer gsk-secret");
    EXPECT_EQ(received[0].body, *upload().body);
    EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
}

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedVariable {
public:
    // A missing variable leaves old_ empty, so the destructor unsets it instead of restoring it.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The user's own .curlrc must not reach a request that carries the API key: "insecure" would turn off
// certificate checks, "trace-ascii" would write the key to a file, "header" would add to what is sent.
TEST_F(CurlHttp2UploaderTest, RealCurlReadsNoUserConfiguration) {
    // The same curlrc is placed where CURL_HOME, HOME and XDG_CONFIG_HOME would each lead curl, so
    // every lookup path is covered.
    test::TempDir home;
    const auto trace = home / "trace.txt";
    const std::string curlrc = "header = \"X-From-Curlrc: yes\"\ninsecure\ntrace-ascii = \"" + trace.string() + "\"\n";
    home.write(".curlrc", curlrc);
    home.write(".config/.curlrc", curlrc);
    const ScopedVariable curlHome("CURL_HOME", home.path().string());
    const ScopedVariable userHome("HOME", home.path().string());
    const ScopedVariable configHome("XDG_CONFIG_HOME", (home / ".config").string());

    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    peer.replyOnce(200, "ok");
    CurlHttp2UploaderOptions options;
    options.connectTo = {peer.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    options.temporaryFolder = work_.path();
    EXPECT_EQ(CurlHttp2Uploader(options).send(upload(), {}).status, 200);
    const auto received = peer.requests();
    ASSERT_EQ(received.size(), 1u);
    // Neither the extra header nor the trace file may appear.
    EXPECT_FALSE(received[0].headers.contains("X-From-Curlrc"));
    EXPECT_FALSE(std::filesystem::exists(trace));
}

// The gated reply holds the peer's answer. Waiting for the request proves curl is mid-request when
// stop is requested, send must then throw CancellationError within 10s with the folder gone, and
// the gate is opened afterwards so the peer can finish.
TEST_F(CurlHttp2UploaderTest, StopTerminatesCurlAndRemovesItsFolder) {
    test::FakeHttpPeer peer(test::FakeHttpPeer::Transport::https);
    test::FakeReply held{200, "late"};
    held.gate = std::make_shared<test::Gate>();
    peer.replyOnce(held);
    CurlHttp2UploaderOptions options;
    options.connectTo = {peer.connectTo("api.groq.com")};
    options.caFile = test::testCertificate().certificate;
    options.temporaryFolder = work_.path();
    CurlHttp2Uploader curl(options);
    std::stop_source stop;
    auto sending = std::async(std::launch::async, [&] { return curl.send(upload(), stop.get_token()); });
    ASSERT_TRUE(peer.waitForRequests(1));
    stop.request_stop();
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(sending.get(), CancellationError);
    EXPECT_TRUE(std::filesystem::is_empty(work_.path()));
    held.gate->open();
}

} // namespace
} // namespace quillora
