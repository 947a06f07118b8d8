/*
 * Exercises the student-account HTTP layer against a TLS peer on this computer standing in for the
 * production origin: how send shapes requests, how a non-2xx answer becomes a
 * StudentAccountHTTPError with its body fields and Retry-After, how an oversized answer is cut
 * off, and how each failure kind maps to a user message and a log line. Each fixture test builds a
 * new StudentAccountAPI on every call, so only the peer's scripted replies and recorded requests
 * carry state between calls. The tests after the fixture call the static describe and
 * sanitizedServiceMessage rules directly, with no network.
 */
#include "account/student_account_api.h"
#include "account/student_account_errors.h"
#include "account/student_account_server.h"
#include "ai/clients/http_client.h"

#include "support/fake_http_peer.h"
#include "support/test_certificate.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using test::FakeHttpPeer;
using test::FakeReply;

// The production origin, reached on a TLS peer of this computer through the connect-to mapping.
class StudentAccountAPITest : public ::testing::Test {
protected:
    // Built anew on every call. connectTo sends the production host to the peer's port and caFile
    // trusts the test certificate, so Host still names the real origin.
    StudentAccountAPI api() {
        HttpClientOptions options;
        options.connectTo = {peer_.connectTo("norvalelearn.com")};
        options.caFile = test::testCertificate().certificate;
        // The clock is pinned to one instant so that an HTTP-date Retry-After becomes a fixed
        // number of seconds.
        return StudentAccountAPI(StudentAccountServer::production(), StudentAccountTransport::make(options),
                                 [] { return std::chrono::system_clock::from_time_t(1'704'067'200); });
    }
    // The error `send` throws for one scripted answer.
    StudentAccountHTTPError failure(FakeReply reply) {
        // Scripts exactly one reply, sends a token-bearing GET and returns the caught error. If
        // send returns normally, the test is marked failed and a status-0 placeholder is returned
        // so the caller's checks still run.
        peer_.replyOnce(std::move(reply));
        try {
            api().send("bootstrap", "GET", "tok", std::nullopt, {});
        } catch (const StudentAccountHTTPError& error) {
            return error;
        }
        ADD_FAILURE() << "no HTTP error";
        return StudentAccountHTTPError(0, {}, {}, {});
    }

    FakeHttpPeer peer_{FakeHttpPeer::Transport::https};
};

TEST_F(StudentAccountAPITest, SendsJSONWithTheTokenAndBodyOnlyWhenGiven) {
    // Two replies queued in order: the first answers the token POST, the second the documents GET.
    peer_.replyOnce(200, R"({"ok":true})").thenReply(200, "{}");
    EXPECT_EQ(api().send("token", "POST", std::nullopt, R"({"code":"c"})", {}), R"({"ok":true})");
    EXPECT_EQ(api().send("documents", "GET", "tok", std::nullopt, {}), "{}");
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/quillora/token");
    EXPECT_EQ(requests[0].headers.value("Host"), "norvalelearn.com");
    EXPECT_EQ(requests[0].headers.value("Accept"), "application/json");
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    // A nullopt token must leave the Authorization header out entirely rather than send an empty
    // one.
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_EQ(requests[0].body, R"({"code":"c"})");
    EXPECT_EQ(requests[1].target, "/api/quillora/documents");
    EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer tok");
    // With no body, Content-Type is left out, and no cookie carries over from the earlier request.
    EXPECT_FALSE(requests[1].headers.contains("Content-Type"));
    EXPECT_FALSE(requests[1].headers.contains("Cookie"));
}

TEST_F(StudentAccountAPITest, ARedirectIsTheAnswerAndIsNeverFollowed) {
    // The Location points back at the same peer, so a followed redirect would appear as a second
    // recorded request and fail the count check below.
    const auto error = failure(FakeReply(302, "", {{"Location", peer_.baseUrl() + "/elsewhere"}}));
    EXPECT_EQ(error.status(), 302);
    EXPECT_STREQ(error.what(), "學員服務暫時無法使用（HTTP 302）。本機設定已保留。");
    EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(StudentAccountAPITest, ErrorBodyFieldsAreReadOnlyFromAJSONObject) {
    const auto coded = failure(FakeReply(400, R"({"error":"secret_field","reason":"r","message":"Has a key"})"));
    EXPECT_EQ(coded.serviceCode(), "secret_field");
    EXPECT_EQ(coded.reason(), "r");
    EXPECT_STREQ(coded.what(), "雲端拒絕同步文件：Has a key。本機設定已保留，修正後按「立即同步」再試。");
    EXPECT_EQ(coded.logSummary(), "status=400 code=secret_field reason=r message=Has a key");

    // Empty text, a JSON array, HTML, and an object whose fields have the wrong types all leave
    // code and message unset, so the log summary falls back to the bare status.
    for (const char* body : {"", "[1]", "<html>oops</html>", R"({"error":7,"message":["x"]})"}) {
        const auto error = failure(FakeReply(404, body));
        EXPECT_FALSE(error.serviceCode()) << body;
        EXPECT_FALSE(error.serviceMessage()) << body;
        EXPECT_EQ(error.logSummary(), "status=404") << body;
    }
}

TEST_F(StudentAccountAPITest, RetryAfterIsKeptOnlyFor429And503) {
    struct Case {
        int status;
        std::string header;
        std::optional<double> seconds;
    };
    // 429 with seconds keeps 120. 503 with an HTTP date keeps 60, the gap between that date and
    // the pinned clock. 500 drops the header whatever it holds. An unparseable value on 429 gives
    // no delay.
    const Case cases[] = {
        {429, "120", 120},
        {503, "Mon, 01 Jan 2024 00:01:00 GMT", 60},
        {500, "120", std::nullopt},
        {429, "soon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto error = failure(FakeReply(c.status, "", {{"Retry-After", c.header}}));
        // has_value is compared first so that a missing delay fails here instead of dereferencing
        // an empty optional below.
        ASSERT_EQ(error.retryAfter().has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_DOUBLE_EQ(error.retryAfter()->count(), *c.seconds);
        }
    }
}

// A valid document set is at most 4 MiB; an answer past every valid one is not read to its end.
TEST_F(StudentAccountAPITest, AnAnswerLargerThanAnyValidOneIsRefused) {
    // The limit holds for error statuses too: an oversized 500 is refused as an answer error, not
    // reported as an HTTP error.
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        peer_.replyOnce(status, std::string(StudentAccountAPI::kMaxAnswerBytes + 1, 'x'));
        try {
            api().send("documents", "GET", "tok", std::nullopt, {});
            ADD_FAILURE() << "the answer was read";
        } catch (const StudentAccountAnswerError& error) {
            EXPECT_STREQ(error.what(), "學員服務回應無效。");
            EXPECT_EQ(error.detail(), "GET documents: the answer is larger than " +
                                          std::to_string(StudentAccountAPI::kMaxAnswerBytes) + " bytes");
        }
    }
    // The largest valid set, every byte escaped, still fits.
    const std::string escaped(6 * 4 * 1024 * 1024, 'e');
    peer_.replyOnce(200, escaped);
    EXPECT_EQ(api().send("documents", "GET", "tok", std::nullopt, {}).size(), escaped.size());
}

// What the user reads of a failure is in the window's language; the log keeps the detail, never the answer.
TEST(StudentAccountErrors, FailuresAreToldInChineseAndLoggedWithoutTheAnswer) {
    struct Case {
        std::exception_ptr error;
        std::string message;
        std::string logged;
    };
    // The service's body, a JSON string with a lone surrogate: the parser's own text would quote it.
    std::exception_ptr parseFailure;
    // The lone low surrogate makes the parser throw. The log detail keeps the parse error number
    // and byte offset but none of the offending text.
    try {
        decodeStudentAccountAnswer("GET documents", [] { return nlohmann::json::parse(R"("bad \udc80")"); });
    } catch (...) {
        parseFailure = std::current_exception();
    }
    // One case per failure family: a malformed answer, four curl transport codes, an HTTP status,
    // and a plain QuilloraError whose own text serves as both message and log detail.
    const Case cases[] = {
        {parseFailure, "學員服務回應無效。",
         "error=invalid answer to GET documents: not JSON (parse error 101 at byte 11)"},
        {std::make_exception_ptr(HttpTransportError(CURLE_OPERATION_TIMEDOUT, "The request timed out.")),
         "學員服務回應逾時，請稍後再試。本機設定已保留。", "error=The request timed out."},
        {std::make_exception_ptr(HttpTransportError(CURLE_COULDNT_CONNECT, "Could not connect.")),
         "無法連線到學員服務，請確認網路連線後再試。本機設定已保留。", "error=Could not connect."},
        {std::make_exception_ptr(HttpTransportError(CURLE_PEER_FAILED_VERIFICATION, "Certificate refused.")),
         "無法與學員服務建立安全連線。本機設定已保留。", "error=Certificate refused."},
        {std::make_exception_ptr(HttpTransportError(CURLE_RECV_ERROR, "Connection reset.")),
         "與學員服務的連線中斷，請稍後再試。本機設定已保留。", "error=Connection reset."},
        {std::make_exception_ptr(StudentAccountHTTPError(404, {}, {}, {})), "網站尚未啟用 Quillora 學員整合 API。",
         "status=404"},
        {std::make_exception_ptr(QuilloraError("學員提供者資料無效。")), "學員提供者資料無效。",
         "error=學員提供者資料無效。"},
    };
    // Both functions take an exception_ptr, so each case is checked without rethrowing it here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(studentAccountErrorMessage(c.error), c.message);
        EXPECT_EQ(studentAccountErrorLogDetail(c.error), c.logged);
    }
}

TEST(StudentAccountHTTPError, UserMessageRulesInOrder) {
    struct Case {
        int status;
        std::optional<std::string> code;
        std::optional<std::string> reason;
        std::optional<std::string> message;
        std::string want;
    };
    // The rules are tried in order. A student_api_key_unavailable code is decided by its reason.
    // Then the known sync codes on 400 apply, quoting the message or naming the code. Any other
    // code on 400 appends the message to the generic text, while a code on 422 is ignored. Without
    // a code, 401, 403, 404, 409 and 429 have fixed texts that ignore any message. Other statuses
    // quote the message only when one is given.
    const Case cases[] = {
        {403, "student_api_key_unavailable", "legacy_key_not_recoverable", std::nullopt,
         "網站的生效中舊版金鑰沒有可供取回的加密內容，無法自動設定學員 AI "
         "服務。請到網站的學員資料頁註銷並重新產出金鑰；原金鑰會停止使用。"},
        {409, "student_api_key_unavailable", "key_decryption_failed", std::nullopt,
         "網站無法解密生效中的學員金鑰，無法自動設定學員 AI "
         "服務。請先由網站管理員確認解密金鑰的持久儲存，再重新產出學員金鑰。"},
        {409, "student_api_key_unavailable", "other", "m", "學員金鑰無法取得或建立，請到網站檢查金鑰狀態。"},
        {400, "invalid_grant", std::nullopt, "m", "登入代碼已失效或已使用，請重新登入。"},
        {400, "invalid_json", std::nullopt, std::nullopt,
         "雲端拒絕同步文件：文件未通過網站驗證（invalid_json）。本機設定已保留，修正後按「立即同步」再試。"},
        {400, "secret_field", std::nullopt, "鍵值不可同步？",
         "雲端拒絕同步文件：鍵值不可同步？本機設定已保留，修正後按「立即同步」再試。"},
        {400, "document_too_large", std::nullopt, "太大…",
         "雲端拒絕同步文件：太大…本機設定已保留，修正後按「立即同步」再試。"},
        {400, "bad_thing", std::nullopt, "Nope", "學員服務暫時無法使用（HTTP 400）：Nope。本機設定已保留。"},
        {422, "invalid_json", std::nullopt, std::nullopt, "學員服務暫時無法使用（HTTP 422）。本機設定已保留。"},
        {401, std::nullopt, std::nullopt, "expired", "學員登入已到期或被撤銷，請重新登入。"},
        {403, std::nullopt, std::nullopt, std::nullopt, "此帳號無法使用學員服務。"},
        {404, std::nullopt, std::nullopt, std::nullopt, "網站尚未啟用 Quillora 學員整合 API。"},
        {409, std::nullopt, std::nullopt, std::nullopt, "雲端設定已更新，正在重新合併。"},
        {429, std::nullopt, std::nullopt, "slow", "請求過於頻繁，稍後會自動重試。"},
        {500, std::nullopt, std::nullopt, "Down for maintenance.",
         "學員服務暫時無法使用（HTTP 500）：Down for maintenance.本機設定已保留。"},
        {502, std::nullopt, std::nullopt, std::nullopt, "學員服務暫時無法使用（HTTP 502）。本機設定已保留。"},
    };
    // A missing code is traced as "-" so that cases sharing a status stay apart in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code.value_or("-"));
        EXPECT_EQ(StudentAccountHTTPError::describe(c.status, c.code, c.reason, c.message), c.want);
    }
}

TEST(StudentAccountHTTPError, ServiceMessageIsCleanedBeforeItIsShown) {
    const std::string long300(300, 'a');
    std::string flags; // 201 flags of two code points each: clusters, not code points, are counted
    for (int i = 0; i < 201; ++i)
        flags += "🇹🇼";
    std::string flags200;
    for (int i = 0; i < 200; ++i)
        flags200 += "🇹🇼";
    struct Case {
        std::optional<std::string> raw;
        std::optional<std::string> want;
    };
    // Runs of spaces, tabs and newlines collapse to one space and zero-width spaces go, but an
    // ideographic space stays. Blank text becomes no message. Past 200 clusters, the text is cut
    // to 200 plus an ellipsis, so 201 flags keep 200 whole flags. Text holding a long key-like or
    // bearer token is dropped entirely, while a short prefix alone is kept.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  line one\n\tline   two\u200b ", "line one line two"},
        {"a\u3000b", "a\u3000b"},
        {" \n\r\t ", std::nullopt},
        {long300, std::string(200, 'a') + "…"},
        {std::string(200, 'b'), std::string(200, 'b')},
        {flags, flags200 + "…"},
        {"Rejected key sk-proj-abcdefghijklmnop1234", std::nullopt},
        {"header was bearer abcdefghijklmnopqrstu.vwxyz", std::nullopt},
        {"Google AIzaSyA1234567890abcdefghijklmnopqrstu", std::nullopt},
        {"gsk_abcdefghijklmnopqrstuvwx1234 leaked", std::nullopt},
        {"sk-short is fine", "sk-short is fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.value_or("(none)"));
        EXPECT_EQ(StudentAccountHTTPError::sanitizedServiceMessage(c.raw), c.want);
    }
}

} // namespace
} // namespace quillora
