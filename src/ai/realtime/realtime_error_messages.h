#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The HUD lines for errors a realtime provider reports: the provider's own code and message, framed by the
// provider label, with advice for the failures a user can fix. Pure.

// The message of a Meta error event; none when the event is not one.
std::optional<std::string> metaRealtimeErrorMessage(const nlohmann::json& event);
// For a whole "conversation.item.input_audio_transcription.failed" event.
std::string realtimeTranscriptionFailedMessage(std::string_view providerLabel, const nlohmann::json& event);
// For the "error" object of an error event.
std::string realtimeErrorEventMessage(std::string_view providerLabel, const nlohmann::json& error);
// Advice for a fixable failure, by error type and code; none otherwise.
std::optional<std::string> realtimeErrorActionableHint(const std::optional<std::string>& type,
                                                       const std::optional<std::string>& code);

} // namespace quillora
