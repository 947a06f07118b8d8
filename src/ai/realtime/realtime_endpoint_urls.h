#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The fixed OpenAI URLs: the client-secret request and the realtime WebSocket.
const std::string& realtimeClientSecretURL();
const std::string& realtimeTranscriptionWebSocketURL();

// The Gemini Live WebSocket URL with the trimmed key, percent-escaped, as its "key" query item. The URL
// holds a secret: it is logged only through logSafeEndpoint.
std::string geminiLiveWebSocketURL(std::string_view apiKey);

// WebSocket URLs built from the user's API base; each throws QuilloraError with its own message.
std::string openAICompatibleRealtimeWebSocketURL(std::string_view apiBase);
std::string azureVoiceLiveWebSocketURL(std::string_view apiBase);
std::string azureMAIRealtimeWebSocketURL(std::string_view apiBase, std::string_view model);
std::string metaRealtimeWebSocketURL(std::string_view apiBase, const std::optional<std::string>& sessionID = std::nullopt);

// Throws QuilloraError when an Azure speech API base is empty or still holds a placeholder ("<" or ">").
void validateAzureSpeechAPIBaseInput(std::string_view apiBase);

// Offline mode lets a realtime connection reach only this machine: throws the batch requests' offline
// message unless the URL's host is "localhost" or "127.0.0.1".
void requireOfflineAllowedRealtimeURL(std::string_view url, bool offlineMode);

} // namespace quillora
