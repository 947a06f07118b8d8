/*
 * Tests the three-way merge of a base set, this computer's set and the cloud's set, along with the
 * naming of conflict copies, the conflict summary text and the counts of a first-sync comparison.
 * merge runs with a fixed time and zone, so copy names are stable. Ordinary documents are merged
 * whole, while appsettings.json is flattened and merged path by path. When both sides changed the
 * same thing, one text stays in place, the other may be kept as a copy under conflicts/, and a
 * message names the file.
 */
#include "account/student_sync_documents.h"

#include "account/sync_fixture.h"
#include "util/json_reading.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace fs = std::filesystem;
namespace sync = StudentSyncDocuments;
using Text = std::optional<std::string>;
using namespace std::chrono_literals;

// 14:32 on 1 May 2025 in Taipei.
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2025} / 5 / 1} + 6h + 32min;
// Every merge here passes this zone, so the time in copy names is read on Taipei's clock.
constexpr std::string_view kZone = "Asia/Taipei";

// An absent text gives an empty set, letting a table row stand for a document that is missing on
// that side.
StudentDocumentSet setOf(std::string_view name, const Text& text) {
    StudentDocumentSet set;
    if (text)
        set.emplace(name, *text);
    return set;
}

sync::FlattenedSettings flat(const std::string& settings) {
    return sync::flatten(parseJson(settings));
}

// Each row gives the base, local and remote texts of SYSTEM.md and what is stored. Worked rows:
// A|B|C keeps B and copies C as the cloud version, and A|B|- keeps B and copies B itself as the
// local version. A|-|B keeps B with no copy, and A|-|A removes the document.
TEST(SyncMerge, DocumentTable) {
    const Text none;
    const Text a = "A\n", b = "B\n", c = "C\n";
    // Copy names are pinned whole, including the characters after the time, so any change to
    // naming shows up here.
    const std::string cloudCopy = "conflicts/雲端版本 2025-05-01 1432 9370c75e-SYSTEM.md";
    const std::string localCopy = "conflicts/本機版本 2025-05-01 1432 e9655990-SYSTEM.md";
    struct Case {
        Text base, local, remote;
        Text stored;
        std::optional<std::string> copy; // name of the copy, which holds the other side's text
        std::string message;
    };
    const Case cases[] = {
        {a, none, none, none, {}, ""},
        {none, none, b, b, {}, ""},
        {a, none, a, none, {}, ""},
        {a, none, b, b, {}, "SYSTEM.md：本機刪除與雲端修改衝突，已保留雲端版本"},
        {none, b, none, b, {}, ""},
        {a, a, none, none, {}, ""},
        {a, b, none, b, localCopy, "SYSTEM.md：雲端刪除與本機修改衝突，保留本機版本"},
        {a, b, b, b, {}, ""},
        {none, b, b, b, {}, ""},
        {a, a, b, b, {}, ""},
        {a, b, a, b, {}, ""},
        {a, b, c, b, cloudCopy, "SYSTEM.md：原檔保留本機版本，雲端版本保留於 " + cloudCopy},
        {none, b, c, b, cloudCopy, "SYSTEM.md：原檔保留本機版本，雲端版本保留於 " + cloudCopy},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.base.value_or("-") + "|" + test.local.value_or("-") + "|" + test.remote.value_or("-"));
        const auto result = sync::merge(setOf("SYSTEM.md", test.base), setOf("SYSTEM.md", test.local),
                                        setOf("SYSTEM.md", test.remote), kNow, {}, kZone);
        StudentDocumentSet want = setOf("SYSTEM.md", test.stored);
        if (test.copy)
            want.emplace(*test.copy, *test.copy == localCopy ? *test.local : *test.remote);
        EXPECT_EQ(result.mergedDocuments, want);
        EXPECT_EQ(result.conflictMessages,
                  test.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.message});
    }
}

TEST(SyncMerge, SettingsPathTable) {
    // Each side also changes a setting of its own, so every row reaches the value-by-value merge.
    const auto doc = [](const Text& temperature, bool localSide, bool remoteSide) {
        nlohmann::json settings = {
            {"PromptContext", {{"IncludeClipboard", localSide}, {"IncludeWindowContext", remoteSide}}}};
        if (temperature)
            settings["AiPrompt"]["Temperature"] = std::stod(*temperature);
        return sync::canonicalJSON(settings);
    };
    const Text none, one = "0.1", two = "0.2", three = "0.3";
    struct Case {
        Text base, local, remote, merged;
        bool conflict;
    };
    // The rows mirror the document table for one path: a conflicting path keeps the local value or
    // its absence, and the whole remote settings text becomes the copy. Worked: 0.1|0.2|0.3 keeps
    // 0.2 and conflicts, while 0.3|0.2|0.3 keeps 0.2 quietly, since only this computer changed it.
    const Case cases[] = {
        {one, none, none, none, false},  {none, none, two, two, false}, {two, none, two, none, false},
        {one, none, two, none, true},    {none, two, none, two, false}, {two, two, none, none, false},
        {one, two, none, two, true},     {one, two, two, two, false},   {two, two, three, three, false},
        {three, two, three, two, false}, {one, two, three, two, true},  {none, two, three, two, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.base.value_or("-") + "|" + test.local.value_or("-") + "|" + test.remote.value_or("-"));
        const std::string remote = doc(test.remote, false, true);
        const auto result = sync::merge({{"appsettings.json", doc(test.base, false, false)}},
                                        {{"appsettings.json", doc(test.local, true, false)}},
                                        {{"appsettings.json", remote}}, kNow, {}, kZone);
        const auto merged = flat(result.mergedDocuments.at("appsettings.json"));
        EXPECT_EQ(merged.at("/PromptContext/IncludeClipboard"), "true");
        EXPECT_EQ(merged.at("/PromptContext/IncludeWindowContext"), "true");
        const auto temperature = merged.find("/AiPrompt/Temperature");
        EXPECT_EQ(temperature == merged.end() ? none : Text(temperature->second), test.merged);
        if (test.conflict) {
            // conflictName is recomputed from the same inputs to find where the copy must be.
            const std::string copy = sync::conflictName("appsettings.json", remote, "雲端版本", kNow, kZone);
            EXPECT_EQ(result.mergedDocuments.at(copy), remote);
            EXPECT_EQ(result.conflictMessages,
                      std::vector<std::string>{"appsettings.json：/AiPrompt/Temperature；雲端版本保留於 " + copy});
        } else {
            EXPECT_EQ(result.mergedDocuments.size(), 1u);
            EXPECT_TRUE(result.conflictMessages.empty());
        }
    }
}

// With no base, every differing path is a conflict. One message lists the paths in path order,
// comma-separated, and the stored settings are the local text in canonical form.
TEST(SyncMerge, FirstSyncSettingsConflictOnEveryDifferingPathInOrder) {
    const std::string local = R"({"AiPrompt": {"Temperature": 0.5}, "PromptContext": {"IncludeClipboard": true}})";
    const std::string remote = R"({"AiPrompt": {"Temperature": 0.7}, "PromptContext": {"IncludeClipboard": false}})";
    const auto result = sync::merge({}, {{"appsettings.json", local}}, {{"appsettings.json", remote}}, kNow, {}, kZone);
    ASSERT_EQ(result.conflictMessages.size(), 1u);
    EXPECT_TRUE(
        result.conflictMessages[0].starts_with("appsettings.json：/AiPrompt/Temperature, "
                                               "/PromptContext/IncludeClipboard；雲端版本保留於 conflicts/雲端版本 "));
    EXPECT_EQ(result.mergedDocuments.at("appsettings.json"), sync::canonicalJSON(parseJson(local)));
}

// Merging again 25 seconds later, with the copy already in the local set, gives the same two
// documents rather than a second copy.
TEST(SyncMerge, SameConflictWithinAMinuteMakesOneCopy) {
    const StudentDocumentSet base{{"USER.md", "A\n"}}, remote{{"USER.md", "C\n"}};
    const auto first = sync::merge(base, {{"USER.md", "B\n"}}, remote, kNow, {}, kZone);
    // The first result was written here but never reached the cloud; the next run finds the same conflict.
    const auto second = sync::merge(base, first.mergedDocuments, remote, kNow + 25s, {}, kZone);
    EXPECT_EQ(second.mergedDocuments, first.mergedDocuments);
    EXPECT_EQ(second.mergedDocuments.size(), 2u);
}

// The expected ending shows the cut falls before the emoji and drops everything after it, b
// included, and the shortened name must still pass isAllowedName.
TEST(SyncMerge, ConflictNameCutsWholeCharactersAndFlattensFolders) {
    const std::string stem = "USER-" + std::string(74, 'a'); // 79 units; an emoji needs two more
    const std::string name = sync::conflictName(stem + "\U0001F600b.md", "x", "本機版本", kNow, kZone);
    EXPECT_TRUE(name.ends_with("-" + stem + ".md")) << name;
    EXPECT_TRUE(sync::isAllowedName(name));
    // A copy of a copy: its folder becomes part of the stem.
    const std::string again = sync::conflictName("conflicts/x.md", "y", "雲端版本", kNow, "UTC");
    // UTC shows 0632 where the Taipei zone shows 1432, so the zone argument alone decides the
    // clock time in the name.
    EXPECT_TRUE(again.starts_with("conflicts/雲端版本 2025-05-01 0632 ")) << again;
    EXPECT_TRUE(again.ends_with("-conflicts-x.md")) << again;
}

// USER.md is a link, so the snapshot withholds it and leaves it out of the local set. Passing
// withheld makes merge keep the cloud text for it, rather than read the gap as a local deletion.
TEST(SyncMerge, WithheldNameKeepsTheCloudEntry) {
    test::SyncFolder folder;
    folder.write("elsewhere.md", "outside\n");
    fs::create_symlink(folder.paths.localDir / "elsewhere.md", folder.paths.localDir / "USER.md");
    const auto local = sync::snapshot(folder.paths, std::nullopt, folder.loader());
    StudentDocumentSet cloud = local.documents;
    cloud["USER.md"] = "cloud prompt\n";
    const auto result = sync::merge(cloud, local.documents, cloud, kNow, local.withheld, kZone);
    EXPECT_EQ(result.mergedDocuments.at("USER.md"), "cloud prompt\n");
    EXPECT_TRUE(result.conflictMessages.empty());
    // Without the withheld name the link would have read as a deletion here.
    EXPECT_FALSE(sync::merge(cloud, local.documents, cloud, kNow, {}, kZone).mergedDocuments.contains("USER.md"));
}

// A name outside the allowed list throws, as does a settings document that parses to something
// other than an object; both calls rely on the default withheld set and zone.
TEST(SyncMerge, RefusesInvalidInputsAndSettingsThatAreNotObjects) {
    EXPECT_ANY_THROW(sync::merge({{"notes.md", "x"}}, {}, {}, kNow));
    EXPECT_ANY_THROW(sync::merge({}, {{"appsettings.json", "[1]"}}, {{"appsettings.json", "{}"}}, kNow));
}

// Labels come from the text before the full-width colon, repeats count once, and the two JSON
// files show under display labels. The first two labels in sorted order are quoted, and a count is
// added when there are more; a message without the colon is shown whole.
TEST(SyncConflictSummary, LabelsSortedShownTwoAndCounted) {
    const std::string tail =
        "在這台電腦和雲端都改過：原檔沿用這台電腦的版本，雲端版本另存為同步副本，比對後可按「比對完成，刪除副本」。";
    EXPECT_EQ(sync::conflictSummary({"appsettings.json：/A；雲端版本保留於 x", "global_replacements.json：原檔",
                                     "USER.md：原檔保留本機版本", "USER.md：again"}),
              "同步完成。「USER.md」、「偏好設定」等 3 個檔案" + tail);
    EXPECT_EQ(sync::conflictSummary({"global_replacements.json：x"}), "同步完成。「自訂詞彙」" + tail);
    EXPECT_EQ(sync::conflictSummary({"no mark"}), "同步完成。「no mark」" + tail);
}

// Conflict copies on either side are ignored. Worked: USER.md and SYSTEM.md differ (2),
// global_replacements.json is cloud-only (1) and USER-A.md matches. Against an empty set, the
// remote's four non-copy documents count as this computer's own, and zero counts leave the summary
// empty.
TEST(SyncInitialComparison, CountsIgnoringConflictCopies) {
    const StudentDocumentSet local{
        {"USER.md", "a"}, {"SYSTEM.md", "s"}, {"conflicts/x.md", "1"}, {"USER-A.md", "same"}};
    const StudentDocumentSet remote{{"USER.md", "b"},
                                    {"SYSTEM.md", "t"},
                                    {"global_replacements.json", "{}"},
                                    {"conflicts/y.md", "2"},
                                    {"USER-A.md", "same"}};
    const StudentInitialSyncComparison comparison(local, remote);
    EXPECT_EQ(comparison.different, 2);
    EXPECT_EQ(comparison.cloudOnly, 1);
    EXPECT_EQ(comparison.localOnly, 0);
    EXPECT_EQ(comparison.summary(), "2 份內容不同、雲端獨有 1 份");
    EXPECT_EQ(StudentInitialSyncComparison(remote, {}).summary(), "這台電腦獨有 4 份");
    EXPECT_EQ(StudentInitialSyncComparison().summary(), "");
}

} // namespace
} // namespace quillora
