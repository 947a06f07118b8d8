/*
 * Maps each AuthMode to the header that carries a key, the value written into it and a request-log
 * label. A mode missing from a switch falls through to the trailing return, which means no header
 * and the label "none".
 */
#include "credentials/core/auth_mode.h"

#include <string>

namespace quillora {

std::optional<std::string_view> authHeaderName(AuthMode mode) {
    switch (mode) {
    case AuthMode::none: return std::nullopt;
    case AuthMode::bearer: return "Authorization";
    case AuthMode::apiKey: return "api-key";
    case AuthMode::ocpApimSubscriptionKey: return "Ocp-Apim-Subscription-Key";
    case AuthMode::googleApiKey: return "x-goog-api-key";
    case AuthMode::quilloraClientKey: return "X-Quillora-Client-Key";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer. It
    // is treated like `none`, so no header is set.
    return std::nullopt;
}

std::string authHeaderValue(AuthMode mode, std::string_view key) {
    // Only bearer adds a prefix: key "abc" gives "Bearer abc". Every other mode, `none` included,
    // gets the key unchanged.
    if (mode == AuthMode::bearer) return "Bearer " + std::string(key);
    return std::string(key);
}

std::string_view authModeLogLabel(AuthMode mode) {
    switch (mode) {
    case AuthMode::none: return "none";
    case AuthMode::bearer: return "bearer";
    case AuthMode::apiKey: return "api-key";
    case AuthMode::ocpApimSubscriptionKey: return "Ocp-Apim-Subscription-Key";
    case AuthMode::googleApiKey: return "x-goog-api-key";
    case AuthMode::quilloraClientKey: return "norvale-api-key";
    }
    return "none";
}

} // namespace quillora
