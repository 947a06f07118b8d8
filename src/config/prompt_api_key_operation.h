#pragma once

#include <array>
#include <string_view>

namespace quillora {

// The two operations that use an API key; lists of both are walked in this order.
enum class PromptAPIKeyOperation { transcription, aiPrompt };

inline constexpr std::array kPromptAPIKeyOperations{PromptAPIKeyOperation::transcription,
                                                    PromptAPIKeyOperation::aiPrompt};

// "transcription", "aiPrompt".
constexpr std::string_view rawValue(PromptAPIKeyOperation operation) {
    return operation == PromptAPIKeyOperation::transcription ? "transcription" : "aiPrompt";
}

} // namespace quillora
