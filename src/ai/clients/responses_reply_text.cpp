/*
 * Extracts the model's text from two JSON reply shapes, a responses reply and a Gemini
 * interactions reply; each falls back on the other source, but the two try "output_text" in
 * opposite order.
 */
#include "ai/clients/responses_reply_text.h"

#include "ai/tools/json_access.h"
#include "util/text.h"

namespace quillora {

std::string parseResponsesText(const nlohmann::json& reply) {
    // A top-level "output_text" string wins outright, even when "output" also holds content.
    if (auto outputText = jsonStringAt(reply, "output_text"))
        return *outputText;
    const auto* output = jsonArrayAt(reply, "output");
    if (output == nullptr)
        return "";
    std::string text;
    for (const auto& item : *output) {
        const auto* content = jsonArrayAt(item, "content");
        if (content == nullptr)
            continue;
        for (const auto& element : *content) {
            if (auto part = jsonStringAt(element, "text"))
                text += *part;
        }
    }
    return text;
}

std::optional<std::string> parseGeminiInteractionsText(const nlohmann::json& reply) {
    if (!reply.is_object())
        return std::nullopt;
    if (const auto* steps = jsonObjectListAt(reply, "steps")) {
        std::string text;
        // `found` is set by any text part, even an empty one, so steps whose texts are all empty
        // return "" and never reach "output_text".
        bool found = false;
        for (const auto& step : *steps) {
            if (jsonStringAt(step, "type") != "model_output")
                continue;
            const auto* content = jsonArrayAt(step, "content");
            if (content == nullptr)
                continue;
            for (const auto& element : *content) {
                if (auto part = jsonStringAt(element, "text")) {
                    text += *part;
                    found = true;
                }
            }
        }
        if (found)
            return trimmed(text);
    }
    if (auto outputText = jsonStringAt(reply, "output_text"))
        return trimmed(*outputText);
    return std::nullopt;
}

} // namespace quillora
