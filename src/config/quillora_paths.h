#pragma once

#include "util/environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// What discovery needs from the running system. Tests build one pointing into a temporary folder, so the
// real user's configuration folder is never touched.
struct PathsEnvironment {
    // The folder that holds the configuration folder: $XDG_CONFIG_HOME, else ~/.config.
    std::filesystem::path configBase{};
    // The build's application identifier; none counts as the release build.
    std::optional<std::string> bundleIdentifier{};
    // The folder of the shipped resources (appsettings.json and friends); none when it cannot be found.
    std::optional<std::filesystem::path> resourceDir{};
    // Why no resource folder was found, for the start-up log; empty when `resourceDir` is set.
    std::string resourceDirProblem{};
};

// The running process's environment: XDG base folder, the build's identifier, and the resource folder
// (the installed share folder when it holds appsettings.json, else the source tree's resources/ when run
// from a build folder). Throws QuilloraError when neither XDG_CONFIG_HOME nor HOME gives a base folder.
PathsEnvironment processPathsEnvironment();
// The same from a given table of variables (tests pass their own XDG_CONFIG_HOME and HOME).
PathsEnvironment pathsEnvironmentFrom(const Environment& variables);

// Where the shipped resources are.
struct ResourceFolderLookup {
    std::optional<std::filesystem::path> folder;
    std::string problem; // why none was found, for the start-up log; empty when `folder` is set
};

// The first of the installed and the source-tree folders that holds a readable appsettings.json. Never throws.
ResourceFolderLookup locateResourceFolder(const std::filesystem::path& installedResources,
                                          const std::filesystem::path& sourceResources);
// The first of the candidates (empty ones skipped) that holds a readable appsettings.json. Never throws.
ResourceFolderLookup locateResourceFolder(const std::vector<std::filesystem::path>& candidates);
// share/quillora beside the running program's bin/ folder, so an unpacked install tree runs wherever it lies;
// empty when the program's path cannot be read.
std::filesystem::path resourcesBesideProgram(const std::filesystem::path& executable);

// Where every file of the configuration folder lives. A plain value copied into each service.
struct QuilloraPaths {
    std::filesystem::path localDir{};
    std::filesystem::path localSettings{};
    std::filesystem::path localSettingsBackup{};
    std::filesystem::path localSettingsInstallVersion{};
    std::filesystem::path envTemplate{};
    std::filesystem::path setupReminderMarker{};
    std::filesystem::path systemPrompt{};
    std::filesystem::path userPrompt{};
    std::filesystem::path userPromptSelection{};
    std::filesystem::path installedApplicationsCatalog{};
    std::filesystem::path updaterState{};
    std::filesystem::path updatesDir{};
    std::filesystem::path logFile{};
    std::filesystem::path recordingsDir{};
    std::filesystem::path bundleSettings{}; // relative "appsettings.json" when there is no resource folder

    // Names every location for the given environment without touching the disk.
    static QuilloraPaths forEnvironment(const PathsEnvironment& environment);
    // forEnvironment, then ensure(). Throws the file error when a folder cannot be created.
    static QuilloraPaths discover(const PathsEnvironment& environment);
    static QuilloraPaths discover(); // the process's environment

    // Creates localDir, logs, recordings and updates (owner-only) where missing; throws on the first failure.
    void ensure() const;
    // Copies the shipped settings to localSettings when that file is missing.
    void ensureLocalSettingsTemplate() const;
    // Seeds the replacement-rule file and its schema and points the local settings at the rule file once.
    void ensureDefaultOutputConversionAssets() const;
    // Writes the environment-variable template when it is missing; an existing file is never touched.
    void ensureEnvironmentTemplate() const;

    bool hasCompletedOnboarding() const;
    std::optional<std::string> lastHandledLocalSettingsInstallVersion() const;

    static void installDefaultReplacementSchema(const std::filesystem::path& localSchema,
                                                const std::filesystem::path& resourceSchema);
    static void installDefaultOutputConversionAssets(const std::filesystem::path& localSettings,
                                                     const std::filesystem::path& localRuleFile,
                                                     const std::filesystem::path& resourceRuleFile);

    bool operator==(const QuilloraPaths&) const = default;
};

// The environment template's text (written once, never read).
std::string environmentTemplateText();

// The text onboarding writes into setupReminderMarker when it finishes.
inline constexpr const char* kSetupReminderMarkerText = "macos-onboarding-v1";

} // namespace quillora
