#include "ai/clients/correction_request_bodies.h"
#include "support/failure_of.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/structured_output.h"
#include "correction_test_support.h"

#include "util/cancellation.h"

namespace quillora {
namespace {

using test::failureOf;

using nlohmann::json;
using test::chatCall;
using test::chatTextReply;
using test::chatToolReply;

class PromptCorrection : public test::CorrectionFixture {};

TEST_F(PromptCorrection, ChatReplyIsTrimmedAndEveryStepArchived) {
    peer_.replyOnce(200, chatTextReply("  Hello, world.\n"));
    const auto input = inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"));

    EXPECT_EQ(correct(input), (PromptCorrectionResult{"Hello, world.", false}));

    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer sk-test-0123456789abcdef");
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    const json expected = buildChatBody(input.config, {"https://api.openai.com/v1", "", "gpt-4.1-mini"},
                                        "Fix the text.", "hello world", std::nullopt, EnabledTools{});
    EXPECT_EQ(json::parse(requests[0].body), expected);

    EXPECT_EQ(archivedFiles(),
              (std::set<std::string>{"prompt_correction_system_prompt.txt", "prompt_correction_loop_01_request.json",
                                     "prompt_correction_request.json", "prompt_correction_loop_01_response_body.json",
                                     "prompt_correction_response_body.json"}));
    EXPECT_EQ(archived("prompt_correction_system_prompt.txt"), "Fix the text.");
    EXPECT_EQ(archivedJSON("prompt_correction_request.json"), expected);
    EXPECT_EQ(archived("prompt_correction_loop_01_response_body.json"), chatTextReply("  Hello, world.\n"));
    EXPECT_NE(log().find("Prompt correction request starting. provider=openAiCompatible, "
                         "apiBase=https://api.openai.com/v1, model=gpt-4.1-mini, operation=chat/completions, "
                         "requestUri=https://api.openai.com/v1/chat/completions, authMode=bearer, "
                         "imageIncluded=false, toolsEnabled=false, routingReason="),
              std::string::npos);
}

TEST_F(PromptCorrection, ResponsesStyleForGpt5) {
    peer_.replyOnce(
        200,
        R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"type":"output_text","text":" Done. "}]}]})");
    auto config = configFor("https://api.openai.com/v1", "gpt-5-mini");
    config.aiPrompt.modelEffort = "Low";
    EXPECT_EQ(correct(inputFor(config)).text, "Done.");
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/responses");
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body["instructions"], "Fix the text.");
    EXPECT_EQ(body["reasoning"], (json{{"effort", "low"}}));
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_NE(log().find("operation=responses"), std::string::npos);
}

TEST_F(PromptCorrection, GeminiStyleNamesTheModelInTheURL) {
    peer_.replyOnce(200, R"({"candidates":[{"content":{"parts":[{"text":"  你好 "},{"text":"世界"}]}}]})");
    auto config = configFor("https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-flash");
    config.aiPrompt.enableStructuredOutput = true;
    EXPECT_EQ(correct(inputFor(config)).text, "你好 世界");
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(requests[0].headers.value("x-goog-api-key"), "sk-test-0123456789abcdef");
    const json body = json::parse(requests[0].body);
    EXPECT_FALSE(body.contains("model"));
    EXPECT_EQ(body["generationConfig"]["responseSchema"], geminiStructuredOutputSchema());
}

TEST_F(PromptCorrection, AzureOpenAIUsesItsKeyHeader) {
    peer_.replyOnce(200, chatTextReply("ok"));
    EXPECT_EQ(correct(inputFor(configFor("https://myres.openai.azure.com/openai/v1", "my-deployment"))).text, "ok");
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/openai/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.value("api-key"), "sk-test-0123456789abcdef");
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
}

// What each model family receives on the wire: temperature or not, efforts, tools and the schema.
TEST_F(PromptCorrection, ModelFamilyParametersReachThePeer) {
    EnabledTools tools;
    tools.googleSearch = true;
    struct Case {
        const char* name;
        const char* apiBase;
        const char* model;
        const char* effort;
        bool withTools;
        std::set<std::string> keys; // top-level keys of the body
        json expected;              // values of some of them
    };
    const json schema = structuredOutputResponseFormat();
    const Case cases[] = {
        {"openai",
         "https://api.openai.com/v1",
         "gpt-4.1-mini",
         "",
         true,
         {"model", "messages", "temperature", "response_format", "tools"},
         {{"temperature", 0.2}, {"response_format", schema}}},
        {"cerebras gpt-oss with tools",
         "https://api.cerebras.ai/v1",
         "gpt-oss-120b",
         "",
         true,
         {"model", "messages", "temperature", "tools", "reasoning_effort", "parallel_tool_calls"},
         {{"reasoning_effort", "low"}, {"parallel_tool_calls", false}}},
        {"cerebras qwen",
         "https://api.cerebras.ai/v1",
         "qwen-3.8-27b",
         "",
         false,
         {"model", "messages", "temperature", "response_format", "reasoning_effort"},
         {{"reasoning_effort", "medium"}}},
        {"groq qwen 32b",
         "https://api.groq.com/openai/v1",
         "qwen/qwq-32b",
         "",
         false,
         {"model", "messages", "temperature", "response_format", "reasoning_effort"},
         {{"reasoning_effort", "none"}, {"response_format", {{"type", "json_object"}}}}},
        {"groq with tools",
         "https://api.groq.com/openai/v1",
         "llama-3.3-70b",
         "",
         true,
         {"model", "messages", "temperature", "tools"},
         json::object()},
        {"deepseek medium",
         "https://api.deepseek.com/v1",
         "deepseek-flash",
         "MEDIUM",
         false,
         {"model", "messages", "temperature", "response_format", "thinking", "reasoning_effort"},
         {{"thinking", {{"type", "enabled"}}}, {"reasoning_effort", "high"}}},
        {"claude opus 4.7 via openrouter",
         "https://openrouter.ai/api/v1",
         "anthropic/claude-opus-4-7",
         "",
         false,
         {"model", "messages", "response_format"},
         json::object()},
        {"meta responses",
         "https://api.llama.com/v1",
         "llama-5-maverick",
         "minimal",
         true,
         {"model", "instructions", "input", "tools", "reasoning"},
         {{"reasoning", {{"effort", "minimal"}}}}},
        {"gpt-5 responses",
         "https://api.openai.com/v1",
         "gpt-5",
         "none",
         true,
         {"model", "instructions", "input", "tools", "text", "reasoning"},
         {{"reasoning", {{"effort", "none"}}}}},
        {"gpt-6-astra refuses none",
         "https://api.openai.com/v1",
         "gpt-6-astra",
         "none",
         false,
         {"model", "instructions", "input", "text"},
         json::object()},
        {"azure gpt-5 responses",
         "https://myres.openai.azure.com/openai/v1",
         "gpt-5-mini",
         "XHIGH",
         false,
         {"model", "instructions", "input", "text", "reasoning"},
         {{"reasoning", {{"effort", "xhigh"}}}, {"text", {{"format", responsesStructuredOutputFormat()}}}}},
        {"gemini with tools",
         "https://generativelanguage.googleapis.com/v1beta",
         "gemini-2.5-flash",
         "high",
         true,
         {"system_instruction", "contents", "generationConfig", "tools"},
         {{"generationConfig", {{"temperature", 0.2}}}}},
        {"claude behind gemini keeps temperature",
         "https://generativelanguage.googleapis.com/v1beta",
         "claude-opus-4-7",
         "",
         false,
         {"system_instruction", "contents", "generationConfig"},
         {{"generationConfig",
           {{"temperature", 0.2},
            {"responseMimeType", "application/json"},
            {"responseSchema", geminiStructuredOutputSchema()}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = peer_.requests().size();
        // One reply that reads as {"text":"ok"} in every style.
        peer_.replyOnce(200,
                        R"({"output_text":"{\"text\":\"ok\"}","choices":[{"message":{"content":"{\"text\":\"ok\"}"}}],)"
                        R"("candidates":[{"content":{"parts":[{"text":"{\"text\":\"ok\"}"}]}}]})");
        auto config = configFor(c.apiBase, c.model);
        config.aiPrompt.enableStructuredOutput = true;
        config.aiPrompt.modelEffort = c.effort;
        auto input = inputFor(config);
        if (c.withTools)
            input.enabledTools = tools;
        EXPECT_EQ(correct(input).text, "ok");
        const auto requests = peer_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const json body = json::parse(requests.back().body);
        std::set<std::string> keys;
        for (const auto& item : body.items())
            keys.insert(item.key());
        EXPECT_EQ(keys, c.keys);
        for (const auto& item : c.expected.items())
            EXPECT_EQ(body[item.key()], item.value()) << item.key();
    }
}

TEST_F(PromptCorrection, ImageOnlyForVisionModels) {
    const ContextImage image{"image/png", "data:image/png;base64,iVBORw0KGgo="};
    peer_.replyOnce(200, chatTextReply("a")).thenReply(200, chatTextReply("b"));

    auto vision = inputFor(configFor("https://api.openai.com/v1", "gpt-4o"));
    vision.image = image;
    EXPECT_EQ(correct(vision).text, "a");
    auto textOnly = inputFor(configFor("https://api.openai.com/v1", "gpt-oss-120b"));
    textOnly.image = image;
    EXPECT_EQ(correct(textOnly).text, "b");

    const auto bodies = sentBodies();
    EXPECT_TRUE(bodies[0]["messages"][1]["content"].is_array());
    EXPECT_EQ(bodies[1]["messages"][1]["content"], "hello world");
    EXPECT_NE(log().find("imageIncluded=true"), std::string::npos);
    EXPECT_NE(log().find("imageIncluded=false"), std::string::npos);
}

TEST_F(PromptCorrection, BlankTranscriptSendsNothing) {
    EXPECT_EQ(correct(inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"), " \n\t")),
              PromptCorrectionResult{});
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(archivedFiles().empty());
    EXPECT_EQ(log().find("Prompt correction"), std::string::npos);
}

TEST_F(PromptCorrection, SettingsFailuresSendNothing) {
    auto cerebras = configFor("https://api.cerebras.ai/v1", "gpt-oss-120b");
    cerebras.aiPrompt.modelEffort = "none";
    EXPECT_EQ(failureOf([&] { correct(inputFor(cerebras)); }),
              "Cerebras model `gpt-oss-120b` does not support reasoning_effort `none`.");
    EXPECT_EQ(failureOf([&] {
                  correct(inputFor(configFor("https://generativelanguage.googleapis.com/v1beta", "gpt-5-mini")));
              }),
              "Google Gemini provider does not support the OpenAI Responses API.");
    auto noModel = configFor("https://api.openai.com/v1", "");
    noModel.aiPrompt.model = "  ";
    EXPECT_EQ(failureOf([&] { correct(inputFor(noModel)); }), "AI prompt model is required");
    offline_ = true;
    EXPECT_EQ(failureOf([&] { correct(inputFor(configFor("https://api.openai.com/v1", "gpt-4o-mini"))); }),
              "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。");
    offline_ = false;
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(archivedFiles().empty());
}

TEST_F(PromptCorrection, OnDeviceModelIsReportedUnavailable) {
    EXPECT_EQ(failureOf([&] { correct(inputFor(configFor("apple-foundation://on-device", ""))); }),
              "Apple Foundation 模型目前不可用。");
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(archivedFiles().empty());
}

TEST_F(PromptCorrection, OnDeviceCorrectionGetsTheInputWithoutItsImage) {
    std::optional<PromptCorrectionInput> received;
    PromptCorrectionService::Options options;
    options.onDevice = [&](const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings, ToolHost&,
                           QuilloraLogger&, std::stop_token) {
        received = input;
        EXPECT_EQ(settings.providerKind, ProviderKind::appleFoundation);
        return PromptCorrectionResult{" kept as the device gave it ", true};
    };
    const PromptCorrectionService onDevice(requests_, logger_, tools_.executor(), options);
    auto input = inputFor(configFor("apple-foundation://on-device", ""), "  spoken  ");
    input.image = ContextImage{"image/png", "data:image/png;base64,iVBORw0KGgo="};

    EXPECT_EQ(onDevice.correct(input, host_, {}), (PromptCorrectionResult{" kept as the device gave it ", true}));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->transcription, "  spoken  ");
    EXPECT_EQ(received->image, std::nullopt);
    EXPECT_EQ(received->archive, input.archive);
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(archivedFiles().empty());
    EXPECT_EQ(log().find("Prompt correction request starting."), std::string::npos);
}

TEST_F(PromptCorrection, RefusedStatusIsArchivedThenThrown) {
    peer_.replyOnce(300, R"({"error":"moved"})");
    try {
        correct(inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini")));
        FAIL() << "no error";
    } catch (const APIHTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 300);
        EXPECT_EQ(error.message(),
                  "LLM prompt correction failed with status 300.\nProvider: OpenAI\nModel: gpt-4.1-mini\n"
                  "API Key: sk-t...cdef\n\nResponse:\n{\"error\":\"moved\"}");
    }
    EXPECT_EQ(archived("prompt_correction_loop_01_response_body.json"), R"({"error":"moved"})");
    EXPECT_EQ(archived("prompt_correction_response_body.json"), R"({"error":"moved"})");
}

// Retries end at 10 s: a dictation never waits through the whole back-off series for a busy service.
TEST_F(PromptCorrection, RetriesStayWithinTenSeconds) {
    test::FakeReply busy{503, "busy"};
    busy.onReceive = [this] { clock_.advance(std::chrono::milliseconds(9600)); };
    peer_.otherwise(busy);
    try {
        correct(inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini")));
        FAIL() << "no error";
    } catch (const APIHTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 503);
    }
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_NE(log().find("LLM API retry skipped because retry budget is exhausted. operation=prompt correction, "
                         "retry=1, maxRetries=3, elapsedMs=9600, nextDelayMs=500, budgetMs=10000"),
              std::string::npos);
}

TEST_F(PromptCorrection, StructuredOutput) {
    auto config = configFor("https://api.openai.com/v1", "gpt-4.1-mini");
    config.aiPrompt.enableStructuredOutput = true;
    peer_.replyOnce(200, chatTextReply("<thought>x</thought>{\"text\": \" 修正後 \"}"))
        .thenReply(200, chatTextReply(R"({"answer":"no text field"})"));
    EXPECT_EQ(correct(inputFor(config)).text, "修正後");
    EXPECT_EQ(sentBodies()[0]["messages"][0]["content"], structuredOutputSystemPrompt("Fix the text."));
    EXPECT_EQ(failureOf([&] { correct(inputFor(config)); }),
              "Structured prompt output did not contain JSON with required string field: text");
}

TEST_F(PromptCorrection, ReplyThatIsNotAContainerFails) {
    peer_.replyOnce(200, R"("just a string")").thenReply(200, "not json");
    const auto input = inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"));
    EXPECT_THROW(correct(input), QuilloraError);
    EXPECT_THROW(correct(input), nlohmann::json::parse_error);
}

// A reply without any text while no tool ran would deliver nothing and lose the dictation; it fails, so the
// caller falls back to the transcript.
TEST_F(PromptCorrection, ReplyWithoutTextIsAFailure) {
    struct Case {
        const char* name;
        const char* apiBase;
        const char* model;
        std::string reply;
    };
    const Case cases[] = {
        {"null content", "https://api.openai.com/v1", "gpt-4.1-mini", chatTextReply(nullptr)},
        {"refusal", "https://api.openai.com/v1", "gpt-4.1-mini",
         R"({"choices":[{"message":{"content":null,"refusal":"I can't help with that."}}]})"},
        {"blank text", "https://api.openai.com/v1", "gpt-4.1-mini", chatTextReply(" \n ")},
        {"top-level array", "https://api.openai.com/v1", "gpt-4.1-mini", "[]"},
        {"reasoning only", "https://api.openai.com/v1", "gpt-5", R"({"output":[{"type":"reasoning","summary":[]}]})"},
        {"blocked gemini", "https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-flash",
         R"({"promptFeedback":{"blockReason":"SAFETY"}})"},
        {"gemini stopped for safety", "https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-flash",
         R"({"candidates":[{"finishReason":"SAFETY"}]})"},
        {"responses refusal", "https://api.openai.com/v1", "gpt-5",
         R"({"output":[{"type":"message","content":[{"type":"refusal","refusal":"I can't help with that."}]}]})"},
    };
    for (const bool structured : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (structured ? ", structured" : ""));
            peer_.replyOnce(200, c.reply);
            auto config = configFor(c.apiBase, c.model);
            config.aiPrompt.enableStructuredOutput = structured;
            const std::string message = failureOf([&] { correct(inputFor(config)); });
            EXPECT_EQ(message,
                      std::string("LLM prompt correction returned no text.\nProvider: ") +
                          (std::string_view(c.apiBase).find("google") != std::string_view::npos ? "Google Gemini"
                                                                                                : "OpenAI") +
                          "\nModel: " + c.model + "\nAPI Key: sk-t...cdef\n\nResponse:\n" + c.reply);
        }
    }

    // A structured answer whose text is empty says nothing either.
    auto structured = configFor("https://api.openai.com/v1", "gpt-4.1-mini");
    structured.aiPrompt.enableStructuredOutput = true;
    peer_.replyOnce(200, chatTextReply(R"({"text":"  "})"));
    EXPECT_TRUE(
        failureOf([&] { correct(inputFor(structured)); }).starts_with("LLM prompt correction returned no text."));
}

TEST_F(PromptCorrection, RefusedStatusInEveryStyle) {
    struct Case {
        const char* apiBase;
        const char* model;
        const char* provider;
    };
    for (const auto& c : {Case{"https://api.openai.com/v1", "gpt-5", "OpenAI"},
                          Case{"https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-flash", "Google Gemini"},
                          Case{"https://myres.openai.azure.com/openai/v1", "my-deployment", "Azure OpenAI"}}) {
        SCOPED_TRACE(c.apiBase);
        peer_.replyOnce(401, R"({"error":{"message":"bad key"}})");
        try {
            correct(inputFor(configFor(c.apiBase, c.model)));
            FAIL() << "no error";
        } catch (const APIHTTPStatusError& error) {
            EXPECT_EQ(error.statusCode(), 401);
            EXPECT_EQ(error.message(),
                      std::string("LLM prompt correction failed with status 401.\nProvider: ") + c.provider +
                          "\nModel: " + c.model +
                          "\nAPI Key: sk-t...cdef\n\nResponse:\n{\"error\":{\"message\":\"bad key\"}}");
        }
    }
}

TEST_F(PromptCorrection, CancelledBeforeStartSendsNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(correct(inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini")), stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(PromptCorrection, WithoutArchiveNothingIsWritten) {
    peer_.replyOnce(200, chatTextReply("fine"));
    auto input = inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"));
    input.archive.reset();
    EXPECT_EQ(correct(input).text, "fine");
    EXPECT_TRUE(archivedFiles().empty());
}

TEST_F(PromptCorrection, ClientsCorrectThroughTheSharedExecutor) {
    OpenAiClientsOptions options;
    options.offlineMode = [] { return false; };
    const OpenAiClients clients(requests_, http_, logger_, options);
    peer_.replyOnce(200, chatTextReply(" Fixed. "));
    auto input = inputFor(configFor("https://api.openai.com/v1", "gpt-4.1-mini"));
    EXPECT_EQ(clients.correct(input, host_, {}), (PromptCorrectionResult{"Fixed.", false}));

    // No tool executor was given: the built-in tools run.
    input.enabledTools.googleSearch = true;
    peer_.replyOnce(200, chatToolReply({chatCall("call_a", "google_search", {{"query", "weather"}})}))
        .thenReply(200, chatTextReply("Searched."));
    EXPECT_EQ(clients.correct(input, host_, {}).text, "Searched.");
    EXPECT_NE(peer_.requests().back().body.find("Opened Google search for: weather"), std::string::npos);
}

} // namespace
} // namespace quillora
