#include "vocabulary/custom_vocabulary_editor_state.h"

#include "credentials/core/quillora_error.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillora {
namespace {

namespace fs = std::filesystem;

const std::string kRules = "{\n  \"FinalOutput\": {\n    \"Literals\": {},\n    \"Regex\": []\n  },\n"
                           "  \"Transcription\": {\n    \"Literals\": {\n      \"ChatGPT\": [\n        \"chat gpt\"\n"
                           "      ]\n    },\n    \"Regex\": []\n  }\n}\n";

OutputConversionOptions plainOptions() {
    OutputConversionOptions options;
    options.enabled = true;
    options.chinese = ChineseOutputConversion::none;
    return options;
}

// Makes the draft dirty: a second literal rule.
void edit(CustomVocabularyEditorState& state, const std::string& term = "Quillora") {
    const auto id = state.editDraft().addRule(CustomVocabularyStage::transcription, CustomVocabularyRuleKind::literal);
    state.commitLiteral(CustomVocabularyStage::transcription, id, term, term + " source");
}

TEST(VocabularyEditorState, GuardedSave) {
    const std::string refused = "自訂詞彙檔案已被其他程式修改，為避免覆寫外部變更，本次未儲存。\n\n"
                                "請關閉偏好設定後重新開啟，再合併變更：";
    struct Case {
        const char* what;
        std::optional<std::string> atLoad;              // the file when the page loads
        std::function<void(const fs::path&)> meanwhile; // another program, before the save
        bool dirty;
        std::string error; // empty: the save goes through
        std::optional<bool> wrote;
    };
    const auto writeOther = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{\"other\": true}";
    };
    const Case cases[] = {
        {"created by another program", std::nullopt, writeOther, true, refused, std::nullopt},
        {"changed by another program", kRules, writeOther, true, refused, std::nullopt},
        {"deleted by another program", kRules, [](const fs::path& file) { fs::remove(file); }, true, refused,
         std::nullopt},
        {"clean draft is never read", kRules, writeOther, false, "", false},
        {"missing file, dirty draft", std::nullopt, {}, true, "", true},
        {"unchanged file, dirty draft", kRules, {}, true, "", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        test::TempDir dir;
        const fs::path file = dir / "nested" / "global_replacements.json";
        if (test.atLoad)
            dir.write("nested/global_replacements.json", *test.atLoad);
        CustomVocabularyEditorState state(file, plainOptions());
        ASSERT_FALSE(state.loadError());
        if (test.dirty)
            edit(state);
        if (test.meanwhile)
            test.meanwhile(file);
        const std::string before = fs::exists(file) ? dir.read("nested/global_replacements.json") : "";
        std::optional<bool> wrote;
        const std::string error = test::failureOf([&] { wrote = state.saveDraftIfNeeded(); });
        if (!test.error.empty()) {
            EXPECT_EQ(error, test.error + file.string());
            EXPECT_EQ(fs::exists(file) ? dir.read("nested/global_replacements.json") : "", before);
            EXPECT_TRUE(state.hasUnsavedChanges());
        } else {
            EXPECT_EQ(error, "(no failure)");
        }
        EXPECT_EQ(wrote, test.wrote);
    }
}

TEST(VocabularyEditorState, OurSaveBecomesTheReference) {
    test::TempDir dir;
    const fs::path file = dir.write("global_replacements.json", kRules);
    CustomVocabularyEditorState state(file, plainOptions());
    edit(state);
    EXPECT_TRUE(state.saveDraftIfNeeded());
    EXPECT_FALSE(state.saveDraftIfNeeded());
    EXPECT_FALSE(state.hasUnsavedChanges());
    EXPECT_NE(dir.read("global_replacements.json").find("Quillora"), std::string::npos);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Our own bytes are the reference now: another program's change after our save is refused.
    edit(state, "Second");
    EXPECT_TRUE(state.saveDraftIfNeeded());
    std::ofstream(file) << kRules;
    state.commitLiteral(CustomVocabularyStage::transcription, state.draft().transcription.literals.back().id, "Again",
                        "again");
    EXPECT_NE(test::failureOf([&] { state.saveDraftIfNeeded(); }), "(no failure)");
    EXPECT_EQ(dir.read("global_replacements.json"), kRules);
}

TEST(VocabularyEditorState, InvalidFileMakesThePageReadOnlyAndIsLeftAlone) {
    test::TempDir dir;
    const std::string broken = "{\"Transcription\": {\"Literals\": {\"X\": []}}, \"Unknown\": 1";
    const fs::path file = dir.write("global_replacements.json", broken);
    CustomVocabularyEditorState state(file, plainOptions());
    ASSERT_TRUE(state.loadError());
    EXPECT_FALSE(state.hasUnsavedChanges());
    EXPECT_EQ(state.draft(), CustomVocabularyDocumentDraft::empty());
    EXPECT_EQ(test::failureOf([&] { state.validateDraft(); }), "無法驗證自訂詞彙：" + *state.loadError());
    EXPECT_EQ(test::failureOf([&] { state.saveDraftIfNeeded(); }), "無法儲存自訂詞彙：" + *state.loadError());
    EXPECT_EQ(dir.read("global_replacements.json"), broken);
}

TEST(VocabularyEditorState, ValidationThrowsTheModelsMessage) {
    test::TempDir dir;
    CustomVocabularyEditorState state(dir / "global_replacements.json", plainOptions());
    const auto id = state.editDraft().addRule(CustomVocabularyStage::transcription, CustomVocabularyRuleKind::literal);
    EXPECT_NE(test::failureOf([&] { state.validateDraft(); }), "(no failure)"); // a rule without sources
    state.commitLiteral(CustomVocabularyStage::transcription, id, "A", "a");
    const auto second =
        state.editDraft().addRule(CustomVocabularyStage::transcription, CustomVocabularyRuleKind::literal);
    state.commitLiteral(CustomVocabularyStage::transcription, second, "A", "b");
    EXPECT_EQ(test::failureOf([&] { state.validateDraft(); }), "語音轉錄後已有相同的正確詞彙「A」，請合併錯詞來源。");
    EXPECT_FALSE(fs::exists(dir / "global_replacements.json"));
}

TEST(VocabularyEditorState, RuleListAndSources) {
    test::TempDir dir;
    CustomVocabularyEditorState state(dir / "rules.json", plainOptions());
    auto& draft = state.editDraft();
    draft.transcription.literals = {
        {"1", "ChatGPT", {"chat gpt"}}, {"2", "", {"um", "刪除內容 here"}}, {"3", "", {"uh"}}};
    draft.transcription.regex = {{"r1", "a+", "b"}, {"r2", "", "x"}, {"r3", "gpt", "GPT"}};
    using K = CustomVocabularyRuleKind;
    const auto T = CustomVocabularyStage::transcription;
    EXPECT_EQ(state.displayedRules(T, K::literal, "")[1], (DisplayedRule{"2", "刪除內容", "\num\n刪除內容 here"}));
    EXPECT_EQ(state.displayedRules(T, K::literal, " gpt ").size(), 1u);
    EXPECT_EQ(state.displayedRules(T, K::literal, "刪除內容").size(), 1u); // only through a source
    const auto regex = state.displayedRules(T, K::regex, "gpt");
    ASSERT_EQ(regex.size(), 1u);
    EXPECT_EQ(regex[0].title, "3. gpt");
    EXPECT_EQ(state.displayedRules(T, K::regex, "")[1].title, "2. 未設定 Pattern");

    EXPECT_EQ(CustomVocabularyEditorState::sourcesFromText("a\n\n \t\r\n b \r\nc\xE2\x80\xA9"
                                                           "d"),
              (std::vector<std::string>{"a", " b ", "c", "d"}));
}

TEST(VocabularyEditorState, PreviewFollowsTheDraft) {
    test::TempDir dir;
    const fs::path file = dir.write("rules.json", kRules);
    CustomVocabularyEditorState state(file, plainOptions());
    using Kind = CustomVocabularyEditorState::Preview::Kind;
    const auto T = CustomVocabularyStage::transcription;
    const auto F = CustomVocabularyStage::finalOutput;
    EXPECT_EQ(state.preview("", T), (CustomVocabularyEditorState::Preview{Kind::empty, "輸入文字後顯示結果"}));
    EXPECT_EQ(state.preview("   ", T).kind, Kind::result);
    EXPECT_EQ(state.preview("use chat gpt", T).text, "use ChatGPT");
    EXPECT_EQ(state.preview("use chat gpt", F).text, "use chat gpt"); // the other stage's rules are not run

    const auto id = state.editDraft().addRule(F, CustomVocabularyRuleKind::literal);
    state.commitLiteral(F, id, "X", "");
    EXPECT_EQ(state.preview("use chat gpt", T).kind, Kind::error); // an invalid rule anywhere stops the preview
    state.commitLiteral(F, id, "X", "use");
    EXPECT_EQ(state.preview("use chat gpt", F).text, "X chat gpt");

    OutputConversionOptions off = plainOptions();
    off.enabled = false;
    CustomVocabularyEditorState disabled(file, off);
    EXPECT_EQ(disabled.preview("use chat gpt", T).text, "use chat gpt");
}

} // namespace
} // namespace quillora
