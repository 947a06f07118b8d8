/*
 * Builds the first JSON body of a correction in chat-completions, responses or Gemini
 * generateContent form from the system prompt, the transcription, an optional image and the
 * enabled tools. Structured output changes the system text through systemText and adds a format
 * suited to each style. Chat bodies then pass through addChatProviderParameters, which the
 * application-resolution fallback reuses. correctionHttpRequest turns any of these bodies into an
 * authenticated POST.
 */
#include "ai/clients/correction_request_bodies.h"

#include "ai/clients/model_parameters.h"
#include "ai/clients/structured_output.h"
#include "ai/tools/tool_definitions.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/endpoint_resolver.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <chrono>

namespace quillora {

namespace {

// With structured output on, the configured prompt is wrapped by structuredOutputSystemPrompt;
// otherwise it is sent unchanged.
std::string systemText(const AppConfig& config, const std::string& systemPrompt) {
    return config.aiPrompt.enableStructuredOutput ? structuredOutputSystemPrompt(systemPrompt) : systemPrompt;
}

bool isGroqQwen32b(const EffectiveOpenAiSettings& settings) {
    // Case-insensitive substring test: on a Groq base, "qwen3-32b" matches, while a model name
    // lacking either "qwen" or "32b" does not.
    const std::string model = toLowerUnicode(settings.model);
    return isGroqEndpoint(settings.apiBase) && contains(model, "qwen") && contains(model, "32b");
}

// The base64 part of a data URL: after its first comma (the whole text without one), trimmed.
std::string dataURLPayload(const std::string& dataURL) {
    // Example: "data:image/png;base64,AAAA" gives "AAAA"; text without a comma is returned trimmed
    // as a whole.
    const auto comma = dataURL.find(',');
    return trimmed(comma == std::string::npos ? std::string_view(dataURL)
                                              : std::string_view(dataURL).substr(comma + 1));
}

} // namespace

nlohmann::json buildChatBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                             const std::string& systemPrompt, const std::string& transcription,
                             const std::optional<ContextImage>& image, const EnabledTools& enabledTools) {
    // Without an image the user content is a plain string; with one it becomes a text part plus an
    // image_url part.
    nlohmann::json userContent = transcription;
    if (image) {
        userContent = nlohmann::json::array({
            {{"type", "text"}, {"text", transcription}},
            {{"type", "image_url"}, {"image_url", {{"url", image->dataURL}}}},
        });
    }
    nlohmann::json body = {
        {"model", settings.model},
        {"temperature", config.aiPrompt.temperature},
        {"messages", nlohmann::json::array({
                         {{"role", "system"}, {"content", systemText(config, systemPrompt)}},
                         {{"role", "user"}, {"content", std::move(userContent)}},
                     })},
    };
    const auto tools = chatToolDefinitions(enabledTools);
    const bool hasTools = !tools.empty();
    if (config.aiPrompt.enableStructuredOutput) {
        // response_format is added only when chatStructuredOutputResponseFormat returns one, and
        // that result depends on whether tools are present.
        if (auto format = chatStructuredOutputResponseFormat(settings, hasTools))
            body["response_format"] = *format;
    }
    if (hasTools)
        body["tools"] = tools;
    // Provider parameters come last so they can change or erase fields set above, such as
    // temperature.
    addChatProviderParameters(config, settings, hasTools, body);
    return body;
}

nlohmann::json buildResponsesBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                  const std::string& systemPrompt, const std::string& transcription,
                                  const std::optional<ContextImage>& image, const EnabledTools& enabledTools) {
    nlohmann::json content = nlohmann::json::array({{{"type", "input_text"}, {"text", transcription}}});
    if (image)
        content.push_back({{"type", "input_image"}, {"image_url", image->dataURL}});
    nlohmann::json body = {
        {"model", settings.model},
        {"instructions", systemText(config, systemPrompt)},
        {"input", nlohmann::json::array({{{"role", "user"}, {"content", std::move(content)}}})},
    };
    // Meta AI bodies never get the structured "text" format, even when structured output is on.
    if (config.aiPrompt.enableStructuredOutput && settings.providerKind != ProviderKind::metaAI) {
        body["text"] = {{"format", responsesStructuredOutputFormat()}};
    }
    const auto tools = responsesToolDefinitions(enabledTools);
    if (!tools.empty())
        body["tools"] = tools;
    if (const auto effort =
            normalizedReasoningEffort(config.aiPrompt.modelEffort, settings.providerKind, settings.model)) {
        body["reasoning"] = {{"effort", *effort}};
    }
    return body;
}

nlohmann::json buildGeminiChatBody(const AppConfig& config, const std::string& systemPrompt,
                                   const std::string& transcription, const std::optional<ContextImage>& image,
                                   const EnabledTools& enabledTools) {
    nlohmann::json parts = nlohmann::json::array({{{"text", transcription}}});
    if (image) {
        // The image is sent inline as bare base64 with its MIME type; an empty payload drops the
        // image part.
        const std::string data = dataURLPayload(image->dataURL);
        if (!data.empty())
            parts.push_back({{"inlineData", {{"mimeType", image->mimeType}, {"data", data}}}});
    }
    nlohmann::json body = {
        {"system_instruction", {{"parts", nlohmann::json::array({{{"text", systemText(config, systemPrompt)}}})}}},
        {"contents", nlohmann::json::array({{{"role", "user"}, {"parts", std::move(parts)}}})},
        {"generationConfig", {{"temperature", config.aiPrompt.temperature}}},
    };
    const auto declarations = geminiFunctionDeclarations(enabledTools);
    // Tools and a structured response schema exclude each other here: when any function
    // declaration exists, the schema is not added.
    if (!declarations.empty()) {
        body["tools"] = nlohmann::json::array({{{"functionDeclarations", declarations}}});
    } else if (config.aiPrompt.enableStructuredOutput) {
        body["generationConfig"]["responseMimeType"] = "application/json";
        body["generationConfig"]["responseSchema"] = geminiStructuredOutputSchema();
    }
    return body;
}

void addChatProviderParameters(const AppConfig& config, const EffectiveOpenAiSettings& settings, bool hasTools,
                               nlohmann::json& body) {
    if (isGroqQwen32b(settings))
        body["reasoning_effort"] = "none";
    addCerebrasChatParameters(config, settings, hasTools, body);
    if (isDeepSeekEndpoint(settings.apiBase)) {
        // Each key of the DeepSeek thinking value is copied to the top level of the body,
        // overwriting any field with the same name.
        if (const auto thinking = deepSeekThinkingBodyValue(config.aiPrompt.modelEffort)) {
            for (const auto& [key, value] : thinking->items())
                body[key] = value;
        }
    }
    // Removing temperature last means no earlier step can put it back.
    if (modelRejectsSamplingParameters(settings.model))
        body.erase("temperature");
}

HttpRequest correctionHttpRequest(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                  const RequestTarget& target, const nlohmann::json& body) {
    HttpRequest request;
    request.url = target.uri;
    request.method = "POST";
    // The timeout is whole seconds from the configuration, and the body is serialized compactly
    // before authentication is applied.
    request.timeout = std::chrono::seconds(config.openAi.requestTimeoutSeconds);
    request.body = toJsonText(body, kCompactJson);
    request.headers.set("Content-Type", "application/json");
    applyAuth(request, settings, target);
    return request;
}

} // namespace quillora
