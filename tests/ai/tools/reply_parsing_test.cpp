/*
 * Tests cover how model replies are parsed: tool-call arguments, tool calls in the Chat
 * Completions, Responses and Gemini reply shapes, plain reply text, and the structured-output text
 * field. Each parser is fed a JSON reply built inline. For reply shapes that hold no calls, the
 * tests expect an empty list. For a malformed call, they expect the whole parse to throw. Error
 * messages are compared exactly through failureOf.
 */
#include "ai/tools/reply_text_parsing.h"
#include "support/failure_of.h"
#include "ai/tools/structured_output_text.h"
#include "ai/tools/tool_call_parsing.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::failureOf;

using nlohmann::json;

// Wraps the given tool_calls in a single-choice Chat Completions reply whose assistant content is
// null.
json chatReply(json toolCalls) {
    return {{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", toolCalls}}}}}}};
}

TEST(ToolArguments, AcceptedFormsAndRefusals) {
    // Null, blank text, numbers and array values all give an empty argument object instead of an
    // error.
    EXPECT_EQ(parseToolArguments(json()), json::object());
    EXPECT_EQ(parseToolArguments("{}"), json::object());
    EXPECT_EQ(parseToolArguments(" \n "), json::object());
    EXPECT_EQ(parseToolArguments(5), json::object());
    EXPECT_EQ(parseToolArguments(json::array({1})), json::object());
    EXPECT_EQ(parseToolArguments(R"({"query":"天氣"})"), (json{{"query", "天氣"}}));
    EXPECT_EQ(parseToolArguments(json{{"nested", {{"a", 1}}}}), (json{{"nested", {{"a", 1}}}}));
    // An array written as text is refused, while an array value above becomes an empty object.
    EXPECT_EQ(failureOf([] { parseToolArguments("[1,2]"); }), "Tool call arguments must be a JSON object");
    EXPECT_THROW(parseToolArguments("\"text\""), QuilloraError);
    // Invalid JSON text lets the library's parse error through, not a QuilloraError.
    EXPECT_THROW(parseToolArguments("{not json"), json::parse_error);
}

TEST(ChatToolCalls, CallsInOrderWithTheirRawElements) {
    const json first = {{"id", "call_a"},
                        {"type", "function"},
                        {"function", {{"name", " open_url "}, {"arguments", R"({"url":"https://example.com"})"}}}};
    const json second = {{"type", "function"}, {"function", {{"name", "read"}, {"arguments", json{{"path", "/x"}}}}}};
    const auto calls = parseChatToolCalls(chatReply({first, second}));
    ASSERT_EQ(calls.size(), 2u);
    // The name is trimmed, string arguments are parsed into an object, and the untouched raw
    // element is kept for later echoing.
    EXPECT_EQ(calls[0], (ToolCall{"call_a", "open_url", json{{"url", "https://example.com"}}, first}));
    // Without an id the call id is empty, and object arguments pass through unchanged.
    EXPECT_EQ(calls[1], (ToolCall{std::nullopt, "read", json{{"path", "/x"}}, second}));
}

TEST(ChatToolCalls, ReplyShapesWithoutCalls) {
    EXPECT_TRUE(parseChatToolCalls(json()).empty());
    EXPECT_TRUE(parseChatToolCalls(json::array({1, 2})).empty());
    EXPECT_TRUE(parseChatToolCalls(json{{"choices", json::array()}}).empty());
    EXPECT_TRUE(parseChatToolCalls(json{{"choices", {{{"message", {{"content", "hi"}}}}}}}).empty());
    // One element that is not an object makes the whole list unusable.
    EXPECT_TRUE(parseChatToolCalls(chatReply({1})).empty());
}

TEST(ChatToolCalls, MalformedCallFailsTheWholeParse) {
    const json good = {{"function", {{"name", "read"}, {"arguments", "{}"}}}};
    EXPECT_EQ(failureOf([&] {
                  // A name that is only spaces counts as missing, and the valid call before it is
                  // not returned on its own.
                  parseChatToolCalls(chatReply({good, {{"function", {{"name", "  "}}}}}));
              }),
              "Chat completion tool call is missing function.name");
    EXPECT_EQ(failureOf([&] {
                  parseChatToolCalls(chatReply({{{"id", "x"}}}));
              }),
              "Chat completion tool call is missing function.name");
    EXPECT_EQ(failureOf([&] {
                  // Arguments that parse to an array fail the whole call list.
                  parseChatToolCalls(chatReply({{{"function", {{"name", "read"}, {"arguments", "[]"}}}}}));
              }),
              "Tool call arguments must be a JSON object");
}

TEST(ResponsesToolCalls, KeepsFunctionCallItemsAndPrefersCallId) {
    const json call = {{"type", "function_call"},
                       {"id", "fc_1"},
                       {"call_id", "call_1"},
                       {"name", "send_keys"},
                       {"arguments", R"({"keys":"Command+C"})"}};
    const json onlyId = {{"type", "function_call"}, {"id", "fc_2"}, {"name", "read"}};
    const json reply = {{"output", {{{"type", "message"}, {"content", json::array()}}, call, onlyId}}};
    const auto calls = parseResponsesToolCalls(reply);
    ASSERT_EQ(calls.size(), 2u);
    // Message items are skipped, and call_id is taken over id when both are present.
    EXPECT_EQ(calls[0], (ToolCall{"call_1", "send_keys", json{{"keys", "Command+C"}}, call}));
    // Without call_id the id is used, and missing arguments become an empty object.
    EXPECT_EQ(calls[1], (ToolCall{"fc_2", "read", json::object(), onlyId}));
    EXPECT_EQ(failureOf([] {
                  parseResponsesToolCalls(json{{"output", {{{"type", "function_call"}}}}});
              }),
              "Responses tool call is missing name");
}

TEST(GeminiToolCalls, FunctionCallPartsOnly) {
    const json callPart = json::parse(R"({"functionCall": {"name": "open_app", "args": {"app": "Firefox"}}})");
    const json reply = json::parse(R"({"candidates": [{"content": {"parts": [{"text": "  Opening  "},)"
                                   R"( {"functionCall": {"name": "open_app", "args": {"app": "Firefox"}}}]}}]})");
    const auto calls = parseGeminiToolCalls(reply);
    ASSERT_EQ(calls.size(), 1u);
    // Only functionCall parts become calls; Gemini calls carry no id, and the raw part is kept.
    EXPECT_EQ(calls[0], (ToolCall{std::nullopt, "open_app", json{{"app", "Firefox"}}, callPart}));
    // Text parts are joined and trimmed, so the surrounding spaces are removed.
    EXPECT_EQ(parseGeminiText(reply), "Opening");
    EXPECT_EQ(failureOf([] {
                  parseGeminiToolCalls(
                      json::parse(R"({"candidates": [{"content": {"parts": [{"functionCall": {}}]}}]})"));
              }),
              "Gemini function call is missing name");
}

TEST(ReplyText, ChatContentForms) {
    // Chat text content is returned exactly, without trimming.
    EXPECT_EQ(parseChatText(json::parse(R"({"choices": [{"message": {"content": "  kept as is \n"}}]})")),
              "  kept as is \n");
    EXPECT_EQ(
        parseChatText(json::parse(
            R"({"choices": [{"message": {"content": [{"type": "text", "text": "a"}, {"type": "x"}, {"text": "b"}]}}]})")),
        "ab");
    EXPECT_EQ(parseChatText(json::parse(R"({"choices": [{"message": {"content": null}}]})")), std::nullopt);
    EXPECT_EQ(parseChatText(json::array()), std::nullopt);
}

TEST(ReplyText, GeminiPathMissingOrWithoutText) {
    EXPECT_EQ(parseGeminiText(json()), std::nullopt);
    EXPECT_EQ(parseGeminiText(json::parse(R"({"candidates": []})")), std::nullopt);
    EXPECT_EQ(parseGeminiText(json::parse(R"({"candidates": [{"finishReason": "SAFETY"}]})")), std::nullopt);
    // A candidate with parts but no text part yields an empty string, unlike a missing path, which
    // yields no value.
    EXPECT_EQ(parseGeminiText(json::parse(R"({"candidates": [{"content": {"parts": [{"functionCall": {}}]}}]})")), "");
}

TEST(StructuredOutput, ThoughtBlocksAreRemovedInAnyCase) {
    // Tags match in any letter case, even when the closing tag's case differs from the opening
    // one.
    EXPECT_EQ(stripThoughtBlocks("a<thought>x</thought>b<THOUGHT>y</Thought>c"), "abc");
    // An unclosed thought tag removes everything after it.
    EXPECT_EQ(stripThoughtBlocks("keep <Thought> never closed"), "keep ");
    EXPECT_EQ(stripThoughtBlocks("  nothing  "), "  nothing  ");
}

TEST(StructuredOutput, FirstObjectIgnoresBracesInStrings) {
    // Only the first balanced object is taken; the brace and escaped quote inside the string value
    // do not end it.
    EXPECT_EQ(extractJSONObjectText(R"(Here: {"text":"a } \" b","n":{"x":1}} trailing {"y":2})"),
              R"({"text":"a } \" b","n":{"x":1}})");
    EXPECT_EQ(extractJSONObjectText("no object"), std::nullopt);
    EXPECT_EQ(extractJSONObjectText(R"({"open": "never closed")"), std::nullopt);
}

TEST(StructuredOutput, ReadsTheTextField) {
    // Thoughts are stripped both around the fenced JSON and inside the text value, which is then
    // trimmed.
    EXPECT_EQ(
        parseStructuredOutputText("<thought>plan</thought>\n```json\n{\"text\": \" 你好 <thought>x</thought>\"}\n```"),
        "你好");
    EXPECT_EQ(parseStructuredOutputText("  plain prose  "), "plain prose");
    // Text without a complete object is returned trimmed as prose, even when it starts with a
    // brace.
    EXPECT_EQ(parseStructuredOutputText("{broken json"), "{broken json");
    EXPECT_EQ(parseStructuredOutputText(R"({"text": ""})"), "");
    const std::string missing = "Structured prompt output did not contain JSON with required string field: text";
    EXPECT_EQ(failureOf([] { parseStructuredOutputText(R"(Sure! {"answer": "x"})"); }), missing);
    EXPECT_EQ(failureOf([] { parseStructuredOutputText(R"({"text": 5})"); }), missing);
    // Text that is empty once thoughts are removed fails, though an explicit empty text field is
    // accepted.
    EXPECT_EQ(failureOf([] { parseStructuredOutputText(" <thought>only</thought> "); }), missing);
}

} // namespace
} // namespace quillora
