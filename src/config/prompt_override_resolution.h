#pragma once

#include "config/user_prompt_overrides.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

class QuilloraLogger;

// Rules that derive a prompt's consequences from its overrides (the member functions of
// UserPromptOverrides use them too).

// The cloud base a transcription model implies: the provider its name belongs to, else `fallbackBase`
// when it is set and not on-device, else the OpenAI API.
std::string inferredRemoteTranscriptionApiBase(std::string_view model, std::string_view fallbackBase);

// A prompt may name its own key source only together with an endpoint of its own ("EMPTY" always).
std::optional<std::string> pairedAPIKeyCredentialName(const std::optional<std::string>& name,
                                                      std::initializer_list<std::optional<std::string>> apiBases);

// The current model unless it is empty or "apple-foundation"; else the provider's default correction model.
std::string fallbackAiPromptModel(std::string_view apiBase, std::string_view currentModel);

// The trimmed name; nothing for an absent or blank one.
std::optional<std::string> normalizedAPIKeyCredentialName(const std::optional<std::string>& name);

// One WARN line per key source of the prompt that is ignored; nothing when none is.
void logIgnoredAPIKeyCredentialOverrides(const UserPromptOverrides& overrides, QuilloraLogger& logger);

// The running process's variable, trimmed; nothing when unset or blank. Read at each call.
std::optional<std::string> currentProcessEnvironmentValue(const std::string& name);

// The key a prompt names: "EMPTY" stands for itself; otherwise the lookup's trimmed value. Throws
// QuilloraError "API key credential name is empty" or "API key credential is not found: <name>".
std::string resolveAPIKeyCredentialOverride(std::string_view name, const APIKeyLookup& lookup);

} // namespace quillora
