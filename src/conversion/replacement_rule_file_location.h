#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillora {

struct AppConfig;
struct QuilloraPaths;

inline constexpr std::string_view kDefaultReplacementRuleFileName = "global_replacements.json";

// The rule file that the setting `OutputConversion.DeterministicReplacementFile` names: trimmed, an absolute
// path as it is, any other name below the configuration folder, with "." and ".." resolved. None when the
// setting is blank (the pipeline then reads no rule file).
std::optional<std::filesystem::path> replacementRuleFileLocation(std::string_view setting,
                                                                 const std::filesystem::path& configDirectory);

// The rule file the vocabulary editor works on: as above, but a blank setting means "global_replacements.json"
// in the configuration folder.
std::filesystem::path customVocabularyFileURL(const AppConfig& config, const QuilloraPaths& paths);

} // namespace quillora
