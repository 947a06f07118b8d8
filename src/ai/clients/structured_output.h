#pragma once

#include "credentials/core/effective_open_ai_settings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// The structured output of a correction: a JSON object whose only field "text" holds the final text.

inline constexpr const char* kStructuredOutputSchemaName = "quillora_prompt_output";

// The system prompt, trimmed, followed by the instruction to answer with that object.
std::string structuredOutputSystemPrompt(const std::string& systemPrompt);

// {"type": "object", "additionalProperties": false, "properties": {"text": ...}, "required": ["text"]}
nlohmann::json structuredOutputSchema();
// The same without "additionalProperties", which Gemini does not accept.
nlohmann::json geminiStructuredOutputSchema();
// The chat "response_format" value carrying the schema.
nlohmann::json structuredOutputResponseFormat();
// The responses "format" value (under the body's "text" key), the flat form of the same.
nlohmann::json responsesStructuredOutputFormat();

// The "response_format" a chat body gets for these settings, or none where the provider refuses a schema
// together with tools; some providers get the looser {"type": "json_object"}.
std::optional<nlohmann::json> chatStructuredOutputResponseFormat(const EffectiveOpenAiSettings& settings,
                                                                 bool hasTools);

} // namespace quillora
