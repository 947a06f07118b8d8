#pragma once

#include "config/app_config.h"
#include "preferences/model/setup_provider_preset.h"

#include <functional>
#include <optional>
#include <string>

namespace quillora {

// What the provider page holds when the user saves: the preset and the (trimmed) fields and chosen key name.
struct OnboardingProviderChoice {
    SetupProviderPreset preset = SetupProviderPreset::groq;
    std::string apiBase;
    std::string credentialName; // empty for "不設定"
    std::string transcriptionModel;
    std::string aiModel;
};

// The local settings the assistant writes for a choice, from the local settings it read; the key the chosen name
// resolves to is put in memory only, so the missing-settings check sees it. Throws QuilloraError with the message
// of the first failed check ("API Base 不可空白。", "轉錄模型不可空白。", "整理模型不可空白。", "必要設定仍未完成：…").
AppConfig composeOnboardingProviderSettings(
    const AppConfig& local, const OnboardingProviderChoice& choice,
    const std::function<std::optional<std::string>(const std::string& credentialName)>& resolveKey);

} // namespace quillora
