/*
 * Turns a provider kind and API base into the provider name that failure messages show. The kind
 * checks come first and need no parsing. After them, the base is parsed and its lowercased host is
 * tested against known hosts in a fixed order, so the first match wins. Most hosts match as
 * substrings, and a few must match exactly. A base without a host is reported as "Custom
 * Provider". A host that nothing matches is shown in parentheses after "Custom".
 */
#include "ai/clients/provider_display_name.h"

#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/url.h"

namespace quillora {

namespace {

// Hosts named only in display names, so they live here rather than among the endpoint hosts.
constexpr std::string_view kSiliconFlowAPIHost = "api.siliconflow.cn";
constexpr std::string_view kDashScopeAPIHost = "dashscope.aliyuncs.com";
// Matched without its top-level domain, so both of Together's domains are recognised.
constexpr std::string_view kTogetherHostWithoutTLD = "api.together";

} // namespace

std::string getProviderName(std::string_view apiBase, ProviderKind providerKind) {
    namespace hosts = provider_hosts;
    // The kind checks run before any URL parsing, so these three names are returned whatever the
    // base contains.
    if (providerKind == ProviderKind::appleFoundation || isAppleFoundationEndpoint(apiBase)) return "Apple Foundation";
    if (providerKind == ProviderKind::azureSpeechToText) return "Azure Speech-to-Text";
    if (providerKind == ProviderKind::azureOpenAiV1) return "Azure OpenAI";
    const auto url = Url::parse(apiBase);
    // A base that fails to parse, has no host or has an empty host cannot be named by its host.
    if (!url || !url->host() || url->host()->empty()) return "Custom Provider";
    const std::string host = url->lowercasedHost();
    // A substring test, so any host that contains a known host string counts as that provider. The
    // ordered checks below that use == need the exact host instead.
    const auto has = [&](std::string_view part) { return host.find(part) != std::string::npos; };
    if (has(hosts::kOpenAIAPIHost)) return "OpenAI";
    if (has(hosts::kGroqAPIHost)) return "Groq";
    if (host == hosts::kCerebrasAPIHost) return "Cerebras Cloud";
    if (has(hosts::kOpenRouterHost)) return "OpenRouter";
    if (has(hosts::kDeepSeekAPIHost)) return "DeepSeek";
    if (has(hosts::kAnthropicAPIHost)) return "Anthropic";
    if (has(hosts::kGeminiAPIHost)) return "Google Gemini";
    if (host == hosts::kMetaAIAPIHost) return "Meta AI";
    if (has(kSiliconFlowAPIHost)) return "SiliconFlow";
    if (has(kDashScopeAPIHost)) return "Alibaba DashScope";
    if (has(hosts::kMistralAPIHost)) return "Mistral AI";
    if (has(kTogetherHostWithoutTLD)) return "Together AI";
    // Only these two literal loopback hosts are recognised. Any other unmatched host is shown as
    // "Custom (" plus its lowercased host plus ")".
    if (host == "localhost" || host == "127.0.0.1") return "Local Host";
    return "Custom (" + host + ")";
}

} // namespace quillora
