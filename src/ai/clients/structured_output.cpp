/*
 * Builds what makes a model answer as a JSON object with one "text" field: the system prompt
 * suffix, the schema in a strict form and a Gemini form, and the chat and responses wrappers
 * around it. chatStructuredOutputResponseFormat chooses which chat form, if any, a provider
 * endpoint gets.
 */
#include "ai/clients/structured_output.h"

#include "credentials/core/provider_endpoints.h"
#include "util/text.h"

namespace quillora {

namespace {

// Goes after the trimmed prompt, and its leading blank line separates the two; an empty prompt
// leaves the result starting with the two newlines.
constexpr const char* kStructuredOutputInstruction =
    "\n\n### Structured Output\nReturn a JSON object that matches the configured schema. Put only the final "
    "user-visible text in the `text` field. Do not include `<thought>...</thought>` blocks, reasoning, commentary, "
    "or markdown outside the JSON object.";

nlohmann::json textProperty() {
    return {{"type", "string"},
            {"description",
             "Final text to insert. Do not include <thought>...</thought> blocks, reasoning, commentary, or "
             "markdown."}};
}

} // namespace

std::string structuredOutputSystemPrompt(const std::string& systemPrompt) {
    return trimmed(systemPrompt) + kStructuredOutputInstruction;
}

nlohmann::json structuredOutputSchema() {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties", {{"text", textProperty()}}},
            {"required", {"text"}}};
}

nlohmann::json geminiStructuredOutputSchema() {
    return {{"type", "object"}, {"properties", {{"text", textProperty()}}}, {"required", {"text"}}};
}

nlohmann::json structuredOutputResponseFormat() {
    // The chat form nests name, strict and schema under "json_schema", while the responses form
    // below puts them beside "type".
    return {{"type", "json_schema"},
            {"json_schema",
             {{"name", kStructuredOutputSchemaName}, {"strict", true}, {"schema", structuredOutputSchema()}}}};
}

nlohmann::json responsesStructuredOutputFormat() {
    return {{"type", "json_schema"},
            {"name", kStructuredOutputSchemaName},
            {"strict", true},
            {"schema", structuredOutputSchema()}};
}

std::optional<nlohmann::json> chatStructuredOutputResponseFormat(const EffectiveOpenAiSettings& settings,
                                                                 bool hasTools) {
    // Matching uses the trimmed, lower-cased model name, so " Qwen3-32B " holds both "qwen" and
    // "32b".
    const std::string model = toLowerUnicode(trimmed(settings.model));
    // Endpoints are checked in the order Cerebras, Groq, DeepSeek, and any other base gets the
    // strict schema, tools or not. On Cerebras, only gpt-oss-120b with tools loses the format.
    if (isCerebrasEndpoint(settings.apiBase)) {
        if (model == "gpt-oss-120b" && hasTools)
            return std::nullopt;
        return structuredOutputResponseFormat();
    }
    if (isGroqEndpoint(settings.apiBase)) {
        if (hasTools)
            return std::nullopt;
        // Groq models whose name holds both "qwen" and "32b" get the looser json_object mode
        // rather than the schema.
        if (contains(model, "qwen") && contains(model, "32b"))
            return nlohmann::json{{"type", "json_object"}};
        return structuredOutputResponseFormat();
    }
    if (isDeepSeekEndpoint(settings.apiBase)) {
        if (hasTools)
            return std::nullopt;
        return nlohmann::json{{"type", "json_object"}};
    }
    return structuredOutputResponseFormat();
}

} // namespace quillora
