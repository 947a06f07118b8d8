#include "credentials/core/model_rules.h"

#include "credentials/core/provider_endpoints.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

EffectiveOpenAiSettings settingsFor(std::string apiBase, ProviderKind kind, std::string model = "m") {
    return {std::move(apiBase), "key", std::move(model), kind};
}

TEST(CanonicalAiPromptModel, MapsRetiredNamesAndKeepsOthersTrimmed) {
    EXPECT_EQ(canonicalAiPromptModel("  DeepSeek-Reasoner \n"), "deepseek-flash");
    EXPECT_EQ(canonicalAiPromptModel("deepseek-chat"), "deepseek-flash");
    EXPECT_EQ(canonicalAiPromptModel("Gemini-3.1-Flash-Lite-Preview"), "gemini-3.1-flash-lite");
    EXPECT_EQ(canonicalAiPromptModel("  GPT-4.1-MINI  "), "GPT-4.1-MINI");
    EXPECT_EQ(canonicalAiPromptModel("   "), "");
}

TEST(FallbackBatchTranscriptionModel, ByBaseThenByModel) {
    struct Case {
        const char* apiBase;
        const char* model;
        const char* want;
    };
    const Case cases[] = {
        {"https://api.norvalelearn.com/v1", "", "norvale-transcribe"},
        {"https://eu.norvalelearn.com/other", "x", "norvale-transcribe"},
        {"https://generativelanguage.googleapis.com/v1beta", "gpt-live-transcribe", "gemini-3.5-transcribe"},
        {" HTTPS://API.GROQ.COM/OPENAI/V1/ ", "x", "whisper-large-v3-turbo"},
        {"https://api.groq.com/v2", "something", "gpt-transcribe"},
        {"https://openrouter.ai/api/v1", "", "openai/whisper-large-v3-turbo"},
        {"https://api.mistral.ai/v1", "", "voxtral-mini-latest"},
        {"https://api.llama.com/v1", "", "muse-voice-transcribe-1.0"},
        {"https://eastus.cognitiveservices.azure.com", "", "mai-transcribe-2"},
        {"https://eastus.api.cognitive.microsoft.com/", "", "mai-transcribe-2"},
        {"https://res.services.ai.azure.com/x", "", "mai-transcribe-2"},
        {"http://localhost:9000/v1", " NORVALE-TRANSCRIBE-LIVE ", "norvale-transcribe"},
        {"http://localhost:9000/v1", "gemini-3.5-transcribe-live", "gemini-3.5-transcribe"},
        {"https://example.test/v1", "MAI-TRANSCRIBE-2-STREAMING", "mai-transcribe-2"},
        {"https://example.test/v1", "whisper-1", "gpt-transcribe"},
        {"", "", "gpt-transcribe"},
    };
    for (const auto& [apiBase, model, want] : cases) {
        SCOPED_TRACE(std::string(apiBase) + " | " + model);
        EXPECT_EQ(fallbackBatchTranscriptionModel(apiBase, model), want);
    }
}

TEST(ModelPredicates, AzureGeminiAndGptTranscribeNames) {
    EXPECT_TRUE(isAzureSpeechToTextModel("MAI-Transcribe-2"));
    EXPECT_TRUE(isAzureSpeechToTextModel(" fast "));
    EXPECT_TRUE(isAzureSpeechToTextModel("fast_transcription"));
    EXPECT_TRUE(isAzureSpeechToTextModel("norvale-transcribe-live-2"));
    EXPECT_FALSE(isAzureSpeechToTextModel("fastest"));
    EXPECT_FALSE(isAzureSpeechToTextModel("mai-transcribe"));

    EXPECT_TRUE(isAzureMAIRealtimeModel(" MAI-TRANSCRIBE-2-STREAMING-preview "));
    EXPECT_FALSE(isAzureMAIRealtimeModel("mai-transcribe-2"));

    EXPECT_TRUE(isGeminiInteractionsModel("Models/Gemini-3.5-Transcribe"));
    EXPECT_FALSE(isGeminiInteractionsModel("gemini-3.5-transcribe-live"));

    EXPECT_TRUE(isGPTTranscribeModel("openai/gpt-transcribe/"));
    EXPECT_TRUE(isGPTTranscribeModel(" GPT-Transcribe "));
    EXPECT_FALSE(isGPTTranscribeModel("gpt-transcribe-2025"));
    EXPECT_FALSE(isGPTTranscribeModel("///"));
}

TEST(MakerEndpoints, HostDomainAndScheme) {
    EXPECT_TRUE(isNorvaleLearnEndpoint("  https://api.norvalelearn.com/v1  "));
    EXPECT_TRUE(isNorvaleLearnEndpoint("http://staging.NORVALELEARN.com"));
    EXPECT_FALSE(isNorvaleLearnEndpoint("https://norvalelearn.com.evil.test"));
    EXPECT_FALSE(isNorvaleLearnEndpoint("https://evilnorvalelearn.com"));
    EXPECT_FALSE(isNorvaleLearnEndpoint("norvalelearn"));

    EXPECT_TRUE(isNorvaleAPIBase("https://api.norvalelearn.com/v1"));
    EXPECT_TRUE(isNorvaleAPIBase("WSS://API.norvalelearn.com/v1/realtime"));
    EXPECT_FALSE(isNorvaleAPIBase("http://api.norvalelearn.com/v1"));
    EXPECT_FALSE(isNorvaleAPIBase("https://www.norvalelearn.com/v1"));
    EXPECT_FALSE(isNorvaleAPIBase(" https://api.norvalelearn.com/v1")); // not trimmed
}

TEST(HostPredicates, ProviderHostsAndDomains) {
    EXPECT_TRUE(isGroqEndpoint("https://api.groq.com/openai/v1"));
    EXPECT_TRUE(isGroqEndpoint("https://eu.GROQ.com"));
    EXPECT_FALSE(isGroqEndpoint("groq.com"));
    EXPECT_FALSE(isGroqEndpoint("https://notgroq.com"));
    EXPECT_TRUE(isOpenRouterEndpoint("https://openrouter.ai/api/v1"));
    EXPECT_TRUE(isDeepSeekEndpoint("https://api.deepseek.com"));
    EXPECT_TRUE(isCerebrasEndpoint("https://api.cerebras.ai/v1"));
    EXPECT_FALSE(isCerebrasEndpoint("https://eu.api.cerebras.ai/v1"));
    EXPECT_TRUE(isMetaAIEndpoint("https://api.llama.com/v1"));
}

TEST(IsApiKeyRequired, ByKindCustomHostAndLoopback) {
    struct Case {
        const char* apiBase;
        ProviderKind kind;
        bool want;
    };
    const Case cases[] = {
        {"apple-foundation://on-device", ProviderKind::appleFoundation, false},
        {"http://localhost:1234", ProviderKind::googleGemini, true},
        {"http://localhost:1234", ProviderKind::metaAI, true},
        {"http://nas.lan:8000/v1", ProviderKind::openAiCompatible, false},  // custom provider
        {"http://nas.lan:8000/v1", ProviderKind::azureOpenAiV1, false},     // custom before Azure
        {"https://res.openai.azure.com", ProviderKind::azureOpenAiV1, true},
        {"https://api.openai.com/v1", ProviderKind::azureSpeechToText, true},
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible, true},
        {"https://api.groq.com/openai/v1", ProviderKind::openAiCompatible, true},
        {"https://api.cerebras.ai/v1", ProviderKind::openAiCompatible, true},
        {"http://localhost/api.openai.com", ProviderKind::openAiCompatible, false},
        {"http://[::1]:8080/api.openai.com", ProviderKind::openAiCompatible, false},
        {"api.openai.com", ProviderKind::openAiCompatible, false}, // no host
    };
    for (const auto& [apiBase, kind, want] : cases) {
        SCOPED_TRACE(apiBase);
        EXPECT_EQ(isApiKeyRequired(settingsFor(apiBase, kind)), want);
    }
}

TEST(RealtimeTranscriptionRequiresAPIKey, OnlyCustomOpenAICompatibleEndpointsMayGoWithout) {
    struct Case {
        const char* apiBase;
        ProviderKind kind;
        const char* model;
        bool want;
    };
    const Case cases[] = {
        {"http://nas.lan:8000/v1", ProviderKind::openAiCompatible, "whisper", false},
        {" http://localhost:8080/v1/realtime ", ProviderKind::openAiCompatible, "whisper", false},
        {"http://nas.lan:8000/v1", ProviderKind::openAiCompatible, " Gemini-Live ", true}, // Gemini's own style
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible, "gpt-realtime", true},
        {"https://api.groq.com/openai/v1", ProviderKind::openAiCompatible, "whisper", true},
        {"localhost:8080", ProviderKind::openAiCompatible, "whisper", true}, // no host: OpenAI's style
        {"http://nas.lan:8000/v1", ProviderKind::azureSpeechToText, "mai-transcribe-2-streaming", true},
        {"http://nas.lan:8000/v1", ProviderKind::azureOpenAiV1, "whisper", true},
        {"http://nas.lan:8000/v1", ProviderKind::metaAI, "whisper", true},
        {"apple-foundation", ProviderKind::appleFoundation, "", true},
    };
    for (const auto& [apiBase, kind, model, want] : cases) {
        SCOPED_TRACE(std::string(apiBase) + " | " + model);
        EXPECT_EQ(realtimeTranscriptionRequiresAPIKey(settingsFor(apiBase, kind), model), want);
    }
}

TEST(UsesResponsesAPI, CerebrasMetaAndGptFive) {
    EXPECT_FALSE(usesResponsesAPI(settingsFor("https://api.cerebras.ai/v1", ProviderKind::openAiCompatible, "gpt-5")));
    EXPECT_TRUE(usesResponsesAPI(settingsFor("https://api.llama.com/v1", ProviderKind::metaAI, "llama")));
    EXPECT_TRUE(usesResponsesAPI(settingsFor("https://api.openai.com/v1", ProviderKind::openAiCompatible, "GPT-5-mini")));
    EXPECT_TRUE(usesResponsesAPI(settingsFor("https://api.openai.com/v1", ProviderKind::openAiCompatible, "gpt-6")));
    EXPECT_FALSE(usesResponsesAPI(settingsFor("https://api.openai.com/v1", ProviderKind::openAiCompatible, " gpt-5")));
    EXPECT_FALSE(usesResponsesAPI(settingsFor("https://api.openai.com/v1", ProviderKind::openAiCompatible, "gpt-4.1")));
}

TEST(GroqHttp2Transport, OnlyMultipartUploadsToGroq) {
    const auto groq = settingsFor("https://api.groq.com/openai/v1", ProviderKind::openAiCompatible);
    const RequestTarget target{"https://api.groq.com/openai/v1/audio/transcriptions", AuthMode::bearer};
    EXPECT_TRUE(shouldUseGroqTranscriptionHTTP2Transport(groq, target, false));
    EXPECT_FALSE(shouldUseGroqTranscriptionHTTP2Transport(groq, target, true));
    EXPECT_FALSE(shouldUseGroqTranscriptionHTTP2Transport(groq, {"http://127.0.0.1:9/v1", AuthMode::bearer}, false));
    EXPECT_FALSE(shouldUseGroqTranscriptionHTTP2Transport(
        settingsFor("https://api.openai.com/v1", ProviderKind::openAiCompatible), target, false));
}

TEST(RoutingReason, FollowsTheHostOnly) {
    struct Case {
        const char* apiBase;
        ProviderKind kind;
        const char* want;
    };
    const Case cases[] = {
        {"https://api.openai.com/v1", ProviderKind::appleFoundation, "on-device Apple Foundation model"},
        {"apple-foundation", ProviderKind::openAiCompatible, "on-device Apple Foundation model"},
        {"not a url", ProviderKind::openAiCompatible, "no host in api base"},
        {"https://api.llama.com/v1", ProviderKind::metaAI, "meta host detected (native ASR/Responses)"},
        {"https://generativelanguage.googleapis.com/v1beta/openai", ProviderKind::openAiCompatible,
         "google host with /openai path"},
        {"https://generativelanguage.googleapis.com/v1beta", ProviderKind::googleGemini,
         "google host detected (native generateContent)"},
        {"https://res.cognitiveservices.azure.com", ProviderKind::azureOpenAiV1, "azure host detected"},
        {"https://api.openai.com/v1", ProviderKind::azureSpeechToText, "openai-compatible default"},
        {"localhost", ProviderKind::openAiCompatible, "openai-compatible default"},
    };
    for (const auto& [apiBase, kind, want] : cases) {
        SCOPED_TRACE(apiBase);
        EXPECT_EQ(routingReason(settingsFor(apiBase, kind)), want);
    }
}

TEST(LogSafeEndpoint, RedactsKeysAndUserInfo) {
    EXPECT_EQ(logSafeEndpoint("https://user:secret@host.test/v1?API_KEY=abc&model=x&api_key2=visible&sig=s"),
              "https://host.test/v1?API_KEY=%3Credacted%3E&model=x&api_key2=visible&sig=%3Credacted%3E");
    EXPECT_EQ(logSafeEndpoint("wss://host.test/realtime?token"), "wss://host.test/realtime?token=%3Credacted%3E");
    EXPECT_EQ(logSafeEndpoint("https://host.test/v1/key=abc#key=frag"), "https://host.test/v1/key=abc#key=frag");
    EXPECT_EQ(logSafeEndpoint("not a url ?key=abc"), "not a url ?key=abc");
}

TEST(NormalizedTranscriptionApiBase, RealtimeAndFullUrlsBecomeBases) {
    struct Case {
        const char* apiBase;
        const char* want;
    };
    const Case cases[] = {
        {" wss://api.example.test/v1/realtime?intent=transcription&model=x#frag ", "https://api.example.test/v1?model=x"},
        {"ws://host.test/v1/realtime/?Intent=a", "http://host.test/v1"},
        {"https://api.example.test/v1/audio/transcriptions?x=1", "https://api.example.test/v1"},
        {"https://api.example.test/audio/transcriptions", "https://api.example.test/audio/transcriptions"},
        {"wss://api.example.test/audio/transcriptions#f", "https://api.example.test/audio/transcriptions"},
        {"wss://api.example.test/v1#f", "https://api.example.test/v1"},
        {"https://api.example.test/v1#f", "https://api.example.test/v1#f"},
        {"not a url", "not a url"},
        {"/v1/realtime", "/v1/realtime"},
    };
    for (const auto& [apiBase, want] : cases) {
        SCOPED_TRACE(apiBase);
        EXPECT_EQ(normalizedTranscriptionApiBase(apiBase), want);
    }
}

TEST(AzureSpeechToTextErrorHint, OnlyForEnhancedModeRefusals) {
    const auto hint = azureSpeechToTextErrorHint(" mai-transcribe-2 ", R"({"error":"Enhanced Mode is NOT SUPPORTED"})");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->rfind("Hint: the Speech resource behind this API Base does not support enhanced mode, so "
                          "`mai-transcribe-2` cannot run there. MAI-Transcribe models are only available in the "
                          "Speech regions listed under \"LLM speech\" (currently eastus, northeurope, southeastasia, "
                          "westus). Create a Microsoft Foundry / Speech resource in one of those regions and use its "
                          "endpoint and key, or switch the model to `fast-transcription`. See https://",
                          0),
              0u);
    EXPECT_FALSE(azureSpeechToTextErrorHint("m", "enhanced mode failed"));
}

TEST(IsCustomProvider, KnownCloudsAreNotCustom) {
    EXPECT_TRUE(isCustomProvider("http://nas.lan:8000/v1"));
    EXPECT_TRUE(isCustomProvider(""));
    for (const char* known : {"https://api.openai.com/v1", "https://api.groq.com", "https://api.norvalelearn.com/v1",
                              "https://api.mistral.ai/v1", "https://x.azure.com", "https://x.cognitive.microsoft.com",
                              "https://openrouter.ai/api/v1", "https://generativelanguage.googleapis.com",
                              "https://api.llama.com/v1", "https://api.cerebras.ai/v1", "apple-foundation"}) {
        SCOPED_TRACE(known);
        EXPECT_FALSE(isCustomProvider(known));
    }
}

} // namespace
} // namespace quillora
