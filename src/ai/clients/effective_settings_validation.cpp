/*
 * Checks one operation's effective settings in a fixed order (base, then model, then key) and
 * renders a setting for request log lines.
 */
#include "ai/clients/effective_settings_validation.h"

#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

namespace quillora {

void validate(const EffectiveOpenAiSettings& settings, std::string_view modelLabel) {
    if (isBlank(settings.apiBase))
        throw QuilloraError("LLM API base is required");
    if (isBlank(settings.model))
        throw QuilloraError(std::string(modelLabel) + " is required");
    // A provider that needs no key passes even with a blank apiKey, but its base and model have
    // already been checked.
    if (!isApiKeyRequired(settings))
        return;
    if (isBlank(settings.apiKey))
        throw QuilloraError("LLM API key is required");
}

std::string diagnosticLogValue(std::string_view value) {
    auto text = trimmed(value);
    return text.empty() ? "<default>" : text;
}

} // namespace quillora
