#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Every text of the permission guidance, looked up by key in per-language JSON tables ("<language>.json", a flat
// object of key to text) and falling back to the English text the caller passes. Nothing is cached: each call
// searches the folders and chooses the language again.
class PermissionFlowLocalizer {
public:
    PermissionFlowLocalizer() = delete;

    static std::string string(const std::string& key, const std::string& defaultValue,
                              const std::optional<std::string>& localeIdentifier);

    // The folders searched for the tables, first match first; by default the installed resources, then the
    // source tree's. The runtime sets its discovered resource folder.
    static void setResourceFolders(std::vector<std::filesystem::path> folders);

    // "zh_Hant_TW" -> zh-Hant-TW, zh-Hant, zh.
    static std::vector<std::string> localizationPreferences(const std::string& identifier);
    // The language the tables offer for the preference list: an exact match first, then for a bare language
    // ("zh") a table of that language with more subtags; none when nothing fits.
    static std::optional<std::string> chooseLocalization(const std::vector<std::string>& available,
                                                         const std::vector<std::string>& preferences);
};

} // namespace quillora
