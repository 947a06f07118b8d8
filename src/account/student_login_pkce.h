#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The pieces of the browser sign-in (PKCE with S256): random verifier and state values, the challenge, the
// callback scheme of this build and the strict reading of the callback URL.
namespace StudentLoginPKCE {

inline constexpr const char* kCallbackPath = "/student-login";

// "com.norvale.quillora.dev.auth" for a development build, else "com.norvale.quillora.auth".
std::string callbackScheme(const std::optional<std::string>& bundleIdentifier);
// The URL's scheme, ignoring case, is this build's callback scheme.
bool isLoginCallback(const std::string& url, const std::optional<std::string>& bundleIdentifier);
// The one-time code of a callback for the pending sign-in (`scheme`, `state`). Throws
// StudentLoginCallbackError: `cancelled` when the user declined, `invalid` for anything else amiss.
std::string callbackCode(const std::string& url, const std::string& scheme, const std::string& state);
// 32 secure random bytes in base64url without padding (43 characters). Throws QuilloraError
// "無法產生登入驗證資料。" when the generator fails. `randomBytes` stands in for OpenSSL's generator.
std::string random(const std::function<std::string(std::size_t)>& randomBytes = {});
// SHA-256 of the text in base64url without padding (43 characters): the S256 challenge of a verifier.
std::string challenge(const std::string& verifier);
// The base64url form (no padding) of raw bytes; used by `random` and `challenge`.
std::string base64URL(std::string_view bytes);

} // namespace StudentLoginPKCE
} // namespace quillora
