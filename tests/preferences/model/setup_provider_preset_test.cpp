/*
 * Tests how SetupProviderPreset maps an AppConfig back to a preset. configOf builds a config from
 * five strings. The tests drive detect, which reads the API bases and model names, the raw-value
 * round trip through fromRawValue, and onboardingDefault for configs with and without a base or a
 * key.
 */
#include "preferences/model/setup_provider_preset.h"

#include "config/app_config.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora {
namespace {

// Field order is the order of the brace lists in the cases below: three API bases, then the
// transcription model and the AI prompt model.
struct Settings {
    std::string openAiBase, transcriptionBase, aiBase, transcriptionModel, aiModel;
};

// Copies only these five values; every other AppConfig field, the API keys included, keeps its
// default, so a test that needs a key sets it afterwards.
AppConfig configOf(const Settings& s) {
    AppConfig config;
    config.openAi.apiBase = s.openAiBase;
    config.transcription.apiBase = s.transcriptionBase;
    config.aiPrompt.apiBase = s.aiBase;
    config.transcription.model = s.transcriptionModel;
    config.aiPrompt.model = s.aiModel;
    return config;
}

TEST(SetupProviderPreset, EveryPresetIsDetectedFromTheValuesItFills) {
    for (const auto preset : SetupProviderPreset::allCases()) {
        SCOPED_TRACE(std::string(preset.rawValue()));
        if (preset == SetupProviderPreset::custom)
            continue; // fills nothing: detection sees the defaults
        // The preset's base goes into the OpenAI base only, with the other two bases empty, so
        // detect must find the preset from that first base alone.
        const AppConfig config =
            configOf({std::string(preset.apiBase()), "", "", std::string(preset.transcriptionModel()),
                      std::string(preset.aiPromptModel())});
        EXPECT_EQ(SetupProviderPreset::detect(config), preset);
        EXPECT_EQ(SetupProviderPreset::fromRawValue(preset.rawValue()), preset);
    }
    // Lookup is exact on raw values, so a string that is no preset's raw value, such as OpenAI,
    // gives std::nullopt, and so does the empty string.
    EXPECT_EQ(SetupProviderPreset::fromRawValue("OpenAI"), std::nullopt);
    EXPECT_EQ(SetupProviderPreset::fromRawValue(""), std::nullopt);
}

TEST(SetupProviderPreset, DetectionRules) {
    const std::string groq = "https://api.groq.com/openai/v1";
    const std::string openAi = "https://api.openai.com/v1";
    const std::string norvale = "https://api.norvalelearn.com/v1";
    const std::string meta = "https://api.llama.com/v1";
    const std::string mistral = "https://api.mistral.ai/v1";
    const std::string gemini = "https://generativelanguage.googleapis.com/v1beta";
    struct Case {
        const char* name;
        Settings settings;
        SetupProviderPreset want;
    };
    // Model names match trimmed and in any letter case, as do the base's scheme and host. A
    // trailing slash turns the groq, openAi, mistral and gemini bases into custom but not metaAI
    // or norvale. norvale takes any host under its domain and any models. An Apple-Foundation AI
    // model wins even over the groq base, and an apple-foundation base wins whatever the AI model.
    const Case cases[] = {
        {"capitals and a blank",
         {groq, "", "", "WHISPER-Large-v3-Turbo ", "openai/gpt-oss-120b"},
         SetupProviderPreset::groq},
        {"base in capitals",
         {"HTTPS://API.GROQ.COM/openai/v1", "", "", "whisper-large-v3-turbo", "openai/gpt-oss-120b"},
         SetupProviderPreset::groq},
        {"another AI model", {groq, "", "", "whisper-large-v3-turbo", "llama-3.3-70b"}, SetupProviderPreset::custom},
        {"groq with slash",
         {groq + "/", "", "", "whisper-large-v3-turbo", "openai/gpt-oss-120b"},
         SetupProviderPreset::custom},
        {"openai second model",
         {openAi, "", "", "gpt-4o-mini-transcribe", "gpt-4.1-mini"},
         SetupProviderPreset::openAi},
        {"openai other model", {openAi, "", "", "whisper-1", "gpt-4.1-mini"}, SetupProviderPreset::custom},
        {"openai with slash", {openAi + "/", "", "", "gpt-transcribe", "gpt-4.1-mini"}, SetupProviderPreset::custom},
        {"mistral with slash",
         {mistral + "/", "", "", "voxtral-mini-latest", "mistral-small-latest"},
         SetupProviderPreset::custom},
        {"gemini with slash",
         {gemini + "/", "", "", "gemini-3.1-flash-lite", "gemini-3.5-flash-lite"},
         SetupProviderPreset::custom},
        {"gemini second model",
         {gemini, "", "", "gemini-3.5-flash-lite", "gemini-3.5-flash-lite"},
         SetupProviderPreset::gemini},
        {"norvale with slashes", {norvale + "//", "", "", "whisper-1", "gpt-4.1-mini"}, SetupProviderPreset::norvale},
        {"norvale any models", {norvale, "", "", "", ""}, SetupProviderPreset::norvale},
        {"host under the domain", {"https://eu.norvalelearn.com/api", "", "", "x", "y"}, SetupProviderPreset::norvale},
        {"meta with slash",
         {meta + "/", "", "", "muse-voice-transcribe-1.0", "muse-spark-1.2-contributor"},
         SetupProviderPreset::metaAI},
        {"meta other AI model",
         {meta, "", "", "muse-voice-transcribe-1.0", "muse-spark-2"},
         SetupProviderPreset::custom},
        {"on-device model name wins",
         {groq, "", "", "whisper-large-v3-turbo", "Apple-Foundation"},
         SetupProviderPreset::appleFoundation},
        {"on-device base",
         {"apple-foundation://on-device/", "", "", "", "gpt-4.1-mini"},
         SetupProviderPreset::appleFoundation},
        {"only the AI base", {"", " ", norvale, "", ""}, SetupProviderPreset::norvale},
        {"first non-empty base decides",
         {"", openAi, norvale, "gpt-transcribe", "gpt-4.1-mini"},
         SetupProviderPreset::openAi},
        {"nothing set", {"", "", "", "", ""}, SetupProviderPreset::custom},
    };
    // The base is the first of openAiBase, transcriptionBase and aiBase that is not blank, so a
    // lone space is skipped and the OpenAI transcription base outranks the norvale AI base.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetupProviderPreset::detect(configOf(c.settings)), c.want);
    }
}

TEST(SetupProviderPreset, OnboardingDefault) {
    // With no base and no non-blank key the default is groq; a non-blank key alone gives custom,
    // which is also detect's answer for an empty config, and a blank key counts as none.
    AppConfig empty = configOf({});
    EXPECT_EQ(SetupProviderPreset::onboardingDefault(empty), SetupProviderPreset::groq);

    AppConfig keyOnly = configOf({});
    keyOnly.aiPrompt.apiKey = "sk-made-up";
    EXPECT_EQ(SetupProviderPreset::onboardingDefault(keyOnly), SetupProviderPreset::custom);

    AppConfig blankKey = configOf({});
    blankKey.openAi.apiKey = "  ";
    EXPECT_EQ(SetupProviderPreset::onboardingDefault(blankKey), SetupProviderPreset::groq);

    // A base set only as the transcription base is enough: the default becomes the preset that
    // base selects.
    AppConfig withBase = configOf({"", "https://api.norvalelearn.com/v1", "", "", ""});
    EXPECT_EQ(SetupProviderPreset::onboardingDefault(withBase), SetupProviderPreset::norvale);
}

} // namespace
} // namespace quillora
