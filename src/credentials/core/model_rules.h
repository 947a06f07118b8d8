#pragma once

#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/request_target.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Small decision rules about model names and API bases. All are pure and never fail. Unless a rule says
// otherwise, names are compared trimmed and lower-cased, hosts lower-cased.

// The trimmed name, or the current name of a retired one ("deepseek-chat" -> "deepseek-flash").
std::string canonicalAiPromptModel(std::string_view model);

// The batch transcription model for a base when the configured one only works in realtime (or is empty).
std::string fallbackBatchTranscriptionModel(std::string_view apiBase, std::string_view currentModel);

bool isAzureSpeechToTextModel(std::string_view model); // "mai-transcribe-*", "fast-transcription", "fast"...
bool isAzureMAIRealtimeModel(std::string_view model);  // "mai-transcribe-2-streaming*", "norvale-transcribe-live*"
bool isGeminiInteractionsModel(std::string_view model);
bool isGPTTranscribeModel(std::string_view model);     // last "/"-separated piece is "gpt-transcribe"

// A base that belongs to no known cloud provider (a local or self-hosted server).
bool isCustomProvider(std::string_view apiBase);
bool isApiKeyRequired(const EffectiveOpenAiSettings& settings);
// Whether a realtime session for these settings uses the custom OpenAI-compatible realtime style: kind
// openAiCompatible, a model whose name holds no "gemini", and a base (trimmed) with a host that belongs to
// no known cloud provider. Every other kind, model or base maps to a provider's own realtime style.
bool isCustomOpenAICompatibleRealtime(ProviderKind kind, std::string_view realtimeModel, std::string_view apiBase);
// Whether a realtime session needs a key: for the custom OpenAI-compatible style as isApiKeyRequired says,
// for every provider's own realtime style always.
bool realtimeTranscriptionRequiresAPIKey(const EffectiveOpenAiSettings& settings, std::string_view realtimeModel);
// Whether a correction goes to the responses API rather than chat completions.
bool usesResponsesAPI(const EffectiveOpenAiSettings& settings);
// A Groq multipart upload goes through the HTTP/2 transport.
bool shouldUseGroqTranscriptionHTTP2Transport(const EffectiveOpenAiSettings& settings, const RequestTarget& target,
                                              bool bodyIsJsonWithBase64Audio);

// The hint appended to an Azure speech-to-text failure whose body says enhanced mode is not supported.
std::optional<std::string> azureSpeechToTextErrorHint(std::string_view model, std::string_view body);

// Why a request goes where it goes, for the request log lines (follows the host only).
std::string routingReason(const EffectiveOpenAiSettings& settings);

// The endpoint as a log may show it: no user or password, the values of key-like query items redacted.
std::string logSafeEndpoint(std::string_view endpoint);

// A realtime or full transcription URL turned back into the base the batch builders expect.
std::string normalizedTranscriptionApiBase(std::string_view apiBase);

} // namespace quillora
