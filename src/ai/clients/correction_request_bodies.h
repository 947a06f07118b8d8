#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "config/app_config.h"
#include "config/prompt_context_snapshot.h"
#include "credentials/core/effective_open_ai_settings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// The first request body of a correction in each request style. The image is passed only for vision models;
// tools, structured output and the provider's model parameters follow the configuration and the settings.

nlohmann::json buildChatBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                             const std::string& systemPrompt, const std::string& transcription,
                             const std::optional<ContextImage>& image, const EnabledTools& enabledTools);

nlohmann::json buildResponsesBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                  const std::string& systemPrompt, const std::string& transcription,
                                  const std::optional<ContextImage>& image, const EnabledTools& enabledTools);

// generateContent names its model in the URL, so the body takes no settings.
nlohmann::json buildGeminiChatBody(const AppConfig& config, const std::string& systemPrompt,
                                   const std::string& transcription, const std::optional<ContextImage>& image,
                                   const EnabledTools& enabledTools);

} // namespace quillora
