#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// The text of a chat-completions reply: the first choice's message content, untouched when it is text, or the
// "text" members of its content parts joined without separator. None when the reply has no such content.
std::optional<std::string> parseChatText(const nlohmann::json& reply);

// The text of a Gemini generateContent reply: the "text" members of the first candidate's parts, joined and
// trimmed. None when a step of that path is missing; a candidate without text parts gives the empty text.
std::optional<std::string> parseGeminiText(const nlohmann::json& reply);

} // namespace quillora
