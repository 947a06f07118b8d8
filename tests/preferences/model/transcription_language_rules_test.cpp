/*
 * Tests the per-provider language rules. normalizedRemoteTranscriptionLanguage rewrites a stored
 * language into what the selected family expects, and remoteTranscriptionLanguageChoices lists
 * that family's choices. The family comes from the base or from the preset, either one alone being
 * enough, and the norvale family further splits on the model. The file also covers the norvale
 * model popup items and the Apple model download percent and tooltip texts.
 */
#include "preferences/model/apple_model_status_texts.h"
#include "preferences/model/transcription_language_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillora {
namespace {

const std::string kOpenAi = "https://api.openai.com/v1";
const std::string kNorvale = "https://api.norvalelearn.com/v1";
const std::string kMeta = "https://api.llama.com/v1";

TEST(TranscriptionLanguageRules, NormalisesTheStoredLanguagePerProviderAndModel) {
    using P = SetupProviderPreset;
    struct Case {
        const char* language;
        std::string base;
        std::optional<SetupProviderPreset> preset;
        const char* model;
        const char* want;
    };
    // General family: names and codes become trimmed codes, and a blank or the first general
    // choice becomes empty. The norvale streaming model maps zh-TW to zh, Tagalog to fil and no to
    // nb, and drops mi. The batch model maps the other way, fil to tl and nb to no, and cuts
    // _pt_BR down to pt. metaAI wants full names, turning zh into Mandarin Chinese, and drops a
    // language it cannot name.
    const Case cases[] = {
        {"English", kOpenAi, P::openAi, "gpt-transcribe", "en"},
        {" zh-TW ", kOpenAi, P::openAi, "gpt-transcribe", "zh-TW"},
        {"自動偵測", kOpenAi, P::openAi, "gpt-transcribe", ""},
        {"  ", kOpenAi, P::openAi, "gpt-transcribe", ""},
        {"MANDARIN", kOpenAi, std::nullopt, "", "zh"},
        {"zh-TW", kNorvale, P::norvale, "norvale-transcribe-live", "zh"},
        {"Tagalog", kNorvale, P::norvale, "norvale-transcribe-live", "fil"},
        {"no", kNorvale, P::norvale, "norvale-transcribe-live", "nb"},
        {"mi", kNorvale, P::norvale, "norvale-transcribe-live", ""},
        {"fil", kNorvale, P::norvale, "norvale-transcribe", "tl"},
        {"nb", kNorvale, P::norvale, "norvale-transcribe", "no"},
        {"auto", kNorvale, P::norvale, "norvale-transcribe", ""},
        {"_pt_BR", kNorvale, P::norvale, "norvale-transcribe", "pt"},
        {"mi", "https://eu.norvalelearn.com", P::custom, "whisper-1", "mi"}, // the base alone selects the family
        {"zh", kMeta, P::metaAI, "muse-voice-transcribe-1.0", "Mandarin Chinese"},
        {"zh", kOpenAi, P::metaAI, "", "Mandarin Chinese"}, // the preset alone selects the family
        {"Klingon", kMeta, P::custom, "", ""},
        {"Mandarin Chinese", kOpenAi, P::openAi, "gpt-transcribe", "zh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " @ " + c.base + " / " + c.model);
        EXPECT_EQ(normalizedRemoteTranscriptionLanguage(c.language, c.base, c.preset, c.model), c.want);
    }
}

TEST(TranscriptionLanguageRules, ChoicesFollowTheFamily) {
    const auto general = remoteTranscriptionLanguageChoices(kOpenAi, SetupProviderPreset::openAi, "");
    EXPECT_EQ(general,
              (std::vector<std::string>{"自動偵測", "zh", "en", "ja", "ko", "fr", "de", "es", "it", "pt", "ru"}));

    // An empty base with the metaAI preset still yields that family's list of 26 full language
    // names.
    const auto meta = remoteTranscriptionLanguageChoices("", SetupProviderPreset::metaAI, "");
    ASSERT_EQ(meta.size(), 26u);
    EXPECT_EQ(meta[15], "Mandarin Chinese");

    const auto batch = remoteTranscriptionLanguageChoices(kNorvale, std::nullopt, "norvale-transcribe");
    // The model is trimmed and matched in any letter case, and the two norvale lists have the same
    // length but differ, af against yue at index 11.
    const auto streaming = remoteTranscriptionLanguageChoices(kNorvale, std::nullopt, " Norvale-Transcribe-Live ");
    ASSERT_EQ(batch.size(), 58u);
    ASSERT_EQ(streaming.size(), 58u);
    EXPECT_EQ(batch[11], "af");
    EXPECT_EQ(streaming[11], "yue");
}

TEST(TranscriptionLanguageRules, ModelPopupItems) {
    const std::vector<std::string> two{"norvale-transcribe", "norvale-transcribe-live"};
    // The two norvale models are always offered; a stored model outside them is appended, trimmed,
    // while an empty or differently cased known name adds nothing.
    EXPECT_EQ(norvaleTranscriptionModelPopupItems(""), two);
    EXPECT_EQ(norvaleTranscriptionModelPopupItems("NORVALE-TRANSCRIBE-LIVE"), two);
    auto three = two;
    three.push_back("whisper-1");
    EXPECT_EQ(norvaleTranscriptionModelPopupItems(" whisper-1 "), three);
}

TEST(AppleModelStatusTexts, ProgressRoundsHalvesAwayFromZero) {
    struct Case {
        double fraction;
        long want;
    };
    // Halves round away from zero: 0.125 gives 12.5 and so 13, 0.005 gives 0.5 and so 1, while
    // 0.994 gives 99.4 and so 99.
    for (auto [fraction, want] : {Case{0, 0}, Case{0.125, 13}, Case{0.005, 1}, Case{0.994, 99}, Case{1, 100}}) {
        SCOPED_TRACE(fraction);
        EXPECT_EQ(appleModelDownloadPercent(fraction), want);
    }
    // The tooltip repeats the rounded 13 percent and shows the fourth readiness field, en_US,
    // rather than the third.
    AppleSpeechAnalyzerReadiness readiness{true, true, "en-US", "en_US", AppleSpeechAnalyzerAssetStatus::supported};
    EXPECT_EQ(appleModelDownloadingTooltip(0.125, readiness),
              "正在下載 Apple 語系模型…13%\n引擎：可用；硬體：可用；語系：en_US；語系模型：尚未安裝");
}

} // namespace
} // namespace quillora
