/*
 * Checks the JSON bodies built for the chat-completions, Responses and Gemini request styles, the
 * tool-call turns appended after tools run, the readers that pull reply text out of responses, the
 * vision-model table and the provider display names. Each body test builds settings with
 * settingsFor() and an AppConfig with config(), then compares either the whole body or chosen keys
 * against literal JSON. Expected tool lists and schemas come from the same helper functions the
 * builders use, so the tests check where those pieces go rather than what they contain.
 */
#include "ai/clients/correction_request_bodies.h"
#include "ai/clients/provider_display_name.h"
#include "ai/clients/responses_reply_text.h"
#include "ai/clients/structured_output.h"
#include "ai/clients/tool_call_turns.h"
#include "ai/clients/vision_models.h"
#include "ai/tools/tool_definitions.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;

// Brace-initialises the settings from base, a fixed key, model and kind in that order; the kind
// defaults to openAiCompatible, so most cases vary only the host and the model.
EffectiveOpenAiSettings settingsFor(std::string apiBase, std::string model,
                                    ProviderKind kind = ProviderKind::openAiCompatible) {
    return {std::move(apiBase), "sk-test", std::move(model), kind};
}

// Only three prompt fields are set: an empty effort means none was chosen, and 0.3 is the
// temperature the expectations look for when a body keeps it.
AppConfig config(bool structured, std::string effort = "", double temperature = 0.3) {
    AppConfig c;
    c.aiPrompt.enableStructuredOutput = structured;
    c.aiPrompt.modelEffort = std::move(effort);
    c.aiPrompt.temperature = temperature;
    return c;
}

// Two tools are enabled so that every tools-enabled body has a non-empty tool list to compare.
EnabledTools someTools() {
    EnabledTools tools;
    tools.googleSearch = true;
    tools.sendKeys = true;
    return tools;
}

// The chat and Responses tests expect this data URL to reach the body unchanged.
const ContextImage kImage{"image/png", "data:image/png;base64,iVBORw0KGgo="};

// With structured output off, no image and no tools, the body must hold exactly model, temperature
// and the two messages, with the system prompt left unwrapped.
TEST(ChatBody, PlainRequestWithoutExtras) {
    const json body = buildChatBody(config(false), settingsFor("https://api.openai.com/v1", "gpt-4.1-mini"), "System",
                                    "hello", std::nullopt, EnabledTools{});
    EXPECT_EQ(body, (json{{"model", "gpt-4.1-mini"},
                          {"temperature", 0.3},
                          {"messages",
                           {{{"role", "system"}, {"content", "System"}}, {{"role", "user"}, {"content", "hello"}}}}}));
}

// Message 1 is the user turn; an image turns its content into an array with the text part first
// and an image_url part second.
TEST(ChatBody, ImageMakesATwoPartUserContent) {
    const json body = buildChatBody(config(false), settingsFor("https://api.openai.com/v1", "gpt-4o"), "S", "hello",
                                    kImage, EnabledTools{});
    EXPECT_EQ(body["messages"][1]["content"],
              json::parse(R"([{"type":"text","text":"hello"},)"
                          R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}])"));
}

// Every case turns structured output on and compares only the keys left after model and messages
// are removed, so an extra or missing family-specific key fails the case.
TEST(ChatBody, ModelFamilyParameters) {
    struct Case {
        const char* name;
        EffectiveOpenAiSettings settings;
        std::string effort;
        bool tools;
        json want; // keys besides model, messages; "temperature" listed when kept
    };
    const json schema = structuredOutputResponseFormat();
    const json toolList = chatToolDefinitions(someTools());
    // Traced from the table: effort "High" is sent as "high"; "xhigh" on the deepseek host becomes
    // "high" with thinking enabled, while no effort there gives thinking disabled and no
    // reasoning_effort; the upper-case QwQ name on the groq host gets a json_object format and
    // effort "none", but the same family on another host keeps the schema; the claude case drops
    // temperature; the cerebras and deepseek tool cases carry no response_format, yet the claude
    // tool case carries both.
    const Case cases[] = {
        {"cerebras gpt-oss with tools",
         settingsFor("https://api.cerebras.ai/v1", "gpt-oss-120b"), "", true,
         {{"temperature", 0.3}, {"tools", toolList}, {"reasoning_effort", "low"}, {"parallel_tool_calls", false}}},
        {"cerebras qwen effort from settings",
         settingsFor("https://api.cerebras.ai/v1", "qwen-3.8-27b"), "High", false,
         {{"temperature", 0.3}, {"response_format", schema}, {"reasoning_effort", "high"}}},
        {"groq qwen 32b",
         settingsFor("https://api.groq.com/openai/v1", "QWEN/QwQ-32B"), "", false,
         {{"temperature", 0.3}, {"response_format", {{"type", "json_object"}}}, {"reasoning_effort", "none"}}},
        {"qwen 32b elsewhere", settingsFor("https://api.openai.com/v1", "qwen-32b"), "", false,
         {{"temperature", 0.3}, {"response_format", schema}}},
        {"deepseek xhigh", settingsFor("https://api.deepseek.com/v1", "deepseek-flash"), "xhigh", false,
         {{"temperature", 0.3},
          {"response_format", {{"type", "json_object"}}},
          {"thinking", {{"type", "enabled"}}},
          {"reasoning_effort", "high"}}},
        {"deepseek without effort, tools", settingsFor("https://api.deepseek.com/v1", "deepseek-flash"), "", true,
         {{"temperature", 0.3}, {"tools", toolList}, {"thinking", {{"type", "disabled"}}}}},
        {"claude opus 4.7", settingsFor("https://openrouter.ai/api/v1", "anthropic/claude-opus-4-7"), "high", true,
         {{"response_format", schema}, {"tools", toolList}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tools are switched per case; everything else in the config stays the same apart from the
        // effort.
        json body = buildChatBody(config(true, c.effort), c.settings, "S", "t", std::nullopt,
                                  c.tools ? someTools() : EnabledTools{});
        // The structured-output wrapper is applied to the system prompt in every family, whatever
        // else varies.
        EXPECT_EQ(body["messages"][0]["content"], structuredOutputSystemPrompt("S"));
        EXPECT_EQ(body["model"], c.settings.model);
        // The model and messages are checked first and then erased, so the EXPECT_EQ that follows
        // compares only the family-specific keys.
        body.erase("model");
        body.erase("messages");
        EXPECT_EQ(body, c.want);
    }
}

// In the Responses style the wrapped prompt goes to instructions, the image is an input_image
// whose image_url is a plain string (not the nested object the chat style uses), the schema sits
// under text.format, effort "HIGH" is lower-cased, and temperature is left out.
TEST(ResponsesBody, StructuredOutputToolsAndEffort) {
    const json body = buildResponsesBody(config(true, "HIGH"), settingsFor("https://api.openai.com/v1", "gpt-5"), "S",
                                         "hello", kImage, someTools());
    EXPECT_EQ(body["instructions"], structuredOutputSystemPrompt("S"));
    EXPECT_EQ(body["input"],
              json::parse(R"([{"role":"user","content":[{"type":"input_text","text":"hello"},)"
                          R"({"type":"input_image","image_url":"data:image/png;base64,iVBORw0KGgo="}]}])"));
    EXPECT_EQ(body["text"], (json{{"format", responsesStructuredOutputFormat()}}));
    EXPECT_EQ(body["tools"], responsesToolDefinitions(someTools()));
    EXPECT_EQ(body["reasoning"], (json{{"effort", "high"}}));
    EXPECT_FALSE(body.contains("temperature"));

    // With the metaAI kind, structured output adds no text key, but the prompt is still wrapped
    // and the effort "minimal" passes through; with no tools enabled there is no tools key.
    const json meta = buildResponsesBody(config(true, "minimal"), settingsFor("https://api.llama.com/v1", "llama",
                                                                               ProviderKind::metaAI),
                                         "S", "hello", std::nullopt, EnabledTools{});
    EXPECT_FALSE(meta.contains("text"));
    EXPECT_EQ(meta["instructions"], structuredOutputSystemPrompt("S"));
    EXPECT_EQ(meta["reasoning"], (json{{"effort", "minimal"}}));
    EXPECT_FALSE(meta.contains("tools"));
}

// In the Gemini style, enabled tools leave generationConfig with only the temperature, dropping
// the MIME type and schema; the declarations go inside a one-element tools array, and the body
// never names the model.
TEST(GeminiBody, ToolsSuppressTheSchema) {
    const json withTools = buildGeminiChatBody(config(true), "S", "hello", std::nullopt, someTools());
    EXPECT_EQ(withTools["generationConfig"], (json{{"temperature", 0.3}}));
    EXPECT_EQ(withTools["tools"], (json::array({{{"functionDeclarations", geminiFunctionDeclarations(someTools())}}})));
    EXPECT_EQ(withTools["system_instruction"], (json{{"parts", {{{"text", structuredOutputSystemPrompt("S")}}}}}));
    EXPECT_FALSE(withTools.contains("model"));

    // Without tools the same structured config adds responseMimeType and responseSchema alongside
    // the temperature.
    const json structured = buildGeminiChatBody(config(true), "S", "hello", std::nullopt, EnabledTools{});
    EXPECT_EQ(structured["generationConfig"], (json{{"temperature", 0.3},
                                                     {"responseMimeType", "application/json"},
                                                     {"responseSchema", geminiStructuredOutputSchema()}}));
    EXPECT_FALSE(structured.contains("tools"));
}

// The inline data is the text after the base64 marker with surrounding whitespace trimmed, so "
// QUJD \n" becomes "QUJD"; the mimeType comes from the ContextImage, not from the "data:x" prefix.
TEST(GeminiBody, InlineImageOnlyWithData) {
    const json body = buildGeminiChatBody(config(false), "S", "hello", ContextImage{"image/jpeg", "data:x;base64, QUJD \n"},
                                          EnabledTools{});
    EXPECT_EQ(body["contents"], json::parse(R"([{"role":"user","parts":[{"text":"hello"},)"
                                            R"({"inlineData":{"mimeType":"image/jpeg","data":"QUJD"}}]}])"));
    // Nothing after the marker means no image part, leaving only the text part; with structured
    // output off, the system text stays the raw "S".
    const json empty = buildGeminiChatBody(config(false), "S", "hello", ContextImage{"image/png", "data:image/png;base64,"},
                                           EnabledTools{});
    EXPECT_EQ(empty["contents"][0]["parts"].size(), 1u);
    EXPECT_EQ(empty["system_instruction"]["parts"][0]["text"], "S");
}

// The first id carries padding, the second call has no id and the third is plain, and none carries
// a raw payload; the chat expectations below show "id-1" trimmed and "call_2" filled in from the
// position.
std::vector<ToolCall> threeCalls() {
    return {{"  id-1 ", "google_search", {{"query", "天氣"}}, std::nullopt},
            {std::nullopt, "send_keys", {{"keys", "Enter"}, {"a", 1}}, std::nullopt},
            {"id-3", "read", {{"path", "/tmp/x"}}, std::nullopt}};
}

// One assistant message with null content lists all three calls, and their arguments are
// serialised to strings with keys in nlohmann's sorted order ("a" before "keys"). Only the two
// calls that have results get tool messages; read gets none.
TEST(ToolTurns, ChatListsEveryCallAndAnswersPairedResults) {
    json body = {{"messages", json::array({{{"role", "system"}, {"content", "S"}}})}};
    appendChatToolResults(body, threeCalls(), {{"google_search", "Opened"}, {"send_keys", "Sent keys: Enter"}});
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"role":"system","content":"S"},
        {"role":"assistant","content":null,"tool_calls":[
            {"id":"id-1","type":"function","function":{"name":"google_search","arguments":"{\"query\":\"天氣\"}"}},
            {"id":"call_2","type":"function","function":{"name":"send_keys","arguments":"{\"a\":1,\"keys\":\"Enter\"}"}},
            {"id":"id-3","type":"function","function":{"name":"read","arguments":"{\"path\":\"/tmp/x\"}"}}]},
        {"role":"tool","tool_call_id":"id-1","name":"google_search","content":"Opened"},
        {"role":"tool","tool_call_id":"call_2","name":"send_keys","content":"Sent keys: Enter"}])"));
}

// A raw item with a usable id is echoed unchanged. A blank id (" ") is replaced by "call_" plus
// the number passed in, here 2.
TEST(ToolTurns, ChatAndResponsesEchoRawItems) {
    const json rawWithId = {{"id", "call_x"}, {"type", "function"}, {"function", {{"name", "read"}}}};
    const json rawBlankId = {{"id", " "}, {"type", "function"}};
    EXPECT_EQ(chatToolCallPayload({"call_x", "read", json::object(), rawWithId}, 1), rawWithId);
    json filled = rawBlankId;
    filled["id"] = "call_2";
    EXPECT_EQ(chatToolCallPayload({std::nullopt, "read", json::object(), rawBlankId}, 2), filled);

    // The Responses raw item has an empty call_id, so the echo takes the call's id "fc_1". The
    // second call has no raw item and is not echoed, and only one function_call_output appears,
    // for fc_1.
    const json responsesRaw = {{"type", "function_call"}, {"call_id", ""}, {"id", "fc_1"}, {"name", "read"}};
    json body = {{"input", json::array()}};
    appendResponsesToolResults(body, {{"fc_1", "read", json::object(), responsesRaw}, {"c2", "read", {}, std::nullopt}},
                               {{"read", "contents"}});
    json echoed = responsesRaw;
    echoed["call_id"] = "fc_1";
    EXPECT_EQ(body["input"], (json::array({echoed, {{"type", "function_call_output"}, {"call_id", "fc_1"}, {"output", "contents"}}})));
}

// Calls without raw parts add no model turn in the Gemini style; each result becomes its own user
// turn with a functionResponse carrying name and output, and the read call with no result adds
// nothing.
TEST(ToolTurns, GeminiEchoesOnlyRawParts) {
    json body = {{"contents", json::array()}};
    appendGeminiToolResults(body, threeCalls(), {{"google_search", "a"}, {"send_keys", "b"}});
    EXPECT_EQ(body["contents"], json::parse(R"([
        {"role":"user","parts":[{"functionResponse":{"name":"google_search","response":{"output":"a"}}}]},
        {"role":"user","parts":[{"functionResponse":{"name":"send_keys","response":{"output":"b"}}}]}])"));

    // A raw functionCall part is echoed in a model turn ahead of the response turn, giving two
    // contents entries.
    const json part = {{"functionCall", {{"name", "read"}, {"args", {{"path", "/x"}}}}}};
    json withRaw = {{"contents", json::array()}};
    appendGeminiToolResults(withRaw, {{std::nullopt, "read", {{"path", "/x"}}, part}}, {{"read", "c"}});
    EXPECT_EQ(withRaw["contents"][0], (json{{"role", "model"}, {"parts", {part}}}));
    EXPECT_EQ(withRaw["contents"].size(), 2u);
}

// Here messages is not an array and there is no contents array; the whole body, input included,
// must compare equal to the copy after all three appends.
TEST(ToolTurns, BodyWithoutItsTurnArrayIsLeftAlone) {
    json body = {{"messages", "not an array"}, {"input", json::array({1})}};
    const json before = body;
    appendChatToolResults(body, threeCalls(), {});
    appendResponsesToolResults(body, threeCalls(), {{"read", "x"}});
    appendGeminiToolResults(body, threeCalls(), {{"read", "x"}});
    EXPECT_EQ(body, before);
}

// A missing id becomes JSON null, a present id keeps its padding (unlike the chat payload), and
// the raw key appears only when a raw value is set.
TEST(ToolTurns, CallAsJSON) {
    EXPECT_EQ(toolCallJSON({std::nullopt, "read", {{"path", "/x"}}, std::nullopt}),
              (json{{"id", nullptr}, {"name", "read"}, {"arguments", {{"path", "/x"}}}}));
    EXPECT_EQ(toolCallJSON({" a ", "read", json::object(), json{{"k", 1}}}),
              (json{{"id", " a "}, {"name", "read"}, {"arguments", json::object()}, {"raw", {{"k", 1}}}}));
}

// The first reply has an empty output_text and an output item without type "message", and it reads
// as "". Otherwise message texts are joined untrimmed with textless parts skipped, so " a" and "b
// " give " ab ". Interactions text skips thought steps, is trimmed, and falls back to output_text;
// no text at all, or a null document, gives nullopt.
TEST(ReplyReaders, ResponsesAndInteractionsText) {
    EXPECT_EQ(parseResponsesText(json{{"output_text", ""}, {"output", {{{"content", {{{"text", "x"}}}}}}}}), "");
    EXPECT_EQ(parseResponsesText(json::parse(
                  R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"text":" a"},{"x":1},{"text":"b "}]}]})")),
              " ab ");
    EXPECT_EQ(parseResponsesText(json::array()), "");
    EXPECT_EQ(parseGeminiInteractionsText(json::parse(
                  R"({"steps":[{"type":"thought","content":[{"text":"no"}]},{"type":"model_output","content":[{"text":" hi "}]}]})")),
              "hi");
    EXPECT_EQ(parseGeminiInteractionsText(json::parse(R"({"steps":[{"type":"model_output","content":[]}],"output_text":"  x "})")),
              "x");
    EXPECT_EQ(parseGeminiInteractionsText(json::parse(R"({"steps":[]})")), std::nullopt);
    EXPECT_EQ(parseGeminiInteractionsText(json()), std::nullopt);
}

// The answer depends on the model name alone: a vendor prefix ("openai/gpt-4o") or a dated suffix
// still counts, a "-tts" suffix or "o3-mini" does not while "o3" does, a leading "~" is tolerated,
// and an empty name is false.
TEST(VisionModels, Table) {
    struct Case {
        const char* model;
        bool want;
    };
    for (auto [model, want] : {Case{"openai/gpt-4o", true}, Case{"gpt-4o-mini-tts", false}, Case{"gpt-4o-2024", true},
                               Case{"Qwen2.5 VL 72B", true}, Case{"", false}, Case{"gpt-oss-120b", false},
                               Case{"llama-guard-4", false}, Case{"gemini-2.5-flash", true}, Case{"o3", true},
                               Case{"o3-mini", false}, Case{"pixtral-large", true}, Case{"gpt-4.1-mini", true},
                               Case{"deepseek-flash", false}, Case{"~claude-opus-4-7", true}}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(supportsVisionModel(model), want);
    }
}

// Azure kinds are named by the kind. Otherwise the apple-foundation scheme, known hosts and
// localhost (matched case-insensitively, as in "LOCALHOST") decide the name. An unparseable base
// gives "Custom Provider", and the Gemini kind on an unknown host names that host.
TEST(ProviderDisplayName, ByKindThenHost) {
    struct Case {
        const char* apiBase;
        ProviderKind kind;
        const char* want;
    };
    const Case cases[] = {
        {"https://x.openai.azure.com", ProviderKind::azureOpenAiV1, "Azure OpenAI"},
        {"https://x.cognitiveservices.azure.com", ProviderKind::azureSpeechToText, "Azure Speech-to-Text"},
        {"apple-foundation://on-device", ProviderKind::openAiCompatible, "Apple Foundation"},
        {"no host here", ProviderKind::openAiCompatible, "Custom Provider"},
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible, "OpenAI"},
        {"https://api.groq.com/openai/v1", ProviderKind::openAiCompatible, "Groq"},
        {"https://api.cerebras.ai/v1", ProviderKind::openAiCompatible, "Cerebras Cloud"},
        {"https://openrouter.ai/api/v1", ProviderKind::openAiCompatible, "OpenRouter"},
        {"https://generativelanguage.googleapis.com/v1beta", ProviderKind::googleGemini, "Google Gemini"},
        {"https://gemini-proxy.example.net/v1beta", ProviderKind::googleGemini, "Custom (gemini-proxy.example.net)"},
        {"https://api.llama.com/v1", ProviderKind::metaAI, "Meta AI"},
        {"https://api.together.xyz/v1", ProviderKind::openAiCompatible, "Together AI"},
        {"http://LOCALHOST:11434/v1", ProviderKind::openAiCompatible, "Local Host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apiBase);
        EXPECT_EQ(getProviderName(c.apiBase, c.kind), c.want);
    }
}

} // namespace
} // namespace quillora
