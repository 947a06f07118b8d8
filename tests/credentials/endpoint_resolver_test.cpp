/*
 * Tests how EndpointResolver turns an AppConfig into effective settings for each section, and how
 * buildTarget turns those settings plus an Operation into a request URI and auth mode, or into a
 * failure message. A section key falls back to the shared openAi key, and the exact string "EMPTY"
 * forces an empty key; bases and models are trimmed, and the provider kind follows the base host
 * or the transcription model. buildTarget refusals are checked in a fixed order, ending with
 * line-break or NUL checks on key and model. applyAuth, the models-list and realtime helpers and
 * the URI builders are checked directly.
 */
#include "credentials/endpoint_resolver.h"
#include "support/failure_of.h"

#include "credentials/core/quillora_error.h"
#include "credentials/request_uri_builders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora {
namespace {

using test::failureOf;

using Operation = EndpointResolver::Operation;

// Only the shared openAi section gets a base and key; both per-section bases and keys are cleared,
// so each test starts from pure fallback.
AppConfig configWith(std::string sharedBase, std::string sharedKey) {
    AppConfig config;
    config.openAi.apiBase = std::move(sharedBase);
    config.openAi.apiKey = std::move(sharedKey);
    config.transcription.apiBase.clear();
    config.transcription.apiKey.clear();
    config.aiPrompt.apiBase.clear();
    config.aiPrompt.apiKey.clear();
    return config;
}

TEST(EndpointResolver, KeyResolutionAndTheEmptySentinel) {
    struct Case {
        const char* sectionKey;
        const char* sharedKey;
        const char* want;
    };
    // Each row is section key, shared key, expected key: the exact string "EMPTY" in either place
    // yields an empty key, an empty section key falls back to the shared one, and any other
    // section key, even whitespace, is used unchanged.
    const Case cases[] = {
        {"EMPTY", "shared", ""},
        {"", "EMPTY", ""},
        {"", "shared", "shared"},
        {"own", "shared", "own"},
        {"   ", "shared", "   "},      // kept as given; only the auth mode looks at the trimmed form
        {" empty ", "shared", " empty "}, // the sentinel is exact
        {"", "", ""},
    };
    // Both sections get the same key, so each row also shows that transcription and AI prompt
    // resolve keys the same way.
    for (const auto& [sectionKey, sharedKey, want] : cases) {
        SCOPED_TRACE(std::string(sectionKey) + "|" + sharedKey);
        auto config = configWith("https://api.openai.com/v1", sharedKey);
        config.transcription.apiKey = sectionKey;
        config.aiPrompt.apiKey = sectionKey;
        const EndpointResolver resolver(config);
        EXPECT_EQ(resolver.resolveTranscription().apiKey, want);
        EXPECT_EQ(resolver.resolveAiPrompt().apiKey, want);
    }
}

// Base and model are trimmed, and a whitespace-only section base counts as unset and falls back to
// the trimmed shared base.
TEST(EndpointResolver, BaseModelAndKind) {
    auto config = configWith("  https://api.groq.com/openai/v1 \n", "k");
    // Because this blank base falls back to the shared Groq base, the transcription kind stays
    // openAiCompatible.
    config.transcription.apiBase = "   ";
    config.transcription.model = "  whisper-large-v3  ";
    // An azure host in this section's base selects azureOpenAiV1 for prompts even though the
    // shared base is not Azure.
    config.aiPrompt.apiBase = " https://myres.openai.azure.com ";
    config.aiPrompt.model = "gpt-4.1";
    const EndpointResolver resolver(config);

    const auto transcription = resolver.resolveTranscription();
    EXPECT_EQ(transcription, (EffectiveOpenAiSettings{"https://api.groq.com/openai/v1", "k", "whisper-large-v3",
                                                      ProviderKind::openAiCompatible}));
    const auto prompt = resolver.resolveAiPrompt();
    EXPECT_EQ(prompt.apiBase, "https://myres.openai.azure.com");
    EXPECT_EQ(prompt.providerKind, ProviderKind::azureOpenAiV1);

    // The base is still the Groq one here, so these model names alone switch transcription to
    // azureSpeechToText.
    config.transcription.model = "MAI-transcribe-2";
    EXPECT_EQ(EndpointResolver(config).resolveTranscription().providerKind, ProviderKind::azureSpeechToText);
    config.transcription.model = "fast";
    EXPECT_EQ(EndpointResolver(config).resolveTranscription().providerKind, ProviderKind::azureSpeechToText);

    // With nothing configured the base stays empty and the kind defaults to openAiCompatible;
    // resolving does not fail.
    auto empty = configWith("", "");
    const auto none = EndpointResolver(empty).resolveTranscription();
    EXPECT_EQ(none.apiBase, "");
    EXPECT_EQ(none.providerKind, ProviderKind::openAiCompatible);
}

// The on-device scheme gives the appleFoundation kind; an empty prompt model is filled with
// "apple-foundation", while the transcription model stays empty.
TEST(EndpointResolver, OnDeviceModelGetsItsNameOnlyForPrompts) {
    auto config = configWith("apple-foundation://on-device", "");
    config.transcription.model = "";
    config.aiPrompt.model = "";
    const EndpointResolver resolver(config);
    EXPECT_EQ(resolver.resolveAiPrompt().model, "apple-foundation");
    EXPECT_EQ(resolver.resolveAiPrompt().providerKind, ProviderKind::appleFoundation);
    EXPECT_EQ(resolver.resolveTranscription().model, "");
}

// One buildTarget case, where mode and fails default so success rows only need an auth mode.
struct TargetCase {
    const char* apiBase;
    ProviderKind kind;
    const char* model;
    Operation operation;
    const char* uri;  // or the failure message when `fails`
    AuthMode mode = AuthMode::none;
    bool fails = false;
};

TEST(BuildTarget, UrlAndAuthForEveryKindAndOperation) {
    // openAiCompatible bases gain /v1 when it is missing and lose any existing operation suffix,
    // trailing slash and query. A wss realtime base becomes the https transcription URL. The
    // client-key host gets quilloraClientKey only over https, and over http it falls back to
    // bearer. Azure transcription goes to /openai/deployments/<trimmed model> with a dated
    // api-version, while Azure chat and responses use /openai/v1 with api-version=preview. Gemini
    // transcribe models use interactions and others use models/<name>:generateContent. Meta AI
    // always ends at /v1 plus the operation. appleFoundation ignores the base entirely.
    const TargetCase cases[] = {
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible, "m", Operation::transcription,
         "https://api.openai.com/v1/audio/transcriptions", AuthMode::bearer},
        {"https://api.openai.com", ProviderKind::openAiCompatible, "m", Operation::chat,
         "https://api.openai.com/v1/chat/completions", AuthMode::bearer},
        {"https://api.openai.com/v1/chat/completions/?x=1", ProviderKind::openAiCompatible, "m", Operation::chat,
         "https://api.openai.com/v1/chat/completions", AuthMode::bearer},
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible, "m", Operation::responses,
         "https://api.openai.com/v1/responses", AuthMode::bearer},
        {"wss://api.openai.com/v1/realtime?intent=transcription", ProviderKind::openAiCompatible, "m",
         Operation::transcription, "https://api.openai.com/v1/audio/transcriptions", AuthMode::bearer},
        {"https://generativelanguage.googleapis.com/v1beta/openai", ProviderKind::openAiCompatible, "m",
         Operation::chat, "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions", AuthMode::bearer},
        {"https://api.norvalelearn.com/v1", ProviderKind::openAiCompatible, "m", Operation::chat,
         "https://api.norvalelearn.com/v1/chat/completions", AuthMode::quilloraClientKey},
        {"http://api.norvalelearn.com/v1", ProviderKind::openAiCompatible, "m", Operation::chat,
         "http://api.norvalelearn.com/v1/chat/completions", AuthMode::bearer},

        {"https://res.openai.azure.com/openai/v1", ProviderKind::azureOpenAiV1, "  whisper-dep  ",
         Operation::transcription,
         "https://res.openai.azure.com/openai/deployments/whisper-dep/audio/transcriptions?api-version=2025-04-01-preview",
         AuthMode::apiKey},
        {"https://res.openai.azure.com/openai/v1/extra/more?old=1", ProviderKind::azureOpenAiV1, "m", Operation::chat,
         "https://res.openai.azure.com/openai/v1/chat/completions?api-version=preview", AuthMode::apiKey},
        {"https://res.services.ai.azure.com", ProviderKind::azureOpenAiV1, "m", Operation::responses,
         "https://res.services.ai.azure.com/openai/v1/responses?api-version=preview", AuthMode::apiKey},

        {"https://eastus.api.cognitive.microsoft.com", ProviderKind::azureSpeechToText, "fast", Operation::transcription,
         "https://eastus.api.cognitive.microsoft.com/speechtotext/transcriptions:transcribe?api-version=2025-10-15",
         AuthMode::ocpApimSubscriptionKey},
        {"https://x.cognitiveservices.azure.com/SpeechToText/Transcriptions:Transcribe/", ProviderKind::azureSpeechToText,
         "fast", Operation::transcription,
         "https://x.cognitiveservices.azure.com/SpeechToText/Transcriptions:Transcribe?api-version=2025-10-15",
         AuthMode::ocpApimSubscriptionKey},

        {"https://generativelanguage.googleapis.com/v1beta/", ProviderKind::googleGemini, "gemini-3.5-transcribe",
         Operation::transcription, "https://generativelanguage.googleapis.com/v1beta/interactions",
         AuthMode::googleApiKey},
        {"https://generativelanguage.googleapis.com/v1beta/interactions/", ProviderKind::googleGemini,
         "models/gemini-3.5-transcribe", Operation::transcription,
         "https://generativelanguage.googleapis.com/v1beta/interactions", AuthMode::googleApiKey},
        {"https://generativelanguage.googleapis.com", ProviderKind::googleGemini, "gemini-3.5-transcribe",
         Operation::transcription, "https://generativelanguage.googleapis.com/v1beta/interactions",
         AuthMode::googleApiKey},
        {"https://generativelanguage.googleapis.com/v1beta/custom/path?x=1", ProviderKind::googleGemini,
         " /models/gemini-2.5-flash/ ", Operation::chat,
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent",
         AuthMode::googleApiKey},
        {"https://generativelanguage.googleapis.com", ProviderKind::googleGemini, "gemini-2.5-flash",
         Operation::transcription,
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent",
         AuthMode::googleApiKey},
        {"https://generativelanguage.googleapis.com", ProviderKind::googleGemini, "my model?#\"", Operation::chat,
         "https://generativelanguage.googleapis.com/v1beta/models/my%20model%3F%23%5C%22:generateContent",
         AuthMode::googleApiKey},

        {"https://api.llama.com/v1", ProviderKind::metaAI, "m", Operation::transcription,
         "https://api.llama.com/v1/asr/transcribe", AuthMode::bearer},
        {"https://api.llama.com/anything?x=1", ProviderKind::metaAI, "m", Operation::responses,
         "https://api.llama.com/v1/responses", AuthMode::bearer},

        {"https://ignored.test", ProviderKind::appleFoundation, "", Operation::responses, "apple-foundation://on-device",
         AuthMode::none},
    };
    // The key is non-blank and offline is off, so every row except appleFoundation expects a
    // key-bearing mode and only the kind rules decide the URI.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.apiBase) + " " + std::string(EndpointResolver::pathSuffix(c.operation)));
        const auto target = EndpointResolver::buildTarget({c.apiBase, "sk-test", c.model, c.kind}, c.operation, false);
        EXPECT_EQ(target.uri, c.uri);
        EXPECT_EQ(target.authMode, c.mode);
    }
}

// Every row must throw, and the message is compared exactly; an empty base is reported as
// "<empty>" in the invalid-base message.
TEST(BuildTarget, RefusalsAndTheirOrder) {
    const TargetCase cases[] = {
        // Operation against kind comes before any URL work, so a broken base does not hide it.
        {"not a url", ProviderKind::azureSpeechToText, "fast", Operation::chat,
         "Azure Speech-to-Text provider does not support LLM operations (chat/responses).", AuthMode::none, true},
        {"not a url", ProviderKind::azureSpeechToText, "fast", Operation::responses,
         "Azure Speech-to-Text provider does not support LLM operations (chat/responses).", AuthMode::none, true},
        {"not a url", ProviderKind::googleGemini, "g", Operation::responses,
         "Google Gemini provider does not support the OpenAI Responses API.", AuthMode::none, true},
        {"not a url", ProviderKind::metaAI, "m", Operation::chat, "Meta AI prompt correction uses the Responses API.",
         AuthMode::none, true},
        // The deployment check comes before the base is parsed.
        {"not a url", ProviderKind::azureOpenAiV1, "  ", Operation::transcription,
         "Azure OpenAI transcription deployment name is required", AuthMode::none, true},
        {"not a url", ProviderKind::googleGemini, "", Operation::chat, "LLM API base is invalid: not a url",
         AuthMode::none, true},
        {"", ProviderKind::openAiCompatible, "m", Operation::chat, "LLM API base is invalid: <empty>", AuthMode::none,
         true},
        {"https://generativelanguage.googleapis.com", ProviderKind::googleGemini, " // ", Operation::chat,
         "Google Gemini model is required", AuthMode::none, true},
        {"https://api.openai.com/v1", ProviderKind::metaAI, "m", Operation::responses,
         "Meta AI API base must use api.llama.com", AuthMode::none, true},
        {"localhost:8080", ProviderKind::openAiCompatible, "m", Operation::chat, "Unable to build request URI",
         AuthMode::none, true},
        {"file:///tmp/v1", ProviderKind::azureOpenAiV1, "m", Operation::chat, "Unable to build Azure request URI",
         AuthMode::none, true},
    };
    // The failure text is compared against the row's uri field, which holds the expected message
    // for these rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.apiBase) + " " + std::string(EndpointResolver::pathSuffix(c.operation)));
        EXPECT_EQ(failureOf([&] { EndpointResolver::buildTarget({c.apiBase, "k", c.model, c.kind}, c.operation, false); }),
                  c.uri);
    }
}

TEST(BuildTarget, OfflineModeAllowsOnlyLoopbackNames) {
    const std::string refusal = "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。";
    struct Case {
        const char* apiBase;
        bool allowed;
    };
    for (const auto& [apiBase, allowed] : {Case{"http://LOCALHOST:8080/v1", true}, Case{"http://127.0.0.1:1/v1", true},
                                           Case{"http://[::1]:8080/v1", false}, Case{"https://api.openai.com/v1", false},
                                           Case{"http://127.0.0.2/v1", false}}) {
        SCOPED_TRACE(apiBase);
        const EffectiveOpenAiSettings settings{apiBase, "k", "m", ProviderKind::openAiCompatible};
        // failureOf returns "(no failure)" when the call does not throw, so allowed bases must
        // build without any exception.
        EXPECT_EQ(failureOf([&] { EndpointResolver::buildTarget(settings, Operation::chat, true); }),
                  allowed ? "(no failure)" : refusal);
    }
    // The on-device target needs no check; a kind refusal comes before the offline check.
    EXPECT_EQ(EndpointResolver::buildTarget({"apple-foundation", "", "", ProviderKind::appleFoundation}, Operation::chat,
                                            true)
                  .uri,
              "apple-foundation://on-device");
    // api.llama.com is not loopback, yet the kind refusal is reported, which shows the kind check
    // runs before the offline check.
    EXPECT_EQ(failureOf([] {
                  EndpointResolver::buildTarget({"https://api.llama.com", "k", "m", ProviderKind::metaAI}, Operation::chat,
                                                true);
              }),
              "Meta AI prompt correction uses the Responses API.");
}

// The two-argument buildTarget reads QUILLORA_OFFLINE from the process environment instead of
// taking a flag.
TEST(BuildTarget, FirstFormReadsTheOfflineVariable) {
    const EffectiveOpenAiSettings settings{"https://api.openai.com/v1", "k", "m", ProviderKind::openAiCompatible};
    ::setenv("QUILLORA_OFFLINE", " TRUE ", 1);
    // A trimmed, case-insensitive "true" turns offline mode on, so the public base is refused.
    EXPECT_NE(failureOf([&] { EndpointResolver::buildTarget(settings, Operation::chat); }), "(no failure)");
    ::setenv("QUILLORA_OFFLINE", "yes", 1);
    // "yes" is not accepted as on, so the same base builds normally.
    EXPECT_EQ(failureOf([&] { EndpointResolver::buildTarget(settings, Operation::chat); }), "(no failure)");
    ::unsetenv("QUILLORA_OFFLINE");
    // Unset means off; unsetting also keeps this process-wide variable from reaching later tests.
    EXPECT_EQ(failureOf([&] { EndpointResolver::buildTarget(settings, Operation::chat); }), "(no failure)");
}

// The key only decides between none and the host's key mode, and it is trimmed first, so
// whitespace-only keys count as absent.
TEST(BuildTarget, AuthModeFollowsTheTrimmedKey) {
    const auto mode = [](const char* key) {
        return EndpointResolver::buildTarget({"https://api.openai.com/v1", key, "m", ProviderKind::openAiCompatible},
                                             Operation::chat, false)
            .authMode;
    };
    EXPECT_EQ(mode(""), AuthMode::none);
    EXPECT_EQ(mode("  \t "), AuthMode::none);
    EXPECT_EQ(mode(" sk "), AuthMode::bearer);
}

TEST(BuildTarget, RefusesHeaderBreakingKeysAndModels) {
    // The third key is built with an explicit length of 4 so its embedded NUL is kept rather than
    // ending the literal.
    for (const auto& bad : {std::string("sk-abc\r\nX-Evil: 1"), std::string("sk\n"), std::string("sk\0x", 4)}) {
        const auto message = failureOf([&] {
            EndpointResolver::buildTarget({"https://api.openai.com/v1", bad, "m", ProviderKind::openAiCompatible},
                                          Operation::chat, false);
        });
        EXPECT_EQ(message, "API key contains a line break or NUL character; the request was not sent.");
        // The refusal must not echo any part of the key, so the key text never reaches errors or
        // logs through this message.
        EXPECT_EQ(message.find("sk"), std::string::npos);
    }
    // The model is checked the same way; here it is an Azure deployment name that would be placed
    // in the URL path.
    EXPECT_EQ(failureOf([] {
                  EndpointResolver::buildTarget({"https://res.openai.azure.com", "k", "dep\r\nloy",
                                                 ProviderKind::azureOpenAiV1},
                                                Operation::transcription, false);
              }),
              "Model name contains a line break or NUL character; the request was not sent.");
    // Checked after every other refusal, so those keep their order.
    EXPECT_EQ(failureOf([] {
                  // A bad key does not mask the earlier kind refusal, because the character check
                  // runs last.
                  EndpointResolver::buildTarget({"not a url", "sk\n", "m", ProviderKind::googleGemini},
                                                Operation::responses, false);
              }),
              "Google Gemini provider does not support the OpenAI Responses API.");
    // Likewise the offline refusal wins over the bad key.
    EXPECT_EQ(failureOf([] {
                  EndpointResolver::buildTarget({"https://api.openai.com/v1", "sk\n", "m",
                                                 ProviderKind::openAiCompatible},
                                                Operation::chat, true);
              }),
              "QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。");
}

// applyAuth replaces an existing header of the same name instead of adding a second one, and
// writes the key untrimmed. Bearer prefixes "Bearer ", so the leading space gives a double space.
// The client-key mode's log label differs from its header name.
TEST(ApplyAuth, SetsTheModeHeaderWithTheUntrimmedKey) {
    struct Case {
        AuthMode mode;
        const char* header;
        const char* value;
        const char* logLabel;
    };
    const Case cases[] = {
        {AuthMode::bearer, "Authorization", "Bearer  sk-1 ", "bearer"},
        {AuthMode::apiKey, "api-key", " sk-1 ", "api-key"},
        {AuthMode::ocpApimSubscriptionKey, "Ocp-Apim-Subscription-Key", " sk-1 ", "Ocp-Apim-Subscription-Key"},
        {AuthMode::googleApiKey, "x-goog-api-key", " sk-1 ", "x-goog-api-key"},
        {AuthMode::quilloraClientKey, "X-Quillora-Client-Key", " sk-1 ", "norvale-api-key"},
    };
    for (const auto& [mode, header, value, logLabel] : cases) {
        SCOPED_TRACE(header);
        HttpRequest request;
        request.headers.set(header, "old");
        applyAuth(request, {"https://x.test", " sk-1 ", "m", ProviderKind::openAiCompatible}, {"https://x.test", mode});
        EXPECT_EQ(request.headers.value(header), value);
        // A single field left means "old" was overwritten, not appended alongside.
        EXPECT_EQ(request.headers.fields().size(), 1u);
        EXPECT_EQ(authModeLogLabel(mode), logLabel);
    }
    EXPECT_EQ(authModeLogLabel(AuthMode::none), "none");
    // AuthMode::none adds no header at all.
    HttpRequest untouched;
    applyAuth(untouched, {"https://x.test", "sk", "m", ProviderKind::openAiCompatible}, {"https://x.test", AuthMode::none});
    EXPECT_TRUE(untouched.headers.empty());

    // The bad key is refused before anything is written, so the request is left with no headers.
    HttpRequest refused;
    EXPECT_THROW(applyTargetAuth(refused, "sk\r\nHost: evil", AuthMode::bearer), QuilloraError);
    EXPECT_TRUE(refused.headers.empty());
}

// The URI is returned unchanged; only the trimmed key and the host decide between bearer,
// quilloraClientKey and none.
TEST(ModelsListTarget, BearerOrClientKey) {
    EXPECT_EQ(resolveModelsListTarget("https://api.openai.com/v1/models", " sk "),
              (RequestTarget{"https://api.openai.com/v1/models", AuthMode::bearer}));
    EXPECT_EQ(resolveModelsListTarget("https://api.norvalelearn.com/v1/models", "sk").authMode,
              AuthMode::quilloraClientKey);
    EXPECT_EQ(resolveModelsListTarget("https://api.openai.com/v1/models", "  ").authMode, AuthMode::none);
}

// The realtime request keeps the URL with its query, uses a 60-second timeout and sends the
// trimmed key in api-key.
TEST(AzureRealtimeRequest, TrimmedKeyInApiKeyHeaderEvenWhenBlank) {
    const auto request = azureRealtimeRequest("wss://res.openai.azure.com/openai/realtime?x=1", "  key  ");
    EXPECT_EQ(request.url, "wss://res.openai.azure.com/openai/realtime?x=1");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(request.headers.value("api-key"), "key");

    // A blank key still yields an api-key header with an empty value.
    EXPECT_EQ(azureRealtimeRequest("wss://res.openai.azure.com/x", " ").headers.value("api-key"), "");
    // The client-key host uses X-Quillora-Client-Key instead of api-key.
    EXPECT_EQ(azureRealtimeRequest("wss://api.norvalelearn.com/v1/realtime", "k").headers.value("X-Quillora-Client-Key"),
              "k");
}

// These call the URI builders directly, without buildTarget's kind and refusal checks.
TEST(UriBuilders, PathRulesOfEachStyle) {
    EXPECT_EQ(buildAzureAudioURI("https://res.openai.azure.com/openai/v1", " dep "),
              "https://res.openai.azure.com/openai/deployments/dep/audio/transcriptions?api-version=2025-04-01-preview");
    // The openai path segment is found case-insensitively; the prefix before it is kept and the
    // rest is rebuilt in lowercase.
    EXPECT_EQ(buildAzureAudioURI("https://res.openai.azure.com/prefix/OpenAI/deployments/x", "d"),
              "https://res.openai.azure.com/prefix/openai/deployments/d/audio/transcriptions?api-version=2025-04-01-preview");
    // The trailing slash is dropped before /openai/v1 and the operation are appended.
    EXPECT_EQ(buildAzureV1URI("https://res.openai.azure.com/", "responses"),
              "https://res.openai.azure.com/openai/v1/responses?api-version=preview");
    // The interactions builder appends to whatever path the base has, after dropping the trailing
    // slash.
    EXPECT_EQ(buildGeminiInteractionsURI("https://g.test/custom/"), "https://g.test/custom/interactions");
    // generateContent replaces the path with /v1beta/models/..., percent-encodes each UTF-8 byte
    // of the name (é becomes %C3%A9) and keeps the fragment.
    EXPECT_EQ(buildGeminiGenerateContentURI("https://g.test/x#frag", "gemini-é"),
              "https://g.test/v1beta/models/gemini-%C3%A9:generateContent#frag");
    // User info, port and host casing are kept, the host check ignores case, and slashes around
    // the operation are trimmed.
    EXPECT_EQ(buildMetaAIURI("https://user:pw@API.LLAMA.COM:8443/x", "/responses/"),
              "https://user:pw@API.LLAMA.COM:8443/v1/responses");
    // A base with no host fails with the same host-rule message.
    EXPECT_EQ(failureOf([] { buildMetaAIURI("/v1", "responses"); }), "Meta AI API base must use api.llama.com");
}

} // namespace
} // namespace quillora
