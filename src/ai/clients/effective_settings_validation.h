#pragma once

#include "credentials/core/effective_open_ai_settings.h"

#include <string>
#include <string_view>

namespace quillora {

// Checks the settings of one cloud operation before anything is built or sent; the first failure wins:
// "LLM API base is required", `modelLabel` + " is required", "LLM API key is required" (only where the
// provider needs a key). Labels in use: "transcription model", "AI prompt model".
void validate(const EffectiveOpenAiSettings& settings, std::string_view modelLabel);

// A setting as request log lines show it: trimmed, or "<default>" when nothing is left.
std::string diagnosticLogValue(std::string_view value);

} // namespace quillora
