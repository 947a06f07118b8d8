/*
 * Pulls the reply text out of decoded chat-completions and Gemini replies by walking each format's
 * path with the json_access look-ups, so a step of the wrong shape gives none rather than
 * throwing; only the first choice or candidate is read.
 */
#include "ai/tools/reply_text_parsing.h"

#include "ai/tools/json_access.h"
#include "util/text.h"

namespace quillora {
namespace {

// The "text" of each content part, in order; parts without one add nothing.
std::string joinedPartTexts(const nlohmann::json& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (auto partText = jsonStringAt(part, "text"))
            text += *partText;
    }
    return text;
}

} // namespace

std::optional<std::string> parseChatText(const nlohmann::json& reply) {
    const auto* choices = jsonObjectListAt(reply, "choices");
    if (choices == nullptr || choices->empty())
        return std::nullopt;
    const auto* message = jsonObjectAt(choices->front(), "message");
    if (message == nullptr)
        return std::nullopt;
    // A message whose content is null, as when the model only calls tools, fails both look-ups and
    // gives none.
    if (auto content = jsonStringAt(*message, "content"))
        return content;
    const auto* parts = jsonObjectListAt(*message, "content");
    if (parts == nullptr)
        return std::nullopt;
    return joinedPartTexts(*parts);
}

std::optional<std::string> parseGeminiText(const nlohmann::json& reply) {
    const auto* candidates = jsonObjectListAt(reply, "candidates");
    if (candidates == nullptr || candidates->empty())
        return std::nullopt;
    const auto* content = jsonObjectAt(candidates->front(), "content");
    if (content == nullptr)
        return std::nullopt;
    const auto* parts = jsonObjectListAt(*content, "parts");
    if (parts == nullptr)
        return std::nullopt;
    // Parts with no text member, such as function calls, add nothing.
    return trimmed(joinedPartTexts(*parts));
}

} // namespace quillora
