/*
 * Turns the app configuration into the settings of one operation and then into a request target.
 * resolveSection merges a section's base, key and model with the shared OpenAI options and picks
 * the provider kind. buildURI hands the base to that kind's URI builder, and buildTarget adds the
 * offline-host check, the header safety checks and the auth mode. applyTargetAuth later writes the
 * key into a request under that mode's header, and none of these functions keeps state.
 */
#include "credentials/endpoint_resolver.h"

#include "config/settings_environment.h"
#include "credentials/core/header_value.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "credentials/request_uri_builders.h"
#include "util/text.h"
#include "util/url.h"

namespace quillora {
namespace {

// The section key wins when it is non-empty, and the sentinel in either field yields no key.
// Example: section "" with shared "EMPTY" gives "", while section "sk-a" with shared "EMPTY" gives
// "sk-a", because the shared sentinel is only looked at after the section key.
std::string effectiveKey(const std::string& sectionKey, const std::string& sharedKey) {
    if (sectionKey == EndpointResolver::kEmptyKeySentinel) return {};
    if (!sectionKey.empty()) return sectionKey;
    if (sharedKey == EndpointResolver::kEmptyKeySentinel) return {};
    return sharedKey;
}

EffectiveOpenAiSettings resolveSection(const std::string& sectionBase, const std::string& sectionKey,
                                       const std::string& model, const OpenAiOptions& shared) {
    EffectiveOpenAiSettings settings;
    settings.apiBase = firstNonEmpty({sectionBase, shared.apiBase});
    settings.apiKey = effectiveKey(sectionKey, shared.apiKey);
    settings.model = trimmed(model);
    // The model is checked before the base, so an Azure speech-to-text model selects that kind
    // whatever host the base names; otherwise the base alone decides the kind.
    settings.providerKind = isAzureSpeechToTextModel(settings.model) ? ProviderKind::azureSpeechToText
                                                                     : detectProviderKind(settings.apiBase);
    return settings;
}

std::string buildURI(const EffectiveOpenAiSettings& settings, EndpointResolver::Operation operation) {
    using Operation = EndpointResolver::Operation;
    const auto suffix = EndpointResolver::pathSuffix(operation);
    // Each kind refuses the operations it has no endpoint for before any builder runs, so that
    // refusal takes precedence over an invalid base.
    switch (settings.providerKind) {
    case ProviderKind::openAiCompatible: return buildOpenAiCompatibleURI(settings.apiBase, suffix);
    case ProviderKind::azureOpenAiV1:
        // Azure transcription addresses a deployment by the model name; chat and responses use the
        // v1 path with the operation's suffix.
        return operation == Operation::transcription ? buildAzureAudioURI(settings.apiBase, settings.model)
                                                     : buildAzureV1URI(settings.apiBase, suffix);
    case ProviderKind::azureSpeechToText:
        if (operation != Operation::transcription) {
            throw QuilloraError("Azure Speech-to-Text provider does not support LLM operations (chat/responses).");
        }
        return buildAzureSpeechToTextURI(settings.apiBase);
    case ProviderKind::googleGemini:
        if (operation == Operation::responses) {
            throw QuilloraError("Google Gemini provider does not support the OpenAI Responses API.");
        }
        // Transcription goes to the interactions endpoint only for models
        // isGeminiInteractionsModel accepts; every other transcription and all chat requests use
        // generateContent for the model.
        if (operation == Operation::transcription && isGeminiInteractionsModel(settings.model)) {
            return buildGeminiInteractionsURI(settings.apiBase);
        }
        return buildGeminiGenerateContentURI(settings.apiBase, settings.model);
    case ProviderKind::metaAI:
        if (operation == Operation::chat) throw QuilloraError("Meta AI prompt correction uses the Responses API.");
        // Meta AI has its own transcription path, and responses keeps the standard suffix.
        return buildMetaAIURI(settings.apiBase, operation == Operation::transcription ? "asr/transcribe" : "responses");
    case ProviderKind::appleFoundation: break;
    }
    // Reached by appleFoundation, and by any value outside the enumerators.
    return std::string(provider_hosts::kAppleFoundationURI);
}

AuthMode authModeFor(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::openAiCompatible:
    case ProviderKind::metaAI: return AuthMode::bearer;
    case ProviderKind::azureOpenAiV1: return AuthMode::apiKey;
    case ProviderKind::azureSpeechToText: return AuthMode::ocpApimSubscriptionKey;
    case ProviderKind::googleGemini: return AuthMode::googleApiKey;
    case ProviderKind::appleFoundation: return AuthMode::none;
    }
    // Reached only for a value outside the enumerators.
    return AuthMode::none;
}

} // namespace

std::string_view EndpointResolver::pathSuffix(Operation operation) {
    switch (operation) {
    case Operation::transcription: return "audio/transcriptions";
    case Operation::chat: return "chat/completions";
    case Operation::responses: return "responses";
    }
    // Reached only for a value outside the enumerators.
    return "chat/completions";
}

EffectiveOpenAiSettings EndpointResolver::resolveTranscription() const {
    return resolveSection(config.transcription.apiBase, config.transcription.apiKey, config.transcription.model,
                          config.openAi);
}

EffectiveOpenAiSettings EndpointResolver::resolveAiPrompt() const {
    auto settings = resolveSection(config.aiPrompt.apiBase, config.aiPrompt.apiKey, config.aiPrompt.model, config.openAi);
    // A configured model name is kept; the default is filled in only when none is set.
    if (settings.providerKind == ProviderKind::appleFoundation && settings.model.empty()) {
        settings.model = "apple-foundation";
    }
    return settings;
}

RequestTarget EndpointResolver::buildTarget(const EffectiveOpenAiSettings& settings, Operation operation) {
    return buildTarget(settings, operation, processOfflineMode());
}

RequestTarget EndpointResolver::buildTarget(const EffectiveOpenAiSettings& settings, Operation operation,
                                            bool offlineMode) {
    // The on-device target skips the offline, header and key checks, and carries no auth even when
    // a key is configured.
    if (settings.providerKind == ProviderKind::appleFoundation) {
        if (!Url::parse(provider_hosts::kAppleFoundationURI)) throw QuilloraError("Unable to build Apple Foundation URI");
        return {std::string(provider_hosts::kAppleFoundationURI), AuthMode::none};
    }
    auto uri = buildURI(settings, operation);

    if (offlineMode) {
        const auto url = Url::parse(uri);
        // A URI that fails to parse gives an empty host, so offline mode refuses it too.
        const auto host = url ? url->lowercasedHost() : std::string();
        if (host != "localhost" && host != "127.0.0.1") {
            throw QuilloraError("QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。");
        }
    }

    // The key travels in a header, and the model (an Azure deployment) names a path segment here and a
    // header field elsewhere; a line break or NUL in either must never reach the wire. Checked last, so
    // every other refusal keeps its place.
    requireSafeHeaderValue(settings.apiKey, "API key");
    requireSafeHeaderValue(settings.model, "Model name");

    AuthMode mode = AuthMode::none;
    if (!trimmed(settings.apiKey).empty()) {
        // The auth mode follows the target URI rather than only the kind: on the maker's API host
        // the client-key mode replaces the kind's mode. A key of only whitespace sets no mode at
        // all.
        mode = isNorvaleAPIBase(uri) ? AuthMode::quilloraClientKey : authModeFor(settings.providerKind);
    }
    return {std::move(uri), mode};
}

void applyAuth(HttpRequest& request, const EffectiveOpenAiSettings& settings, const RequestTarget& target) {
    applyTargetAuth(request, settings.apiKey, target.authMode);
}

void applyTargetAuth(HttpRequest& request, std::string_view key, AuthMode mode) {
    const auto name = authHeaderName(mode);
    // A mode without a header name returns before the key is checked, so an unsafe key sent with
    // no auth raises nothing.
    if (!name) return;
    requireSafeHeaderValue(key, "API key");
    request.headers.set(*name, authHeaderValue(mode, key));
}

RequestTarget resolveModelsListTarget(std::string_view url, std::string_view apiKey) {
    RequestTarget target{std::string(url), AuthMode::none};
    // The maker's API host takes its client-key mode; every other URL gets a plain bearer token.
    if (!trimmed(apiKey).empty()) target.authMode = isNorvaleAPIBase(url) ? AuthMode::quilloraClientKey : AuthMode::bearer;
    return target;
}

HttpRequest azureRealtimeRequest(std::string_view url, std::string_view apiKey) {
    HttpRequest request;
    request.url = std::string(url);
    request.timeout = std::chrono::seconds(60);
    // Unlike applyAuth, this trims the key. Because the mode is never none, the header is set even
    // when the trimmed key is blank.
    applyTargetAuth(request, trimmed(apiKey), isNorvaleAPIBase(url) ? AuthMode::quilloraClientKey : AuthMode::apiKey);
    return request;
}

} // namespace quillora
