/*
 * Tests AppleFoundationModelRuntime, as built by FakeLanguageModel::runtime(), and the
 * FoundationModelsBridgedToolAdapter that describes bridged tools to the engine. The runtime
 * checks cover isAvailable, unavailabilityReason and generate in each availability state and with
 * a cancelled token. They also cover how generate chooses between the correction schema and free
 * text, how it cleans the reply, and its single retry without tools after a locale refusal. The
 * adapter checks cover the argument schema built from a ToolSpec and how argument text is parsed
 * before it reaches the handler.
 */
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/ondevice/fake_language_model.h"
#include "ai/ondevice/on_device_prompt_shaping.h"
#include "support/failure_of.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::FakeLanguageModel;
using test::failureOf;
using Availability = OnDeviceModelAvailability;

// The description "desc" and guide "guide" end up joined in the adapter's description, and "value"
// / "the value" form the main parameter. The optional extra parameter and requireParameter vary
// per case.
ToolSpec toolDefinition(const std::string& name, bool requireParameter, std::optional<std::string> optionalName,
              std::optional<std::string> optionalDescription) {
    return {name, "desc", "guide", "value", "the value", std::move(optionalName), std::move(optionalDescription),
            requireParameter};
}

TEST(OnDeviceModelRuntime, AvailabilityAndItsMessages) {
    FakeLanguageModel model;
    const auto runtime = model.runtime();
    struct Case {
        Availability availability;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {Availability::available, std::nullopt},
        {Availability::deviceNotEligible, "此 Mac 硬體不支援 Apple Intelligence（Apple Foundation 模型）。"},
        {Availability::appleIntelligenceNotEnabled,
         "尚未在「系統設定 > Apple Intelligence 與 Siri」啟用 Apple Intelligence。"},
        {Availability::modelNotReady, "Apple Foundation 模型尚未準備完成（可能正在下載或初始化），請稍後再試。"},
        {Availability::other, "Apple Foundation 模型目前不可用。"},
    };
    // Each non-available state makes isAvailable false and returns its own message, and generate
    // throws that same message without sending a request.
    for (const auto& c : cases) {
        model.state->availability = c.availability;
        EXPECT_EQ(runtime.isAvailable(), !c.message);
        EXPECT_EQ(runtime.unavailabilityReason(), c.message);
        if (c.message) {
            EXPECT_EQ(failureOf([&] { runtime.generate("i", "p", 0.2, false, {}, {}); }), *c.message);
        }
    }
    EXPECT_TRUE(model.requests().empty()) << "nothing reaches an unavailable model";

    std::stop_source cancelled;
    // A token already stopped before generate is called fails with "other: cancelled" and sends no
    // request.
    cancelled.request_stop();
    model.state->availability = Availability::available;
    EXPECT_EQ(failureOf([&] { runtime.generate("i", "p", 0.2, false, {}, cancelled.get_token()); }),
              "other: cancelled");
    EXPECT_TRUE(model.requests().empty());
}

TEST(OnDeviceModelRuntime, SchemaForCorrectionsFreeTextForInternalRequests) {
    FakeLanguageModel model;
    const auto runtime = model.runtime();
    // The text member comes back without the surrounding corner quotes and the trailing full stop:
    // "「你好。」" becomes "你好".
    model.answer({{}, R"({"text":"「你好。」"})"});
    EXPECT_EQ(runtime.generate("Rules.", "你好", 0.3, false, {}, {}), "你好");
    model.answer({{}, R"({"other":1, "nested": {"text": "from the JSON text"}})"});
    EXPECT_EQ(runtime.generate("Rules.", "你好", 0.3, false, {}, {}), R"({"other":1, "nested": {"text": "from the JSON text"}})")
        << "no object with a string text member: the JSON text itself";
    // A JSON object embedded in prose is found, and its text member is returned.
    model.answer({{}, R"(prefix {"text": "inner"} suffix)"});
    EXPECT_EQ(runtime.generate("Rules.", "你好", 0.3, false, {}, {}), "inner");
    // When the object has no text member, just the object is returned, with the leading label and
    // the surrounding spaces dropped.
    model.answer({{}, " 校正：{\"app\":\"Files\"} "});
    EXPECT_EQ(runtime.generate("Pick.", "Requested app: files", 0.3, false, {}, {}), "{\"app\":\"Files\"}");
    model.answer({{}, R"({"text":"x"})"});
    // The boolean before the tool list gives even a "Requested app:" prompt the correction schema,
    // and the text member is extracted as usual.
    EXPECT_EQ(runtime.generate("Pick.", "Requested app: files", 0.3, true, {}, {}), "x");

    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 5u);
    // The correction request carries one required property. Its prompt and instructions are the
    // prepared forms, not the raw arguments.
    EXPECT_EQ(requests[0].schema, onDeviceOutputSchema());
    EXPECT_EQ(requests[0].schema->properties.size(), 1u);
    EXPECT_FALSE(requests[0].schema->properties[0].isOptional);
    EXPECT_EQ(requests[0].prompt, AppleFoundationModelBridge::prepareOnDevicePrompt("你好", false));
    EXPECT_EQ(requests[0].instructions, AppleFoundationModelBridge::prepareOnDeviceInstructions("Rules.", "你好", false));
    EXPECT_EQ(requests[0].temperature, 0.3);
    EXPECT_FALSE(requests[3].schema) << "an internal request without the switch answers freely";
    // An internal request keeps its instructions and prompt verbatim.
    EXPECT_EQ(requests[3].instructions, "Pick.");
    EXPECT_EQ(requests[3].prompt, "Requested app: files");
    EXPECT_TRUE(requests[4].schema);

    model.answer({{}, "plain"});
    EXPECT_EQ(runtime.generate(" \n", "Requested app: x", 0, false, {}, {}), "plain");
    EXPECT_FALSE(model.requests().back().instructions) << "blank instructions open a session without any";
}

TEST(OnDeviceModelRuntime, OneRetryWithoutToolsWhenTheLocaleIsRefused) {
    FakeLanguageModel model;
    const auto runtime = model.runtime();
    const std::vector<AppleFoundationBridgedTool> tools = {
        {toolDefinition("open_url", true, std::nullopt, std::nullopt), [](const nlohmann::json&, std::stop_token) { return ""; }}};

    // The first answer is a locale refusal, and the retry consumes the second answer.
    model.answer({{}, "", "Unsupported Language or Locale: nan"});
    model.answer({{}, R"({"text":"好"})"});
    EXPECT_EQ(runtime.generate("### User-Requested Transformation\n用台語", "你好", 0, false, tools, {}), "好");
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].toolNames, std::vector<std::string>{"open_url"});
    EXPECT_TRUE(requests[1].toolNames.empty());
    // The retry drops the tools and replaces the user's instructions with the proofreader
    // instructions, prepared for the same transcription.
    EXPECT_EQ(requests[1].instructions, AppleFoundationModelBridge::prepareOnDeviceInstructions(
                                            std::string(AppleFoundationModelBridge::onDeviceProofreaderInstructions),
                                            "你好", false));
    EXPECT_EQ(requests[1].prompt, requests[0].prompt) << "the prompt keeps its first preparation";

    // The lower-case message also triggers the retry, so the match ignores case. A failing retry
    // is reported as is, and other errors are not retried: 2 + 2 + 1 requests in all.
    model.answer({{}, "", "unsupported language or locale"});
    model.answer({{}, "", "second failure"});
    EXPECT_EQ(failureOf([&] { runtime.generate("i", "你好", 0, false, {}, {}); }), "other: second failure");
    model.answer({{}, "", "model busy"});
    EXPECT_EQ(failureOf([&] { runtime.generate("i", "你好", 0, false, {}, {}); }), "other: model busy");
    EXPECT_EQ(model.requests().size(), 5u) << "one retry, and only for the locale error";
}

TEST(OnDeviceModelRuntime, ToolsAsTheEngineSeesThem) {
    struct Case {
        ToolSpec definition;
        std::vector<OnDeviceGenerationSchema::Property> want;
    };
    const std::vector<Case> cases = {
        {toolDefinition("a", true, std::nullopt, std::nullopt), {{"value", "the value", false}}},
        {toolDefinition("b", false, std::nullopt, std::nullopt), {{"value", "the value", true}}},
        {toolDefinition("c", true, "extra", std::nullopt), {{"value", "the value", false}}},
        {toolDefinition("d", true, "extra", "more"), {{"value", "the value", false}, {"extra", "more", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition.name);
        // The schema name is the tool name plus "_arguments". The main parameter is optional only
        // when requireParameter is false. The extra parameter, always optional, appears only when
        // both its name and its description are given.
        const auto schema = FoundationModelsBridgedToolAdapter::makeGenerationSchema(c.definition);
        EXPECT_EQ(schema.name, c.definition.name + "_arguments");
        EXPECT_EQ(schema.description, "desc");
        EXPECT_EQ(schema.properties, c.want);
    }

    std::vector<nlohmann::json> received;
    const FoundationModelsBridgedToolAdapter adapter(
        {toolDefinition("open_url", true, std::nullopt, std::nullopt), [&](const nlohmann::json& arguments, std::stop_token) {
             received.push_back(arguments);
             return std::string("done");
         }});
    EXPECT_EQ(adapter.description, "desc guide");
    // Argument text that is not a JSON object (an array, invalid JSON or a bare string) reaches
    // the handler as an empty object, and the handler's result is returned unchanged.
    for (const char* arguments : {R"({"url":"https://example.com"})", "[1,2]", "not json", "\"text\""})
        EXPECT_EQ(adapter.call(arguments, {}), "done");
    EXPECT_EQ(received, (std::vector<nlohmann::json>{{{"url", "https://example.com"}}, nlohmann::json::object(),
                                                     nlohmann::json::object(), nlohmann::json::object()}));
}

} // namespace
} // namespace quillora
