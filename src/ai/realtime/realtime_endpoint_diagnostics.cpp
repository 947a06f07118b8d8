/*
 * Describes each realtime provider for logs and error labels: a display name, a snake-case
 * protocol id, how the credential is presented, and the WebSocket path. Most entries are fixed
 * strings. The Azure entries depend on the API base. The OpenAI-compatible path is derived from
 * the real URL builder, so the label and the connection agree; any std::exception from that
 * builder falls back to the default path.
 */
#include "ai/realtime/realtime_endpoint_diagnostics.h"

#include "ai/realtime/realtime_endpoint_urls.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/url.h"

namespace quillora {

namespace {

std::string azureCredentialText(std::string_view apiBase) {
    if (isNorvaleAPIBase(apiBase)) {
        // A Norvale base names its fixed host; any other Azure base refers to the host the user
        // configured.
        return "Norvale API key authentication on " + std::string(provider_hosts::kNorvaleAPIHost);
    }
    return "api-key header on the Azure Speech-to-Text API Base host";
}

std::string openAICompatibleWebSocketPath(std::string_view apiBase) {
    try {
        const auto url = Url::parse(openAICompatibleRealtimeWebSocketURL(apiBase));
        if (url) return url->percentEncodedPath() + "?" + url->percentEncodedQuery().value_or("");
    } catch (const std::exception&) {
        // An unusable base shows the default path.
    }
    // Also returned when parsing the built URL yields nothing; it matches what the builder
    // produces for a bare "/v1" base.
    return "/v1/realtime?intent=transcription";
}

} // namespace

RealtimeEndpointDiagnostics realtimeEndpointDiagnostics(RealtimeTranscriptionProvider provider,
                                                        std::string_view apiBase) {
    switch (provider) {
    case RealtimeTranscriptionProvider::openAI:
        return {"OpenAI Realtime", "openai_realtime", "/v1/realtime/client_secrets", "/v1/realtime"};
    case RealtimeTranscriptionProvider::gemini:
        return {"Gemini Live", "gemini_live", "WebSocket setup",
                "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent"};
    case RealtimeTranscriptionProvider::metaAI:
        return {"Meta Muse Voice Realtime", "meta_muse_voice", "WebSocket authorization handshake",
                "/v1/asr/realtime"};
    case RealtimeTranscriptionProvider::azureVoiceLive:
        return {"Azure Voice Live (mai-transcribe)", "azure_voice_live", azureCredentialText(apiBase),
                "/voice-live/realtime"};
    case RealtimeTranscriptionProvider::azureMAIRealtime:
        return {"Azure MAI Realtime (MAI-Transcribe-2-Streaming)", "azure_mai_realtime", azureCredentialText(apiBase),
                isNorvaleLearnEndpoint(apiBase) ? "/v1/realtime?intent=transcription" : "/mai/v1/realtime"};
    case RealtimeTranscriptionProvider::openAICompatible:
        return {"OpenAI-compatible Realtime (custom endpoint)", "openai_compatible_realtime",
                "direct WebSocket on the custom API Base (Bearer API key when set, no client_secrets)",
                openAICompatibleWebSocketPath(apiBase)};
    }
    // Reached only for a value outside the enumerators; it yields all-empty strings.
    return {};
}

} // namespace quillora
