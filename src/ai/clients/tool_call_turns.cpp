/*
 * Writes a model's tool calls and the tools' results back into the next request body for the chat,
 * responses and Gemini styles, and into the JSON shown by the archive and the trace. When the
 * model gave no id, toolCallID supplies a positional one. A call that arrived with its raw element
 * is echoed as it came, which keeps fields the code does not parse. Each append function edits the
 * body in place and does nothing when the expected array is missing or holds a non-object.
 */
#include "ai/clients/tool_call_turns.h"

#include "util/json_writer.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {

namespace {

std::string argumentsText(const ToolCall& call) {
    // Non-object arguments, and a serialization that throws, both become the text "{}".
    if (!call.arguments.is_object())
        return "{}";
    try {
        return toJsonText(call.arguments, kCompactJson);
    } catch (const std::exception&) {
        return "{}";
    }
}

// The raw element, with `idKey` set to the fallback identifier unless it already holds a non-blank text.
nlohmann::json rawWithIdentifier(const nlohmann::json& raw, const char* idKey, const ToolCall& call,
                                 std::size_t fallbackIndex) {
    const auto id = raw.find(idKey);
    // For example, a raw element with "id": "  " gets the fallback, while one with "id": "abc" is
    // returned unchanged.
    if (id != raw.end() && id->is_string() && !isBlank(id->get_ref<const std::string&>()))
        return raw;
    nlohmann::json echoed = raw;
    // The fallback comes from toolCallID, which prefers the parsed call's trimmed id over "call_"
    // plus the position.
    echoed[idKey] = toolCallID(call, fallbackIndex);
    return echoed;
}

// The array under `key` when it is an array of objects; null leaves the body unchanged.
nlohmann::json* turnArray(nlohmann::json& body, const char* key) {
    if (!body.is_object())
        return nullptr;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array())
        return nullptr;
    // A single non-object turn puts the whole array off limits, so nothing is appended.
    if (!std::all_of(it->begin(), it->end(), [](const nlohmann::json& turn) { return turn.is_object(); })) {
        return nullptr;
    }
    return &*it;
}

} // namespace

std::string toolCallID(const ToolCall& call, std::size_t fallbackIndex) {
    // A whitespace-only id counts as none: id "  " at position 2 gives "call_2".
    if (call.id) {
        auto id = trimmed(*call.id);
        if (!id.empty())
            return id;
    }
    return "call_" + std::to_string(fallbackIndex);
}

nlohmann::json chatToolCallPayload(const ToolCall& call, std::size_t fallbackIndex) {
    if (call.raw && call.raw->is_object())
        return rawWithIdentifier(*call.raw, "id", call, fallbackIndex);
    return {{"id", toolCallID(call, fallbackIndex)},
            {"type", "function"},
            {"function", {{"name", call.name}, {"arguments", argumentsText(call)}}}};
}

nlohmann::json responsesFunctionCallPayload(const ToolCall& call, std::size_t fallbackIndex) {
    if (call.raw && call.raw->is_object())
        return rawWithIdentifier(*call.raw, "call_id", call, fallbackIndex);
    return {{"type", "function_call"},
            {"call_id", toolCallID(call, fallbackIndex)},
            {"name", call.name},
            {"arguments", argumentsText(call)}};
}

void appendChatToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                           const std::vector<ToolCallResult>& results) {
    auto* messages = turnArray(body, "messages");
    if (messages == nullptr)
        return;
    nlohmann::json payloads = nlohmann::json::array();
    for (std::size_t i = 0; i < toolCalls.size(); ++i)
        payloads.push_back(chatToolCallPayload(toolCalls[i], i + 1));
    // The assistant turn lists every call, but tool turns cover only the paired prefix: 3 calls
    // and 2 results give one assistant turn with 3 calls, then 2 tool turns.
    messages->push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(payloads)}});
    const std::size_t pairs = std::min(toolCalls.size(), results.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        messages->push_back({{"role", "tool"},
                             {"tool_call_id", toolCallID(toolCalls[i], i + 1)},
                             {"name", results[i].name},
                             {"content", results[i].output}});
    }
}

void appendResponsesToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                                const std::vector<ToolCallResult>& results) {
    auto* input = turnArray(body, "input");
    if (input == nullptr)
        return;
    // Unlike the chat style, a call without a result is not echoed at all, and each call item is
    // followed straight away by its output.
    const std::size_t pairs = std::min(toolCalls.size(), results.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        input->push_back(responsesFunctionCallPayload(toolCalls[i], i + 1));
        input->push_back({{"type", "function_call_output"},
                          {"call_id", toolCallID(toolCalls[i], i + 1)},
                          {"output", results[i].output}});
    }
}

void appendGeminiToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                             const std::vector<ToolCallResult>& results) {
    auto* contents = turnArray(body, "contents");
    if (contents == nullptr)
        return;
    nlohmann::json echoed = nlohmann::json::array();
    for (const auto& call : toolCalls) {
        // Only calls with a raw part are echoed; a call without one still gets its
        // functionResponse turn below.
        if (call.raw)
            echoed.push_back(*call.raw);
    }
    if (!echoed.empty())
        contents->push_back({{"role", "model"}, {"parts", std::move(echoed)}});
    const std::size_t pairs = std::min(toolCalls.size(), results.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        // The response names the call but carries no id, and the result text is wrapped under
        // "output".
        nlohmann::json response = {
            {"functionResponse", {{"name", toolCalls[i].name}, {"response", {{"output", results[i].output}}}}}};
        contents->push_back({{"role", "user"}, {"parts", nlohmann::json::array({std::move(response)})}});
    }
}

nlohmann::json toolCallJSON(const ToolCall& call) {
    // A missing id shows as JSON null rather than being left out.
    nlohmann::json json = {{"id", call.id ? nlohmann::json(*call.id) : nlohmann::json(nullptr)},
                           {"name", call.name},
                           {"arguments", call.arguments}};
    if (call.raw)
        json["raw"] = *call.raw;
    return json;
}

} // namespace quillora
