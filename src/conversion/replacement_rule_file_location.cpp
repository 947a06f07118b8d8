/*
 * Resolves the rule-file setting to a normalized path, and gives the vocabulary editor a path that
 * falls back to the default file name when the setting is blank.
 */
#include "conversion/replacement_rule_file_location.h"

#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "util/text.h"

namespace quillora {

std::optional<std::filesystem::path> replacementRuleFileLocation(std::string_view setting,
                                                                 const std::filesystem::path& configDirectory) {
    const std::string name = trimmed(setting);
    if (name.empty())
        return std::nullopt;
    const std::filesystem::path path(name);
    // Only a leading slash counts as absolute; for example "rules/../x.json" under /cfg becomes
    // /cfg/x.json.
    return (startsWith(name, "/") ? path : configDirectory / path).lexically_normal();
}

std::filesystem::path customVocabularyFileURL(const AppConfig& config, const QuilloraPaths& paths) {
    const auto location =
        replacementRuleFileLocation(config.outputConversion.deterministicReplacementFile, paths.localDir);
    // The default name is not blank, so value() always has a path.
    return location ? *location : replacementRuleFileLocation(kDefaultReplacementRuleFileName, paths.localDir).value();
}

} // namespace quillora
