/*
 * Tests the realtime transcription endpoints. Covered: how a provider is chosen from kind, model
 * and API base; how each provider's WebSocket or HTTP URL is derived from a user-entered base; the
 * errors for blank, malformed or placeholder bases; offline-mode host limits; per-provider
 * diagnostics text; and the truncation check by characters per second.
 */
#include "ai/realtime/realtime_endpoint_diagnostics.h"
#include "ai/realtime/realtime_endpoint_urls.h"
#include "ai/realtime/realtime_transcript_truncation.h"
#include "ai/realtime/realtime_transcription_provider.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/model_rules.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using P = RealtimeTranscriptionProvider;

// Returns the message of a thrown QuilloraError, or "<no error>" when the action returns normally.
// Any other exception escapes and fails the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "<no error>";
}

TEST(RealtimeProviderChoice, FollowsKindModelAndBase) {
    struct Case {
        ProviderKind kind;
        std::string model;
        std::string base;
        P expected;
    };
    // Models are trimmed and compared case-insensitively. A gemini model picks Gemini under the
    // Azure OpenAI and Apple kinds, but not under Meta AI. The Azure speech kind splits by model
    // name. The OpenAI-compatible kind keeps the official provider for an empty base or the listed
    // OpenAI-style hosts, and uses the compatible provider for other hosts, local or remote.
    const std::vector<Case> cases{
        {ProviderKind::metaAI, "gemini-live", "https://api.llama.com/v1", P::metaAI},
        {ProviderKind::azureSpeechToText, "  MAI-Transcribe-2-Streaming ", "https://x.cognitiveservices.azure.com",
         P::azureMAIRealtime},
        {ProviderKind::azureSpeechToText, "norvale-transcribe-live", "", P::azureMAIRealtime},
        {ProviderKind::azureSpeechToText, "mai-transcribe-1.5", "", P::azureVoiceLive},
        {ProviderKind::googleGemini, "anything", "", P::gemini},
        {ProviderKind::azureOpenAiV1, "  Gemini-Live-2 ", "https://r.openai.azure.com", P::gemini},
        {ProviderKind::appleFoundation, "GEMINI", "", P::gemini},
        {ProviderKind::azureOpenAiV1, "gpt-realtime", "https://r.openai.azure.com", P::openAI},
        {ProviderKind::appleFoundation, "gpt-realtime", "", P::openAI},
        {ProviderKind::openAiCompatible, "gpt-realtime", "https://api.openai.com/v1", P::openAI},
        {ProviderKind::openAiCompatible, "whisper", "https://api.groq.com/openai/v1", P::openAI},
        {ProviderKind::openAiCompatible, "m", "http://192.168.1.5:8000/v1", P::openAICompatible},
        {ProviderKind::openAiCompatible, "m", "  https://stt.example.test  ", P::openAICompatible},
        {ProviderKind::openAiCompatible, "m", "", P::openAI},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realtimeTranscriptionProvider(c.kind, c.model, c.base), c.expected)
            << toString(c.kind) << " " << c.model << " " << c.base;
    }
    // Every provider round-trips through its string form. Parsing is case-sensitive, so "OpenAI"
    // is rejected.
    for (const auto p : {P::openAI, P::gemini, P::metaAI, P::azureVoiceLive, P::azureMAIRealtime, P::openAICompatible}) {
        EXPECT_EQ(parseRealtimeTranscriptionProvider(toString(p)), p);
    }
    EXPECT_FALSE(parseRealtimeTranscriptionProvider("OpenAI"));
}

TEST(RealtimeEndpointUrls, OpenAICompatible) {
    // The scheme maps http to ws and https to wss. A transcription path is replaced by the
    // realtime path, and a bare host gets /v1/realtime. A path already ending in realtime keeps
    // its other query items, with intent moved to the end and set to transcription. Fragments are
    // dropped.
    EXPECT_EQ(openAICompatibleRealtimeWebSocketURL("https://stt.example.test/v1/audio/transcriptions"),
              "wss://stt.example.test/v1/realtime?intent=transcription");
    EXPECT_EQ(openAICompatibleRealtimeWebSocketURL("http://localhost:8000"),
              "ws://localhost:8000/v1/realtime?intent=transcription");
    EXPECT_EQ(openAICompatibleRealtimeWebSocketURL("https://h.example.test/api/realtime?intent=conversation&x=1"),
              "wss://h.example.test/api/realtime?x=1&intent=transcription");
    // A path ending in a slash gets realtime appended without adding /v1.
    EXPECT_EQ(openAICompatibleRealtimeWebSocketURL("ws://h.example.test/base/#frag"),
              "ws://h.example.test/base/realtime?intent=transcription");
    // A blank base is reported as <empty>; a base without a host is reported by its own text.
    EXPECT_EQ(messageOf([] { openAICompatibleRealtimeWebSocketURL("   "); }),
              "Invalid OpenAI-compatible Realtime API Base: <empty>");
    EXPECT_EQ(messageOf([] { openAICompatibleRealtimeWebSocketURL("no host"); }),
              "Invalid OpenAI-compatible Realtime API Base: no host");
}

TEST(RealtimeEndpointUrls, Azure) {
    // The base is trimmed, and its path, query and fragment are replaced by the fixed Voice Live
    // path and query.
    EXPECT_EQ(azureVoiceLiveWebSocketURL(" https://r.cognitiveservices.azure.com/some/path?a=b#f "),
              "wss://r.cognitiveservices.azure.com/voice-live/realtime?api-version=2026-04-10&model=gpt-4.1-mini");
    EXPECT_EQ(azureVoiceLiveWebSocketURL("http://127.0.0.1:9000"),
              "ws://127.0.0.1:9000/voice-live/realtime?api-version=2026-04-10&model=gpt-4.1-mini");
    // A blank model on the relay host falls back to a default model item in the query. The Azure
    // AI services host instead gets a /mai path with no model item.
    EXPECT_EQ(azureMAIRealtimeWebSocketURL("https://api.norvalelearn.com/v1", "  "),
              "wss://api.norvalelearn.com/v1/realtime?intent=transcription&model=norvale-transcribe-live");
    EXPECT_EQ(azureMAIRealtimeWebSocketURL("https://r.services.ai.azure.com", "mai-transcribe-2-streaming"),
              "wss://r.services.ai.azure.com/mai/v1/realtime?intent=transcription");

    // A base still holding the <resource> placeholder gets the same guidance message from both
    // builders.
    const std::string placeholder = messageOf([] { azureVoiceLiveWebSocketURL("https://<resource>.cognitiveservices.azure.com"); });
    EXPECT_EQ(placeholder.rfind("請先填入 Azure Speech-to-Text 資源的 API 基底網址，例如 https://", 0), 0u) << placeholder;
    EXPECT_EQ(messageOf([] { azureMAIRealtimeWebSocketURL("https://<resource>.services.ai.azure.com", ""); }),
              placeholder);
    EXPECT_EQ(messageOf([] { azureVoiceLiveWebSocketURL("nohost"); }), "Invalid Azure Speech-to-Text API Base: nohost");
    // An empty base gets a provider-specific message rather than the placeholder guidance.
    EXPECT_EQ(messageOf([] { azureVoiceLiveWebSocketURL(""); }).rfind(
                  "Azure Voice Live realtime requires the Azure Speech-to-Text API Base (for example https://", 0),
              0u);
    EXPECT_EQ(messageOf([] { azureMAIRealtimeWebSocketURL("", "m"); }).rfind(
                  "Azure MAI Realtime requires the Azure Speech-to-Text API Base (for example https://", 0),
              0u);
    // Blank input to the validator gets the placeholder guidance, while a filled-in base passes.
    EXPECT_EQ(messageOf([] { validateAzureSpeechAPIBaseInput(" "); }), placeholder);
    EXPECT_EQ(messageOf([] { validateAzureSpeechAPIBaseInput("https://r.cognitiveservices.azure.com"); }), "<no error>");
}

TEST(RealtimeEndpointUrls, MetaAndGeminiAndFixed) {
    // The port is kept and the query dropped, and a trimmed session id becomes the only query
    // item. Any other host is rejected.
    EXPECT_EQ(metaRealtimeWebSocketURL("https://api.llama.com:8443/v1?x=1"), "wss://api.llama.com:8443/v1/asr/realtime");
    EXPECT_EQ(metaRealtimeWebSocketURL("https://api.llama.com/v1", " abc "),
              "wss://api.llama.com/v1/asr/realtime?sessionId=abc");
    EXPECT_EQ(messageOf([] { metaRealtimeWebSocketURL("https://example.test/v1"); }),
              "Meta Muse Voice Realtime requires the api.llama.com API base");
    EXPECT_EQ(messageOf([] { metaRealtimeWebSocketURL(""); }), "Meta AI API base is invalid: <empty>");
    EXPECT_EQ(messageOf([] { metaRealtimeWebSocketURL("bad url"); }), "Meta AI API base is invalid: bad url");

    // The key is escaped so it cannot add query items, and a log line shows it redacted.
    const auto gemini = geminiLiveWebSocketURL(" k&ey=1 ");
    EXPECT_EQ(gemini, "wss://generativelanguage.googleapis.com/ws/"
                      "google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent?key=k%26ey%3D1");
    EXPECT_EQ(logSafeEndpoint(gemini).find("k%26ey"), std::string::npos);

    EXPECT_EQ(realtimeClientSecretURL(), "https://api.openai.com/v1/realtime/client_secrets");
    EXPECT_EQ(realtimeTranscriptionWebSocketURL(), "wss://api.openai.com/v1/realtime");
}

// With offline mode on, only loopback hosts pass, whatever the scheme, port or path. With it off,
// any URL passes.
TEST(RealtimeEndpointUrls, OfflineModeAllowsOnlyThisMachine) {
    const std::string offline = "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。";
    EXPECT_EQ(messageOf([] { requireOfflineAllowedRealtimeURL("wss://api.openai.com/v1/realtime", true); }), offline);
    EXPECT_EQ(messageOf([] { requireOfflineAllowedRealtimeURL("ws://127.0.0.1:9/v1/realtime", true); }), "<no error>");
    EXPECT_EQ(messageOf([] { requireOfflineAllowedRealtimeURL("ws://localhost/x", true); }), "<no error>");
    EXPECT_EQ(messageOf([] { requireOfflineAllowedRealtimeURL("wss://api.openai.com/v1/realtime", false); }), "<no error>");
}

TEST(RealtimeEndpointDiagnostics, DescribesEachStyle) {
    // Each provider maps to a display name, a protocol id, how its endpoint authenticates and its
    // WebSocket path. For the OpenAI-compatible provider the path follows the URL builder's rules,
    // including the default for an empty base.
    EXPECT_EQ(realtimeEndpointDiagnostics(P::openAI, ""),
              (RealtimeEndpointDiagnostics{"OpenAI Realtime", "openai_realtime", "/v1/realtime/client_secrets",
                                           "/v1/realtime"}));
    EXPECT_EQ(realtimeEndpointDiagnostics(P::gemini, "").protocolName, "gemini_live");
    EXPECT_EQ(realtimeEndpointDiagnostics(P::metaAI, "").provider, "Meta Muse Voice Realtime");
    EXPECT_EQ(realtimeEndpointDiagnostics(P::azureVoiceLive, "https://r.cognitiveservices.azure.com"),
              (RealtimeEndpointDiagnostics{"Azure Voice Live (mai-transcribe)", "azure_voice_live",
                                           "api-key header on the Azure Speech-to-Text API Base host",
                                           "/voice-live/realtime"}));
    // On the relay host, the endpoint text names its key authentication, and the path keeps the
    // intent query.
    const auto relay = realtimeEndpointDiagnostics(P::azureMAIRealtime, "https://api.norvalelearn.com/v1");
    EXPECT_EQ(relay.endpoint, "Norvale API key authentication on api.norvalelearn.com");
    EXPECT_EQ(relay.webSocket, "/v1/realtime?intent=transcription");
    EXPECT_EQ(realtimeEndpointDiagnostics(P::azureMAIRealtime, "https://r.services.ai.azure.com").webSocket,
              "/mai/v1/realtime");
    EXPECT_EQ(realtimeEndpointDiagnostics(P::openAICompatible, "").webSocket, "/v1/realtime?intent=transcription");
    EXPECT_EQ(realtimeEndpointDiagnostics(P::openAICompatible, "http://localhost:8000/api?x=1").webSocket,
              "/api/realtime?x=1&intent=transcription");
}

TEST(RealtimeTranscriptTruncation, ComparesCharactersPerSecond) {
    // The limit works out to two characters per second. 30 characters over 15 s is not flagged,
    // but 29 (the trailing whitespace is not counted) is. An empty transcript under 15 s is not
    // flagged.
    EXPECT_FALSE(realtimeTranscriptLooksTruncated("", 14.9));
    EXPECT_TRUE(realtimeTranscriptLooksTruncated(std::string(29, 'a') + " \n ", 15.0));
    EXPECT_FALSE(realtimeTranscriptLooksTruncated(std::string(30, 'a'), 15.0));
    // Chinese characters count once each.
    std::string chinese;
    for (int i = 0; i < 40; ++i) chinese += "字";
    // 40 characters over 20 s is exactly two per second and is not flagged; over 20.5 s it is
    // about 1.95 per second and is flagged.
    EXPECT_FALSE(realtimeTranscriptLooksTruncated(chinese, 20.0));
    EXPECT_TRUE(realtimeTranscriptLooksTruncated(chinese, 20.5));
}

} // namespace
} // namespace quillora
