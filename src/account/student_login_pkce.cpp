/*
 * Checks and reads the browser sign-in callback, and makes the PKCE values. isLoginCallback only
 * matches the URL's scheme against the build's scheme from callbackScheme. callbackCode then reads
 * the whole URL strictly against the pending sign-in's scheme and state, and either yields the
 * one-time code or throws. random makes a verifier or state value from 32 random bytes, and
 * challenge hashes a verifier; both encode through base64URL.
 */
#include "account/student_login_pkce.h"

#include "account/student_account_errors.h"
#include "account/student_account_server.h"
#include "credentials/core/quillora_error.h"
#include "util/base64.h"
#include "util/url.h"
#include "util/uuid.h"

#include <openssl/sha.h>

#include <algorithm>

namespace quillora::StudentLoginPKCE {
namespace {

constexpr const char* kReleaseCallbackScheme = "com.norvale.quillora.auth";
constexpr const char* kDevelopmentCallbackScheme = "com.norvale.quillora.dev.auth";

// The scheme of a URL text, lower-cased; none when the text does not start with one.
std::optional<std::string> lowercasedScheme(const std::string& url) {
    // A colon at index 0 means an empty scheme, which is refused.
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Position 0 must be a letter; later positions may also be digits, '+', '-' or '.'. For
        // example "Com.App+1:/x" gives "com.app+1", while "1app:" and "a b:" give none.
        if (!letter && (i == 0 || !other))
            return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

[[noreturn]] void invalid() {
    throw StudentLoginCallbackError(StudentLoginCallbackError::Kind::invalid);
}

} // namespace

std::string callbackScheme(const std::optional<std::string>& bundleIdentifier) {
    return isDevelopmentBuild(bundleIdentifier) ? kDevelopmentCallbackScheme : kReleaseCallbackScheme;
}

bool isLoginCallback(const std::string& url, const std::optional<std::string>& bundleIdentifier) {
    const auto scheme = lowercasedScheme(url);
    return scheme && *scheme == callbackScheme(bundleIdentifier);
}

std::string callbackCode(const std::string& text, const std::string& scheme, const std::string& state) {
    const auto url = Url::parse(text);
    // Unlike isLoginCallback, the parsed scheme is compared with == against the given scheme, and
    // the checks below allow no host, user, password or fragment.
    if (!url || url->scheme() != scheme)
        invalid();
    if (url->host())
        invalid();
    if (url->path() != kCallbackPath)
        invalid();
    if (url->user() || url->password() || url->percentEncodedFragment())
        invalid();
    const auto items = url->queryItems();
    if (!items || items->empty())
        invalid();
    // Matching items are gathered rather than looked up once, so a repeated state, error or code
    // is seen and refused; items with other names are ignored.
    std::vector<const UrlQueryItem*> states, errors, codes;
    for (const auto& item : *items) {
        if (item.name == "state")
            states.push_back(&item);
        if (item.name == "error")
            errors.push_back(&item);
        if (item.name == "code")
            codes.push_back(&item);
    }
    // State is checked first, so even a cancellation carrying a wrong or repeated state is invalid
    // rather than cancelled.
    if (states.size() != 1 || states.front()->value != state)
        invalid();
    // Cancelled needs exactly one error, valued access_denied, and no code; any other error, or an
    // error beside a code, is invalid below.
    if (errors.size() == 1 && errors.front()->value == "access_denied" && codes.empty())
        throw StudentLoginCallbackError(StudentLoginCallbackError::Kind::cancelled);
    if (!errors.empty())
        invalid();
    // A code given without a value, or with an empty value, is refused.
    if (codes.size() != 1 || !codes.front()->value || codes.front()->value->empty())
        invalid();
    return *codes.front()->value;
}

std::string base64URL(std::string_view bytes) {
    return base64URLEncoded(bytes);
}

std::string random(const std::function<std::string(std::size_t)>& randomBytes) {
    std::string bytes;
    try {
        // A generator that throws, or returns any length but 32, ends in the same error below.
        bytes = randomBytes ? randomBytes(32) : secureRandomBytes(32);
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (bytes.size() != 32)
        throw QuilloraError("無法產生登入驗證資料。");
    // 32 bytes encode to 43 characters: 256 bits at 6 bits per character, rounded up, with no
    // padding.
    return base64URL(bytes);
}

std::string challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The verifier's bytes are hashed as they are. The 32-byte digest again encodes to 43
    // characters.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

} // namespace quillora::StudentLoginPKCE
