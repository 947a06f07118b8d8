#pragma once

#include "credentials/core/provider_kind.h"

#include <optional>
#include <string_view>

namespace quillora {

// The six realtime WebSocket protocol styles. The text form is the case's name, written in log lines.
enum class RealtimeTranscriptionProvider { openAI, gemini, metaAI, azureVoiceLive, azureMAIRealtime, openAICompatible };

std::string_view toString(RealtimeTranscriptionProvider provider);
// Exactly the six names, case-sensitive; anything else is none.
std::optional<RealtimeTranscriptionProvider> parseRealtimeTranscriptionProvider(std::string_view text);

// The style a session speaks for the settings in effect. Never fails.
RealtimeTranscriptionProvider realtimeTranscriptionProvider(ProviderKind providerKind, std::string_view model,
                                                            std::string_view apiBase);

// A base (trimmed) with a host that belongs to no known cloud provider: a custom OpenAI-compatible
// realtime endpoint.
bool isOpenAICompatibleRealtimeEndpoint(std::string_view apiBase);

} // namespace quillora
