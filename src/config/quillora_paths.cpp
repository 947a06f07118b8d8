/*
 * Finds where the app's per-user configuration, log and resource files live and seeds that folder
 * with defaults. pathsEnvironmentFrom takes the configuration base from XDG_CONFIG_HOME or the
 * home folder and finds the resource folder by probing candidates for a readable appsettings.json;
 * QuilloraPaths::forEnvironment turns that into fixed paths under one folder, and discover also
 * creates the folders. Each ensure or install step copies or writes a default file only when
 * nothing stands at its path. The output-conversion step may also fill one entry of the local
 * settings and then writes a marker file, whose presence makes later runs skip that step.
 */
#include "config/quillora_paths.h"

#include "app/core/build_identity.h"
#include "config/settings_document.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/environment.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFileName = "appsettings.json";
constexpr const char* kRuleFileName = "global_replacements.json";
constexpr const char* kSchemaFileName = "global_replacements.schema.json";
// Only the presence of this marker is checked; its content is never read.
constexpr const char* kOutputConversionMarkerName = ".output-conversion-defaults-v1";

// Any error counts as absent.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Whether anything is at the path of a file we would create, a link that points nowhere included: such a link is
// the user's, and writing through it would create a file wherever it names.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and nothing is
    // written through it.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Files in the configuration folder are owner-only, whatever mode the shipped copy has.
void copyFileOwnerOnly(const fs::path& from, const fs::path& to) {
    // Reads the whole source into memory and writes the bytes anew, so the source file's mode and
    // other metadata are not carried over.
    writeFileAtomically(to, readFile(from));
}

// Gives nothing for an unreadable or non-UTF-8 file; otherwise the trimmed text, so "1\n" reads as
// "1".
std::optional<std::string> readUtf8Marker(const fs::path& path) {
    try {
        std::string content = readFile(path);
        if (!isValidUtf8(content))
            return std::nullopt;
        return trimmed(content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> homeFolder(const Environment& env) {
    // HOME wins when set and non-empty; otherwise the password database entry of the real user id
    // is used.
    if (auto it = env.find("HOME"); it != env.end() && !it->second.empty())
        return fs::path(it->second);
    // A 16 KiB buffer; an entry that doesn't fit makes getpwuid_r fail, and the result is then
    // nothing.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

} // namespace

ResourceFolderLookup locateResourceFolder(const fs::path& installedResources, const fs::path& sourceResources) {
    return locateResourceFolder(std::vector<fs::path>{installedResources, sourceResources});
}

// Two levels up from the executable, then share/quillora: "/usr/bin/quillora" gives
// "/usr/share/quillora". An empty path gives an empty result, which the lookup skips.
fs::path resourcesBesideProgram(const fs::path& executable) {
    if (executable.empty()) return {};
    return executable.parent_path().parent_path() / "share" / "quillora";
}

// The first candidate whose appsettings.json is readable wins, so the order of candidates sets
// priority. When none is, the folder stays empty and the problem lists each candidate's error,
// separated by "; ".
ResourceFolderLookup locateResourceFolder(const std::vector<fs::path>& candidates) {
    ResourceFolderLookup lookup;
    std::string reasons;
    for (const fs::path& candidate : candidates) {
        if (candidate.empty())
            continue;
        const fs::path settings = candidate / kSettingsFileName;
        if (::access(settings.c_str(), R_OK) == 0) {
            lookup.folder = candidate;
            return lookup;
        }
        // errno is saved at once, because the string building that follows may change it.
        const int error = errno;
        if (!reasons.empty())
            reasons += "; ";
        reasons += settings.string() + ": " + std::strerror(error);
    }
    lookup.problem = "No resource folder with a readable appsettings.json was found (" +
                     (reasons.empty() ? std::string("no candidate folder") : reasons) +
                     "). Default settings and replacement rules are unavailable.";
    return lookup;
}

PathsEnvironment processPathsEnvironment() {
    return pathsEnvironmentFrom(processEnvironment());
}

PathsEnvironment pathsEnvironmentFrom(const Environment& env) {
    PathsEnvironment result;
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (auto it = env.find("XDG_CONFIG_HOME"); it != env.end() && fs::path(it->second).is_absolute()) {
        result.configBase = it->second;
    } else if (auto home = homeFolder(env)) {
        result.configBase = *home / ".config";
    } else {
        throw QuilloraError("Cannot find the configuration folder: neither XDG_CONFIG_HOME nor HOME is set.");
    }
    result.bundleIdentifier = std::string(kBundleIdentifier);
    std::error_code unreadable;
    // When the link can't be read, the first candidate becomes an empty path and is skipped.
    const fs::path executable = fs::read_symlink("/proc/self/exe", unreadable);
    // Probed in this order: beside the running program, the installed folder, then the source tree
    // folder.
    const ResourceFolderLookup resources =
        locateResourceFolder({resourcesBesideProgram(unreadable ? fs::path() : executable),
                              fs::path(kInstalledResourcesFolder), fs::path(kSourceResourcesFolder)});
    result.resourceDir = resources.folder;
    result.resourceDirProblem = resources.problem;
    return result;
}

QuilloraPaths QuilloraPaths::forEnvironment(const PathsEnvironment& environment) {
    // A missing bundle identifier counts as a release build; any other identifier selects the
    // "Quillora Dev" folder, so its settings stay apart from the release ones.
    const bool releaseBuild =
        !environment.bundleIdentifier || *environment.bundleIdentifier == kReleaseBundleIdentifier;
    QuilloraPaths paths;
    paths.localDir = environment.configBase / (releaseBuild ? "Quillora" : "Quillora Dev");
    paths.localSettings = paths.localDir / "appsettings.Local.json";
    paths.localSettingsBackup = paths.localDir / "appsettings.Local.backup.json";
    paths.localSettingsInstallVersion = paths.localDir / ".local-settings-install-version";
    paths.envTemplate = paths.localDir / "quillora.env.sh.example";
    paths.setupReminderMarker = paths.localDir / ".setup-reminder-shown";
    paths.systemPrompt = paths.localDir / "SYSTEM.md";
    paths.userPrompt = paths.localDir / "USER.md";
    paths.userPromptSelection = paths.localDir / "selected-user-prompt.txt";
    paths.installedApplicationsCatalog = paths.localDir / "installed-applications.macos.json";
    paths.updaterState = paths.localDir / "updater-state.json";
    paths.updatesDir = paths.localDir / "updates";
    paths.logFile = paths.localDir / "logs" / "quillora.log";
    paths.recordingsDir = paths.localDir / "recordings";
    // Without a resource folder, the bare file name is resolved against the working directory.
    paths.bundleSettings =
        environment.resourceDir ? *environment.resourceDir / kSettingsFileName : fs::path(kSettingsFileName);
    return paths;
}

QuilloraPaths QuilloraPaths::discover(const PathsEnvironment& environment) {
    QuilloraPaths paths = forEnvironment(environment);
    // forEnvironment only computes paths; discover also creates the folders.
    paths.ensure();
    return paths;
}

QuilloraPaths QuilloraPaths::discover() {
    return discover(processPathsEnvironment());
}

void QuilloraPaths::ensure() const {
    for (const fs::path& folder : {localDir, logFile.parent_path(), recordingsDir, updatesDir}) {
        createOwnerOnlyDirectories(folder);
    }
}

void QuilloraPaths::ensureLocalSettingsTemplate() const {
    // Copied only when nothing stands at the local path and the bundled file exists, so an
    // existing local file is never replaced.
    if (!entryExists(localSettings) && fileExists(bundleSettings))
        copyFileOwnerOnly(bundleSettings, localSettings);
}

void QuilloraPaths::ensureDefaultOutputConversionAssets() const {
    // Taken from bundleSettings, so without a resource folder the parent is empty and the resource
    // files are looked up relative to the working directory.
    const fs::path resourceDir = bundleSettings.parent_path();
    installDefaultReplacementSchema(localDir / kSchemaFileName, resourceDir / kSchemaFileName);
    installDefaultOutputConversionAssets(localSettings, localDir / kRuleFileName, resourceDir / kRuleFileName);
}

void QuilloraPaths::installDefaultReplacementSchema(const fs::path& localSchema, const fs::path& resourceSchema) {
    if (entryExists(localSchema) || !fileExists(resourceSchema))
        return;
    createOwnerOnlyDirectories(localSchema.parent_path());
    copyFileOwnerOnly(resourceSchema, localSchema);
}

void QuilloraPaths::installDefaultOutputConversionAssets(const fs::path& localSettings, const fs::path& localRuleFile,
                                                         const fs::path& resourceRuleFile) {
    // The rule file is copied on every call where it is missing, whether or not the marker exists.
    if (!entryExists(localRuleFile) && fileExists(resourceRuleFile))
        copyFileOwnerOnly(resourceRuleFile, localRuleFile);

    const fs::path marker = localRuleFile.parent_path() / kOutputConversionMarkerName;
    if (entryExists(marker))
        return;
    // Not JSON: the error names the settings file, which stays as the user left it.
    std::optional<nlohmann::json> document = readSettingsDocument(localSettings);
    if (!document)
        return;

    nlohmann::json& root = *document;
    const std::string shownPath = localSettings.string();
    // These throws come before the marker is written, so the step is retried on the next call and
    // the file is left unchanged.
    if (!root.is_object())
        throw QuilloraError("本機設定檔必須是 JSON object：" + shownPath);
    nlohmann::json conversion = nlohmann::json::object();
    if (auto it = root.find("OutputConversion"); it != root.end()) {
        if (!it->is_object())
            throw QuilloraError("本機設定檔的 OutputConversion 必須是 JSON object：" + shownPath);
        conversion = *it;
    }
    std::string ruleFile;
    if (auto it = conversion.find("DeterministicReplacementFile"); it != conversion.end()) {
        if (!it->is_string()) {
            throw QuilloraError("本機設定檔的 OutputConversion.DeterministicReplacementFile 必須是字串：" + shownPath);
        }
        ruleFile = it->get<std::string>();
    }
    // Only a missing or blank entry is filled in; a rule file the user named is kept, and the
    // marker is still written.
    if (isBlank(ruleFile)) {
        // A read-only file keeps its owner's choice; the update waits, unmarked, until it can be written.
        if (isReadOnlyFile(localSettings))
            return;
        conversion["DeterministicReplacementFile"] = kRuleFileName;
        root["OutputConversion"] = conversion;
        writeFileAtomically(localSettings, toJsonText(root, kPrettyJson));
    }
    // Written last, so a throw or the read-only return above leaves the step to run again.
    writeFileAtomically(marker, "1\n");
}

void QuilloraPaths::ensureEnvironmentTemplate() const {
    // An existing entry is kept, even when its content differs from the current template.
    if (entryExists(envTemplate))
        return;
    writeFileAtomically(envTemplate, environmentTemplateText());
}

bool QuilloraPaths::hasCompletedOnboarding() const {
    auto content = readUtf8Marker(setupReminderMarker);
    // Onboarding counts as done only when the trimmed marker equals kSetupReminderMarkerText
    // exactly.
    return content && *content == kSetupReminderMarkerText;
}

std::optional<std::string> QuilloraPaths::lastHandledLocalSettingsInstallVersion() const {
    auto content = readUtf8Marker(localSettingsInstallVersion);
    // An empty marker is treated the same as a missing one.
    if (!content || content->empty())
        return std::nullopt;
    return content;
}

std::string environmentTemplateText() {
    // Each value is placed between double quotes as it stands; only four variables carry a
    // default.
    static constexpr std::pair<std::string_view, std::string_view> kVariables[] = {
        {"QUILLORA_OPENAI_API_BASE", provider_hosts::kOpenAIAPIBase},
        {"QUILLORA_OPENAI_API_KEY", ""},
        {"QUILLORA_TRANSCRIPTION_API_BASE", ""},
        {"QUILLORA_TRANSCRIPTION_API_KEY", ""},
        {"QUILLORA_TRANSCRIPTION_MODEL", "gpt-transcribe"},
        {"QUILLORA_TRANSCRIPTION_LANGUAGE", ""},
        {"QUILLORA_AIPROMPT_API_BASE", ""},
        {"QUILLORA_AIPROMPT_API_KEY", ""},
        {"QUILLORA_AIPROMPT_MODEL", "gpt-4.1-mini"},
        {"QUILLORA_AIPROMPT_MODEL_EFFORT", ""},
        {"QUILLORA_UPDATE_CHECK_ON_STARTUP", "true"},
        {"QUILLORA_UPDATE_MANIFEST_URL", ""},
    };
    std::string text = "# Quillora environment variable template\n"
                       "# Note: Desktop-launched applications do not automatically inherit your shell environment.\n"
                       "# Prefer appsettings.Local.json for normal app setup, and use these only for advanced cases.\n";
    // Every variable becomes a line of the form export NAME="value"; the leading "\n" leaves a
    // blank line after the header, and the text has no trailing newline.
    for (const auto& [name, value] : kVariables) {
        text += "\nexport " + std::string(name) + "=\"" + std::string(value) + "\"";
    }
    return text;
}

} // namespace quillora
