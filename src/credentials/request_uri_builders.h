#pragma once

#include <string>
#include <string_view>

namespace quillora {

// The request URL of each provider style, built from an API base. Each keeps the base's scheme, user,
// password, host, port and fragment, and returns the absolute URL text. Throws QuilloraError: "LLM API
// base is invalid: <base>" (or "<empty>") when the base does not parse, and the builder's own message when
// no absolute URL results.

// OpenAI-style: the base's path (or "/v1") followed by `path` unless it already ends with it; no query.
// For "audio/transcriptions" the base is first passed through normalizedTranscriptionApiBase.
std::string buildOpenAiCompatibleURI(std::string_view apiBase, std::string_view path);
// Azure OpenAI v1: ".../openai/v1/<path>?api-version=preview".
std::string buildAzureV1URI(std::string_view apiBase, std::string_view path);
// Azure OpenAI transcription: ".../openai/deployments/<deployment>/audio/transcriptions?api-version=...".
std::string buildAzureAudioURI(std::string_view apiBase, std::string_view deployment);
// Azure speech-to-text fast transcription: ".../speechtotext/transcriptions:transcribe?api-version=...".
std::string buildAzureSpeechToTextURI(std::string_view apiBase);
// Gemini interactions: "/v1beta/interactions" or the base's own path ending in "interactions".
std::string buildGeminiInteractionsURI(std::string_view apiBase);
// Gemini generateContent: "/v1beta/models/<model>:generateContent"; the base's path is discarded.
std::string buildGeminiGenerateContentURI(std::string_view apiBase, std::string_view model);
// Meta AI: "/v1/<path>" on the Meta AI API host only.
std::string buildMetaAIURI(std::string_view apiBase, std::string_view path);

} // namespace quillora
