/*
 * Checks the building blocks the sync relies on: canonical JSON text, flattening settings into
 * escaped paths and back, and the split between settings that travel and settings kept on this
 * computer. It also covers the direct-input key name in prompt documents, default documents from
 * the resource folder, snapshots of the local folder and the encoding of a cloud snapshot. Several
 * tests feed one function's output into another, such as portablePreferences into flatten, to show
 * that what leaves this computer and what is applied back fit together.
 */
#include "account/student_sync_documents.h"

#include "account/sync_fixture.h"
#include "credentials/core/quillora_error.h"
#include "prompts/user_prompt_document_draft.h"
#include "util/json_reading.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

namespace fs = std::filesystem;
namespace sync = StudentSyncDocuments;
using nlohmann::json;

// Pins the exact bytes: keys sorted, two-space indent, a space on both sides of each colon,
// slashes escaped, non-ASCII kept as UTF-8, and empty objects and arrays left on one line.
TEST(SyncCanonicalJson, GoldenBytes) {
    const json nested = json::parse(R"({"z": [1, "中文"], "b": {"c": true, "a": []}, "a": "x/y", "e": {}})");
    EXPECT_EQ(sync::canonicalJSON(nested), "{\n"
                                           "  \"a\" : \"x\\/y\",\n"
                                           "  \"b\" : {\n"
                                           "    \"a\" : [],\n"
                                           "    \"c\" : true\n"
                                           "  },\n"
                                           "  \"e\" : {},\n"
                                           "  \"z\" : [\n"
                                           "    1,\n"
                                           "    \"中文\"\n"
                                           "  ]\n"
                                           "}");
    EXPECT_EQ(sync::canonicalJSON(json("a/b")), "\"a\\/b\"");
    EXPECT_EQ(sync::canonicalJSON(json(3.5)), "3.5");
    EXPECT_EQ(sync::canonicalJSON(json(42)), "42");
    // Invalid bytes in a string never reach the text: they read back as U+FFFD.
    EXPECT_EQ(sync::canonicalJSON(json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

// Path segments are escaped as in JSON Pointer, ~ to ~0 and / to ~1, so a key holding a slash
// cannot pass for nesting. Only objects are descended into: arrays and empty objects are leaves,
// each stored as its canonical text, which is what lets unflatten rebuild the exact document.
TEST(SyncFlatten, EscapesNamesAndRoundTrips) {
    const json settings = json::parse(R"({"a~1b": 1, "x/y": {"p~q": "v"}, "Empty": {}, "List": [1, 2],
                                          "Input": {"RecordingHotkey": "RightOption"}})");
    const auto fields = sync::flatten(settings);
    const sync::FlattenedSettings want{
        {"/Empty", "{}"},
        {"/Input/RecordingHotkey", "\"RightOption\""},
        {"/List", "[\n  1,\n  2\n]"},
        {"/a~01b", "1"},
        {"/x~1y/p~0q", "\"v\""},
    };
    EXPECT_EQ(fields, want);
    EXPECT_EQ(sync::unflatten(fields), settings);
    EXPECT_EQ(sync::flatten(settings, "/Top").begin()->first, "/Top/Empty");
}

TEST(SyncFlatten, UnflattenPrefixPathsAndSlashOnlyPaths) {
    // When a path is also the prefix of another, the deeper entry wins, and a path of bare slashes
    // adds nothing. A value that is not JSON text lets the parser's parse_error through.
    EXPECT_EQ(sync::unflatten({{"/A", "1"}, {"/A/B", "2"}}), json::parse(R"({"A": {"B": 2}})"));
    EXPECT_EQ(sync::unflatten({{"///", "1"}}), json::object());
    EXPECT_THROW(sync::unflatten({{"/A", "not json"}}), json::parse_error);
}

TEST(SyncPreferences, LocalOnlyPathsNeverLeaveAndNeverArrive) {
    ASSERT_EQ(sync::localOnlyPreferencePaths().size(), 18u);
    AppConfig local;
    local.input.recordingHotkey = RecordingHotkey::f18();
    local.aiPrompt.model = "local-model";
    local.promptContext.includeClipboard = !local.promptContext.includeClipboard;
    // With no cloud text, the document is built from this computer's config alone, and none of its
    // paths may be local-only.
    const std::string portable = sync::portablePreferences(local, std::nullopt);
    for (const auto& [path, text] : sync::flatten(parseJson(portable)))
        EXPECT_FALSE(sync::localOnlyPreferencePaths().contains(path)) << path;

    // A change of a local-only setting alone gives the same document.
    AppConfig otherHotkey = local;
    otherHotkey.input.recordingHotkey = RecordingHotkey::capsLock();
    otherHotkey.input.audioInputDeviceID = "usb-mic";
    EXPECT_EQ(sync::portablePreferences(otherHotkey, std::nullopt), portable);

    // The cloud's model passes through this computer, and applying it keeps this computer's model.
    json cloud = parseJson(portable);
    cloud["AiPrompt"]["Model"] = "cloud-model";
    // When cloud text is given, local-only values are taken from it, so the upload carries
    // cloud-model; applicablePreferences then puts back this computer's Model and hotkey.
    const std::string carried = sync::portablePreferences(local, cloud.dump());
    EXPECT_EQ(parseJson(carried)["AiPrompt"]["Model"], "cloud-model");
    const AppConfig applied = sync::applicablePreferences(carried, local);
    EXPECT_EQ(applied.aiPrompt.model, "local-model");
    EXPECT_EQ(applied.input.recordingHotkey.rawValue(), "F18");
    EXPECT_EQ(applied.promptContext.includeClipboard, local.promptContext.includeClipboard);
}

// When the cloud text means the same document, it comes back unchanged, so a difference in
// spelling alone never produces a new upload. Text that does not parse is ignored, and the freshly
// built document is returned.
TEST(SyncPreferences, SameMeaningReturnsTheCloudTextByteForByte) {
    const AppConfig local;
    const std::string portable = sync::portablePreferences(local, std::nullopt);
    const std::string respelled = parseJson(portable).dump(); // other whitespace, other escapes
    ASSERT_NE(respelled, portable);
    EXPECT_EQ(sync::portablePreferences(local, respelled), respelled);
    EXPECT_EQ(sync::portablePreferences(local, "{not json"), portable);
}

// An array parses but is refused with QuilloraError, whereas text that is not JSON at all lets the
// parser's parse_error through.
TEST(SyncPreferences, ApplicableRefusesWhatIsNotAnObject) {
    try {
        sync::applicablePreferences("[1]", AppConfig());
        FAIL();
    } catch (const QuilloraError& e) {
        EXPECT_EQ(e.message(), "偏好設定必須為 JSON 物件。");
    }
    EXPECT_THROW(sync::applicablePreferences("{", AppConfig()), json::parse_error);
}

// Uploading empties the direct-input key name but keeps the API base. Applying restores this
// computer's name only when its document has the same base, so a document from another base
// arrives with the name empty.
TEST(SyncPromptDocuments, DirectInputNameEmptiedOnUploadKeptOnDownloadForTheSameBase) {
    const std::string base = "https://api.example.test/v1";
    const std::string local = test::promptNamingKey(base, "CUSTOM_WORK_API_KEY");
    const std::string uploaded = sync::portablePromptDocument(local);
    EXPECT_EQ(parseUserPromptDocumentDraft(uploaded).aiPromptApiKeyEnv, "");
    EXPECT_EQ(parseUserPromptDocumentDraft(uploaded).aiPromptApiBase, base);

    const std::string sameBase = sync::applicablePromptDocument(uploaded, local);
    EXPECT_EQ(parseUserPromptDocumentDraft(sameBase).aiPromptApiKeyEnv, "CUSTOM_WORK_API_KEY");

    const std::string otherBase =
        sync::applicablePromptDocument(test::promptNamingKey("https://other.example.test/v1", ""), local);
    EXPECT_EQ(parseUserPromptDocumentDraft(otherBase).aiPromptApiKeyEnv, "");

    // An incoming direct-input name is never kept, whatever this computer holds.
    const std::string incoming = test::promptNamingKey(base, "CUSTOM_THEIRS_API_KEY");
    EXPECT_EQ(parseUserPromptDocumentDraft(sync::applicablePromptDocument(incoming, std::nullopt)).aiPromptApiKeyEnv,
              "");
}

// A document whose key name the upload leaves alone passes unchanged both ways. A document whose
// front matter fails to parse is passed through as is rather than refused.
TEST(SyncPromptDocuments, TextsWithoutChangeOrThatDoNotParsePassUnchanged) {
    const std::string managed = test::promptNamingKey("https://api.example.test/v1", "GROQ_API_KEY");
    EXPECT_EQ(sync::portablePromptDocument(managed), managed);
    EXPECT_EQ(sync::applicablePromptDocument(managed, managed), managed);
    const std::string broken = "---\nOPENAI_API_KEY: x\nQUILLORA_AIPROMPT_API_KEY_ENV: CUSTOM_A_API_KEY\n---\nbody\n";
    ASSERT_ANY_THROW(parseUserPromptDocumentDraft(broken));
    EXPECT_EQ(sync::portablePromptDocument(broken), broken);
    EXPECT_EQ(sync::applicablePromptDocument(broken, managed), broken);
}

// defaults reads the root of the resource folder, not its prompts subfolder: SYSTEM.md and
// global_replacements.json are taken and no USER.md appears. The settings lose Model and the
// hotkey, which stay on this computer.
TEST(SyncDocumentsDefaults, FromTheResourceFolder) {
    test::SyncFolder folder;
    folder.temp.write("resources/appsettings.json",
                      R"({"AiPrompt": {"Model": "m1"}, "Input": {"RecordingHotkey": "F18"}})");
    folder.temp.write("resources/SYSTEM.md", "System {{body}}\n");
    folder.temp.write("resources/prompts/global_replacements.json", "ignored: only USER.md and SYSTEM.md move");
    folder.temp.write("resources/global_replacements.json", R"({"Transcription": {"Literals": {}, "Regex": []}})");
    const auto set = sync::defaults(folder.paths);
    EXPECT_FALSE(set.contains("USER.md"));
    EXPECT_EQ(set.at("SYSTEM.md"), "System {{body}}\n");
    EXPECT_TRUE(set.contains("global_replacements.json"));
    const json settings = parseJson(set.at("appsettings.json"));
    EXPECT_FALSE(settings.contains("Input") && settings["Input"].contains("RecordingHotkey"));
    EXPECT_FALSE(settings["AiPrompt"].contains("Model"));

    // An unreadable default settings file gives the built-in defaults.
    folder.temp.write("resources/appsettings.json", "{broken");
    // The fallback is the portable form of a default AppConfig, the same text portablePreferences
    // builds.
    EXPECT_EQ(sync::defaults(folder.paths).at("appsettings.json"),
              sync::portablePreferences(AppConfig(), std::nullopt));
}

// Only allowed names that are regular files become documents. A link or folder at an allowed name,
// whether in the main folder or in sync-conflicts, goes to withheld, while a name that is not
// allowed, such as notes.md, is left out. The snapshot also empties the direct-input key name, as
// an upload does.
TEST(SyncDocumentsSnapshot, ReadsAllowedRegularFilesAndWithholdsLinksAndFolders) {
    test::SyncFolder folder;
    folder.write("appsettings.Local.json", R"({"AiPrompt": {"Temperature": 0.5}})");
    folder.write("SYSTEM.md", "system\n");
    folder.write("USER-Work.md", test::promptNamingKey("https://api.example.test/v1", "CUSTOM_A_API_KEY"));
    folder.write("notes.md", "not synchronised\n");
    folder.write("sync-conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md", "copy\n");
    folder.write("outside.md", "outside\n");
    fs::create_symlink(folder.paths.localDir / "outside.md", folder.paths.localDir / "USER.md");
    fs::create_directory(folder.paths.localDir / "USER-Dir.md");
    fs::create_symlink(folder.paths.localDir / "outside.md",
                       folder.paths.localDir / "sync-conflicts" / "本機版本 2025-05-01 1432 0badc0de-USER.md");

    const auto local = sync::snapshot(folder.paths, std::nullopt, folder.loader());
    std::vector<std::string> names;
    for (const auto& [name, text] : local.documents)
        names.push_back(name);
    // Documents come out in byte order, so upper-case SYSTEM.md and USER-Work.md sort before
    // appsettings.json, and the conflicts/ entry comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"SYSTEM.md", "USER-Work.md", "appsettings.json",
                                               "conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md"}));
    EXPECT_EQ(parseUserPromptDocumentDraft(local.documents.at("USER-Work.md")).aiPromptApiKeyEnv, "");
    EXPECT_EQ(parseJson(local.documents.at("appsettings.json"))["AiPrompt"]["Temperature"], 0.5);
    EXPECT_TRUE(local.withheld.contains("USER.md"));
    EXPECT_TRUE(local.withheld.contains("USER-Dir.md"));
    EXPECT_TRUE(local.withheld.contains("conflicts/本機版本 2025-05-01 1432 0badc0de-USER.md"));
    EXPECT_FALSE(local.withheld.contains("SYSTEM.md"));
}

// When sync-conflicts is itself a link, no copy is read, leaving a single document, and withheld
// answers yes for any conflicts/ name, even one never on disk.
TEST(SyncDocumentsSnapshot, ConflictFolderThatIsALinkWithholdsEveryCopy) {
    test::SyncFolder folder;
    folder.temp.write("elsewhere/雲端版本 2025-05-01 1432 0badc0de-USER.md", "copy\n");
    fs::create_directory_symlink(folder.temp / "elsewhere", folder.paths.localDir / "sync-conflicts");
    const auto local = sync::snapshot(folder.paths, std::nullopt, folder.loader());
    EXPECT_EQ(local.documents.size(), 1u);
    EXPECT_TRUE(local.withheld.contains("conflicts/anything.md"));
}

TEST(SyncDocumentsSnapshot, HugeDocumentFailsOnSizeWithoutBeingReadWhole) {
    test::SyncFolder folder;
    const fs::path huge = folder.write("USER.md", "x");
    // truncate grows the one-byte file to ten million bytes; the snapshot throws the invalid
    // name-or-size error for it rather than withholding it.
    ASSERT_EQ(::truncate(huge.c_str(), 10 * 1000 * 1000), 0);
    try {
        sync::snapshot(folder.paths, std::nullopt, folder.loader());
        FAIL();
    } catch (const QuilloraError& e) {
        EXPECT_EQ(e.message(), "同步檔案名稱或大小無效：USER.md");
    }
}

// A FIFO is not a regular file, and opening one for reading waits for a writer, so the test
// finishing at all shows that the snapshot withholds it without waiting.
TEST(SyncDocumentsSnapshot, FifoAtADocumentNameIsWithheldWithoutBlocking) {
    test::SyncFolder folder;
    ASSERT_EQ(::mkfifo((folder.paths.localDir / "SYSTEM.md").c_str(), 0600), 0);
    const auto local = sync::snapshot(folder.paths, std::nullopt, folder.loader());
    EXPECT_TRUE(local.withheld.contains("SYSTEM.md"));
    EXPECT_FALSE(local.documents.contains("SYSTEM.md"));
}

// A round trip keeps the snapshot unchanged. A missing revision or documents member, a revision
// that is not a string, a document text that is not a string or a top-level array each throws
// QuilloraError.
TEST(SyncCloudSnapshot, BothMembersRequired) {
    const StudentCloudSnapshot snapshot{"r7", {{"USER.md", "text"}}};
    EXPECT_EQ(decodeStudentCloudSnapshot(encodeStudentCloudSnapshot(snapshot)), snapshot);
    for (const char* bad : {R"({"revision": "r"})", R"({"documents": {}})", R"({"revision": 1, "documents": {}})",
                            R"({"revision": "r", "documents": {"a": 1}})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeStudentCloudSnapshot(json::parse(bad)), QuilloraError);
    }
}

} // namespace
} // namespace quillora
