/*
 * Decides whether a redirect may be followed by running a fixed series of checks on the redirect
 * target and the original request. The first failing check refuses the redirect. The checks cover
 * the target's scheme, offline mode and the client-key header. Last, a request that carries an
 * authentication header may only be redirected to its own scheme, host and port.
 */
#include "ai/clients/redirect_policy.h"

#include "credentials/core/auth_mode.h"
#include "util/text.h"
#include "util/url.h"

#include <optional>
#include <string>

namespace quillora {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

// Parses a URL into its origin and lowercases the scheme and host. A missing port takes the
// scheme's default, 443 for https and 80 for http, and stays 0 for any other scheme. Returns
// nullopt when the scheme or the host is absent.
std::optional<Origin> originOf(std::string_view urlText) {
    auto url = Url::parse(urlText);
    if (!url || !url->scheme() || !url->host()) return std::nullopt;
    Origin origin{toLowerAscii(*url->scheme()), url->lowercasedHost(), 0};
    if (url->port()) {
        origin.port = *url->port();
    } else if (origin.scheme == "https") {
        origin.port = 443;
    } else if (origin.scheme == "http") {
        origin.port = 80;
    }
    return origin;
}

// True when the request has the header of any of these five auth modes. A mode without a header
// name is skipped.
bool carriesAuthentication(const HttpRequest& request) {
    for (auto mode : {AuthMode::bearer, AuthMode::apiKey, AuthMode::ocpApimSubscriptionKey, AuthMode::googleApiKey,
                      AuthMode::quilloraClientKey}) {
        if (auto name = authHeaderName(mode); name && request.headers.contains(*name)) return true;
    }
    return false;
}

} // namespace

RedirectDecision ModelCredentialRedirectPolicy::decide(const HttpRequest& originalRequest, std::string_view targetUrl,
                                                       bool offlineMode) {
    auto target = originOf(targetUrl);
    if (!target || (target->scheme != "http" && target->scheme != "https")) return RedirectDecision::refuse;
    if (offlineMode && target->host != "localhost" && target->host != "127.0.0.1") return RedirectDecision::refuse;
    // The result of authHeaderName is dereferenced without a check, so the client-key mode must
    // always have a header name.
    if (originalRequest.headers.contains(*authHeaderName(AuthMode::quilloraClientKey))) {
        return RedirectDecision::refuse;
    }
    if (carriesAuthentication(originalRequest)) {
        auto source = originOf(originalRequest.url);
        // An https source redirecting to http differs in scheme and default port, so it fails this
        // comparison. A source URL that cannot be parsed refuses as well.
        if (!source || !(*source == *target)) return RedirectDecision::refuse;
    }
    return RedirectDecision::follow;
}

} // namespace quillora
