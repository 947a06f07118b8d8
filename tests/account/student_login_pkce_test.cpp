/*
 * Tests the PKCE login helpers. random() produces the verifier and state values, and challenge()
 * applies the S256 transform. callbackCode() accepts only the exact callback of the pending
 * sign-in, and callbackScheme() and isLoginCallback() derive and recognise the callback scheme.
 * Failures surface as QuilloraError or StudentLoginCallbackError carrying Chinese user messages.
 */
#include "account/student_account_errors.h"
#include "account/student_login_pkce.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <set>

namespace quillora {
namespace {

constexpr const char* kScheme = "com.norvale.quillora.auth";

TEST(StudentLoginPKCE, RandomValuesAreBase64URLWithoutPaddingAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string value = StudentLoginPKCE::random();
        // 43 unpadded base64url characters encode 32 bytes: 256 bits / 6 rounds up to 43.
        ASSERT_EQ(value.size(), 43u);
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << value;
        seen.insert(value);
    }
    // Twenty distinct values show that each call draws fresh bytes.
    EXPECT_EQ(seen.size(), 20u);
}

// A generator that throws and one that returns fewer bytes than asked must both become the same
// user-facing error.
TEST(StudentLoginPKCE, AFailingGeneratorGivesTheUserMessage) {
    for (const auto& bytes : std::vector<std::function<std::string(std::size_t)>>{
             [](std::size_t) -> std::string { throw std::runtime_error("no entropy"); },
             [](std::size_t) { return std::string("short"); }}) {
        try {
            StudentLoginPKCE::random(bytes);
            ADD_FAILURE() << "no error";
        } catch (const QuilloraError& error) {
            EXPECT_STREQ(error.what(), "無法產生登入驗證資料。");
        }
    }
}

TEST(StudentLoginPKCE, ChallengeIsTheS256TransformOfTheVerifier) {
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(StudentLoginPKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Even an empty verifier gives 43 characters, since the challenge is always a 32-byte SHA-256
    // digest in base64url.
    EXPECT_EQ(StudentLoginPKCE::challenge("").size(), 43u);
}

TEST(StudentLoginPKCE, CallbackCodeAcceptsOnlyTheExactCallbackOfThePendingSignIn) {
    enum class Want { code, cancelled, invalid };
    struct Case {
        std::string url;
        Want want;
    };
    const std::string base = std::string(kScheme) + ":/student-login?";
    // Extra parameters and any parameter order are accepted, and percent escapes are decoded.
    // Everything else fails: a different scheme case, a // authority, another path, a fragment, a
    // missing query, duplicate or valueless parameters, a mismatched state, or an empty code.
    // Cancellation is recognised only as a lone error=access_denied with the matching state.
    const Case cases[] = {
        {base + "state=S&code=C", Want::code},
        {base + "code=C&state=S&extra=1", Want::code},
        {base + "state=S&code=a%2Bb", Want::code},
        {"COM.Norvale.Quillora.Auth:/student-login?state=S&code=C", Want::invalid},
        {std::string(kScheme) + "://student-login?state=S&code=C", Want::invalid},
        {std::string(kScheme) + ":/other?state=S&code=C", Want::invalid},
        {base + "state=S&code=C#frag", Want::invalid},
        {std::string(kScheme) + ":/student-login", Want::invalid},
        {base + "state=S&state=S&code=C", Want::invalid},
        {base + "state=S&code=C&code=D", Want::invalid},
        {base + "state=T&code=C", Want::invalid},
        {base + "code=C", Want::invalid},
        {base + "state&code=C", Want::invalid},
        {base + "state=S&error=access_denied", Want::cancelled},
        {base + "state=S&error=access_denied&code=C", Want::invalid},
        {base + "state=S&error=access_denied&error=access_denied", Want::invalid},
        {base + "state=S&error=server_error", Want::invalid},
        {base + "state=T&error=access_denied", Want::invalid},
        {base + "state=S&code=", Want::invalid},
        {base + "state=S&code", Want::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            // "S" is the state of the pending sign-in that the callback must echo.
            const std::string code = StudentLoginPKCE::callbackCode(c.url, kScheme, "S");
            EXPECT_EQ(c.want, Want::code);
            // %2B decodes to a literal plus sign, giving "a+b".
            EXPECT_TRUE(code == "C" || code == "a+b") << code;
        } catch (const StudentLoginCallbackError& error) {
            const bool cancelled = error.kind() == StudentLoginCallbackError::Kind::cancelled;
            EXPECT_EQ(c.want, cancelled ? Want::cancelled : Want::invalid);
            // Each kind of rejection must carry its own user message.
            EXPECT_STREQ(error.what(), cancelled ? "已取消學員登入。" : "登入回傳資料無效，請重新登入。");
        }
    }
}

TEST(StudentLoginPKCE, CallbackSchemeFollowsTheBuildAndIgnoresCaseWhenRecognising) {
    // Without a build identifier the default scheme is used; a given identifier maps to its own
    // scheme.
    EXPECT_EQ(StudentLoginPKCE::callbackScheme(std::nullopt), kScheme);
    EXPECT_EQ(StudentLoginPKCE::callbackScheme("com.kestrel42.Quillora.dev"), "com.norvale.quillora.dev.auth");
    // Recognition ignores the scheme's case, unlike callbackCode, which rejected a differently
    // cased scheme.
    EXPECT_TRUE(StudentLoginPKCE::isLoginCallback("COM.NORVALE.QUILLORA.AUTH:/student-login", std::nullopt));
    // A URL with no scheme, or a bare scheme with no path, is not a login callback.
    EXPECT_FALSE(StudentLoginPKCE::isLoginCallback("student-login?code=1", std::nullopt));
    EXPECT_FALSE(StudentLoginPKCE::isLoginCallback("com.norvale.quillora.auth", std::nullopt));
}

} // namespace
} // namespace quillora
