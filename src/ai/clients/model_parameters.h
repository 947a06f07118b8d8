#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "config/app_config.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/provider_kind.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Model parameters that a provider or a model family accepts or refuses.

// The model name trimmed, lower-cased, with "_" and blanks turned into "-".
std::string normalizedModelName(std::string_view model);
// The last "/"-separated piece of the normalised name without leading "~": "openai/GPT_4o" gives "gpt-4o".
std::string modelLeafName(std::string_view model);

// Models that refuse a temperature (newer Claude families).
bool modelRejectsSamplingParameters(std::string_view model);

// The "reasoning" effort a responses request may carry for this provider and model, or none.
std::optional<std::string> normalizedReasoningEffort(std::string_view effort, ProviderKind providerKind,
                                                     std::optional<std::string_view> model);

// DeepSeek's thinking switch and effort as body keys, or none for an effort outside its table.
std::optional<nlohmann::json> deepSeekThinkingBodyValue(std::string_view effort);

// The effort Cerebras expects by default for its two reasoning models, or none.
std::optional<std::string> defaultCerebrasReasoningEffort(std::string_view model);

// Adds "reasoning_effort" and, for gpt-oss-120b with tools, "parallel_tool_calls": false on the Cerebras host.
void addCerebrasChatParameters(const AppConfig& config, const EffectiveOpenAiSettings& settings, bool hasTools,
                               nlohmann::json& body);

// Refuses, before anything is sent, an effort that the Cerebras model would refuse. Throws QuilloraError.
void validateCerebrasChatConfiguration(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                       const EnabledTools& enabledTools);

} // namespace quillora
