/*
 * Turns model names and API bases into routing decisions: fallback models, whether a key is
 * needed, which API style to use, which transport to use, and what log text to write. Hosts come
 * from Url::parse and the provider_hosts constants, and the endpoint tests feed isCustomProvider,
 * which in turn drives the key rules. Nothing keeps state between calls. When parsing fails, each
 * rule returns a fixed default answer rather than raising an error.
 */
#include "credentials/core/model_rules.h"

#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/text.h"
#include "util/url.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillora {
namespace {

using namespace provider_hosts;

// Trims, then lower-cases in Unicode; every model-name comparison below goes through it.
std::string normalizedName(std::string_view model) { return toLowerUnicode(trimmed(model)); }

std::string dotted(std::string_view domain) { return "." + std::string(domain); }

// Matches the name itself or any host under it. The leading dot keeps "notexample.com" from
// matching "example.com".
bool hostIsOrEndsWithDotted(std::string_view host, std::string_view name) {
    return host == name || endsWith(host, dotted(name));
}

} // namespace

std::string canonicalAiPromptModel(std::string_view model) {
    // The lookup uses the lower-cased name, but a name that is not retired comes back trimmed with
    // its case kept. " DeepSeek-Chat " gives "deepseek-flash", while " My-Model " gives
    // "My-Model".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRetired{{
        {"gemini-3.1-flash-lite-preview", "gemini-3.1-flash-lite"},
        {"deepseek-chat", "deepseek-flash"},
        {"deepseek-reasoner", "deepseek-flash"},
    }};
    const auto name = trimmed(model);
    const auto key = toLowerUnicode(name);
    for (const auto& [retired, current] : kRetired) {
        if (key == retired) return std::string(current);
    }
    return name;
}

std::string fallbackBatchTranscriptionModel(std::string_view apiBase, std::string_view currentModel) {
    // Rules based on the base come first, compared on the trimmed, lower-cased base without a
    // trailing slash. Only a base that matches none of them reaches the rules based on the model
    // name further down.
    const auto base = trimmingTrailingSlash(toLowerUnicode(trimmed(apiBase)));
    if (base == kNorvaleAPIBase || isNorvaleLearnEndpoint(apiBase)) return "norvale-transcribe";
    if (contains(base, kGeminiAPIHost)) return "gemini-3.5-transcribe";
    if (base == kGroqAPIBase) return "whisper-large-v3-turbo";
    if (base == kOpenRouterAPIBase) return "openai/whisper-large-v3-turbo";
    if (base == kMistralAPIBase) return "voxtral-mini-latest";
    if (base == kMetaAIAPIBase) return "muse-voice-transcribe-1.0";
    // The Azure domains are found as ".domain" anywhere in the base text, so a host under them
    // counts and the bare domain does not.
    if (contains(base, dotted(kAzureCognitiveServicesDomain)) || contains(base, dotted(kLegacyCognitiveServicesDomain)) ||
        contains(base, dotted(kAzureAIServicesDomain))) {
        return "mai-transcribe-2";
    }
    // Names of models that only run in realtime map to their batch counterparts. Any other name,
    // empty included, falls back to "gpt-transcribe".
    const auto model = normalizedName(currentModel);
    if (model == "norvale-transcribe-live") return "norvale-transcribe";
    if (model == "gemini-3.5-transcribe-live") return "gemini-3.5-transcribe";
    if (model == "mai-transcribe-2-streaming") return "mai-transcribe-2";
    return "gpt-transcribe";
}

bool isAzureMAIRealtimeModel(std::string_view model) {
    const auto name = normalizedName(model);
    return startsWith(name, "mai-transcribe-2-streaming") || startsWith(name, "norvale-transcribe-live");
}

bool isAzureSpeechToTextModel(std::string_view model) {
    const auto name = normalizedName(model);
    // Streaming MAI names already match the "mai-transcribe-" prefix; the realtime check adds only
    // names beginning "norvale-transcribe-live".
    return startsWith(name, "mai-transcribe-") || isAzureMAIRealtimeModel(name) || name == "fast-transcription" ||
           name == "fast_transcription" || name == "fast";
}

bool isGeminiInteractionsModel(std::string_view model) {
    const auto name = normalizedName(model);
    return name == "gemini-3.5-transcribe" || name == "models/gemini-3.5-transcribe";
}

bool isGPTTranscribeModel(std::string_view model) {
    // Empty pieces are dropped, so extra slashes don't hide the last real piece.
    // "openai/gpt-transcribe/" is true, while "gpt-transcribe-mini" is false.
    auto pieces = split(trimmed(model), '/');
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return !pieces.empty() && toLowerUnicode(pieces.back()) == "gpt-transcribe";
}

bool isCustomProvider(std::string_view apiBase) {
    // These three providers are recognised by exact host. The rest are found as a plain substring
    // of the lower-cased, untrimmed base, so a known host or domain anywhere in the text, even in
    // the path, makes the base known.
    if (isAppleFoundationEndpoint(apiBase) || isMetaAIEndpoint(apiBase) || isCerebrasEndpoint(apiBase)) return false;
    const auto base = toLowerUnicode(apiBase);
    for (const auto known : {kOpenAIAPIHost, kGroqDomain, kNorvaleDomain, kMistralAPIHost, kAzureDomain,
                             kShortCognitiveServicesDomain, kOpenRouterDomain, kGeminiAPIHost}) {
        if (contains(base, known)) return false;
    }
    return true;
}

bool isApiKeyRequired(const EffectiveOpenAiSettings& settings) {
    // Three kinds have fixed answers. Otherwise a custom base never needs a key, an Azure kind on
    // a known base always does, and any other known base needs one unless its host is loopback.
    switch (settings.providerKind) {
    case ProviderKind::appleFoundation: return false;
    case ProviderKind::googleGemini:
    case ProviderKind::metaAI: return true;
    default: break;
    }
    if (isCustomProvider(settings.apiBase)) return false;
    if (settings.providerKind == ProviderKind::azureOpenAiV1 || settings.providerKind == ProviderKind::azureSpeechToText) {
        return true;
    }
    const auto url = Url::parse(settings.apiBase);
    // A base that does not parse, or has no host, is treated as needing no key.
    if (!url) return false;
    const auto host = url->lowercasedHost();
    if (host.empty()) return false;
    return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

bool isCustomOpenAICompatibleRealtime(ProviderKind kind, std::string_view realtimeModel, std::string_view apiBase) {
    // A model name containing "gemini" selects Gemini's own realtime style, even on a custom base.
    if (kind != ProviderKind::openAiCompatible || contains(normalizedName(realtimeModel), "gemini")) return false;
    const auto base = trimmed(apiBase);
    const auto url = Url::parse(base);
    return url && !url->lowercasedHost().empty() && isCustomProvider(base);
}

bool realtimeTranscriptionRequiresAPIKey(const EffectiveOpenAiSettings& settings, std::string_view realtimeModel) {
    // Any provider's own style always needs a key. The custom style defers to isApiKeyRequired,
    // which makes its own untrimmed isCustomProvider check on the base.
    if (!isCustomOpenAICompatibleRealtime(settings.providerKind, realtimeModel, settings.apiBase)) return true;
    return isApiKeyRequired(settings);
}

bool usesResponsesAPI(const EffectiveOpenAiSettings& settings) {
    // Cerebras is checked first, so it stays on chat completions even with a gpt-5 model. Meta
    // always uses the responses API. Otherwise only models beginning "gpt-5" or "gpt-6" do:
    // "GPT-5-mini" yes, "gpt-4o" no.
    if (const auto url = Url::parse(settings.apiBase); url && url->lowercasedHost() == kCerebrasAPIHost) return false;
    if (settings.providerKind == ProviderKind::metaAI) return true;
    const auto model = toLowerUnicode(settings.model);
    return startsWith(model, "gpt-5") || startsWith(model, "gpt-6");
}

bool shouldUseGroqTranscriptionHTTP2Transport(const EffectiveOpenAiSettings& settings, const RequestTarget& target,
                                              bool bodyIsJsonWithBase64Audio) {
    if (bodyIsJsonWithBase64Audio || settings.providerKind != ProviderKind::openAiCompatible) return false;
    if (!isGroqEndpoint(settings.apiBase)) return false;
    const auto url = Url::parse(target.uri);
    return isGroqEndpoint("https://" + (url ? url->lowercasedHost() : std::string()));
}

std::optional<std::string> azureSpeechToTextErrorHint(std::string_view model, std::string_view body) {
    const auto lowered = toLowerUnicode(body);
    // Both phrases must appear in the lower-cased body, in either order; otherwise there is no
    // hint.
    if (!contains(lowered, "enhanced mode") || !contains(lowered, "not supported")) return std::nullopt;
    return "Hint: the Speech resource behind this API Base does not support enhanced mode, so `" + trimmed(model) +
           "` cannot run there. "
           "MAI-Transcribe models are only available in the Speech regions listed under \"LLM speech\" "
           "(currently eastus, northeurope, southeastasia, westus). "
           "Create a Microsoft Foundry / Speech resource in one of those regions and use its endpoint and key, "
           "or switch the model to `fast-transcription`. "
           "See " +
           std::string(kAzureSpeechRegionsDocumentation);
}

std::string routingReason(const EffectiveOpenAiSettings& settings) {
    // Apple's pseudo-endpoint is matched by its text, so it is tested before any host parsing.
    if (settings.providerKind == ProviderKind::appleFoundation || isAppleFoundationEndpoint(settings.apiBase)) {
        return "on-device Apple Foundation model";
    }
    const auto url = Url::parse(settings.apiBase);
    if (!url) return "no host in api base";
    const auto host = url->lowercasedHost();
    if (host == kMetaAIAPIHost) return "meta host detected (native ASR/Responses)";
    // On the Gemini host, a path containing "/openai" means the OpenAI-compatible surface; any
    // other path means the native API.
    if (hostIsOrEndsWithDotted(host, kGeminiAPIHost)) {
        return contains(toLowerUnicode(url->path()), "/openai") ? "google host with /openai path"
                                                                : "google host detected (native generateContent)";
    }
    // Unlike the fallback-model rule, these tests require the Azure domain at the end of the host.
    if (endsWith(host, dotted(kAzureOpenAIDomain)) || endsWith(host, dotted(kAzureAIServicesDomain)) ||
        endsWith(host, dotted(kAzureCognitiveServicesDomain))) {
        return "azure host detected";
    }
    return "openai-compatible default";
}

std::string logSafeEndpoint(std::string_view endpoint) {
    // Query item names are percent-decoded and lower-cased before the lookup, so "Api-Key" or an
    // encoded spelling of it is caught.
    static constexpr std::array<std::string_view, 10> kSecretNames{
        "key", "api_key", "api-key", "apikey", "token", "access_token", "authorization", "x-quillora-client-key",
        "sig", "signature"};
    auto url = Url::parse(endpoint);
    // An endpoint that does not parse is returned unchanged.
    if (!url) return std::string(endpoint);
    url->setUser(std::nullopt);
    url->setPassword(std::nullopt);
    if (auto items = url->percentEncodedQueryItems()) {
        for (auto& item : *items) {
            const auto name = toLowerUnicode(percentDecode(item.name));
            if (std::find(kSecretNames.begin(), kSecretNames.end(), name) != kSecretNames.end()) {
                // Written already percent-encoded, because the items are set back as encoded query
                // items.
                item.value = "%3Credacted%3E";
            }
        }
        url->setPercentEncodedQueryItems(items);
    }
    return url->toString().value_or(std::string(endpoint));
}

std::string normalizedTranscriptionApiBase(std::string_view apiBase) {
    const auto text = trimmed(apiBase);
    auto url = Url::parse(text);
    // Text that does not parse, or has no host, comes back trimmed but otherwise untouched.
    if (!url || url->lowercasedHost().empty()) return text;

    bool schemeChanged = false;
    if (url->scheme()) {
        const auto scheme = toLowerAscii(*url->scheme());
        // "ws" becomes "http" and "wss" becomes "https"; every other scheme stays as it is.
        if (scheme == "ws" || scheme == "wss") {
            url->setScheme(scheme == "ws" ? "http" : "https");
            schemeChanged = true;
        }
    }

    static constexpr std::string_view kTranscriptionsSuffix = "/audio/transcriptions";
    static constexpr std::string_view kRealtimeSuffix = "/realtime";
    const auto path = trimmingTrailingSlash(url->path());
    const auto lowered = toLowerAscii(path);
    bool rebuilt = false;
    if (endsWith(lowered, kTranscriptionsSuffix)) {
        const auto parent = path.substr(0, path.size() - kTranscriptionsSuffix.size());
        // When the suffix is the whole path, nothing would remain, so the URL is left as it is.
        if (!trimmingTrailingSlash(parent).empty()) {
            url->setPath(parent);
            url->setPercentEncodedQuery(std::nullopt);
            rebuilt = true;
        }
    } else if (endsWith(lowered, kRealtimeSuffix)) {
        const auto parent = path.substr(0, path.size() - kRealtimeSuffix.size());
        if (!trimmingTrailingSlash(parent).empty()) {
            url->setPath(parent);
            // For realtime only the "intent" items are removed. Other query items stay, and the
            // query is dropped when none remain.
            if (auto items = url->percentEncodedQueryItems()) {
                std::erase_if(*items, [](const UrlQueryItem& item) {
                    return toLowerUnicode(percentDecode(item.name)) == "intent";
                });
                url->setPercentEncodedQueryItems(items->empty() ? std::nullopt : std::optional(*items));
            }
            rebuilt = true;
        }
    }
    // When nothing changed, the trimmed input comes back with its exact spelling and fragment; the
    // fragment is cleared only on a rebuilt URL.
    if (!rebuilt && !schemeChanged) return text;
    url->setFragment(std::nullopt);
    return url->toString().value_or(text);
}

} // namespace quillora
