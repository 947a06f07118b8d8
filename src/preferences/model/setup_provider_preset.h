#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quillora {

struct AppConfig;

// The provider presets of the preferences and the first-run assistant: each fills the shared API base, both
// models and the credential name with a provider's defaults. The order is the provider pop-up's order.
class SetupProviderPreset {
public:
    enum Value { groq, openAi, gemini, norvale, mistral, metaAI, appleFoundation, custom };

    constexpr SetupProviderPreset(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static std::span<const SetupProviderPreset> allCases();
    // Exactly one of the eight raw values, letter case included.
    static std::optional<SetupProviderPreset> fromRawValue(std::string_view raw);
    // The preset a saved configuration matches; custom when it matches none.
    static SetupProviderPreset detect(const AppConfig& config);
    // What the first-run assistant proposes: the detected preset once a base or a key is present, else Groq.
    static SetupProviderPreset onboardingDefault(const AppConfig& config);

    std::string_view rawValue() const;
    std::string_view title() const;
    // The values filled in on choosing the preset; empty for custom (which fills nothing) and for the on-device
    // preset's transcription model and credential.
    std::string_view apiBase() const;
    std::string_view transcriptionModel() const;
    std::string_view aiPromptModel() const;
    std::string_view defaultCredentialName() const;
    // Position in allCases, the pop-up's item index.
    int index() const { return static_cast<int>(value_); }

private:
    Value value_;
};

} // namespace quillora
