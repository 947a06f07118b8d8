#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "config/app_config.h"
#include "config/prompt_context_snapshot.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/request_target.h"
#include "util/http_request.h"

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

// The provider's own chat parameters (Groq Qwen reasoning, Cerebras, DeepSeek thinking, no sampling for models
// that refuse it), added to a chat-completions body.
void addChatProviderParameters(const AppConfig& config, const EffectiveOpenAiSettings& settings, bool hasTools,
                               nlohmann::json& body);

// The POST of a correction body to its target, authenticated, with the configured time-out.
HttpRequest correctionHttpRequest(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                  const RequestTarget& target, const nlohmann::json& body);

} // namespace quillora
