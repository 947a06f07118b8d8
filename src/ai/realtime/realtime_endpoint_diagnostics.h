#pragma once

#include "ai/realtime/realtime_transcription_provider.h"

#include <string>
#include <string_view>

namespace quillora {

// How a realtime endpoint is described in logs, archives and error labels.
struct RealtimeEndpointDiagnostics {
    std::string provider;     // human-readable name; the label of realtime error messages
    std::string protocolName; // short snake-case identifier
    std::string endpoint;     // where or how the credential is presented
    std::string webSocket;    // path (and fixed query) of the WebSocket endpoint
    bool operator==(const RealtimeEndpointDiagnostics&) const = default;
};

// Never fails.
RealtimeEndpointDiagnostics realtimeEndpointDiagnostics(RealtimeTranscriptionProvider provider,
                                                        std::string_view apiBase);

} // namespace quillora
