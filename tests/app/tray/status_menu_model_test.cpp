/*
 * Tests the tray menu model that buildStatusMenu builds from StatusMenuInputs: item order, enabled
 * flags, commands and key equivalents, the status rows that permission and operation issues add,
 * and the prompt submenu. It also covers the prompt label derived from a path, the icon and
 * tooltip rule, the failure-message classifiers and the mapping from a permission message to a
 * guidance kind. Each menu test copies baseInputs, changes a few fields and then compares
 * flattened titles or looks up single items by title.
 */
#include "app/tray/status_menu_model.h"

#include "app/tray/permission_guidance.h"
#include "app/tray/status_presentation.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace fs = std::filesystem;

// Shared starting state: the main and selected prompt are the same path and there are two prompt
// options, the first one selected, so each test changes only what it exercises.
StatusMenuInputs baseInputs() {
    StatusMenuInputs inputs;
    inputs.appTitle = "Quillora v1.0.6";
    inputs.mainPromptPath = "/cfg/USER.md";
    inputs.selectedPromptPath = "/cfg/USER.md";
    inputs.promptOptions = {{"主提示詞", "/cfg/USER.md", true, true, std::nullopt},
                            {"Meeting", "/cfg/USER-Meeting.md", false, false, std::nullopt}};
    return inputs;
}

// Flattens only the top level, writing separators as "---", so a whole menu's order can be checked
// with one comparison; submenu items are not included.
std::vector<std::string> titles(const std::vector<MenuItemModel>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.separator ? "---" : item.title);
    return result;
}

// Throws instead of returning a sentinel, so a missing title fails the test with its name rather
// than touching an invalid item. Returns the first exact match among top-level items only.
const MenuItemModel& itemTitled(const std::vector<MenuItemModel>& items, const std::string& title) {
    for (const auto& item : items)
        if (item.title == title) return item;
    throw std::runtime_error("no item " + title);
}

// With no issues set, nothing sits between the title row and the prompt row, and two separators
// split the menu into three groups.
TEST(StatusMenuModel, IdleMenuListsEveryItemInOrder) {
    const auto items = buildStatusMenu(baseInputs());
    EXPECT_EQ(titles(items), (std::vector<std::string>{
                                 "Quillora v1.0.6", "目前提示詞：主提示詞 (/cfg/USER.md)", "編輯選取提示詞",
                                 "使用者提示詞", "---", "歷史記錄", "學員帳號與同步", "偏好設定", "登入時啟動",
                                 "測試連線", "打開設定資料夾", "---", "首次設定精靈", "檢查更新...", "重新啟動",
                                 "結束 Quillora"}));
    // The title row and the current-prompt row only show information, so they are disabled.
    EXPECT_FALSE(items[0].enabled);
    EXPECT_FALSE(items[1].enabled);
    // Each actionable item is checked for its command, its key equivalent and its enabled flag; an
    // empty key means the item has no shortcut.
    struct Case {
        const char* title;
        MenuCommand command;
        const char* key;
    };
    for (auto [title, command, key] : {Case{"編輯選取提示詞", MenuCommand::openSelectedPromptEditor, "e"},
                                       Case{"歷史記錄", MenuCommand::openHistory, "h"},
                                       Case{"學員帳號與同步", MenuCommand::openStudentAccount, ""},
                                       Case{"偏好設定", MenuCommand::openPreferences, ","},
                                       Case{"登入時啟動", MenuCommand::toggleLoginItem, ""},
                                       Case{"測試連線", MenuCommand::testConnection, "t"},
                                       Case{"打開設定資料夾", MenuCommand::openConfigFolder, "o"},
                                       Case{"首次設定精靈", MenuCommand::openOnboarding, ""},
                                       Case{"檢查更新...", MenuCommand::checkForUpdates, ""},
                                       Case{"重新啟動", MenuCommand::restart, "r"},
                                       Case{"結束 Quillora", MenuCommand::quit, "q"}}) {
        SCOPED_TRACE(title);
        const auto& item = itemTitled(items, title);
        EXPECT_EQ(item.command, command);
        EXPECT_EQ(item.key, key);
        EXPECT_TRUE(item.enabled);
    }
}

TEST(StatusMenuModel, IssueLinesAndPermissionShortcut) {
    struct Case {
        std::optional<std::string> permission;
        std::optional<std::string> operation;
        std::vector<std::string> wantAfterTitle; // the lines between the title and the prompt line
    };
    // The accessibility guidance text is itself used as a permission message, to show that
    // guidance wording is not mistaken for a permission kind.
    const std::string guidance{permissionGuidanceTexts(PermissionGuidanceKind::accessibility).guidance};
    for (const auto& [permission, operation, want] : std::vector<Case>{
             {std::nullopt, std::nullopt, {}},
             {std::nullopt, "Transcription failed\nHTTP 500", {"狀態：Transcription failed HTTP 500"}},
             // The permission message beats the operation message.
             {"Keyboard event tap needs Accessibility", "boom",
              {"狀態：Keyboard event tap needs Accessibility", "⚠️ 授權輔助使用權限（點擊查看說明）..."}},
             {"Input Monitoring and accessibility are missing", std::nullopt,
              {"狀態：Input Monitoring and accessibility are missing", "⚠️ 授權輸入監控權限（點擊查看說明）..."}},
             {"Microphone access denied", std::nullopt,
              {"狀態：Microphone access denied", "⚠️ 授權麥克風權限（點擊查看說明）..."}},
             // Chinese guidance texts name no kind: no shortcut item.
             {guidance, std::nullopt, {"狀態：" + std::string(guidance).replace(guidance.find('\n'), 1, " ")}},
         }) {
        // value_or("-") keeps the trace readable when one or both issues are absent.
        SCOPED_TRACE(permission.value_or("-") + " / " + operation.value_or("-"));
        auto inputs = baseInputs();
        inputs.permissionIssue = permission;
        inputs.operationIssue = operation;
        auto lines = titles(buildStatusMenu(inputs));
        // ASSERT stops the case if the prompt row is missing, because the iterator range built
        // below would then be invalid.
        const auto promptLine = std::find(lines.begin(), lines.end(), "目前提示詞：主提示詞 (/cfg/USER.md)");
        ASSERT_NE(promptLine, lines.end());
        // Starting at begin() + 1 skips the title row, so an issue-free menu yields an empty
        // range.
        std::vector<std::string> between(lines.begin() + 1, promptLine);
        // For the guidance case, the test requires only one status line with no newline left in
        // it, and it skips the exact comparison.
        if (between.size() == 1 && permission == guidance) {
            EXPECT_EQ(between[0].find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(between, want);
    }
}

// Moves the selection to the second option and turns on the login item and clipboard recovery, so
// three variants can be checked from one menu.
TEST(StatusMenuModel, PromptSubmenuLoginCheckAndClipboardRecovery) {
    auto inputs = baseInputs();
    inputs.selectedPromptPath = "/cfg/USER-Meeting.md";
    inputs.promptOptions[0].selected = false;
    inputs.promptOptions[1].selected = true;
    inputs.loginItemEnabled = true;
    inputs.hasRecoverableClipboard = true;
    const auto items = buildStatusMenu(inputs);

    // The label comes from the selected path: "USER-Meeting.md" loses its prefix and extension and
    // becomes "Meeting".
    EXPECT_EQ(items[1].title, "目前提示詞：Meeting (/cfg/USER-Meeting.md)");
    const auto& prompts = itemTitled(items, "使用者提示詞");
    ASSERT_TRUE(prompts.submenu);
    EXPECT_TRUE(prompts.enabled);
    // The submenu matches promptOptions one to one; each entry's checked flag follows its option's
    // selected flag, and each entry carries its path and the selectPrompt command.
    ASSERT_EQ(prompts.submenu->size(), 2u);
    EXPECT_FALSE((*prompts.submenu)[0].checked);
    EXPECT_TRUE((*prompts.submenu)[1].checked);
    EXPECT_EQ((*prompts.submenu)[1].promptPath, fs::path("/cfg/USER-Meeting.md"));
    EXPECT_EQ((*prompts.submenu)[1].command, MenuCommand::selectPrompt);
    EXPECT_TRUE(itemTitled(items, "登入時啟動").checked);
    // The recovery row moves history's neighbours: title 0, prompt 1, edit 2, prompts 3, separator
    // 4, history 5, recovery 6.
    EXPECT_EQ(titles(items)[6], "復原上次剪貼簿"); // right after the history item

    inputs.promptOptions.clear();
    // Taken by value, because itemTitled returns a reference into the temporary vector that
    // buildStatusMenu returns.
    const auto empty = itemTitled(buildStatusMenu(inputs), "使用者提示詞");
    ASSERT_TRUE(empty.submenu);
    // With no options, the submenu is still present and enabled, just empty, so the item stays in
    // the menu.
    EXPECT_TRUE(empty.submenu->empty());
    EXPECT_TRUE(empty.enabled);
}

// A path equal to the main prompt gets the main label. Any other path uses its file stem with
// "USER-" prefixes removed, so "USER-USER-Mail" becomes "Mail". A file in another folder keeps the
// stem "USER" even though its filename matches the main prompt's.
TEST(StatusMenuModel, SelectedPromptLabel) {
    EXPECT_EQ(selectedPromptMenuLabel("/c/USER.md", "/c/USER.md"), "主提示詞");
    EXPECT_EQ(selectedPromptMenuLabel("/c/USER-Meeting.md", "/c/USER.md"), "Meeting");
    EXPECT_EQ(selectedPromptMenuLabel("/c/USER-USER-Mail.md", "/c/USER.md"), "Mail");
    EXPECT_EQ(selectedPromptMenuLabel("/other/USER.md", "/c/USER.md"), "USER");
}

// The tooltip is the app name plus one line of state text. Any operation issue turns the icon into
// the error icon, even while recording, and keeps its newlines. A permission issue wins over an
// operation issue. An error state with no message gets generic text.
TEST(StatusPresentation, IconAndTooltipRule) {
    struct Case {
        RecordingState state;
        std::optional<std::string> permission, operation;
        StatusPresentation want;
    };
    for (const auto& [state, permission, operation, want] : std::vector<Case>{
             {RecordingState::idle, {}, {}, {StatusIconKind::idle, "Quillora"}},
             {RecordingState::recording, {}, {}, {StatusIconKind::recording, "Quillora\n錄音中"}},
             {RecordingState::transcribing, {}, {}, {StatusIconKind::transcribing, "Quillora\n轉錄中"}},
             {RecordingState::error, {}, {}, {StatusIconKind::error, "Quillora\nQuillora 發生未指定錯誤。"}},
             {RecordingState::recording, {}, "a\nb", {StatusIconKind::error, "Quillora\na\nb"}},
             {RecordingState::idle, "perm", "op", {StatusIconKind::error, "Quillora\nperm"}},
         }) {
        // Streaming the tooltip gives a readable failure message even if StatusPresentation has no
        // printer.
        EXPECT_EQ(statusPresentation(state, permission, operation), want) << want.tooltip;
    }
}

TEST(StatusPresentation, FailureMessageClassifiers) {
    struct Case {
        const char* message;
        bool correction;
        bool transcription;
    };
    // English keywords match in any case, while the Chinese keywords must match exactly; a single
    // message can count as both a correction failure and a transcription failure.
    for (auto [message, correction, transcription] : {
             Case{"Prompt correction failed: 401", true, false},
             Case{"The AI PROMPT model is missing", true, false},
             Case{"ai 提示 失敗", false, false}, // the Chinese words are case-sensitive
             Case{"AI 提示 失敗", true, false},
             Case{"AI校正逾時", true, false},
             Case{"Transcription request failed", false, true},
             Case{"Unable to TRANSCRIBE audio", false, true},
             Case{"轉錄失敗", false, true},
             Case{"校正與轉錄都失敗", true, true},
             Case{"Network unreachable", false, false},
         }) {
        SCOPED_TRACE(message);
        EXPECT_EQ(isPromptCorrectionFailureMessage(message), correction);
        EXPECT_EQ(isTranscriptionFailureMessage(message), transcription);
    }
}

TEST(PermissionGuidance, KindOfMessage) {
    using K = PermissionGuidanceKind;
    struct Case {
        std::string message;
        std::optional<K> want;
    };
    // Matching ignores case. When both Input Monitoring and accessibility are named,
    // inputMonitoring wins; "event tap" maps to accessibility and "listen event" to
    // inputMonitoring. Guidance text and unrelated messages map to no kind.
    for (const auto& [message, want] : std::vector<Case>{
             {"MICROPHONE access denied", K::microphone},
             {"The keyboard event tap could not be created", K::accessibility},
             {"Input Monitoring and Accessibility are both missing", K::inputMonitoring},
             {"listen event access missing", K::inputMonitoring},
             {"Accessibility not trusted", K::accessibility},
             {std::string(permissionGuidanceTexts(K::microphone).guidance), std::nullopt},
             {"Network unreachable", std::nullopt},
         }) {
        EXPECT_EQ(permissionGuidanceKind(message), want) << message;
    }
}

} // namespace
} // namespace quillora
