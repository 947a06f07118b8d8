/*
 * Looks up permission-guidance texts in per-language JSON tables. string() finds the first
 * resource root holding a "permission_flow" folder, lists its tables, and picks a language from
 * the explicit locale, then the environment's languages, then English. It then reads one key from
 * that table and returns the caller's default at any failure. The root list is shared process-wide
 * under a mutex and can be replaced by setResourceFolders at any time.
 */
#include "permissions/permission_flow_localizer.h"

#include "app/core/build_identity.h"
#include "util/environment.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace quillora {

namespace {

constexpr const char* kTablesFolder = "permission_flow";

// Root folders in search order, guarded by lock because setResourceFolders may run alongside
// lookups.
struct Folders {
    std::mutex lock;
    std::vector<std::filesystem::path> roots{std::filesystem::path(kInstalledResourcesFolder),
                                             std::filesystem::path(kSourceResourcesFolder)};
};

Folders& folders() {
    // Created on first use and never destroyed, so calls made during static destruction still find
    // valid state.
    static auto* value = new Folders;
    return *value;
}

std::optional<std::filesystem::path> findTables() {
    std::vector<std::filesystem::path> roots;
    {
        std::lock_guard guard(folders().lock);
        roots = folders().roots;
    }
    for (const auto& root : roots) {
        std::error_code error;
        const auto candidate = root / kTablesFolder;
        // The first root that has the folder wins even when its tables lack a key; later roots are
        // not consulted.
        if (std::filesystem::is_directory(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> availableLocalizations(const std::filesystem::path& tables) {
    std::vector<std::string> names;
    std::error_code error;
    // A listing error ends the loop and keeps the names found so far; each ".json" file's stem is
    // a localization name, e.g. "pt-BR.json" gives "pt-BR".
    for (std::filesystem::directory_iterator it(tables, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".json")
            names.push_back(it->path().stem().string());
    // Sorted so the prefix match in chooseLocalization picks the alphabetically first table,
    // whatever the directory order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> subtags(const std::string& identifier) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // Splits on '-' and keeps empty parts: "zh--TW" gives "zh", "", "TW", and "" gives one empty
    // part.
    while (start <= identifier.size()) {
        const auto end = identifier.find('-', start);
        parts.push_back(identifier.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

bool isAlpha(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The user's languages from the environment: LANGUAGE's list, then the messages locale.
std::vector<std::string> userPreferences() {
    std::vector<std::string> result;
    auto add = [&](std::string value) {
        // Drops the codeset and modifier, so "de_DE.UTF-8" and "sr_RS@latin" become "de_DE" and
        // "sr_RS"; C and POSIX name no language and are skipped.
        value = value.substr(0, value.find_first_of(".@"));
        if (value.empty() || value == "C" || value == "POSIX")
            return;
        for (const auto& entry : PermissionFlowLocalizer::localizationPreferences(value))
            if (std::find(result.begin(), result.end(), entry) == result.end())
                result.push_back(entry);
    };
    // LANGUAGE is a colon-separated priority list such as "fr_CA:fr:en"; each part expands to its
    // fallbacks, and a duplicate keeps its first position.
    if (const auto list = processEnvironmentValue("LANGUAGE")) {
        std::string::size_type start = 0;
        while (start <= list->size()) {
            const auto end = list->find(':', start);
            add(list->substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    // Only the first non-empty one of these counts, and it ranks after every LANGUAGE entry.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const auto value = processEnvironmentValue(name); value && !value->empty()) {
            add(*value);
            break;
        }
    return result;
}

std::optional<std::string> lookup(const std::filesystem::path& table, const std::string& key) {
    std::ifstream in(table);
    if (!in)
        return std::nullopt;
    // Parses without exceptions: malformed JSON gives a discarded value that fails is_object, so a
    // broken table yields the default instead of throwing.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

std::vector<std::string> PermissionFlowLocalizer::localizationPreferences(const std::string& identifier) {
    std::string normalized = identifier;
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    std::vector<std::string> list{normalized};
    const auto parts = subtags(normalized);
    // Only an alphabetic first subtag of 2 or 3 letters gets fallbacks, and an alphabetic 4-letter
    // second subtag counts as a script: "zh_Hant_TW" gives zh-Hant-TW, zh-Hant, zh; "en_US" gives
    // en-US, en; "x-foo" stays alone.
    if (!parts.empty() && isAlpha(parts[0]) && parts[0].size() >= 2 && parts[0].size() <= 3) {
        if (parts.size() > 1 && parts[1].size() == 4 && isAlpha(parts[1]))
            list.push_back(parts[0] + "-" + parts[1]);
        list.push_back(parts[0]);
    }
    std::vector<std::string> unique;
    // Removes repeats and keeps order, so "en" yields "en" once rather than twice.
    for (const auto& entry : list)
        if (std::find(unique.begin(), unique.end(), entry) == unique.end())
            unique.push_back(entry);
    return unique;
}

std::optional<std::string> PermissionFlowLocalizer::chooseLocalization(const std::vector<std::string>& available,
                                                                       const std::vector<std::string>& preferences) {
    // First pass: an exact, case-insensitive match, with preference order ranking above table
    // order.
    for (const auto& preference : preferences)
        for (const auto& name : available)
            if (lower(name) == lower(preference))
                return name;
    // Second pass, for bare languages only: "pt" then takes the first sorted table starting with
    // "pt-", such as "pt-BR"; a preference like "pt-PT" reaches other tables only through its own
    // "pt" entry.
    for (const auto& preference : preferences) {
        if (preference.find('-') != std::string::npos)
            continue;
        for (const auto& name : available)
            if (lower(name).rfind(lower(preference) + "-", 0) == 0)
                return name;
    }
    return std::nullopt;
}

void PermissionFlowLocalizer::setResourceFolders(std::vector<std::filesystem::path> roots) {
    std::lock_guard guard(folders().lock);
    folders().roots = std::move(roots);
}

std::string PermissionFlowLocalizer::string(const std::string& key, const std::string& defaultValue,
                                            const std::optional<std::string>& localeIdentifier) {
    const auto tables = findTables();
    if (!tables)
        return defaultValue;
    const auto available = availableLocalizations(*tables);
    std::optional<std::string> chosen;
    // An empty identifier is treated as absent.
    if (localeIdentifier && !localeIdentifier->empty())
        chosen = chooseLocalization(available, localizationPreferences(*localeIdentifier));
    // Without a match the tables answer in the language the user's settings pick, else English.
    if (!chosen)
        chosen = chooseLocalization(available, userPreferences());
    if (!chosen)
        chosen = chooseLocalization(available, {"en"});
    if (!chosen)
        return defaultValue;
    // The chosen table is opened and parsed again on every call; a missing key or a non-string
    // value gives the default.
    return lookup(*tables / (*chosen + ".json"), key).value_or(defaultValue);
}

} // namespace quillora
