#pragma once

#include "config/app_config.h"

#include <string>
#include <vector>

namespace quillora {

// The settings a dictation still needs, in order: "Transcription API base", "Transcription model",
// "Transcription API key", then the same three of "AI prompt correction". Transcription counts only for the
// remote engine and a cloud endpoint, correction only when it is on; a key is missing only where the
// endpoint needs one (or has no base to tell). Empty when nothing is missing.
std::vector<std::string> missingRequiredSettings(const AppConfig& config);

} // namespace quillora
