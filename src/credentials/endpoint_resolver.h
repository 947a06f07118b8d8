#pragma once

#include "config/app_config.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/request_target.h"
#include "util/http_request.h"

#include <string_view>

namespace quillora {

// Which base, key, model and provider kind an operation uses, and where its request goes. The
// configuration already holds resolved keys; nothing here reads a file, looks a key up or keeps state.
class EndpointResolver {
public:
    enum class Operation { transcription, chat, responses };
    // "audio/transcriptions", "chat/completions", "responses".
    static std::string_view pathSuffix(Operation operation);

    // A key field holding exactly this sends no key, and blocks the fall-back to the shared key.
    static constexpr std::string_view kEmptyKeySentinel = "EMPTY";

    explicit EndpointResolver(AppConfig config) : config(std::move(config)) {}

    EffectiveOpenAiSettings resolveTranscription() const;
    // Also gives the on-device model the name "apple-foundation" when none is set.
    EffectiveOpenAiSettings resolveAiPrompt() const;

    // The URL and auth mode of a request. Reads QUILLORA_OFFLINE from the process environment.
    static RequestTarget buildTarget(const EffectiveOpenAiSettings& settings, Operation operation);
    // Throws QuilloraError, in this order: an operation the kind does not support; the builder's failures;
    // offline mode with a host other than localhost/127.0.0.1; a key or model with a line break or NUL.
    static RequestTarget buildTarget(const EffectiveOpenAiSettings& settings, Operation operation, bool offlineMode);

    AppConfig config;
};

// Sets the header of the target's auth mode with the settings' key exactly as given (not trimmed).
// Throws QuilloraError when the key holds a line break or NUL.
void applyAuth(HttpRequest& request, const EffectiveOpenAiSettings& settings, const RequestTarget& target);
// Sets the mode's header with the key (replacing an earlier value); nothing for `none`. Throws like applyAuth.
void applyTargetAuth(HttpRequest& request, std::string_view key, AuthMode mode);

// The target of a provider's model list: the URL as given, the key as a bearer token (or the maker's
// client key), no auth for a blank key.
RequestTarget resolveModelsListTarget(std::string_view url, std::string_view apiKey);
// The opening request of an Azure realtime WebSocket session: 60-second timeout, the trimmed key in
// "api-key" (the maker's client-key header on its API host), set even when blank. Throws like applyAuth.
HttpRequest azureRealtimeRequest(std::string_view url, std::string_view apiKey);

} // namespace quillora
