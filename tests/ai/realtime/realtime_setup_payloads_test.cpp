/*
 * Tests the functions that build the JSON setup messages for realtime transcription sessions. It
 * covers language-code mapping for two Azure flavours, the turn-detection and noise-reduction
 * fragments, the full Azure Voice Live session.update frame, and the OpenAI-compatible, Gemini and
 * Meta setup payloads. Each test fills a RealtimeTranscriptionOptions, calls one builder and
 * compares the returned nlohmann::json by value against an expected literal. When whole objects
 * are compared, any key the builder adds or leaves out fails the test.
 */
#include "ai/realtime/realtime_setup_payloads.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using nlohmann::json;

// Each row gives a requested language, a candidate list, and the expected Voice Live and MAI
// codes. Voice Live keeps region and script, so "zh_tw" becomes "zh-TW". MAI keeps only the base
// language, so "zh_tw" becomes "zh". "auto", blank and "AUTO" defer to the candidate list. A
// non-blank but unusable request such as "--" yields nullopt instead of falling back to the list.
TEST(RealtimeSetupPayloads, AzureLanguages) {
    struct Case {
        std::string language;
        std::vector<std::string> languages;
        std::optional<std::string> voiceLive;
        std::optional<std::string> mai;
    };
    const std::vector<Case> cases{
        {"auto", {"zh_tw", "en"}, "zh-TW", "zh"},   {"EN-us", {}, "en-US", "en"},
        {"zh-Hant-TW", {}, "zh-Hant-TW", "zh"},     {" ", {"AUTO", "ja"}, "ja", "ja"},
        {"--", {"en"}, std::nullopt, std::nullopt}, // the first usable candidate decides
        {"", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Streaming the request into the assertion names the failing row.
        EXPECT_EQ(azureVoiceLiveLanguage(c.language, c.languages), c.voiceLive) << c.language;
        EXPECT_EQ(azureMAIRealtimeLanguage(c.language, c.languages), c.mai) << c.language;
    }
}

// An empty turnDetection on "gpt-4o-transcribe" gives server_vad carrying all three VAD numbers.
TEST(RealtimeSetupPayloads, TurnDetectionAndNoiseReduction) {
    RealtimeTranscriptionOptions options;
    options.turnDetection = "";
    options.vadThreshold = 0.25;
    options.vadPrefixPaddingMs = 200;
    options.vadSilenceDurationMs = 600;
    EXPECT_EQ(
        realtimeTurnDetectionPayload("gpt-4o-transcribe", options),
        (json{{"type", "server_vad"}, {"threshold", 0.25}, {"prefix_padding_ms", 200}, {"silence_duration_ms", 600}}));
    // These model names yield JSON null for turn detection, even with the same options that
    // produced server_vad above.
    for (const auto* live : {"gpt-live-transcribe-1", "my-transcribe-live", "mai-transcribe-2-streaming", "gemini-x"}) {
        EXPECT_EQ(realtimeTurnDetectionPayload(live, options), json(nullptr)) << live;
    }
    // The value is trimmed before use, and semantic_vad carries only its type, not the VAD
    // numbers.
    options.turnDetection = " semantic_vad ";
    EXPECT_EQ(realtimeTurnDetectionPayload("m", options), (json{{"type", "semantic_vad"}}));
    options.turnDetection = "manual";
    EXPECT_EQ(realtimeTurnDetectionPayload("m", options), json(nullptr));

    // The value is trimmed here too. Voice Live ignores the near/far choice and always asks for
    // its own deep noise suppression.
    options.noiseReduction = " near_field ";
    EXPECT_EQ(realtimeNoiseReductionPayload(options), (json{{"type", "near_field"}}));
    EXPECT_EQ(azureVoiceLiveSessionUpdatePayload("m", "", options)["session"]["input_audio_noise_reduction"],
              (json{{"type", "azure_deep_noise_suppression"}}));
    // "none" gives null from the generic builder. Voice Live drops the key entirely rather than
    // sending null.
    options.noiseReduction = "none";
    EXPECT_EQ(realtimeNoiseReductionPayload(options), json(nullptr));
    EXPECT_FALSE(
        azureVoiceLiveSessionUpdatePayload("m", "", options)["session"].contains("input_audio_noise_reduction"));

    // "semantic" maps to Voice Live's multilingual semantic VAD, with create_response false so the
    // server does not start a response on each turn.
    options.turnDetection = "semantic";
    EXPECT_EQ(azureVoiceLiveSessionUpdatePayload("m", "", options)["session"]["turn_detection"],
              (json{{"type", "azure_semantic_vad_multilingual"}, {"create_response", false}}));
}

// The "m" argument does not become the transcription model, which is fixed at "mai-transcribe".
// The prompt " Names " is trimmed. The keywords become phrase_list. server_vad gains
// create_response false, and audio is declared as 24000 Hz pcm16.
TEST(RealtimeSetupPayloads, VoiceLiveFrameWithFarFieldAudio) {
    RealtimeTranscriptionOptions options;
    options.turnDetection = "server_vad";
    options.vadThreshold = 0.5;
    options.vadPrefixPaddingMs = 300;
    options.vadSilenceDurationMs = 500;
    options.noiseReduction = "far_field";
    options.prompt = " Names ";
    options.keywords = {"Quillora"};
    EXPECT_EQ(azureVoiceLiveSessionUpdatePayload("m", "zh-TW", options),
              (json{{"type", "session.update"},
                    {"session",
                     {{"modalities", {"text"}},
                      {"input_audio_format", "pcm16"},
                      {"input_audio_sampling_rate", 24000},
                      {"input_audio_transcription",
                       {{"model", "mai-transcribe"},
                        {"language", "zh-TW"},
                        {"prompt", "Names"},
                        {"phrase_list", {"Quillora"}}}},
                      {"turn_detection",
                       {{"type", "server_vad"},
                        {"threshold", 0.5},
                        {"prefix_padding_ms", 300},
                        {"silence_duration_ms", 500},
                        {"create_response", false}}},
                      {"input_audio_noise_reduction", {{"type", "azure_deep_noise_suppression"}}}}}}));
}

// The model " m " is trimmed and "zh-TW" is cut to "zh". The blank prompt and the keywords leave
// nothing beyond model and language in the transcription object.
TEST(RealtimeSetupPayloads, OpenAICompatibleAndGemini) {
    RealtimeTranscriptionOptions options;
    options.prompt = " ";
    options.keywords = {"a"};
    const auto compatible = openAICompatibleRealtimeSessionUpdatePayload(" m ", "zh-TW", options);
    EXPECT_EQ(compatible["session"]["audio"]["input"]["transcription"], (json{{"model", "m"}, {"language", "zh"}}));
    // The Gemini model name is passed through with its "models/" prefix intact. A blank prompt
    // produces no systemInstruction.
    EXPECT_EQ(geminiLiveSessionSetupPayload("models/g", options)["setup"]["model"], "models/g");
    EXPECT_FALSE(geminiLiveSessionSetupPayload("g", options)["setup"].contains("systemInstruction"));
    // The key " k " is trimmed and prefixed with "Bearer ". With language "xx" and default
    // options, neither languageBias nor keywords appears.
    const auto meta = metaRealtimeHandshakePayload(" k ", "m", "xx", RealtimeTranscriptionOptions{});
    EXPECT_FALSE(meta.contains("languageBias"));
    EXPECT_FALSE(meta.contains("keywords"));
    EXPECT_EQ(meta["authorization"]["accessToken"], "Bearer k");
}

} // namespace
} // namespace quillora
