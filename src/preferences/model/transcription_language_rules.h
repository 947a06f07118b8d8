#pragma once

#include "preferences/model/setup_provider_preset.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The language combo's display value for automatic detection; it is stored as the empty text.
inline constexpr std::string_view kAutomaticLanguageTitle = "自動偵測";

// The maker's two transcription models: batch (Whisper) and streaming.
inline constexpr std::string_view kNorvaleBatchTranscriptionModel = "norvale-transcribe";
inline constexpr std::string_view kNorvaleStreamingTranscriptionModel = "norvale-transcribe-live";

std::span<const std::string_view> metaTranscriptionLanguageNames(); // the 25 names Meta's speech service takes
std::span<const std::string_view> norvaleWhisperLanguageCodes();    // 57 codes of the batch model
std::span<const std::string_view> norvaleMAILanguageCodes();        // 57 codes of the streaming model
std::span<const std::string_view> generalTranscriptionLanguageCodes();

// A lower-case English language name as its code ("mandarin chinese" -> "zh"); none for other texts.
std::optional<std::string_view> metaDisplayLanguageGenericCode(std::string_view lowerCaseName);

// Which language family the base or the chosen preset selects. The preset is none without a selection.
bool usesMetaTranscriptionLanguages(std::string_view apiBase, std::optional<SetupProviderPreset> preset);
bool usesNorvaleTranscriptionModels(std::string_view apiBase, std::optional<SetupProviderPreset> preset);

// The model pop-up's titles: the two models, and the current one as a third when it is neither.
std::vector<std::string> norvaleTranscriptionModelPopupItems(std::string_view currentModel);
// A language code as the maker's service takes it for a model: empty for automatic detection or a code the
// streaming model does not know.
std::string norvaleTranscriptionLanguageSelection(std::string_view model, std::string_view current);
// The combo's items for a provider: "自動偵測" first, then the family's names or codes.
std::vector<std::string> remoteTranscriptionLanguageChoices(std::string_view apiBase,
                                                            std::optional<SetupProviderPreset> preset,
                                                            std::string_view model);
// The language as it is stored for a provider and model; empty means automatic detection.
std::string normalizedRemoteTranscriptionLanguage(std::string_view language, std::string_view apiBase,
                                                  std::optional<SetupProviderPreset> preset, std::string_view model);

// The combo's text read back as a remembered language: trimmed, "自動偵測" as empty.
std::string rememberedRemoteLanguage(std::string_view comboText);

} // namespace quillora
