/*
 * Implements the provider host tests on one parsing helper. Each test takes the lower-cased host
 * and compares it with an exact host, a domain suffix, or both. Apple's pseudo-endpoint alone is
 * matched as text.
 */
#include "credentials/core/provider_endpoints.h"

#include "credentials/core/provider_hosts.h"
#include "util/text.h"
#include "util/url.h"

#include <optional>
#include <string>

namespace quillora {
namespace {

using namespace provider_hosts;

// Parse failure and an empty host give the same empty result, so callers treat both as no
// provider.
std::optional<std::string> lowercasedHostOf(std::string_view apiBase) {
    const auto url = Url::parse(apiBase);
    if (!url) return std::nullopt;
    auto host = url->lowercasedHost();
    if (host.empty()) return std::nullopt;
    return host;
}

bool isHostOrUnderDomain(std::string_view apiBase, std::string_view host, std::string_view domain) {
    const auto actual = lowercasedHostOf(apiBase);
    if (!actual) return false;
    // A host matches exactly, or ends with "." plus the domain. A host that only ends in the
    // domain's letters, without the dot, does not match.
    return *actual == host || endsWith(*actual, "." + std::string(domain));
}

bool isExactHost(std::string_view apiBase, std::string_view host) {
    const auto actual = lowercasedHostOf(apiBase);
    return actual && *actual == host;
}

} // namespace

bool isGroqEndpoint(std::string_view apiBase) { return isHostOrUnderDomain(apiBase, kGroqAPIHost, kGroqDomain); }

bool isOpenRouterEndpoint(std::string_view apiBase) {
    // Host and domain are the same constant, so the bare domain and any host under it both match.
    return isHostOrUnderDomain(apiBase, kOpenRouterDomain, kOpenRouterDomain);
}

bool isDeepSeekEndpoint(std::string_view apiBase) {
    return isHostOrUnderDomain(apiBase, kDeepSeekAPIHost, kDeepSeekDomain);
}

bool isCerebrasEndpoint(std::string_view apiBase) { return isExactHost(apiBase, kCerebrasAPIHost); }

bool isMetaAIEndpoint(std::string_view apiBase) { return isExactHost(apiBase, kMetaAIAPIHost); }

bool isNorvaleLearnEndpoint(std::string_view apiBase) {
    // Trims before parsing, unlike the other host tests in this file.
    return isHostOrUnderDomain(trimmed(apiBase), kNorvaleAPIHost, kNorvaleDomain);
}

bool isNorvaleAPIBase(std::string_view apiBase) {
    const auto url = Url::parse(apiBase);
    // Sensitive to scheme: "http" or "ws" to the same host gives false, and no host under the
    // domain matches.
    if (!url || !url->scheme()) return false;
    const auto scheme = toLowerAscii(*url->scheme());
    return (scheme == "https" || scheme == "wss") && url->lowercasedHost() == kNorvaleAPIHost;
}

bool isAppleFoundationEndpoint(std::string_view apiBase) {
    const auto base = trimmingTrailingSlash(toLowerUnicode(trimmed(apiBase)));
    return base == kAppleFoundationURI || base == "apple-foundation" || startsWith(base, "apple-foundation://");
}

} // namespace quillora
