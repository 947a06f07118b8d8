/*
 * Holds one table row per preset with its raw value, title, API base, both models and credential
 * name, and answers each accessor by indexing that table with the preset's enum value. detect
 * reads a saved configuration's first non-empty base and its two trimmed, lower-cased models, and
 * tests them against the presets in a fixed order, falling back to custom. onboardingDefault runs
 * detect only when a base or key is already stored. kRows, kAll and the enum must list the presets
 * in the same order, because index() is the enum value and every accessor trusts it.
 */
#include "preferences/model/setup_provider_preset.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/app_config.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quillora {
namespace {

using namespace provider_hosts;

// One preset's fixed strings; the empty views mean the preset fills nothing into that field.
struct PresetRow {
    std::string_view raw, title, apiBase, transcriptionModel, aiPromptModel, credentialName;
};

// The cloud bases come from the provider constants, so that filling a field and recognising it always agree.
constexpr std::array<PresetRow, 8> kRows{{
    {"groq", "Groq", kGroqAPIBase, "whisper-large-v3-turbo", "openai/gpt-oss-120b", "GROQ_API_KEY"},
    {"openAi", "OpenAI", kOpenAIAPIBase, "gpt-transcribe", "gpt-4.1-mini", "OPENAI_API_KEY"},
    {"gemini", "Gemini", kGeminiAPIBase, "gemini-3.1-flash-lite", "gemini-3.5-flash-lite", "GEMINI_API_KEY"},
    {"norvale", "諾維教育訓練", kNorvaleAPIBase, "norvale-transcribe", "norvale-revise-1-mini",
     "NORVALE_LEARN_API_KEY"},
    {"mistral", "Mistral AI", kMistralAPIBase, "voxtral-mini-latest", "mistral-small-latest", "MISTRAL_API_KEY"},
    {"metaAI", "Meta AI", kMetaAIAPIBase, "muse-voice-transcribe-1.0", "muse-spark-1.3", "MODEL_API_KEY"},
    {"appleFoundation", "Apple Foundation", kAppleFoundationURI, "", "apple-foundation", ""},
    {"custom", "Custom (OpenAI-compatible)", "", "", "", ""},
}};

// Same order as the enum and kRows, so kAll[i].index() == i and fromRawValue can search kRows
// through it.
constexpr std::array<SetupProviderPreset, 8> kAll{SetupProviderPreset::groq,
                                                  SetupProviderPreset::openAi,
                                                  SetupProviderPreset::gemini,
                                                  SetupProviderPreset::norvale,
                                                  SetupProviderPreset::mistral,
                                                  SetupProviderPreset::metaAI,
                                                  SetupProviderPreset::appleFoundation,
                                                  SetupProviderPreset::custom};

// Exact, case-sensitive membership; detect lower-cases the models before asking, so the listed
// choices are written in lower case.
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Lower-cases a provider constant so it compares with the config base, which detect lower-cases
// with toLowerUnicode.
std::string lowered(std::string_view base) {
    return toLowerAscii(base);
}

} // namespace

std::span<const SetupProviderPreset> SetupProviderPreset::allCases() {
    return kAll;
}

// Case-sensitive linear search over the eight raw values: "openAi" yields openAi, while "OpenAI"
// or "" yields none.
std::optional<SetupProviderPreset> SetupProviderPreset::fromRawValue(std::string_view raw) {
    for (const auto preset : kAll)
        if (kRows[preset.index()].raw == raw)
            return preset;
    return std::nullopt;
}

std::string_view SetupProviderPreset::rawValue() const {
    return kRows[index()].raw;
}
std::string_view SetupProviderPreset::title() const {
    return kRows[index()].title;
}
std::string_view SetupProviderPreset::apiBase() const {
    return kRows[index()].apiBase;
}
std::string_view SetupProviderPreset::transcriptionModel() const {
    return kRows[index()].transcriptionModel;
}
std::string_view SetupProviderPreset::aiPromptModel() const {
    return kRows[index()].aiPromptModel;
}
std::string_view SetupProviderPreset::defaultCredentialName() const {
    return kRows[index()].credentialName;
}

// The base is whichever of the shared, transcription and AI prompt bases is first non-empty, so a
// shared base overrides the per-service ones.
SetupProviderPreset SetupProviderPreset::detect(const AppConfig& config) {
    const std::string base =
        toLowerUnicode(firstNonEmpty({config.openAi.apiBase, config.transcription.apiBase, config.aiPrompt.apiBase}));
    const std::string transcriptionModel = toLowerUnicode(trimmed(config.transcription.model));
    const std::string aiModel = toLowerUnicode(trimmed(config.aiPrompt.model));
    // Only the norvale and metaAI checks use this form; the other presets compare the base exactly
    // as stored.
    const std::string baseWithoutSlash = trimmingTrailingSlash(base);

    // Tested first, so the on-device endpoint or the "apple-foundation" AI model alone selects
    // this preset whatever the other fields hold.
    if (isAppleFoundationEndpoint(base) || aiModel == "apple-foundation")
        return appleFoundation;
    // Base and both models must all match; for example the groq base with a different AI model
    // skips this branch and, unless a later branch matches, ends as custom.
    if (base == lowered(kGroqAPIBase) && transcriptionModel == "whisper-large-v3-turbo" &&
        aiModel == "openai/gpt-oss-120b")
        return groq;
    // Two transcription models are accepted here, so a configuration still on
    // "gpt-4o-mini-transcribe" is recognised as this preset.
    if (base == lowered(kOpenAIAPIBase) && isOneOf(transcriptionModel, {"gpt-transcribe", "gpt-4o-mini-transcribe"}) &&
        aiModel == "gpt-4.1-mini")
        return openAi;
    // The maker's service is recognised by its base alone, whatever models it is given.
    if (baseWithoutSlash == lowered(kNorvaleAPIBase) || isNorvaleLearnEndpoint(base))
        return norvale;
    if (base == lowered(kMistralAPIBase) && transcriptionModel == "voxtral-mini-latest" &&
        aiModel == "mistral-small-latest")
        return mistral;
    // The AI model may be any of four listed versions, but the transcription model must be exactly
    // this one.
    if (baseWithoutSlash == lowered(kMetaAIAPIBase) && transcriptionModel == "muse-voice-transcribe-1.0" &&
        isOneOf(aiModel,
                {"muse-spark-1.3", "muse-spark-1.3-contributor", "muse-spark-1.2", "muse-spark-1.2-contributor"}))
        return metaAI;
    // Either listed transcription model passes, but the AI model must be "gemini-3.5-flash-lite".
    if (base == lowered(kGeminiAPIBase) &&
        isOneOf(transcriptionModel, {"gemini-3.1-flash-lite", "gemini-3.5-flash-lite"}) &&
        aiModel == "gemini-3.5-flash-lite")
        return gemini;
    // Any mix of values that no branch above accepts, including an empty configuration, lands
    // here.
    return custom;
}

// A stored base or key means an existing setup, so detect judges it rather than imposing the groq
// defaults; only a configuration with neither gets groq.
SetupProviderPreset SetupProviderPreset::onboardingDefault(const AppConfig& config) {
    if (!firstNonEmpty({config.openAi.apiBase, config.transcription.apiBase, config.aiPrompt.apiBase}).empty())
        return detect(config);
    if (!firstNonEmpty({config.openAi.apiKey, config.transcription.apiKey, config.aiPrompt.apiKey}).empty())
        return detect(config);
    return groq;
}

} // namespace quillora
