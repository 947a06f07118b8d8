#include "ai/clients/model_parameters.h"
#include "ai/clients/structured_output.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;

EffectiveOpenAiSettings settingsFor(std::string apiBase, std::string model,
                                    ProviderKind kind = ProviderKind::openAiCompatible) {
    return {std::move(apiBase), "sk-test", std::move(model), kind};
}

AppConfig configWithEffort(std::string effort) {
    AppConfig config;
    config.aiPrompt.modelEffort = std::move(effort);
    return config;
}

TEST(StructuredOutputInstruction, AppendedToTheTrimmedPrompt) {
    const std::string alone = structuredOutputSystemPrompt("");
    EXPECT_EQ(alone.size(), 246u);
    EXPECT_TRUE(alone.starts_with("\n\n### Structured Output\nReturn a JSON object"));
    EXPECT_TRUE(alone.ends_with("`<thought>...</thought>` blocks, reasoning, commentary, or markdown outside the JSON object."));
    EXPECT_EQ(structuredOutputSystemPrompt("  Fix it.\n\n\n"), "Fix it." + alone);
}

TEST(StructuredOutputSchemas, ShapesPerStyle) {
    const json schema = structuredOutputSchema();
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["required"], json::array({"text"}));
    json gemini = schema;
    gemini.erase("additionalProperties");
    EXPECT_EQ(geminiStructuredOutputSchema(), gemini);
    EXPECT_EQ(structuredOutputResponseFormat(),
              (json{{"type", "json_schema"},
                    {"json_schema", {{"name", "quillora_prompt_output"}, {"strict", true}, {"schema", schema}}}}));
    EXPECT_EQ(responsesStructuredOutputFormat(),
              (json{{"type", "json_schema"}, {"name", "quillora_prompt_output"}, {"strict", true}, {"schema", schema}}));
}

TEST(StructuredOutputSchemas, ChatResponseFormatPerProvider) {
    const std::optional<json> schema = structuredOutputResponseFormat();
    const std::optional<json> jsonMode = json{{"type", "json_object"}};
    const std::optional<json> none;
    struct Case {
        const char* apiBase;
        const char* model;
        bool hasTools;
        std::optional<json> want;
    };
    const Case cases[] = {
        {"https://api.cerebras.ai/v1", " GPT-OSS-120B ", true, none},
        {"https://api.cerebras.ai/v1", "gpt-oss-120b", false, schema},
        {"https://api.cerebras.ai/v1", "qwen-3.8-27b", true, schema},
        {"https://api.groq.com/openai/v1", "llama-3.3-70b", true, none},
        {"https://api.groq.com/openai/v1", "Qwen-QwQ-32B", false, jsonMode},
        {"https://api.groq.com/openai/v1", "llama-3.3-70b", false, schema},
        {"https://api.deepseek.com/v1", "deepseek-flash", true, none},
        {"https://api.deepseek.com/v1", "deepseek-flash", false, jsonMode},
        {"https://api.openai.com/v1", "gpt-4.1-mini", true, schema},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.apiBase) + " " + c.model + (c.hasTools ? " tools" : ""));
        EXPECT_EQ(chatStructuredOutputResponseFormat(settingsFor(c.apiBase, c.model), c.hasTools), c.want);
    }
}

TEST(ModelParameters, LeafNameAndSamplingRefusal) {
    EXPECT_EQ(modelLeafName(" openai/GPT_4o "), "gpt-4o");
    EXPECT_EQ(modelLeafName("anthropic/~claude opus 5"), "claude-opus-5");
    EXPECT_EQ(modelLeafName("///"), "///");
    struct Case {
        const char* model;
        bool rejects;
    };
    for (auto [model, rejects] : {Case{"claude-opus-4-7", true}, Case{"anthropic/~Claude-Opus-5-preview", true},
                                  Case{"claude-sonnet-latest", true}, Case{"claude-opus-4-6", false},
                                  Case{"claude-opus-4", false}, Case{"gpt-4.1", false}}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(modelRejectsSamplingParameters(model), rejects);
    }
}

TEST(ModelParameters, ResponsesReasoningEffort) {
    struct Case {
        const char* effort;
        ProviderKind kind;
        std::optional<std::string_view> model;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", ProviderKind::openAiCompatible, "gpt-5", std::nullopt},
        {" NONE ", ProviderKind::openAiCompatible, "gpt-6-astra", std::nullopt},
        {"NONE", ProviderKind::openAiCompatible, "gpt-5", "none"},
        {"none", ProviderKind::openAiCompatible, std::nullopt, "none"},
        {"Max", ProviderKind::azureOpenAiV1, "gpt-5", "max"},
        {"minimal", ProviderKind::openAiCompatible, "gpt-5", std::nullopt},
        {"minimal", ProviderKind::metaAI, "llama", "minimal"},
        {"max", ProviderKind::metaAI, "llama", std::nullopt},
        {"none", ProviderKind::metaAI, "llama", std::nullopt},
        {"xhigh", ProviderKind::metaAI, "llama", "xhigh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effort);
        EXPECT_EQ(normalizedReasoningEffort(c.effort, c.kind, c.model), c.want);
    }
}

TEST(ModelParameters, DeepSeekThinking) {
    const json disabled = {{"thinking", {{"type", "disabled"}}}};
    EXPECT_EQ(deepSeekThinkingBodyValue("  "), disabled);
    EXPECT_EQ(deepSeekThinkingBodyValue("None"), disabled);
    EXPECT_EQ(deepSeekThinkingBodyValue("MEDIUM"), (json{{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", "high"}}));
    EXPECT_EQ(deepSeekThinkingBodyValue("xhigh"), (json{{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", "high"}}));
    EXPECT_EQ(deepSeekThinkingBodyValue("low"), (json{{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", "low"}}));
    EXPECT_EQ(deepSeekThinkingBodyValue("minimal"), std::nullopt);
}

TEST(ModelParameters, CerebrasChatParameters) {
    struct Case {
        const char* apiBase;
        const char* model;
        const char* effort;
        bool hasTools;
        json want;
    };
    const Case cases[] = {
        {"https://api.cerebras.ai/v1", "any-model", "HIGH", false, {{"reasoning_effort", "high"}}},
        {"https://api.cerebras.ai/v1", "any-model", "", true, json::object()},
        {"https://api.cerebras.ai/v1", "qwen-3.8-27b", "", false, {{"reasoning_effort", "medium"}}},
        {"https://api.cerebras.ai/v1", "gpt-oss-120b", "", true, {{"reasoning_effort", "low"}, {"parallel_tool_calls", false}}},
        {"https://api.groq.com/openai/v1", "gpt-oss-120b", "", true, json::object()},
        {"not a url", "gpt-oss-120b", "high", true, json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.apiBase) + " " + c.model);
        json body = json::object();
        addCerebrasChatParameters(configWithEffort(c.effort), settingsFor(c.apiBase, c.model), c.hasTools, body);
        EXPECT_EQ(body, c.want);
    }
}

TEST(ModelParameters, CerebrasValidationRefusesUnsupportedEfforts) {
    const EnabledTools tools;
    const auto message = [&](const char* apiBase, const char* model, const char* effort) -> std::string {
        try {
            validateCerebrasChatConfiguration(configWithEffort(effort), settingsFor(apiBase, model), tools);
        } catch (const QuilloraError& error) {
            return error.message();
        }
        return "passes";
    };
    const char* cerebras = "https://api.cerebras.ai/v1";
    EXPECT_EQ(message(cerebras, "gpt-oss-120b", " None "),
              "Cerebras model `gpt-oss-120b` does not support reasoning_effort `None`.");
    EXPECT_EQ(message(cerebras, "qwen-3.8-27b", "none"), "passes");
    EXPECT_EQ(message(cerebras, "Qwen-3.8-27B", "xhigh"),
              "Cerebras model `Qwen-3.8-27B` does not support reasoning_effort `xhigh`.");
    EXPECT_EQ(message(cerebras, "gpt-oss-120b", "xhigh"),
              "Cerebras model `gpt-oss-120b` does not support reasoning_effort `xhigh`.");
    EXPECT_EQ(message(cerebras, "gpt-oss-120b", ""), "passes");
    EXPECT_EQ(message(cerebras, "other-model", "bogus"), "passes");
    EXPECT_EQ(message("https://api.groq.com/openai/v1", "gpt-oss-120b", "xhigh"), "passes");
}

} // namespace
} // namespace quillora
