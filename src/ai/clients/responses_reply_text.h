#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// The text of a responses reply: "output_text" when it is text, else the "text" of every content element of
// every "output" item, joined. Not trimmed; "" for a reply of another shape.
std::string parseResponsesText(const nlohmann::json& reply);

// The text of a Gemini interactions reply: the "model_output" steps' texts joined and trimmed, else
// "output_text" trimmed; none when the reply has neither.
std::optional<std::string> parseGeminiInteractionsText(const nlohmann::json& reply);

} // namespace quillora
