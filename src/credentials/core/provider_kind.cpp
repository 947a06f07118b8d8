/*
 * Maps ProviderKind to and from its log name through one table, and picks a kind for an API base
 * by its lower-cased host. Whenever nothing more specific fits, it falls back to the
 * OpenAI-compatible kind.
 */
#include "credentials/core/provider_kind.h"

#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/text.h"
#include "util/url.h"

#include <array>
#include <string>
#include <utility>

namespace quillora {
namespace {

using namespace provider_hosts;

// Both conversions walk this one list, so parseProviderKind accepts only the names listed here.
constexpr std::array<std::pair<ProviderKind, std::string_view>, 6> kNames{{
    {ProviderKind::openAiCompatible, "openAiCompatible"},
    {ProviderKind::azureOpenAiV1, "azureOpenAiV1"},
    {ProviderKind::azureSpeechToText, "azureSpeechToText"},
    {ProviderKind::googleGemini, "googleGemini"},
    {ProviderKind::metaAI, "metaAI"},
    {ProviderKind::appleFoundation, "appleFoundation"},
}};

// The leading dot makes "x.openai.azure.com" match but not "xopenai.azure.com", and not the bare
// domain itself.
bool endsWithDotted(std::string_view host, std::string_view domain) {
    return endsWith(host, "." + std::string(domain));
}

} // namespace

std::string_view toString(ProviderKind kind) {
    for (const auto& [value, name] : kNames) {
        if (value == kind) return name;
    }
    // Reached only by a value outside the table.
    return "openAiCompatible";
}

std::optional<ProviderKind> parseProviderKind(std::string_view text) {
    for (const auto& [value, name] : kNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

ProviderKind detectProviderKind(std::string_view apiBase) {
    // Checked before URL parsing, because the on-device pseudo-endpoint has no HTTP host to test.
    if (isAppleFoundationEndpoint(apiBase)) return ProviderKind::appleFoundation;
    const auto url = Url::parse(apiBase);
    if (!url) return ProviderKind::openAiCompatible;
    const auto host = url->lowercasedHost();
    if (host == kMetaAIAPIHost) return ProviderKind::metaAI;
    if (host == kGeminiAPIHost || endsWithDotted(host, kGeminiAPIHost)) {
        // A substring test on the lower-cased path: ".../v1beta/openai" gives openAiCompatible and
        // plain ".../v1beta" gives googleGemini.
        return contains(toLowerUnicode(url->path()), "/openai") ? ProviderKind::openAiCompatible
                                                                : ProviderKind::googleGemini;
    }
    if (endsWithDotted(host, kAzureOpenAIDomain) || endsWithDotted(host, kAzureAIServicesDomain) ||
        endsWithDotted(host, kAzureCognitiveServicesDomain)) {
        return ProviderKind::azureOpenAiV1;
    }
    return ProviderKind::openAiCompatible;
}

} // namespace quillora
