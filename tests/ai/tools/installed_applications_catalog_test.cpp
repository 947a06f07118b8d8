/*
 * Tests cover the installed-applications catalogue from end to end: the desktop-entry scan, usage
 * ranking, the JSON catalogue file, and the rescan when the file fails to load. The scan test
 * builds a temporary desktop in SetUp. It has a user and a system applications folder, a
 * recently-used bookmark list and one program on PATH whose file dates are set back 30 days. The
 * ranking tests feed hand-made usage signals to applyUsageRanking against a fixed reference time.
 * The file tests check that what writeInstalledApplicationCatalog writes,
 * readInstalledApplicationCatalog reads back unchanged.
 */
#include "ai/tools/installed_applications_catalog.h"

#include "config/quillora_paths.h"
#include "output/desktop_text_input_service.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A Clock whose now() always returns the time it was built with, so recency scores do not depend
// on when the test runs.
class FixedClock final : public Clock {
public:
    explicit FixedClock(SystemTime time) : time_(time) {}
    SystemTime now() const override { return time_; }

private:
    SystemTime time_;
};

// The reference time equals, to the second, the latest Editor and Tool bookmark times, so those
// uses have age zero; the scan time sits 15.5 minutes earlier and becomes each entry's cachedAt.
const SystemTime kReference = *parseIso8601("2025-03-01T08:15:30Z");
const SystemTime kScanTime = *parseIso8601("2025-03-01T08:00:00Z");

// Builds a minimal Type=Application desktop entry; extra lines such as NoDisplay or TryExec are
// appended after Exec.
std::string entryText(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// An empty signal list leaves usageSignals unset rather than empty, which is why such entries
// carry no usageSignals key in the written file.
ApplicationCatalogEntry entryWithSignals(const std::string& name, std::vector<ApplicationUsageSignal> signals) {
    ApplicationCatalogEntry entry;
    entry.displayName = name;
    entry.launchTarget = "/apps/" + name + ".desktop";
    entry.source = "applications_folder";
    entry.cachedAt = "2025-03-01T08:00:00Z";
    if (!signals.empty())
        entry.usageSignals = std::move(signals);
    return entry;
}

// Returns the first entry whose display name matches exactly, or null, so callers must check
// before dereferencing.
const ApplicationCatalogEntry* find(const std::vector<ApplicationCatalogEntry>& entries, const std::string& name) {
    for (const auto& entry : entries) {
        if (entry.displayName == name)
            return &entry;
    }
    return nullptr;
}

// A desktop of two application folders, a recently-used list and a program whose file was last read 30 days ago.
class CatalogueScan : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = dir_ / "user/applications";
        system_ = dir_ / "system/applications";
        // The user folder is listed before the system folder in the scan, so this file shadows the
        // system entry with the same file name; "Editor Old" must not appear.
        dir_.write("user/applications/org.example.Editor.desktop", entryText("Editor", "quillora-absent-editor %F"));
        dir_.write("system/applications/org.example.Editor.desktop", entryText("Editor Old", "old-editor"));
        // A different file whose name differs from "Editor" only in case; it is absent from the
        // expected list.
        dir_.write("system/applications/editor-copy.desktop", entryText("EDITOR", "copy"));
        // A subdirectory entry; Tool is expected with this nested path as its launch target, so
        // subfolders are scanned.
        dir_.write("system/applications/sub/tool.desktop", entryText("Tool", "/opt/absent/tool-bin --x"));
        dir_.write("user/applications/hidden.desktop", entryText("Hidden One", "h", "NoDisplay=true\n"));
        dir_.write("user/applications/kde-only.desktop", entryText("Kde Only", "k", "OnlyShowIn=KDE;\n"));
        // Hidden=true in the user folder masks the same-named system file below, so "Masked" is
        // listed from neither.
        dir_.write("user/applications/masked.desktop", entryText("Masked", "m", "Hidden=true\n"));
        dir_.write("system/applications/masked.desktop", entryText("Masked", "m"));
        // An entry under a dot-directory, expected to be skipped.
        dir_.write("user/applications/.cache/inner.desktop", entryText("Inner", "i"));
        // An upper-case suffix is not treated as a desktop entry.
        dir_.write("user/applications/Upper.DESKTOP", entryText("Upper", "u"));
        dir_.write("user/applications/blank.desktop", entryText("   ", "b"));
        // A Type=Link entry is not an application and is left out.
        dir_.write("user/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n");
        // TryExec names a program absent from PATH, so "Try" is left out, while Editor's absent
        // Exec program does not hide it.
        dir_.write("user/applications/tryexec.desktop", entryText("Try", "t", "TryExec=quillora-absent-try\n"));
        // With the zh_TW locale set below, this entry is listed under its localized name.
        dir_.write("system/applications/notes.desktop", entryText("Notes", "notes", "Name[zh_TW]=筆記\n"));
        dir_.write("system/applications/zeta.desktop", entryText("zeta", "zeta"));
        dir_.write("system/applications/alpha.desktop", entryText("Alpha", "alpha"));
        dir_.write("system/applications/scripted.desktop", entryText("Scripted", "scripted-app"));
        // Given execute bits so it can stand as the program that Exec=scripted-app names on PATH.
        const auto program = dir_.write("bin/scripted-app", "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
        // Sets both access and modification times to 30 days before the reference; this file date
        // is Scripted's only usage signal.
        const auto read = std::chrono::duration_cast<std::chrono::seconds>((kReference - 30 * 24h).time_since_epoch());
        const timespec times[2] = {{read.count(), 0}, {read.count(), 0}};
        ::utimensat(AT_FDCWD, program.c_str(), times, 0);
        // Two bookmarks list org.example.Editor with counts 6 and 4, and Tool once with count 4;
        // Editor's first time carries fractional seconds.
        dir_.write("recently-used.xbel", R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
  <bookmark href="file:///a.txt" added="2025-01-01T00:00:00Z" modified="2025-01-01T00:00:00Z" visited="2025-01-01T00:00:00Z">
    <info><metadata owner="http://freedesktop.org"><bookmark:applications>
      <bookmark:application name="org.example.Editor" exec="&apos;quillora-absent-editor %u&apos;" modified="2025-03-01T08:15:30.123456Z" count="6"/>
      <bookmark:application name="Tool" exec="&apos;/opt/absent/tool-bin %u&apos;" modified="2025-03-01T08:15:30Z" count="4"/>
    </bookmark:applications></metadata></info>
  </bookmark>
  <bookmark href="file:///b.txt" added="2025-01-01T00:00:00Z" modified="2025-01-01T00:00:00Z" visited="2025-01-01T00:00:00Z">
    <info><metadata owner="http://freedesktop.org"><bookmark:applications>
      <bookmark:application name="org.example.Editor" exec="&apos;quillora-absent-editor %u&apos;" modified="2025-02-01T00:00:00Z" count="4"/>
    </bookmark:applications></metadata></info>
  </bookmark>
</xbel>
)");
        context_.locale = "zh_TW.UTF-8";
        context_.currentDesktops = {"GNOME"};
        context_.recentlyUsedFile = dir_ / "recently-used.xbel";
        // PATH holds only the temporary bin folder, so only scripted-app can be found as a
        // program.
        context_.environment = {{"PATH", (dir_ / "bin").string()}};
    }

    test::TempDir dir_;
    std::filesystem::path user_;
    std::filesystem::path system_;
    ApplicationScanContext context_;
};

TEST_F(CatalogueScan, ListsVisibleEntriesOnceAndRanksThemByUse) {
    // The nonexistent middle folder is expected to be skipped without failing the scan.
    const auto entries =
        scanInstalledApplications(kScanTime, {user_, dir_ / "missing", system_}, context_, FixedClock(kReference));
    // Hidden, desktop-restricted, masked, blank-named, link, TryExec-failing and duplicate entries
    // all drop out, leaving six.
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.displayName);
    // Ranked by score; the zero scores by name.
    EXPECT_EQ(names, (std::vector<std::string>{"Editor", "Tool", "Scripted", "Alpha", "zeta", "筆記"}));

    const auto* editor = find(entries, "Editor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->launchTarget, (user_ / "org.example.Editor.desktop").string());
    EXPECT_EQ(editor->source, "applications_folder");
    EXPECT_EQ(editor->cachedAt, "2025-03-01T08:00:00Z");
    EXPECT_EQ(editor->launchCount, 10); // the list's two bookmarks summed
    // The fractional seconds of the newer bookmark time are dropped in the stored value.
    EXPECT_EQ(editor->lastUsedAt, "2025-03-01T08:15:30Z");
    // Count 10 at age zero gives 0.9, the same score as the "most launched" ranking case.
    EXPECT_EQ(editor->usageScore, 0.9);
    EXPECT_EQ(editor->usageRank, 1);
    ASSERT_TRUE(editor->usageSignals);
    EXPECT_EQ(editor->usageSignals->front().source, kRecentlyUsedSignalSource);

    // Count 4 at age zero gives 0.708, matching the "launched four times" ranking case.
    EXPECT_EQ(find(entries, "Tool")->usageScore, 0.708);
    EXPECT_EQ(find(entries, "Tool")->launchTarget, (system_ / "sub/tool.desktop").string());
    // Only the program's access date, 30 days old.
    EXPECT_EQ(find(entries, "Scripted")->usageScore, 0.1);
    EXPECT_EQ(find(entries, "Scripted")->usageSignals->front().source, kProgramFileDatesSignalSource);

    const auto* alpha = find(entries, "Alpha");
    EXPECT_EQ(alpha->usageScore, 0.0);
    // Ranks are 1-based positions in the ranked list; Alpha follows the three scored entries.
    EXPECT_EQ(alpha->usageRank, 4);
    EXPECT_FALSE(alpha->usageSignals || alpha->lastUsedAt || alpha->launchCount);

    // The localized name only where the locale has one.
    context_.locale = "C";
    EXPECT_NE(find(scanInstalledApplications(kScanTime, {system_}, context_, FixedClock(kReference)), "Notes"),
              nullptr);
}

TEST(CatalogueRanking, ScoresTheEvidence) {
    // Formats a time the given number of hours before the reference as an ISO-8601 UTC string.
    const auto at = [](std::chrono::hours ago) { return formatIso8601Utc(kReference - ago); };
    struct Case {
        const char* name;
        std::vector<ApplicationUsageSignal> signals;
        double score;
    };
    // Expected scores: a recently-used date 30 days old gives 0.45, a program file date of the
    // same age gives only 0.1, a future date gives 0.5, and an unparsable date scores as no
    // evidence.
    const std::vector<Case> cases{
        {"most launched", {{"macos_spotlight_metadata", at(0h), 10}}, 0.9},
        {"launched four times", {{kRecentlyUsedSignalSource, at(0h), 4}}, 0.708},
        {"used a month ago", {{kRecentlyUsedSignalSource, at(30 * 24h), std::nullopt}}, 0.45},
        {"file read a month ago", {{kProgramFileDatesSignalSource, at(30 * 24h), std::nullopt}}, 0.1},
        {"used in the future", {{"other", formatIso8601Utc(kReference + 48h), std::nullopt}}, 0.5},
        {"unparsable date", {{kRecentlyUsedSignalSource, "yesterday", std::nullopt}}, 0.0},
    };
    std::vector<ApplicationCatalogEntry> entries;
    for (const auto& c : cases)
        entries.push_back(entryWithSignals(c.name, c.signals));
    const auto ranked = applyUsageRanking(entries, kReference);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(ranked, c.name)->usageScore, c.score);
    }
    EXPECT_EQ(ranked.front().displayName, "most launched");
    // Six entries ranked means the last carries rank 6.
    EXPECT_EQ(ranked.back().usageRank, 6);

    // With every count 0 only recency counts.
    const auto zeroCounts =
        applyUsageRanking({entryWithSignals("a", {{kRecentlyUsedSignalSource, at(30 * 24h), 0}})}, kReference);
    // A count of 0 scores the same 0.45 as a missing count at the same age.
    EXPECT_EQ(zeroCounts.front().usageScore, 0.45);
}

TEST(CatalogueRanking, KeepsTheLatestDateAndOrdersTies) {
    auto twoDates = entryWithSignals("Two", {{kRecentlyUsedSignalSource, "2025-01-01T00:00:00Z", std::nullopt},
                                             {kProgramFileDatesSignalSource, "2025-02-01T00:00:00Z", std::nullopt}});
    // The later of the two signal dates wins, whatever the signal order or source.
    EXPECT_EQ(entryLastUsedAt(twoDates), "2025-02-01T00:00:00Z");
    auto equalDates = entryWithSignals("Equal", {{kRecentlyUsedSignalSource, "2025-02-01T00:00:00Z", std::nullopt},
                                                 {kProgramFileDatesSignalSource, "2025-02-01T00:00:00.000Z", 1}});
    // These two strings name the same instant; the whole-second form is returned.
    EXPECT_EQ(entryLastUsedAt(equalDates), "2025-02-01T00:00:00Z");
    // Signals without a count add nothing, so the total is the single count of 1.
    EXPECT_EQ(entryLaunchCount(equalDates), 1);

    // All three score zero, so name order decides: case is ignored, and digit runs compare as
    // numbers, putting "B 9" before "b 10".
    const auto ranked = applyUsageRanking(
        {entryWithSignals("b 10", {}), entryWithSignals("B 9", {}), entryWithSignals("a", {})}, kReference);
    EXPECT_EQ(ranked[0].displayName, "a");
    EXPECT_EQ(ranked[1].displayName, "B 9");
    EXPECT_EQ(ranked[2].displayName, "b 10");

    // Equal scores (a second apart a month ago) go by the later use before the name.
    const auto tie = applyUsageRanking(
        {entryWithSignals("A", {{kRecentlyUsedSignalSource, formatIso8601Utc(kReference - 30 * 24h), std::nullopt}}),
         entryWithSignals("B", {{kRecentlyUsedSignalSource, formatIso8601Utc(kReference - 30 * 24h + 1s),
                                 std::nullopt}})},
        kReference);
    // Scores a second apart at 30 days come out equal, so the later last use, B, comes first.
    ASSERT_EQ(tie[0].usageScore, tie[1].usageScore);
    EXPECT_EQ(tie[0].displayName, "B");
}

TEST(CatalogueFile, RoundTripsWithSortedKeysAndNoNulls) {
    test::TempDir dir;
    const auto file = dir / "config/installed-applications.macos.json";
    const auto entries =
        applyUsageRanking({entryWithSignals("Editor", {{kRecentlyUsedSignalSource, "2025-03-01T08:15:30Z", 10}}),
                           entryWithSignals("Zed", {})},
                          kReference);
    // Entries are written after ranking, so the file holds usageScore and usageRank.
    writeInstalledApplicationCatalog(file, entries);
    EXPECT_EQ(readInstalledApplicationCatalog(file), entries);
    const std::string text = readFile(file);
    // Keys are sorted, optional fields that are unset are omitted rather than written as null, the
    // indent is two spaces and there is no trailing newline.
    EXPECT_EQ(text, R"({
  "applications": [
    {
      "cachedAt": "2025-03-01T08:00:00Z",
      "displayName": "Editor",
      "lastUsedAt": "2025-03-01T08:15:30Z",
      "launchCount": 10,
      "launchTarget": "/apps/Editor.desktop",
      "source": "applications_folder",
      "usageRank": 1,
      "usageScore": 0.9,
      "usageSignals": [
        {
          "lastUsedAt": "2025-03-01T08:15:30Z",
          "launchCount": 10,
          "source": "xdg_recently_used"
        }
      ]
    },
    {
      "cachedAt": "2025-03-01T08:00:00Z",
      "displayName": "Zed",
      "launchTarget": "/apps/Zed.desktop",
      "source": "applications_folder",
      "usageRank": 2,
      "usageScore": 0
    }
  ]
})");
    // The catalogue file is created readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, kOwnerOnlyFile);

    // A missing cachedAt, a non-string displayName, a wrong top-level key and non-JSON text each
    // make the read throw.
    for (const char* broken :
         {R"({"applications": [{"displayName": "A", "launchTarget": "/a", "source": "s"}]})",
          R"({"applications": [{"displayName": 1, "launchTarget": "/a", "source": "s", "cachedAt": "c"}]})",
          R"({"apps": []})", "not json"}) {
        SCOPED_TRACE(broken);
        writeFileAtomically(file, broken);
        EXPECT_ANY_THROW(readInstalledApplicationCatalog(file));
    }
}

TEST(CatalogueFile, AnUnreadableFileIsRescannedOnceAndRewritten) {
    test::TempDir dir;
    dir.write("data/applications/editor.desktop", entryText("Editor", "editor"));
    // The catalogue path comes from the discovered paths; the broken file below is written at that
    // same config location.
    const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
    const auto file = paths.installedApplicationsCatalog;
    dir.write("config/installed-applications.macos.json", "{broken");
    QuilloraLogger logger(paths);
    // XDG_DATA_DIRS points at a folder that does not exist, so only the data-home applications
    // folder is scanned.
    const Environment environment{{"HOME", (dir / "home").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"XDG_DATA_DIRS", (dir / "none").string()}};
    // The unreadable file triggers one scan, whose result replaces the file; an error line naming
    // the path is logged.
    const auto entries = installedApplicationsOrRescan(file, environment, logger, FixedClock(kReference));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().displayName, "Editor");
    EXPECT_EQ(readInstalledApplicationCatalog(file), entries);
    EXPECT_NE(readFile(paths.logFile)
                  .find("[ERROR] Installed application catalog load failed; refreshing once. path=" + file.string()),
              std::string::npos);
    // A readable file is taken as it stands.
    writeInstalledApplicationCatalog(file, {});
    // An empty but well-formed catalogue is returned as is, even though a scan would find Editor.
    EXPECT_TRUE(installedApplicationsOrRescan(file, environment, logger, FixedClock(kReference)).empty());
}

TEST(CatalogueFile, TheDesktopServiceReadsTheCatalogueFileAndRescansItOnce) {
    test::TempDir dir;
    dir.write("data/applications/editor.desktop", entryText("Editor", "editor"));
    const auto paths = QuilloraPaths::discover(PathsEnvironment{dir / "config"});
    QuilloraLogger logger(paths);
    const FixedClock clock(kReference);
    const Environment environment{{"HOME", (dir / "home").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"XDG_DATA_DIRS", (dir / "none").string()}};
    DesktopTextInputDependencies deps;
    // The environment is passed as a callable, so it is read only when a scan is needed.
    deps.installedApplications =
        installedApplicationsSource(paths.installedApplicationsCatalog, [&] { return environment; }, logger, clock);
    // The service reaches the catalogue only through the injected source.
    DesktopTextInputService service(InputMode::clipboard, deps);

    // No file yet: scanned once and written, then the file is what is read.
    const auto scanned = service.installedApplications();
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned.front().displayName, "Editor");
    EXPECT_EQ(readInstalledApplicationCatalog(paths.installedApplicationsCatalog), scanned);
    auto renamed = scanned;
    renamed.front().displayName = "Renamed";
    writeInstalledApplicationCatalog(paths.installedApplicationsCatalog, renamed);
    // The second call returns the hand-edited file contents, showing the file is read rather than
    // rescanned.
    EXPECT_EQ(service.installedApplications(), renamed);
}

} // namespace
} // namespace quillora
