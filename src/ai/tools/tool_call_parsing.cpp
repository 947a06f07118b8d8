/*
 * Turns decoded chat-completions, responses and Gemini replies into ToolCall lists. Each parser
 * walks its format's path with the json_access look-ups, treating a wrong shape as no calls, then
 * for every call element takes a trimmed name from usableName, an id, arguments normalised by
 * parseToolArguments and the whole element as raw.
 */
#include "ai/tools/tool_call_parsing.h"

#include "ai/tools/json_access.h"
#include "ai/tools/json_reply_reader.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

namespace quillora {

namespace {

// Returns a reference to a static null for a missing key, so the result stays valid after return
// and parseToolArguments turns it into {}.
const nlohmann::json& valueOrNull(const nlohmann::json& parent, const char* key) {
    static const nlohmann::json kNull;
    const auto it = parent.find(key);
    return it == parent.end() ? kNull : *it;
}

// The trimmed name, or none when missing, not text or blank.
std::optional<std::string> usableName(const nlohmann::json& parent) {
    const auto name = jsonStringAt(parent, "name");
    if (!name)
        return std::nullopt;
    auto trimmedName = trimmed(*name);
    if (trimmedName.empty())
        return std::nullopt;
    return trimmedName;
}

} // namespace

// Accepting both an object and JSON text lets one reader serve every format; for example the text
// {"query":"cats"} gives that object, while the text [1] throws the object error and the text 5
// the reader's error.
nlohmann::json parseToolArguments(const nlohmann::json& value) {
    if (value.is_object())
        return value;
    if (!value.is_string())
        return nlohmann::json::object();
    const auto& text = value.get_ref<const std::string&>();
    if (isBlank(text))
        return nlohmann::json::object();
    nlohmann::json parsed = readJsonObjectOrArray(text);
    if (!parsed.is_object())
        throw QuilloraError("Tool call arguments must be a JSON object");
    return parsed;
}

std::vector<ToolCall> parseChatToolCalls(const nlohmann::json& reply) {
    const auto* choices = jsonObjectListAt(reply, "choices");
    if (choices == nullptr || choices->empty())
        return {};
    const auto* message = jsonObjectAt(choices->front(), "message");
    if (message == nullptr)
        return {};
    // A tool_calls array with any non-object element reads as absent, giving no calls rather than
    // an error.
    const auto* toolCalls = jsonObjectListAt(*message, "tool_calls");
    if (toolCalls == nullptr)
        return {};

    std::vector<ToolCall> calls;
    for (const auto& element : *toolCalls) {
        const auto* function = jsonObjectAt(element, "function");
        // An element without a function object is treated like one without a name and throws.
        const auto name = function ? usableName(*function) : std::nullopt;
        if (!name)
            throw QuilloraError("Chat completion tool call is missing function.name");
        calls.push_back(
            {jsonStringAt(element, "id"), *name, parseToolArguments(valueOrNull(*function, "arguments")), element});
    }
    return calls;
}

std::vector<ToolCall> parseResponsesToolCalls(const nlohmann::json& reply) {
    const auto* output = jsonObjectListAt(reply, "output");
    if (output == nullptr)
        return {};

    std::vector<ToolCall> calls;
    for (const auto& element : *output) {
        // Items of other types, and items with no type, are skipped, since a missing type compares
        // unequal to the string.
        if (jsonStringAt(element, "type") != "function_call")
            continue;
        const auto name = usableName(element);
        if (!name)
            throw QuilloraError("Responses tool call is missing name");
        // call_id is preferred and id is only a fallback, so an item carrying both keeps its
        // call_id.
        auto id = jsonStringAt(element, "call_id");
        if (!id)
            id = jsonStringAt(element, "id");
        calls.push_back({std::move(id), *name, parseToolArguments(valueOrNull(element, "arguments")), element});
    }
    return calls;
}

std::vector<ToolCall> parseGeminiToolCalls(const nlohmann::json& reply) {
    const auto* candidates = jsonObjectListAt(reply, "candidates");
    if (candidates == nullptr || candidates->empty())
        return {};
    const auto* content = jsonObjectAt(candidates->front(), "content");
    if (content == nullptr)
        return {};
    const auto* parts = jsonObjectListAt(*content, "parts");
    if (parts == nullptr)
        return {};

    std::vector<ToolCall> calls;
    for (const auto& part : *parts) {
        const auto* functionCall = jsonObjectAt(part, "functionCall");
        if (functionCall == nullptr)
            continue;
        const auto name = usableName(*functionCall);
        if (!name)
            throw QuilloraError("Gemini function call is missing name");
        // The raw value is the whole part, not just its functionCall object; parts without
        // functionCall, such as text parts, were skipped above.
        calls.push_back(
            {jsonStringAt(*functionCall, "id"), *name, parseToolArguments(valueOrNull(*functionCall, "args")), part});
    }
    return calls;
}

} // namespace quillora
