/*
 * Exercises apply, which writes an incoming document set into the local configuration folder after
 * saving the set it replaces as a JSON backup, and pruneBackups, which trims that backup folder.
 * The SyncApply fixture writes a settings file and two prompt documents, then snapshots them, so
 * each test starts from a set named local that matches the disk. apply takes the incoming set
 * first and the replaced set second, and returns false when nothing on disk would change. It
 * reports refused names and links as QuilloraError messages, after which the tests check that no
 * file changed and no backup appeared.
 */
#include "account/student_sync_documents.h"

#include "account/sync_fixture.h"
#include "credentials/core/quillora_error.h"
#include "prompts/user_prompt_document_draft.h"
#include "support/file_bytes.h"
#include "util/json_reading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quillora {
namespace {

namespace fs = std::filesystem;
namespace sync = StudentSyncDocuments;

// Lists every entry of the backup folder, folders included. A folder that does not exist gives an
// empty list, so a test can check that no backup was made without creating the folder first.
std::vector<fs::path> backups(const test::SyncFolder& folder) {
    std::vector<fs::path> out;
    const fs::path dir = folder.paths.localDir / "account-sync-backups";
    if (!fs::exists(dir))
        return out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.push_back(entry.path());
    return out;
}

// Returns the QuilloraError message from apply, or an empty string when apply succeeds; any other
// exception type escapes and fails the test.
std::string applyError(const StudentDocumentSet& documents, const StudentDocumentSet& replacing,
                       const test::SyncFolder& folder) {
    try {
        sync::apply(documents, replacing, folder.paths, folder.loader());
        return "";
    } catch (const QuilloraError& e) {
        return e.message();
    }
}

class SyncApply : public ::testing::Test {
protected:
    // The settings are written as appsettings.Local.json, yet the snapshot lists them under
    // appsettings.json, which is the name the tests edit in the set.
    SyncApply() {
        folder.write("appsettings.Local.json", R"({"AiPrompt": {"Temperature": 0.5}})");
        folder.write("SYSTEM.md", "system\n");
        folder.write("USER.md", "user\n");
        // Taking local from the snapshot, rather than writing it out by hand, keeps it in the form
        // the snapshot produces, so applying it over itself counts as no change.
        local = sync::snapshot(folder.paths, std::nullopt, folder.loader()).documents;
    }
    test::SyncFolder folder;
    StudentDocumentSet local;
};

TEST_F(SyncApply, IdenticalSetsWriteNothing) {
    // The modification time is compared, not only the bytes, to show that the settings file was
    // not rewritten at all.
    const auto before = fs::last_write_time(folder.paths.localSettings);
    EXPECT_FALSE(sync::apply(local, local, folder.paths, folder.loader()));
    EXPECT_TRUE(backups(folder).empty());
    EXPECT_EQ(fs::last_write_time(folder.paths.localSettings), before);
}

// A single apply edits, adds, removes and brings in a conflict copy. The conflicts/ prefix of a
// set name lands in the sync-conflicts folder on disk, and written files carry owner read and
// write permission only. The one backup holds the replaced set, not the incoming one.
TEST_F(SyncApply, ChangeWritesAfterExactlyOneBackupOfTheReplacedSet) {
    StudentDocumentSet incoming = local;
    incoming["SYSTEM.md"] = "new system\n";
    incoming["USER-Work.md"] = "work\n";
    incoming["conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md"] = "copy\n";
    incoming.erase("USER.md");
    EXPECT_TRUE(sync::apply(incoming, local, folder.paths, folder.loader()));

    EXPECT_EQ(folder.read("SYSTEM.md"), "new system\n");
    EXPECT_EQ(folder.read("USER-Work.md"), "work\n");
    EXPECT_EQ(folder.read("sync-conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md"), "copy\n");
    EXPECT_FALSE(fs::exists(folder.paths.localDir / "USER.md"));
    EXPECT_EQ(fs::status(folder.paths.localDir / "SYSTEM.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto made = backups(folder);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].extension(), ".json");
    EXPECT_EQ(made[0].stem().string().size(), 36u);
    nlohmann::json replaced = parseJson(test::fileBytesOrEmpty(made[0]));
    EXPECT_EQ(replaced.get<StudentDocumentSet>(), local);

    // A conflict copy removed from the set is deleted from its folder.
    StudentDocumentSet later = incoming;
    later.erase("conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md");
    EXPECT_TRUE(sync::apply(later, incoming, folder.paths, folder.loader()));
    EXPECT_FALSE(fs::exists(folder.paths.localDir / "sync-conflicts" / "雲端版本 2025-05-01 1432 0badc0de-USER.md"));
    EXPECT_EQ(backups(folder).size(), 2u);
}

// Each kind of change alone makes the backup of the replaced set first: a document written, the settings
// written, a document removed. With the backup folder blocked (a file in its place) nothing changes.
TEST_F(SyncApply, EveryKindOfChangeIsBackedUpBeforeItIsMade) {
    // Temperature is a path that does travel between computers, so the settings case really
    // changes appsettings.Local.json.
    nlohmann::json settings = parseJson(local.at("appsettings.json"));
    settings["AiPrompt"]["Temperature"] = 0.9;
    struct Case {
        std::string name;
        std::function<void(StudentDocumentSet&)> change;
        // This is the name on disk whose presence and text show whether the change landed; for the
        // settings case it is appsettings.Local.json, not the set name.
        std::string file;
    };
    const Case cases[] = {
        {"a document written", [](StudentDocumentSet& set) { set["SYSTEM.md"] = "new system\n"; }, "SYSTEM.md"},
        {"a new document", [](StudentDocumentSet& set) { set["USER-Work.md"] = "work\n"; }, "USER-Work.md"},
        {"the settings written",
         [&](StudentDocumentSet& set) { set["appsettings.json"] = sync::canonicalJSON(settings); },
         "appsettings.Local.json"},
        {"a document removed", [](StudentDocumentSet& set) { set.erase("USER.md"); }, "USER.md"},
    };
    // Gives the file's text, or nullopt when the file is absent, so a removal and a rewrite both
    // show as a difference from before.
    const auto state = [&](const std::string& file) {
        const fs::path path = folder.paths.localDir / file;
        return fs::exists(path) ? std::optional(folder.read(file)) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudentDocumentSet incoming = local;
        c.change(incoming);

        // Blocked: the backup cannot be made, so the change is not made either.
        const auto before = state(c.file);
        // A plain file where the backup folder should be makes the backup fail. EXPECT_THROW
        // accepts any std::exception, so the check does not depend on which layer reports the
        // failure.
        folder.write("account-sync-backups", "a file where the folder goes");
        EXPECT_THROW(sync::apply(incoming, local, folder.paths, folder.loader()), std::exception);
        EXPECT_EQ(state(c.file), before);
        fs::remove(folder.paths.localDir / "account-sync-backups");

        // With the blocking file gone, the same change succeeds, alters the file and leaves
        // exactly one backup equal to local.
        EXPECT_TRUE(sync::apply(incoming, local, folder.paths, folder.loader()));
        EXPECT_NE(state(c.file), before);
        const auto made = backups(folder);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(parseJson(test::fileBytesOrEmpty(made[0])).get<StudentDocumentSet>(), local);

        // Back to where the case started, for the next.
        fs::remove_all(folder.paths.localDir / "account-sync-backups");
        // Applying local over incoming undoes the change but makes a backup of its own, so the
        // folder is cleared again before checking that the disk is back at local.
        sync::apply(local, incoming, folder.paths, folder.loader());
        fs::remove_all(folder.paths.localDir / "account-sync-backups");
        ASSERT_EQ(sync::snapshot(folder.paths, std::nullopt, folder.loader()).documents, local);
    }
}

// A name with ".." is never written, even one that every other rule of the names would let through.
TEST_F(SyncApply, ANameHoldingTwoDotsIsRefused) {
    // Both a prompt document name and a conflict copy name are tried. The message names the set
    // entry, and no file, no sync-conflicts folder and no backup appear, so the name is refused
    // before anything is written.
    for (const std::string name : {"USER-a..b.md", "conflicts/a..b.md"}) {
        SCOPED_TRACE(name);
        StudentDocumentSet incoming = local;
        incoming[name] = "two dots\n";
        EXPECT_EQ(applyError(incoming, local, folder), "同步檔案名稱或大小無效：" + name);
        EXPECT_FALSE(fs::exists(folder.paths.localDir / "USER-a..b.md"));
        EXPECT_FALSE(fs::exists(folder.paths.localDir / "sync-conflicts"));
        EXPECT_TRUE(backups(folder).empty());
    }
}

// Input/RecordingHotkey and AiPrompt/Model are kept to this computer, so a set differing only
// there returns false and makes no backup. Adding a Temperature change makes apply write, yet the
// file keeps this computer's Model.
TEST_F(SyncApply, SettingsDifferingOnlyInLocalOnlyPathsLeaveTheFileUntouched) {
    const std::string before = folder.read("appsettings.Local.json");
    nlohmann::json settings = parseJson(local.at("appsettings.json"));
    settings["Input"]["RecordingHotkey"] = "F18";
    settings["AiPrompt"]["Model"] = "someone-elses-model";
    StudentDocumentSet incoming = local;
    incoming["appsettings.json"] = sync::canonicalJSON(settings);
    EXPECT_FALSE(sync::apply(incoming, local, folder.paths, folder.loader()));
    EXPECT_EQ(folder.read("appsettings.Local.json"), before);
    EXPECT_TRUE(backups(folder).empty());

    settings["AiPrompt"]["Temperature"] = 0.9;
    incoming["appsettings.json"] = sync::canonicalJSON(settings);
    EXPECT_TRUE(sync::apply(incoming, local, folder.paths, folder.loader()));
    const auto written = parseJson(folder.read("appsettings.Local.json"));
    EXPECT_EQ(written["AiPrompt"]["Temperature"], 0.9);
    EXPECT_NE(written["AiPrompt"]["Model"], "someone-elses-model");
    // The settings document missing from the set never removes the user's file.
    incoming.erase("appsettings.json");
    sync::apply(incoming, local, folder.paths, folder.loader());
    EXPECT_TRUE(fs::exists(folder.paths.localSettings));
}

// The incoming document has the same API base but an empty direct-input key name, so apply keeps
// this computer's CUSTOM_HERE_API_KEY while taking the incoming body.
TEST_F(SyncApply, PromptDocumentKeepsThisComputersDirectInputName) {
    const std::string base = "https://api.example.test/v1";
    folder.write("USER.md", test::promptNamingKey(base, "CUSTOM_HERE_API_KEY"));
    StudentDocumentSet incoming = local;
    incoming["USER.md"] = test::promptNamingKey(base, "", "Edited elsewhere.");
    EXPECT_TRUE(sync::apply(incoming, local, folder.paths, folder.loader()));
    const auto draft = parseUserPromptDocumentDraft(folder.read("USER.md"));
    EXPECT_EQ(draft.aiPromptApiKeyEnv, "CUSTOM_HERE_API_KEY");
    EXPECT_EQ(draft.body, "Edited elsewhere.");
}

TEST_F(SyncApply, SymbolicLinksAreRefusedAndNothingIsWrittenThroughThem) {
    // USER.md is replaced by a link to a file outside the local folder, and that file must keep
    // its text after the refused write.
    folder.write("outside/USER.md", "outside\n");
    fs::remove(folder.paths.localDir / "USER.md");
    fs::create_symlink(folder.temp / "config" / "outside" / "USER.md", folder.paths.localDir / "USER.md");
    StudentDocumentSet incoming = local;
    incoming["USER.md"] = "through the link\n";
    EXPECT_EQ(applyError(incoming, local, folder), "同步拒絕寫入符號連結：USER.md");
    EXPECT_EQ(folder.read("outside/USER.md"), "outside\n");

    // Removing through a link is refused too.
    incoming.erase("USER.md");
    EXPECT_EQ(applyError(incoming, local, folder), "同步拒絕寫入符號連結：USER.md");
    EXPECT_TRUE(fs::exists(folder.temp / "config" / "outside" / "USER.md"));

    // A name withheld by the snapshot is never written, so the rest of the set still lands.
    const auto snapshot = sync::snapshot(folder.paths, std::nullopt, folder.loader());
    StudentDocumentSet cloud = snapshot.documents;
    cloud["USER.md"] = "cloud\n";
    cloud["SYSTEM.md"] = "cloud system\n";
    // The snapshot withholds USER.md because it is a link. Passing snapshot.withheld as the last
    // argument lets apply write SYSTEM.md and skip USER.md, instead of refusing the whole set.
    EXPECT_TRUE(sync::apply(cloud, snapshot.documents, folder.paths, folder.loader(), snapshot.withheld));
    EXPECT_EQ(folder.read("SYSTEM.md"), "cloud system\n");
    EXPECT_EQ(folder.read("outside/USER.md"), "outside\n");
}

// A linked sync-conflicts or account-sync-backups folder is refused by its folder name before any
// file is written: the link's target stays empty and SYSTEM.md keeps its text. The conflict copy
// in the set makes apply need sync-conflicts, and the SYSTEM.md edit makes it need a backup.
TEST_F(SyncApply, LinkedConflictOrBackupFolderIsRefusedBeforeAnythingIsWritten) {
    fs::create_directories(folder.temp / "elsewhere");
    fs::create_directory_symlink(folder.temp / "elsewhere", folder.paths.localDir / "sync-conflicts");
    StudentDocumentSet incoming = local;
    incoming["SYSTEM.md"] = "changed\n";
    incoming["conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md"] = "copy\n";
    EXPECT_EQ(applyError(incoming, local, folder), "同步拒絕寫入符號連結：sync-conflicts");
    EXPECT_TRUE(fs::is_empty(folder.temp / "elsewhere"));
    EXPECT_EQ(folder.read("SYSTEM.md"), "system\n");

    fs::remove(folder.paths.localDir / "sync-conflicts");
    fs::create_directory_symlink(folder.temp / "elsewhere", folder.paths.localDir / "account-sync-backups");
    EXPECT_EQ(applyError(incoming, local, folder), "同步拒絕寫入符號連結：account-sync-backups");
    EXPECT_TRUE(fs::is_empty(folder.temp / "elsewhere"));
    EXPECT_EQ(folder.read("SYSTEM.md"), "system\n");
}

// notes.md is not an allowed name, so the whole set is refused even though the SYSTEM.md edit
// alone would pass; nothing is written and no backup is made.
TEST_F(SyncApply, InvalidSetWritesNothing) {
    StudentDocumentSet incoming = local;
    incoming["SYSTEM.md"] = "changed\n";
    incoming["notes.md"] = "not allowed";
    EXPECT_EQ(applyError(incoming, local, folder), "同步檔案名稱或大小無效：notes.md");
    EXPECT_EQ(folder.read("SYSTEM.md"), "system\n");
    EXPECT_TRUE(backups(folder).empty());
}

// Backup files B<i>.json get modification times rising one second per index, so lower indices are
// older, and pruneBackups returns how many it deleted. Worked: 60 files lose B0 to B9 and keep
// fifty, and 50 files lose none. For 1200 files the test expects exactly 1000 deleted, leaving
// B1000 to B1199.
TEST(SyncPruneBackups, KeepsTheNewestFifty) {
    struct Case {
        int count;
        std::size_t deleted;
    };
    for (const auto [count, deleted] : {Case{60, 10}, Case{1200, 1000}, Case{50, 0}}) {
        SCOPED_TRACE(count);
        test::SyncFolder folder;
        const fs::path dir = folder.paths.localDir / "account-sync-backups";
        fs::create_directories(dir);
        const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24);
        for (int i = 0; i < count; ++i) {
            const fs::path file = dir / ("B" + std::to_string(i) + ".json");
            std::ofstream(file) << "{}";
            fs::last_write_time(file, start + std::chrono::seconds(i));
        }
        // An older non-.json file and an older folder named like a backup must both survive, and
        // neither counts toward the fifty: with 60 backups exactly 10 go, not 11 or 12.
        std::ofstream(dir / "notes.txt") << "kept";
        fs::last_write_time(dir / "notes.txt", start - std::chrono::hours(1));
        fs::create_directory(dir / "old.json");
        fs::last_write_time(dir / "old.json", start - std::chrono::hours(1));

        EXPECT_EQ(sync::pruneBackups(folder.paths), deleted);
        EXPECT_TRUE(fs::exists(dir / "notes.txt"));
        EXPECT_TRUE(fs::exists(dir / "old.json"));
        for (int i = 0; i < count; ++i) {
            // File i survives exactly when i is at least the number deleted, since the oldest go
            // first.
            EXPECT_EQ(fs::exists(dir / ("B" + std::to_string(i) + ".json")), i >= static_cast<int>(deleted)) << i;
        }
    }
    test::SyncFolder empty;
    EXPECT_EQ(sync::pruneBackups(empty.paths), 0u);
}

} // namespace
} // namespace quillora
