#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// How an API key travels: the header it is set in (replacing any earlier value of that header).
enum class AuthMode { none, bearer, apiKey, ocpApimSubscriptionKey, googleApiKey, quilloraClientKey };

// "Authorization", "api-key", "Ocp-Apim-Subscription-Key", "x-goog-api-key", "X-Quillora-Client-Key";
// none for `none`.
std::optional<std::string_view> authHeaderName(AuthMode mode);
// The header value for a key: "Bearer " + key for `bearer`, the key itself otherwise.
std::string authHeaderValue(AuthMode mode, std::string_view key);
// The label written in request log lines after ", authMode=".
std::string_view authModeLogLabel(AuthMode mode);

} // namespace quillora
