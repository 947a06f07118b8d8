/*
 * Checks PromptStore over a fresh config folder. It covers seeding SYSTEM.md and USER.md, listing
 * USER-*.md prompts with their hotkeys, and following the selection file. It also covers creating
 * prompts as copies of the main one, loading only documents that live in the folder, and rendering
 * the system prompt from a template read on every call. ensureDefaults also upgrades the template
 * and repairs user prompts on disk, but leaves broken, read-only, linked-out and special files
 * byte for byte. A failing document must be named in its error while the listing keeps working.
 */
#include "prompts/prompt_store.h"
#include "support/failure_of.h"

#include "credentials/core/quillora_error.h"
#include "prompts/default_prompt_documents.h"
#include "prompts/user_prompt_document_parser.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace quillora {
namespace {

using test::failureOf;

namespace fs = std::filesystem;

class PromptStoreTest : public ::testing::Test {
protected:
    // Members are built in declaration order: temp_ first, so paths_ can use its directory, then
    // store_ from paths_. The local folder is created owner-only before any test writes to it.
    PromptStoreTest() : paths_(pathsIn(temp_.path())), store_(paths_) { createOwnerOnlyDirectories(paths_.localDir); }

    // Only the config base is set; every prompt and log path derives from it.
    static QuilloraPaths pathsIn(const fs::path& base) {
        PathsEnvironment environment;
        environment.configBase = base;
        return QuilloraPaths::forEnvironment(environment);
    }

    // Writes through the same atomic writer the store uses and returns the full path for later
    // assertions.
    fs::path write(std::string_view name, std::string_view bytes) const {
        const auto path = paths_.localDir / name;
        writeFileAtomically(path, bytes);
        return path;
    }
    std::string read(std::string_view name) const { return readFile(paths_.localDir / name); }

    std::vector<std::string> displayNames() const {
        std::vector<std::string> names;
        for (const auto& option : store_.promptOptions())
            names.push_back(option.displayName);
        return names;
    }

    test::TempDir temp_;
    QuilloraPaths paths_;
    PromptStore store_;
};

TEST_F(PromptStoreTest, FreshFolderGetsTheDefaultsAndOneMainPrompt) {
    store_.ensureDefaults();
    EXPECT_EQ(read("SYSTEM.md"), kDefaultSystemPromptTemplate);
    EXPECT_EQ(read("USER.md"), kDefaultUserPrompt);
    // The seeded main prompt gets owner-only permissions.
    EXPECT_EQ(fs::status(paths_.userPrompt).permissions() & fs::perms::all, kOwnerOnlyFile);

    const auto options = store_.promptOptions();
    ASSERT_EQ(options.size(), 1u);
    // With nothing else present, the main prompt is the only option: the default and selected,
    // with no hotkey. Its description is the display name followed by the path in parentheses.
    EXPECT_EQ(options[0], (PromptOption{"主提示詞", paths_.userPrompt, true, true, std::nullopt}));
    EXPECT_EQ(store_.selectedPromptDescription(), "主提示詞 (" + paths_.userPrompt.string() + ")");

    // Existing documents are not replaced by the defaults.
    write("USER.md", "Mine");
    write("SYSTEM.md", "{{CONTEXT.OS}}");
    store_.ensureDefaults();
    EXPECT_EQ(read("USER.md"), "Mine");
}

TEST_F(PromptStoreTest, ListsAdditionalPromptsInFileBrowserOrder) {
    store_.ensureDefaults();
    // Only names with the exact prefix USER- and suffix .md are listed. Names with a different
    // case in the prefix or suffix, and names without the prefix, are skipped. The display name is
    // what remains between prefix and suffix: USER-.md shows as empty and USER-USER-x.md as x.
    for (const char* name : {"USER-b.md", "USER-10.md", "USER-2.md", "USER-A.md", "USER-USER-x.md", "USER-.md",
                             "USER-Note.MD", "User-Note.md", "notes.md"}) {
        write(name, "Prompt");
    }
    write("USER-k.md", "---\nQUILLORA_CUSTOM_HOTKEY: K\n---\nWith hotkey");
    write("USER-bad.md", "---\nQUILLORA_CUSTOM_HOTKEY: 0\nQUILLORA_ENABLE_OPEN_APP: true\n---\n");
    write("USER-latin1.md", "---\nQUILLORA_CUSTOM_HOTKEY: z\n---\nCaf\xE9");

    const auto options = store_.promptOptions();
    // The main prompt comes first, then the rest as a file browser sorts them: digit runs by value
    // (2 before 10) and letters without case (A, b, bad).
    EXPECT_EQ(displayNames(),
              (std::vector<std::string>{"主提示詞", "", "2", "10", "A", "b", "bad", "k", "latin1", "x"}));
    for (std::size_t i = 1; i < options.size(); ++i) {
        EXPECT_FALSE(options[i].isDefault);
        EXPECT_FALSE(options[i].selected);
        EXPECT_EQ(options[i].path.parent_path(), paths_.localDir);
    }
    // Documents that do not parse or do not read are still listed, only without their hotkey.
    EXPECT_EQ(options[7].customHotkey, "k");
    EXPECT_EQ(options[6].customHotkey, std::nullopt);
    EXPECT_EQ(options[8].customHotkey, std::nullopt);
}

TEST_F(PromptStoreTest, SelectionFileNamesOnlyAnExistingPromptOfTheFolder) {
    store_.ensureDefaults();
    const auto mail = write("USER-Mail.md", "Mail prompt");
    write("notes.md", "Not a prompt");
    struct Case {
        std::string selection;
        fs::path selected;
    };
    // The selection file is trimmed, and a "dir/.." step that stays in the folder resolves. An
    // absolute path, a name differing in case, a missing file, a non-prompt name, an embedded NUL
    // (the 16-byte string) or invalid UTF-8 all fall back to the main prompt.
    const Case cases[] = {
        {"  USER-Mail.md\n", mail},
        {"USER-x/../USER-Mail.md", mail},
        {"/tmp/USER-Mail.md", paths_.userPrompt},
        {"user-mail.md", paths_.userPrompt},
        {"USER-Gone.md", paths_.userPrompt},
        {"USER-x/../notes.md", paths_.userPrompt},
        {std::string("USER-Mail.md\0.md", 16), paths_.userPrompt},
        {"USER-Mail.md\xFF", paths_.userPrompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        write("selected-user-prompt.txt", c.selection);
        EXPECT_EQ(store_.selectedPromptPath(), c.selected);
    }

    write("selected-user-prompt.txt", "USER-Mail.md");
    EXPECT_EQ(store_.selectedPromptDescription(), "Mail (" + mail.string() + ")");
    // The selection is reflected in the listing: the Mail option is selected and the main one no
    // longer is.
    EXPECT_TRUE(store_.promptOptions()[1].selected);
    EXPECT_FALSE(store_.promptOptions()[0].selected);
    EXPECT_EQ(store_.loadSelectedUserPrompt().body, "Mail prompt");

    // Deleting the selected prompt falls back to the main prompt; the stale name stays in the file.
    fs::remove(mail);
    EXPECT_EQ(store_.selectedPromptPath(), paths_.userPrompt);
    EXPECT_EQ(read("selected-user-prompt.txt"), "USER-Mail.md");
}

TEST_F(PromptStoreTest, SelectPromptWritesTheBareFileName) {
    store_.ensureDefaults();
    const PromptOption main{"主提示詞", paths_.userPrompt, true, false, std::nullopt};
    EXPECT_NO_THROW(store_.selectPrompt(main)); // no selection file yet: nothing to do
    EXPECT_FALSE(fs::exists(paths_.userPromptSelection));

    // Only the bare file name is written, never the folder.
    store_.selectPrompt({"Mail", paths_.localDir / "USER-Mail.md", false, false, std::nullopt});
    EXPECT_EQ(read("selected-user-prompt.txt"), "USER-Mail.md");

    // A non-prompt name, a wrong suffix, or a path whose last part is ".." is refused, and the
    // selection file keeps its previous content.
    for (const fs::path& bad :
         {paths_.localDir / "notes.md", paths_.localDir / "USER-Mail.txt", fs::path("USER-a.md/..")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] {
                      store_.selectPrompt({"x", bad, false, false, std::nullopt});
                  }),
                  "Selected user prompt file name is invalid");
        EXPECT_EQ(read("selected-user-prompt.txt"), "USER-Mail.md");
    }

    // Selecting the main prompt deletes the selection file rather than writing USER.md into it.
    store_.selectPrompt(main);
    EXPECT_FALSE(fs::exists(paths_.userPromptSelection));
}

TEST_F(PromptStoreTest, NewPromptIsAByteCopyOfTheMainPrompt) {
    // CR LF line breaks in the main prompt must survive the copy unchanged.
    const std::string mainPrompt = "---\r\nQUILLORA_ENABLE_AUTO_ENTER: yes\r\n---\r\nMain body\r\n";
    write("USER.md", mainPrompt);
    const auto created = store_.createPromptFromMainTemplate("USER-New.md");
    EXPECT_EQ(created, paths_.localDir / "USER-New.md");
    EXPECT_EQ(read("USER-New.md"), readFile(paths_.userPrompt));
    EXPECT_EQ(store_.selectedPromptPath(), paths_.userPrompt); // not selected

    EXPECT_EQ(failureOf([&] { store_.createPromptFromMainTemplate("USER-New.md"); }), "提示詞檔案已存在：USER-New.md");
    // Wrong suffix, missing prefix, a subfolder, a traversal, an absolute path, an embedded NUL
    // and an empty name all share one message.
    const std::string invalidNames[] = {"USER-New.txt",
                                        "New.md",
                                        "sub/USER-New.md",
                                        "USER-../../escape.md",
                                        "/tmp/USER-New2.md",
                                        std::string("USER-a\0.md", 10),
                                        ""};
    for (const auto& name : invalidNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&] { store_.createPromptFromMainTemplate(name); }), "新提示詞檔名無效");
    }
    // Confirms the traversal name created nothing outside the folder.
    EXPECT_FALSE(fs::exists(temp_.path() / "escape.md"));
}

// The main prompt is read and parsed before copying, so invalid UTF-8 or a raw API key stops the
// copy and no file is created.
TEST_F(PromptStoreTest, NewPromptRefusesAMainPromptThatIsNotValid) {
    write("USER.md", "Caf\xE9");
    EXPECT_EQ(failureOf([&] { store_.createPromptFromMainTemplate("USER-New.md"); }),
              "主提示詞不是有效的 UTF-8 文字檔案");
    write("USER.md", "---\nOPENAI_API_KEY: sk-live-secret\n---\n");
    EXPECT_EQ(failureOf([&] { store_.createPromptFromMainTemplate("USER-New.md"); }),
              "User prompt front matter must reference logical API key credential names, not raw API keys");
    EXPECT_FALSE(fs::exists(paths_.localDir / "USER-New.md"));
}

TEST_F(PromptStoreTest, LoadUserPromptAcceptsOnlyPromptsOfTheFolder) {
    test::TempDir elsewhere;
    const auto outsideMain = elsewhere.write("USER.md", "---\nQUILLORA_CUSTOM_HOTKEY: m\n---\nLinked main");
    const auto outsideExtra = elsewhere.write("USER-x.md", "Outside");
    // The main prompt may itself be a link to a file elsewhere and still loads, but an extra
    // prompt that links out of the folder is refused below.
    fs::create_symlink(outsideMain, paths_.userPrompt);
    fs::create_symlink(outsideExtra, paths_.localDir / "USER-link.md");
    const auto extra = write("USER-Mail.md", "Mail");
    write("notes.md", "Notes");

    EXPECT_EQ(store_.loadUserPrompt(paths_.userPrompt).body, "Linked main");
    EXPECT_EQ(store_.loadUserPrompt(paths_.localDir / "sub" / ".." / "USER-Mail.md").body, "Mail");
    EXPECT_EQ(store_.loadUserPrompt(extra).overrides, UserPromptOverrides{});
    // Each path is refused with the not-in-folder message naming it: one outside the folder, a
    // link out, a non-prompt name, a ".." escape and an embedded NUL.
    const fs::path refusedPaths[] = {outsideExtra, paths_.localDir / "USER-link.md", paths_.localDir / "notes.md",
                                     paths_.localDir / ".." / "USER-x.md",
                                     paths_.localDir / std::string("USER-Mail.md\0.md", 16)};
    for (const auto& refused : refusedPaths) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(failureOf([&] { store_.loadUserPrompt(refused); }),
                  "提示詞檔案不在 Quillora 設定資料夾中：" + refused.string());
    }
    // A missing file and a file that is not valid UTF-8 get the same cannot-find-or-read message,
    // and the bad file is left as it was.
    const auto missing = paths_.localDir / "USER-Missing.md";
    EXPECT_EQ(failureOf([&] { store_.loadUserPrompt(missing); }), "找不到或無法讀取提示詞檔案：" + missing.string());
    const auto latin1 = write("USER-latin1.md", "Caf\xE9");
    EXPECT_EQ(failureOf([&] { store_.loadUserPrompt(latin1); }), "找不到或無法讀取提示詞檔案：" + latin1.string());
    EXPECT_EQ(readFile(latin1), "Caf\xE9");
}

TEST_F(PromptStoreTest, UnreadableSelectedPromptIsAnErrorNotAnEmptyPrompt) {
    store_.ensureDefaults();
    // Unlike a selection naming a missing file, a selected file that exists but cannot be read is
    // an error, not a fallback to the main prompt.
    const auto latin1 = write("USER-latin1.md", "---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nCaf\xE9");
    write("selected-user-prompt.txt", "USER-latin1.md");
    EXPECT_EQ(failureOf([&] { store_.loadSelectedUserPrompt(); }), "找不到或無法讀取提示詞檔案：" + latin1.string());
}

// A broken document is reported with the parser's message and left byte for byte as the user wrote it,
// while every other prompt stays listed and usable.
TEST_F(PromptStoreTest, MalformedDocumentsAreReportedAndLeftAlone) {
    store_.ensureDefaults();
    // USER-good is written after the first ensureDefaults, so only the second call below repairs
    // it.
    const auto good =
        write("USER-good.md", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_CUSTOM_HOTKEY: g\n---\nGood");
    struct Case {
        std::string name;
        std::string document;
        std::string error; // "(no failure)": the document parses (as body only)
    };
    const Case cases[] = {
        {"USER-unclosed.md", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nno closing line", "(no failure)"},
        {"USER-unknown.md", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nTeam-Note: x\n---\nBody", "(no failure)"},
        {"USER-badvalue.md", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_ENABLE_AUTO_ENTER: maybe\n---\n",
         "User prompt front matter boolean value is invalid for QUILLORA_ENABLE_AUTO_ENTER"},
        {"USER-rawkey.md", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nGROQ_API_KEY: gsk-secret\n---\n",
         "User prompt front matter must reference logical API key credential names, not raw API keys"},
    };
    for (const auto& c : cases)
        write(c.name, c.document);
    // Runs the repair over every document written above.
    store_.ensureDefaults();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { store_.loadUserPrompt(paths_.localDir / c.name); }), c.error);
        if (c.error == "(no failure)")
            continue;
        EXPECT_EQ(read(c.name), c.document); // never repaired behind the user's back
    }
    // The unclosed document parses as body only, so repair finds no front matter and leaves it
    // too.
    EXPECT_EQ(read("USER-unclosed.md"), cases[0].document);
    // The parsing documents were repaired (streaming output needs AI correction off).
    EXPECT_EQ(read("USER-good.md"),
              "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\nQUILLORA_CUSTOM_HOTKEY: g\n---\nGood");
    EXPECT_EQ(read("USER-unknown.md"), "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\nTeam-Note: x\n---\nBody");
    EXPECT_EQ(store_.loadUserPrompt(good).body, "Good");
}

TEST_F(PromptStoreTest, BrokenDocumentsStayListedAndTheRestUsable) {
    store_.ensureDefaults();
    // USER-bad has a loop limit the parser refuses and USER-latin1 is not UTF-8. Neither may hide
    // USER-good or break loading it through the selection.
    write("USER-bad.md", "---\nQUILLORA_TOOL_CALL_LOOP_LIMIT: 99\n---\n");
    write("USER-latin1.md", "Caf\xE9");
    const auto good = write("USER-good.md", "---\nQUILLORA_CUSTOM_HOTKEY: g\n---\nGood");
    write("selected-user-prompt.txt", "USER-good.md");

    EXPECT_EQ(displayNames(), (std::vector<std::string>{"主提示詞", "bad", "good", "latin1"}));
    EXPECT_EQ(store_.promptOptions()[2].customHotkey, "g");
    EXPECT_EQ(store_.loadSelectedUserPrompt().body, "Good");
    EXPECT_EQ(store_.loadUserPrompt(good).overrides.customHotkey, "g");
    // Rendering with a user prompt body must include that body even while broken documents sit
    // beside it.
    EXPECT_NE(store_.renderSystemPrompt(PromptContextSnapshot(SystemTime{}), std::string("Good")).find("Good"),
              std::string::npos);
}

TEST_F(PromptStoreTest, AnyPromptEnablesOpenApplication) {
    EXPECT_FALSE(store_.anyPromptEnablesOpenApplication());
    // The upper-case .MD suffix is not listed, so its setting is ignored.
    write("USER-Apps.MD", "---\nQUILLORA_ENABLE_OPEN_APP: true\n---\n"); // not a listed prompt
    EXPECT_FALSE(store_.anyPromptEnablesOpenApplication());
    // A lower-case, hyphenated key with "yes" is enough to turn the answer true.
    write("USER-Apps.md", "---\nenable-open-app: yes\n---\n");
    EXPECT_TRUE(store_.anyPromptEnablesOpenApplication());

    fs::remove(paths_.localDir / "USER-Apps.md");
    // Unlike the listing, this query throws the parser's message when any listed prompt fails to
    // parse.
    write("USER-bad.md", "---\nQUILLORA_INPUT_MODE: paste\n---\n");
    EXPECT_EQ(failureOf([&] { store_.anyPromptEnablesOpenApplication(); }),
              "User prompt front matter Input.Mode value is invalid: paste. "
              "Expected DuvozOdida, DuvozOdida+Clipboard, SimulatedKeyboard, or Clipboard");
}

TEST_F(PromptStoreTest, EnsureDefaultsUpgradesAndRepairsOlderDocuments) {
    // The previous default with extra blank lines is replaced, a repeated line collapses, and a
    // .MD prompt, though not listed, is repaired with its CR LF kept.
    write("SYSTEM.md", "\n" + std::string(kPreviousDefaultSystemPromptTemplate) + "\n\n");
    write("USER.md", "---\nQUILLORA_ENABLE_AUTO_ENTER: true\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nMain");
    write("USER-a.MD", "---\r\nQUILLORA_ENABLE_STREAMING_OUTPUT: on\r\n---\r\nA");
    store_.ensureDefaults();
    EXPECT_EQ(read("SYSTEM.md"), kDefaultSystemPromptTemplate);
    EXPECT_EQ(read("USER.md"), "---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nMain");
    EXPECT_EQ(read("USER-a.MD"), "---\r\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\r\n---\r\nA");

    // An edited template keeps its words; only the retired line goes and a missing line is added.
    write("SYSTEM.md", "Mine\n<CONTEXT>\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n"
                       "  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
                       "  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>\n"
                       "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>");
    store_.ensureDefaults();
    EXPECT_EQ(read("SYSTEM.md"), "Mine\n<CONTEXT>\n  <WINDOW_TITLE>{{CONTEXT.WINDOW_TITLE}}</WINDOW_TITLE>\n"
                                 "  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
                                 "  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>\n"
                                 "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>");
}

// Documents their owner made read-only are repaired in memory only: the files keep their bytes and mode, the
// prompts read as repaired, the template renders upgraded, and the log says so once per file.
TEST_F(PromptStoreTest, ReadOnlyDocumentsAreRepairedInMemoryOnly) {
    // The test reads the log file that this logger writes to, in order to count messages per file.
    const auto logger = std::make_shared<QuilloraLogger>(paths_, std::string("1.0.6"));
    const PromptStore store(paths_, logger);
    const std::string system = "\n" + std::string(kPreviousDefaultSystemPromptTemplate) + "\n\n";
    const std::string user = "---\nQUILLORA_ENABLE_AUTO_ENTER: true\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nMain";
    const std::string extra = "---\r\nQUILLORA_ENABLE_STREAMING_OUTPUT: on\r\n---\r\nA";
    const std::pair<const char*, std::string> documents[] = {
        {"SYSTEM.md", system}, {"USER.md", user}, {"USER-a.md", extra}};
    // Owner-read only, so ensureDefaults cannot write any of the three files.
    for (const auto& [name, text] : documents) {
        write(name, text);
        fs::permissions(paths_.localDir / name, fs::perms::owner_read, fs::perm_options::replace);
    }
    store.ensureDefaults();
    // Calling twice checks that each file is reported only once across both calls.
    store.ensureDefaults();
    const auto log = readFile(paths_.logFile);
    for (const auto& [name, text] : documents) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(name), text);
        EXPECT_EQ(fs::status(paths_.localDir / name).permissions() & fs::perms::mask, fs::perms::owner_read);
        const std::string line = "the file is left as it is: " + (paths_.localDir / name).string() + "\n";
        const auto first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "told once";
    }
    // The load reads the repaired text from memory, not the bytes on disk.
    EXPECT_EQ(store.loadUserPrompt(paths_.userPrompt),
              parseUserPromptDocument("---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nMain"));

    PromptContextSnapshot context(SystemTime{});
    context.os = "Linux 6.1";
    test::TempDir fresh;
    // A store seeded fresh holds the current default, so equal renders show the read-only template
    // was upgraded in memory.
    const PromptStore upgraded(pathsIn(fresh.path()));
    upgraded.ensureDefaults();
    EXPECT_EQ(store.renderSystemPrompt(context, std::string("Body")),
              upgraded.renderSystemPrompt(context, std::string("Body")));
}

// A prompt load reads no more than a prompt can hold: a huge document fails like an unreadable one, naming it,
// and stays as it is; a selection file with more than a file name in it selects the main prompt.
TEST_F(PromptStoreTest, HugeDocumentsAreRefusedBeforeTheyAreRead) {
    store_.ensureDefaults();
    write("USER-a.md", "A");
    // Trimmed, this would name USER-a.md, yet the oversized file still selects the main prompt.
    write("selected-user-prompt.txt", "USER-a.md" + std::string(8192, ' '));
    EXPECT_EQ(store_.selectedPromptPath(), paths_.userPrompt);

    // 50 MiB, well above what a prompt may hold; the size is set without writing the bytes.
    fs::resize_file(paths_.userPrompt, 50 * 1024 * 1024); // sparse: costs no disk
    EXPECT_NE(failureOf([&] { store_.loadSelectedUserPrompt(); }).find(paths_.userPrompt.string()), std::string::npos);
    EXPECT_NE(failureOf([&] { store_.loadUserPrompt(paths_.userPrompt); }).find(paths_.userPrompt.string()),
              std::string::npos);
    // Creating a prompt from an oversized main prompt must fail, but its message is not pinned.
    EXPECT_NE(failureOf([&] { store_.createPromptFromMainTemplate("USER-b.md"); }), "(no failure)");
    // The oversized main prompt and USER-a are both still listed, and no USER-b was created.
    EXPECT_EQ(store_.promptOptions().size(), 2u);
    EXPECT_EQ(fs::file_size(paths_.userPrompt), 50u * 1024 * 1024);

    // Restores a small main prompt, so the render failure below comes from the template alone.
    write("USER.md", "Main");
    fs::resize_file(paths_.systemPrompt, kMaxPromptDocumentBytes + 1);
    EXPECT_NE(failureOf([&] {
                  store_.renderSystemPrompt(PromptContextSnapshot(SystemTime{}), std::nullopt);
              }).find(paths_.systemPrompt.string()),
              std::string::npos);
}

// A prompt document replaced by a link that points nowhere is no missing default: nothing is created at its
// target, and the loads say the document cannot be read.
TEST_F(PromptStoreTest, DefaultsAreNeverWrittenThroughALinkThatPointsNowhere) {
    test::TempDir elsewhere;
    // Links to files that do not exist in place of both defaults.
    fs::create_symlink(elsewhere / "SYSTEM.md", paths_.systemPrompt);
    fs::create_symlink(elsewhere / "USER.md", paths_.userPrompt);
    store_.ensureDefaults();
    EXPECT_FALSE(fs::exists(elsewhere / "SYSTEM.md"));
    EXPECT_FALSE(fs::exists(elsewhere / "USER.md"));
    EXPECT_TRUE(fs::is_symlink(paths_.userPrompt));
    EXPECT_NE(failureOf([&] { store_.loadSelectedUserPrompt(); }).find(paths_.userPrompt.string()), std::string::npos);
}

TEST_F(PromptStoreTest, RepairNeverWritesOutsideTheFolder) {
    test::TempDir elsewhere;
    const std::string document = "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nOutside";
    const auto outside = elsewhere.write("USER-x.md", document);
    // A link out of the folder must not let the repair write to the target.
    fs::create_symlink(outside, paths_.localDir / "USER-link.md");
    store_.ensureDefaults();
    EXPECT_EQ(readFile(outside), document);
    EXPECT_TRUE(fs::is_symlink(paths_.localDir / "USER-link.md"));
}

TEST_F(PromptStoreTest, RenderSystemPromptReadsTheTemplateAfresh) {
    // Built by an immediately called lambda so the snapshot can be a const with four fields set.
    const auto context = [] {
        PromptContextSnapshot snapshot(SystemTime{});
        snapshot.currentTime = "T";
        snapshot.os = "Linux 6.1";
        snapshot.processName = "P";
        snapshot.windowTitle = "a < b";
        return snapshot;
    }();
    store_.ensureDefaults();
    write("SYSTEM.md", "{{CONTEXT.OS}}|{{CONTEXT.WINDOW_TITLE}}|{{CONTEXT.USER_PROMPT}}|{{CONTEXT.CURRENT_TIME}}"
                       "{{CONTEXT.PROCESS_NAME}}");
    // Placeholders are filled in, the window title is escaped ("<" becomes "&lt;") and the user
    // prompt is trimmed from " Body " to "Body".
    EXPECT_EQ(store_.renderSystemPrompt(context, std::string(" Body ")), "Linux 6.1|a &lt; b|Body|TP");

    // A template of only line breaks counts as empty. It fails naming the file, and the file is
    // not reseeded with the default.
    write("SYSTEM.md", "\n\n\n");
    EXPECT_EQ(failureOf([&] { store_.renderSystemPrompt(context, std::nullopt); }),
              "AI prompt correction system prompt file is empty: " + paths_.systemPrompt.string());
    EXPECT_EQ(read("SYSTEM.md"), "\n\n\n");
}

TEST(HistoryPromptOptionIndex, FindsThePromptARunUsed) {
    const std::vector<PromptOption> options{
        {"主提示詞", "/cfg/USER.md", true, true, std::nullopt},
        {"Mail", "/cfg/USER-Mail.md", false, false, std::nullopt},
        {"Notes", "/cfg/USER-Notes.md", false, false, std::nullopt},
    };
    struct Case {
        std::optional<std::string> name;
        std::optional<std::size_t> index;
    };
    // A history entry matches by display name and the file name inside the parentheses, ignoring
    // the folder, so a moved config still matches. A bare name matches by name alone. A different
    // file name, a blank entry or no entry gives no index.
    const Case cases[] = {
        {"Mail (/old/config/USER-Mail.md)", 1},
        {"  主提示詞 (/moved/USER.md)\n", 0},
        {"Mail", 1},
        {"Notes (/x/USER-Other.md)", std::nullopt},
        {" \n ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("<none>"));
        EXPECT_EQ(historyPromptOptionIndex(options, c.name), c.index);
    }
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

// A FIFO or a device in place of a prompt file is an error naming it, never a hang; nothing else is lost.
TEST(PromptStoreSpecialFiles, AreRefusedNamingTheFile) {
    // Each case uses a fresh folder and swaps one seeded file for a FIFO or a link to a device. It
    // then runs the operation that reads that file, which must fail with a message containing its
    // path.
    struct Case {
        const char* name;
        bool fifo; // else a link to /dev/zero
        std::function<void(const PromptStore&, const std::filesystem::path&)> use;
    };
    const Case cases[] = {
        {"USER.md", true, [](const PromptStore& store, const auto&) { store.loadSelectedUserPrompt(); }},
        {"USER.md", false, [](const PromptStore& store, const auto&) { store.loadSelectedUserPrompt(); }},
        {"USER-fifo.md", true, [](const PromptStore& store, const auto& file) { store.loadUserPrompt(file); }},
        {"USER-zero.md", false, [](const PromptStore& store, const auto& file) { store.loadUserPrompt(file); }},
        {"SYSTEM.md", true, [](const PromptStore& store, const auto&) { store.ensureDefaults(); }},
        {"SYSTEM.md", false, [](const PromptStore& store, const auto&) { store.ensureDefaults(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fifo ? " as a FIFO" : " linked to /dev/zero"));
        test::TempDir temp;
        PathsEnvironment environment;
        environment.configBase = temp.path();
        const auto paths = QuilloraPaths::forEnvironment(environment);
        createOwnerOnlyDirectories(paths.localDir);
        const PromptStore store(paths);
        store.ensureDefaults();
        const auto file = paths.localDir / c.name;
        // The seeded file must go before a FIFO or link can take its name.
        std::filesystem::remove(file);
        if (c.fifo) {
            // Mode 0600 keeps the FIFO owner-only like the other files.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", file);
        }
        EXPECT_NE(test::failureOf([&] { c.use(store, file); }).find(file.string()), std::string::npos);
        // The listing and the other documents still work.
        EXPECT_FALSE(store.promptOptions().empty());
        // symlink_status does not follow the link, so this checks the special file itself is still
        // there and was not replaced.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    }
}

// Front-matter JSON values nested past the limit fail like malformed JSON instead of crashing the parse.
TEST(PromptStoreSpecialFiles, DeeplyNestedFrontMatterValueIsMalformed) {
    // 100,000 opening brackets then as many closing ones; the only requirement is that the parse
    // fails rather than succeeding.
    const std::string document = "---\nQUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES: " + std::string(100'000, '[') +
                                 std::string(100'000, ']') + "\n---\nBody";
    EXPECT_NE(test::failureOf([&] { (void)parseUserPromptDocument(document); }), "(no failure)");
}

} // namespace
} // namespace quillora
