/*
 * Classifies transcription model names by how they stream: which ones only work over realtime, and
 * which realtime models accept turn-detection settings. Both tests trim and lower-case the name
 * before checking it.
 */
#include "ai/realtime/core/realtime_model_rules.h"

#include "credentials/core/model_rules.h"
#include "util/text.h"

#include <string>

namespace quillora {

bool isHardcodedRealtimeTranscriptionModel(std::string_view model) {
    std::string name = toLowerUnicode(trimmed(model));
    // Only one leading "models/" is removed, and only here; the turn-detection test below checks
    // the name without stripping it.
    if (startsWith(name, "models/")) name.erase(0, 7);
    return isAzureMAIRealtimeModel(name) || startsWith(name, "gpt-live-transcribe") ||
           startsWith(name, "gemini-3.5-transcribe-live") || startsWith(name, "norvale-transcribe-live") ||
           name == "muse-voice-transcribe-1.0";
}

bool realtimeModelSupportsTurnDetection(std::string_view model) {
    const std::string name = toLowerUnicode(trimmed(model));
    if (isAzureMAIRealtimeModel(name) || name == "muse-voice-transcribe-1.0") return false;
    // Any name holding "gemini" or "transcribe-live" anywhere also refuses turn detection, not
    // just these prefixes.
    return !(contains(name, "gemini") || startsWith(name, "gpt-live-transcribe") || contains(name, "transcribe-live"));
}

} // namespace quillora
