#include "credentials/core/provider_kind.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(DetectProviderKind, ByHostOfTheApiBase) {
    struct Case {
        const char* apiBase;
        ProviderKind want;
    };
    const Case cases[] = {
        {"apple-foundation://on-device", ProviderKind::appleFoundation},
        {"  Apple-Foundation//  ", ProviderKind::appleFoundation},
        {" APPLE-FOUNDATION/ ", ProviderKind::appleFoundation},
        {"apple-foundation://anything", ProviderKind::appleFoundation},
        {"", ProviderKind::openAiCompatible},
        {"not a url", ProviderKind::openAiCompatible},
        {"https://api.llama.com/v1", ProviderKind::metaAI},
        {"https://API.LLAMA.COM", ProviderKind::metaAI},
        {"https://eu.api.llama.com/v1", ProviderKind::openAiCompatible}, // exact host only
        {"https://generativelanguage.googleapis.com/v1beta", ProviderKind::googleGemini},
        {"https://eu.generativelanguage.googleapis.com/v1beta", ProviderKind::googleGemini},
        {"https://generativelanguage.googleapis.com/v1beta/openai", ProviderKind::openAiCompatible},
        {"https://generativelanguage.googleapis.com/v1beta/OpenAI/", ProviderKind::openAiCompatible},
        {"https://myres.openai.azure.com/openai/v1", ProviderKind::azureOpenAiV1},
        {"https://myres.services.ai.azure.com", ProviderKind::azureOpenAiV1},
        {"https://eastus.cognitiveservices.azure.com", ProviderKind::azureOpenAiV1},
        {"https://openai.azure.com", ProviderKind::openAiCompatible}, // the domain itself is no resource
        {"https://api.openai.com/v1", ProviderKind::openAiCompatible},
        {"https://api.groq.com/openai/v1", ProviderKind::openAiCompatible},
        {"https://api.norvalelearn.com/v1", ProviderKind::openAiCompatible},
        {"http://localhost:8080/v1", ProviderKind::openAiCompatible},
    };
    for (const auto& [apiBase, want] : cases) {
        SCOPED_TRACE(apiBase);
        EXPECT_EQ(detectProviderKind(apiBase), want);
    }
}

TEST(ProviderKindText, RoundTripsExactlyTheSixNames) {
    for (const auto kind : {ProviderKind::openAiCompatible, ProviderKind::azureOpenAiV1, ProviderKind::azureSpeechToText,
                            ProviderKind::googleGemini, ProviderKind::metaAI, ProviderKind::appleFoundation}) {
        EXPECT_EQ(parseProviderKind(toString(kind)), kind);
    }
    EXPECT_EQ(toString(ProviderKind::metaAI), "metaAI");
    EXPECT_FALSE(parseProviderKind("metaai"));
    EXPECT_FALSE(parseProviderKind(" metaAI"));
    EXPECT_FALSE(parseProviderKind(""));
}

} // namespace
} // namespace quillora
