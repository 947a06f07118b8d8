#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Texts of batch speech-to-text replies. Pure functions.

// The reply body says the audio was too short: lower-cased, it holds "audio" and "too short" or "minimum".
bool isIgnorableAudioError(std::string_view body);
// Such a body counts as an empty transcript only for the statuses a service gives to the request itself
// (400, 413, 422); an authentication, rate-limit or server failure is never turned into an empty success.
bool isIgnorableAudioFailure(std::int64_t status, std::string_view body);

// A response format whose reply is the transcript as plain text (or subtitles), not JSON: "text", "srt",
// "vtt" (trimmed, any letter case).
bool isPlainTextResponseFormat(std::string_view responseFormat);

// Gemini: the interactions reply's text, else the candidate text, read as structured output {"text": ...}
// (trimmed) when it is one and returned unchanged otherwise.
std::string parseGeminiTranscriptionText(const std::optional<nlohmann::json>& reply);

// Azure speech-to-text: "combinedPhrases" texts joined with a space, else "text", else "phrases" texts.
std::string parseAzureSpeechToTextText(const std::optional<nlohmann::json>& reply);

// OpenAI-style replies: "text" when it is a string, else "".
std::string parseTranscriptionText(const std::optional<nlohmann::json>& reply);

} // namespace quillora
