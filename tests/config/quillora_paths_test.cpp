/*
 * Checks how QuilloraPaths turns a PathsEnvironment into the per-user folder and file locations,
 * and how it installs start-up defaults there. The PathsTest fixture points the config base and
 * the resource folder at two fresh temporary folders and uses the release bundle identifier, so
 * the folder is named "Quillora". discover computes the paths and creates the folders, while
 * forEnvironment is used here only for the computed paths. The ensure methods copy shipped
 * resources, patch the local settings once behind a marker file, and write an environment
 * template. They never overwrite a user's file and never follow a link that points nowhere. The
 * marker readers parse small dot-files in the same folder.
 */
#include "config/quillora_paths.h"

#include "app/core/build_identity.h"
#include "config/settings_file_error.h"
#include "credentials/core/quillora_error.h"
#include "support/temp_dir.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keeps only the permission bits, so the result compares directly to values such as owner_all.
fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class PathsTest : public ::testing::Test {
protected:
    // Each test gets its own pair of temporary folders, so no folder or marker carries over
    // between tests.
    PathsTest() {
        environment.configBase = base.path() / "config";
        environment.bundleIdentifier = std::string(kReleaseBundleIdentifier);
        environment.resourceDir = resources.path();
    }

    // Goes through discover rather than forEnvironment, so the folders exist on disk after each
    // call.
    QuilloraPaths discover() { return QuilloraPaths::discover(environment); }

    TempDir base;
    TempDir resources;
    PathsEnvironment environment;
};

TEST_F(PathsTest, DiscoverNamesEveryLocationAndCreatesOwnerOnlyFolders) {
    const QuilloraPaths paths = discover();
    const fs::path dir = base.path() / "config" / "Quillora";
    EXPECT_EQ(paths.localDir, dir);
    EXPECT_EQ(paths.localSettings, dir / "appsettings.Local.json");
    EXPECT_EQ(paths.installedApplicationsCatalog, dir / "installed-applications.macos.json");
    EXPECT_EQ(paths.logFile, dir / "logs" / "quillora.log");
    // The shipped settings come from the resource folder, not from the per-user folder.
    EXPECT_EQ(paths.bundleSettings, resources.path() / "appsettings.json");
    // All four folders must exist with mode 0700, including the logs, recordings and updates
    // subfolders.
    for (const fs::path& folder : {dir, dir / "logs", dir / "recordings", dir / "updates"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
    }
}

TEST_F(PathsTest, FolderNameFollowsTheBuildIdentifier) {
    // With no bundle identifier at all, the release name "Quillora" is used.
    environment.bundleIdentifier.reset();
    EXPECT_EQ(QuilloraPaths::forEnvironment(environment).localDir.filename(), "Quillora");
    // The identifier must match the release one exactly. The same text in upper case counts as
    // another build and gets the "Quillora Dev" folder, just like an unrelated identifier does.
    const std::string otherCase = toUpperAscii(kReleaseBundleIdentifier);
    for (const std::string& id : {otherCase, std::string("com.example.dev")}) {
        environment.bundleIdentifier = id;
        EXPECT_EQ(QuilloraPaths::forEnvironment(environment).localDir.filename(), "Quillora Dev") << id;
    }
    // Without a resource folder, bundleSettings falls back to the bare relative file name.
    environment.resourceDir.reset();
    EXPECT_EQ(QuilloraPaths::forEnvironment(environment).bundleSettings, fs::path("appsettings.json"));
}

// Running discover a second time must be repeatable. It returns paths equal to the first run,
// recreates only the removed updates folder and leaves a user's file in place.
TEST_F(PathsTest, DiscoverOverAnExistingFolderOnlyAddsWhatIsMissing) {
    const QuilloraPaths first = discover();
    fs::remove(first.updatesDir);
    base.write("config/Quillora/keep.txt", "mine");
    const QuilloraPaths second = discover();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(fs::is_directory(second.updatesDir));
    EXPECT_EQ(base.read("config/Quillora/keep.txt"), "mine");
}

TEST_F(PathsTest, DiscoverFailsWhenAFolderCannotBeCreated) {
    // A regular file sits where the logs folder belongs, so creating that folder fails. discover
    // passes the filesystem_error on instead of carrying on.
    base.write("config/Quillora/logs", "a file where the folder belongs");
    EXPECT_THROW(discover(), fs::filesystem_error);
}

TEST(PathsEnvironment, XdgConfigHomeThenHome) {
    // XDG_CONFIG_HOME is used only when it is an absolute path. A relative value such as
    // "relative" is ignored, and HOME plus ".config" is used, the same as when the variable is
    // absent.
    EXPECT_EQ(pathsEnvironmentFrom({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}).configBase, "/x/cfg");
    EXPECT_EQ(pathsEnvironmentFrom({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}).configBase,
              "/home/u/.config");
    EXPECT_EQ(pathsEnvironmentFrom({{"HOME", "/home/u"}}).configBase, "/home/u/.config");
}

// The installed folder is tried first, then the source folder. A folder only qualifies when it
// holds appsettings.json.
TEST(ResourceFolder, InstalledFirstThenSourceTreeElseAClearProblem) {
    TempDir installed, source;
    source.write("appsettings.json", "{}");
    auto lookup = locateResourceFolder(installed.path(), source.path());
    // Only the source folder has the file at this point, so it is chosen and no problem text is
    // set.
    EXPECT_EQ(lookup.folder, source.path());
    EXPECT_TRUE(lookup.problem.empty());

    installed.write("appsettings.json", "{}");
    EXPECT_EQ(locateResourceFolder(installed.path(), source.path()).folder, installed.path());

    // When neither candidate holds the file, no folder is returned. The problem text names the
    // full path of the file it looked for in the installed candidate.
    lookup = locateResourceFolder(installed.path() / "missing", source.path() / "missing");
    EXPECT_FALSE(lookup.folder.has_value());
    EXPECT_NE(lookup.problem.find((installed.path() / "missing" / "appsettings.json").string()), std::string::npos);
}

// The template is a straight copy of the shipped appsettings.json, and the copy gets mode 0600.
TEST_F(PathsTest, LocalSettingsTemplateNeverReplacesAnExistingFile) {
    const QuilloraPaths paths = discover();
    resources.write("appsettings.json", R"({"OpenAI":{}})");
    paths.ensureLocalSettingsTemplate();
    EXPECT_EQ(base.read("config/Quillora/appsettings.Local.json"), R"({"OpenAI":{}})");
    EXPECT_EQ(permissionsOf(paths.localSettings), fs::perms::owner_read | fs::perms::owner_write);

    // Only the existence of the local file matters, so even content that is not valid JSON is
    // kept.
    base.write("config/Quillora/appsettings.Local.json", "not json {");
    paths.ensureLocalSettingsTemplate();
    EXPECT_EQ(base.read("config/Quillora/appsettings.Local.json"), "not json {");
}

// With no shipped files, both ensure calls must return without throwing and create nothing, not
// even the marker.
TEST_F(PathsTest, MissingResourcesCopyNothing) {
    // An empty resource folder, and one that is not there at all.
    for (const fs::path& folder : {resources.path(), resources.path() / "missing"}) {
        SCOPED_TRACE(folder);
        environment.resourceDir = folder;
        const QuilloraPaths paths = discover();
        paths.ensureLocalSettingsTemplate();
        paths.ensureDefaultOutputConversionAssets();
        EXPECT_FALSE(fs::exists(paths.localSettings));
        EXPECT_FALSE(fs::exists(paths.localDir / "global_replacements.json"));
        EXPECT_FALSE(fs::exists(paths.localDir / ".output-conversion-defaults-v1"));
    }
}

// Read failures must name the shipped file and leave nothing behind in the per-user folder.
TEST_F(PathsTest, UnreadableResourcesFailNamingTheFileAndLeaveNothingHalfCopied) {
    const QuilloraPaths paths = discover();
    // A folder in place of a shipped file cannot be read, even by root.
    for (const char* name : {"appsettings.json", "global_replacements.schema.json"})
        fs::create_directories(resources.path() / name);
    try {
        paths.ensureLocalSettingsTemplate();
        ADD_FAILURE() << "expected a file error";
    } catch (const fs::filesystem_error& error) {
        // path1 of the error is the shipped source file, not the destination in the per-user
        // folder.
        EXPECT_EQ(error.path1(), resources.path() / "appsettings.json");
    }
    EXPECT_THROW(paths.ensureDefaultOutputConversionAssets(), fs::filesystem_error);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(paths.localDir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the three folders made by discover remain, so neither call left a partial copy, a
    // temporary file or a marker.
    EXPECT_EQ(left, (std::vector<std::string>{"logs", "recordings", "updates"}));
}

// The fixture discovers the paths and then ships the two rule files. It ships no appsettings.json,
// so the local settings exist only when a test writes them.
class OutputConversionAssetsTest : public PathsTest {
protected:
    void SetUp() override {
        paths = discover();
        resources.write("global_replacements.json", R"({"rules":[]})");
        resources.write("global_replacements.schema.json", R"({"$schema":"x"})");
    }
    std::string settings() const { return base.read("config/Quillora/appsettings.Local.json"); }
    bool markerWritten() const { return fs::exists(paths.localDir / ".output-conversion-defaults-v1"); }
    void writeSettings(std::string_view text) const { base.write("config/Quillora/appsettings.Local.json", text); }

    QuilloraPaths paths;
};

TEST_F(OutputConversionAssetsTest, BlankRuleFileIsPointedAtTheDefaultOnce) {
    // The whitespace-only value counts as blank, the same as a missing one, and is replaced by the
    // default rule file name.
    writeSettings(R"({"Zeta": 1, "OutputConversion": {"DeterministicReplacementFile": "   ", "Other": true}})");
    paths.ensureDefaultOutputConversionAssets();
    // When the file is patched it is rewritten as JSON indented by two spaces with sorted keys.
    // "OutputConversion" moves ahead of "Zeta", and unrelated keys and siblings survive.
    EXPECT_EQ(settings(), "{\n  \"OutputConversion\": {\n    \"DeterministicReplacementFile\": "
                          "\"global_replacements.json\",\n    \"Other\": true\n  },\n  \"Zeta\": 1\n}");
    // The marker holds "1\n", and both shipped rule files are copied alongside it.
    EXPECT_EQ(base.read("config/Quillora/.output-conversion-defaults-v1"), "1\n");
    EXPECT_EQ(base.read("config/Quillora/global_replacements.json"), R"({"rules":[]})");
    EXPECT_EQ(base.read("config/Quillora/global_replacements.schema.json"), R"({"$schema":"x"})");

    // The marker makes the update one-time: a later blank setting is the user's choice.
    writeSettings(R"({"OutputConversion": {"DeterministicReplacementFile": ""}})");
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_EQ(settings(), R"({"OutputConversion": {"DeterministicReplacementFile": ""}})");
}

// A settings file without an OutputConversion section gets one. The comparison is on parsed JSON,
// so only the content is fixed here, not the layout.
TEST_F(OutputConversionAssetsTest, AbsentSectionGetsTheDefaultRuleFile) {
    writeSettings(R"({"A": "b"})");
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_EQ(nlohmann::json::parse(settings()),
              nlohmann::json::parse(
                  R"({"A":"b","OutputConversion":{"DeterministicReplacementFile":"global_replacements.json"}})"));
    EXPECT_TRUE(markerWritten());
}

// A non-blank choice leaves the settings byte-for-byte unchanged and does not overwrite an
// existing rule file. The run still counts as handled and writes the marker.
TEST_F(OutputConversionAssetsTest, ChosenRuleFileIsKeptButMarked) {
    const std::string original = R"({"OutputConversion":{"DeterministicReplacementFile":"mine.json"}})";
    writeSettings(original);
    base.write("config/Quillora/global_replacements.json", "user rules");
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_EQ(settings(), original);
    EXPECT_EQ(base.read("config/Quillora/global_replacements.json"), "user rules");
    EXPECT_TRUE(markerWritten());
}

// This file lacks the section and would otherwise be patched. With the marker present, it is
// neither parsed nor rewritten.
TEST_F(OutputConversionAssetsTest, WithTheMarkerPresentSettingsStayUntouched) {
    base.write("config/Quillora/.output-conversion-defaults-v1", "1\n");
    writeSettings(R"({"A": 1})");
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_EQ(settings(), R"({"A": 1})");
}

// Write access is denied here, and the call must not throw. The file keeps its content and its
// read-only mode, and no marker is written, so a later start tries again.
TEST_F(OutputConversionAssetsTest, AReadOnlySettingsFileIsLeftAndWaitsUnmarked) {
    const std::string original = R"({"A": "b"})";
    writeSettings(original);
    fs::permissions(paths.localSettings, fs::perms::owner_read, fs::perm_options::replace);
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_EQ(settings(), original);
    EXPECT_EQ(permissionsOf(paths.localSettings), fs::perms::owner_read);
    EXPECT_FALSE(markerWritten());
}

// Without a local settings file, the rule file is still copied, but the marker waits until there
// are settings to check.
TEST_F(OutputConversionAssetsTest, MissingSettingsWaitForTheNextStart) {
    paths.ensureDefaultOutputConversionAssets();
    EXPECT_FALSE(markerWritten());
    EXPECT_TRUE(fs::exists(paths.localDir / "global_replacements.json"));
}

TEST_F(OutputConversionAssetsTest, SettingsOfTheWrongShapeFailAndGetNoMarker) {
    // Every expected message ends with this full settings path.
    const std::string path = paths.localSettings.string();
    struct Case {
        const char* settings;
        std::string message;
    };
    // The three shapes are: a top-level value that is not an object, an OutputConversion that is
    // not an object, and a rule file value that is not a string. Each has its own message.
    const Case cases[] = {
        {"[1, 2]", "本機設定檔必須是 JSON object：" + path},
        {R"({"OutputConversion": "x"})", "本機設定檔的 OutputConversion 必須是 JSON object：" + path},
        {R"({"OutputConversion": {"DeterministicReplacementFile": 3}})",
         "本機設定檔的 OutputConversion.DeterministicReplacementFile 必須是字串：" + path},
    };
    // For every case, the call throws, the settings text stays as written and no marker appears.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        writeSettings(c.settings);
        try {
            paths.ensureDefaultOutputConversionAssets();
            ADD_FAILURE() << "expected QuilloraError";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(settings(), c.settings);
        EXPECT_FALSE(markerWritten());
    }
    // Malformed JSON fails differently. It raises SettingsFileError, which carries the file and a
    // message that starts with the path and ": ".
    writeSettings("{ broken");
    try {
        paths.ensureDefaultOutputConversionAssets();
        ADD_FAILURE() << "expected SettingsFileError";
    } catch (const SettingsFileError& error) {
        EXPECT_EQ(error.file(), paths.localSettings);
        EXPECT_TRUE(error.message().starts_with(path + ": ")) << error.message();
    }
    EXPECT_EQ(settings(), "{ broken");
    EXPECT_FALSE(markerWritten());
}

// The template is written only when it is missing, and a later call leaves an edited copy alone.
TEST_F(PathsTest, EnvironmentTemplateIsWrittenOnceAndLeftAlone) {
    const QuilloraPaths paths = discover();
    paths.ensureEnvironmentTemplate();
    const std::string text = base.read("config/Quillora/quillora.env.sh.example");
    EXPECT_EQ(text.substr(0, text.find('\n')), "# Quillora environment variable template");
    EXPECT_NE(text.find("advanced cases.\n\nexport QUILLORA_OPENAI_API_BASE=\"https://api.openai.com/v1\"\n"
                        "export QUILLORA_OPENAI_API_KEY=\"\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("export QUILLORA_AIPROMPT_MODEL=\"gpt-4.1-mini\"\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nexport QUILLORA_UPDATE_MANIFEST_URL=\"\""));
    // The file holds 15 line breaks in all. It ends without a trailing newline, as the ends_with
    // check above also requires.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 11);

    base.write("config/Quillora/quillora.env.sh.example", "edited by the user");
    paths.ensureEnvironmentTemplate();
    EXPECT_EQ(base.read("config/Quillora/quillora.env.sh.example"), "edited by the user");
}

// A file of ours that the user replaced by a link pointing nowhere stays such a link: the defaults that the start
// installs never create its target, wherever it points.
TEST_F(PathsTest, StartDefaultsNeverCreateAFileThroughALinkThatPointsNowhere) {
    // The shipped files are present, so each ensure call would copy or write if the links were
    // ordinary missing files.
    const QuilloraPaths paths = discover();
    resources.write("appsettings.json", R"({"OpenAI":{}})");
    resources.write("global_replacements.json", R"({"rules":[]})");
    resources.write("global_replacements.schema.json", R"({"$schema":"x"})");
    const TempDir elsewhere;
    // The four links are the local settings, the two rule files and the environment template. Each
    // points at a name inside a folder where nothing exists.
    const fs::path links[] = {paths.localSettings, paths.localDir / "global_replacements.json",
                              paths.localDir / "global_replacements.schema.json", paths.envTemplate};
    for (const auto& link : links)
        fs::create_symlink(elsewhere / link.filename().string(), link);
    paths.ensureLocalSettingsTemplate();
    paths.ensureDefaultOutputConversionAssets();
    paths.ensureEnvironmentTemplate();
    // Each link must still be a link afterwards, and its target must still not exist.
    for (const auto& link : links) {
        SCOPED_TRACE(link.filename().string());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(elsewhere / link.filename().string()));
    }
}

TEST_F(PathsTest, MarkerReaders) {
    const QuilloraPaths paths = discover();
    // With no marker files present, onboarding reads as not done and no install version is known.
    EXPECT_FALSE(paths.hasCompletedOnboarding());
    EXPECT_FALSE(paths.lastHandledLocalSettingsInstallVersion().has_value());

    struct Case {
        const char* content;
        bool complete;
    };
    // The onboarding marker is trimmed at both ends and must then match exactly. A different
    // version, upper case, or a trailing invalid byte all read as not done.
    for (auto [content, complete] :
         {Case{"macos-onboarding-v1\n", true}, Case{" macos-onboarding-v1", true}, Case{"macos-onboarding-v2", false},
          Case{"MACOS-ONBOARDING-V1", false}, Case{"macos-onboarding-v1\xff", false}}) {
        SCOPED_TRACE(content);
        base.write("config/Quillora/.setup-reminder-shown", content);
        EXPECT_EQ(paths.hasCompletedOnboarding(), complete);
    }

    // A version file holding only whitespace yields no version. A trailing newline is trimmed from
    // a real one.
    base.write("config/Quillora/.local-settings-install-version", " \n\t ");
    EXPECT_FALSE(paths.lastHandledLocalSettingsInstallVersion().has_value());
    base.write("config/Quillora/.local-settings-install-version", "1.0.6\n");
    EXPECT_EQ(paths.lastHandledLocalSettingsInstallVersion(), "1.0.6");
}

} // namespace
} // namespace quillora
