#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillora {

// The request bodies of batch speech-to-text, byte for byte where the bytes are our own. Pure functions.

// "QuilloraBoundary" followed by the given (fresh, random) UUID text.
std::string multipartBoundary(std::string_view uuid);
// "multipart/form-data; boundary=" followed by the boundary.
std::string multipartContentType(std::string_view boundary);

// The multipart pieces, appended to `body` in place. Names, values and file names go in verbatim.
void appendMultipartText(std::string& body, std::string_view name, std::string_view value, std::string_view boundary);
void appendMultipartJSON(std::string& body, std::string_view name, std::string_view jsonText,
                         std::string_view boundary);
// The WAV bytes unchanged, announced as "audio/wav".
void appendMultipartAudioFile(std::string& body, std::string_view fieldName, std::string_view fileName,
                              std::string_view wav, std::string_view boundary);
void appendMultipartClosing(std::string& body, std::string_view boundary);


// The primary language code the APIs take: the first non-empty piece of the trimmed text split at "-" and
// "_", case kept ("zh-TW" -> "zh"); the trimmed text itself when it holds only separators; "" for blank.
std::string normalizeTranscriptionLanguageForAPI(std::string_view language);

// OpenAI-style upload (OpenAI-compatible services and Azure OpenAI): "model", "response_format" when the
// format is not blank (sent as configured), the language field ("languages[]" for the GPT transcribe model,
// else "language") when the normalised code is not empty, then the audio as "file".
std::string buildOpenAICompatibleTranscriptionBody(std::string_view wav, std::string_view fileName,
                                                   std::string_view model, std::string_view responseFormat,
                                                   std::string_view language, std::string_view boundary);

// Azure speech-to-text "definition": "enhancedMode" for a "mai-transcribe-" model, "locales" for a language.
nlohmann::json azureSpeechToTextDefinition(std::string_view model, std::string_view language);
// The "definition" field holding the compact JSON of `definition`, then the audio as "audio".
std::string buildAzureSpeechToTextBody(std::string_view wav, std::string_view fileName,
                                       const nlohmann::json& definition, std::string_view boundary);

// Gemini generateContent: a transcription prompt and the audio inline; a JSON response schema unless the
// model name contains "transcribe". The model itself travels in the URL.
nlohmann::ordered_json buildGeminiTranscriptionBody(std::string_view wav, std::string_view language,
                                                    std::string_view model);
// Gemini interactions: the model (without a leading "models/") and the audio; no prompt, no language.
nlohmann::ordered_json buildGeminiInteractionsTranscriptionBody(std::string_view wav, std::string_view model);

// OpenRouter: the audio in Base64 inside "input_audio", and the language code when there is one.
nlohmann::ordered_json buildOpenRouterTranscriptionBody(std::string_view wav, std::string_view model,
                                                        std::string_view format, std::string_view language);

// The three JSON bodies above as the compact text that is sent, built without a JSON value ever holding the
// audio: equal to toJsonText(build...(), kCompactJson).
std::string geminiTranscriptionBodyText(std::string_view wav, std::string_view language, std::string_view model);
std::string geminiInteractionsTranscriptionBodyText(std::string_view wav, std::string_view model);
std::string openRouterTranscriptionBodyText(std::string_view wav, std::string_view model, std::string_view format,
                                            std::string_view language);

} // namespace quillora
