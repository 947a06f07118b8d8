#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// The prompt editor's provider pop-ups address a provider by index; 0 means the prompt follows the settings.
// AI side: 0-12 (1 OpenAI … 11 the on-device model, 12 custom); transcription side: 0-9 (9 custom).

inline constexpr int kAiProviderCount = 13;
inline constexpr int kTranscriptionProviderCount = 10;
inline constexpr int kAiProviderDeepSeek = 5;
inline constexpr int kAiProviderNorvale = 7;
inline constexpr int kAiProviderCerebras = 10;
inline constexpr int kAiProviderOnDevice = 11;
inline constexpr int kAiProviderCustom = 12;
inline constexpr int kTranscriptionProviderGemini = 2;
inline constexpr int kTranscriptionProviderNorvale = 5;
inline constexpr int kTranscriptionProviderAzure = 6;
inline constexpr int kTranscriptionProviderMeta = 8;
inline constexpr int kTranscriptionProviderCustom = 9;

// The effort combo box's label for "no effort set", and the older label read as the same.
inline constexpr std::string_view kDefaultEffortLabel = "不設定（預設）";
inline constexpr std::string_view kUnspecifiedEffortLabel = "未指定（預設）";

inline constexpr std::string_view kOnDeviceModelBase = "apple-foundation://on-device";
inline constexpr std::string_view kOnDeviceModelName = "apple-foundation";

const std::vector<std::string>& promptEditorAiPromptProviderTitles();
const std::vector<std::string>& promptEditorTranscriptionProviderTitles();

// The default API base of an AI provider index; empty for 0 and indices outside 1-12.
std::string promptEditorAiPromptProviderBase(int providerIdx);
// The AI provider index an API base selects: 0 blank, 1-10 a provider's base, 11 the on-device model, else 12.
int promptEditorAiPromptProviderIndex(std::string_view apiBase);
// The default API base of a transcription provider index; empty for 0, Azure (6), custom (9) and others.
std::string transcriptionProviderIndexToBase(int providerIdx);

std::vector<std::string> promptEditorAiPromptDefaultModels(int providerIdx);
std::vector<std::string> promptEditorTranscriptionDefaultModels(int providerIdx);

struct ReasoningEffortOptions {
    bool disabled = false;            // the model takes no effort
    std::vector<std::string> options; // offered after the default label; empty: no fixed list known
    bool operator==(const ReasoningEffortOptions&) const = default;
};
ReasoningEffortOptions promptEditorAiPromptReasoningEffortOptions(int providerIdx, std::string_view model);

struct ReasoningEffortChoice {
    std::string effort;
    bool isAutomatic = false; // filled in by a rule, never written into the document
    bool operator==(const ReasoningEffortChoice&) const = default;
};
// The effort to show after the provider or the model changed.
ReasoningEffortChoice promptEditorAiPromptReasoningEffortAfterModelChange(int providerIdx, std::string_view model,
                                                                          std::string_view currentEffort,
                                                                          bool currentEffortIsAutomatic);
// The value written into the document; empty writes none.
std::string promptEditorPersistedAiPromptReasoningEffort(std::string_view effort, bool isAutomatic);
// Whether an effort text stands for "no effort set" (blank or one of the two labels).
bool isDefaultEffortLabel(std::string_view effort);

// The trimmed model when it is not blank, else the list's first model, else empty.
std::string aiPromptModelSelection(std::string_view model, const std::vector<std::string>& models);
// The non-empty trimmed pieces between commas, in order.
std::vector<std::string> commaSeparatedValues(std::string_view text);

} // namespace quillora
