/*
 * Turns a StatusMenuInputs snapshot into the tray's status menu as plain MenuItemModel values,
 * built from small helpers for disabled labels, enabled actions and separators. buildStatusMenu
 * fixes the order of the entries. The issue line, the permission guidance action and the clipboard
 * recovery item appear only when their inputs call for them.
 */
#include "app/tray/status_menu_model.h"

#include "app/tray/permission_guidance.h"

namespace quillora {
namespace {

// A label keeps enabled false and command none, so the row shows text but cannot be chosen.
MenuItemModel label(std::string title) { return MenuItemModel{.title = std::move(title)}; }

// Actions are always enabled; an empty key means the item gets no shortcut.
MenuItemModel action(std::string title, MenuCommand command, std::string key = {}) {
    return MenuItemModel{.title = std::move(title), .command = command, .key = std::move(key), .enabled = true};
}

MenuItemModel separator() { return MenuItemModel{.separator = true}; }

// Menu titles are single rows, so each newline becomes a space: "denied\nopen settings" becomes
// "denied open settings".
std::string replacingLineBreaks(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

} // namespace

std::string selectedPromptMenuLabel(const std::filesystem::path& selected, const std::filesystem::path& mainPrompt) {
    if (selected == mainPrompt) return "主提示詞";
    std::string name = selected.stem().string();
    // Each search starts again from the front, so a "USER-" formed by joining the remaining text
    // is removed too: stem "USUSER-ER-notes" first becomes "USER-notes", then "notes".
    for (std::size_t at; (at = name.find("USER-")) != std::string::npos;) name.erase(at, 5);
    return name;
}

std::vector<MenuItemModel> buildStatusMenu(const StatusMenuInputs& inputs) {
    std::vector<MenuItemModel> items;
    items.push_back(label(inputs.appTitle));

    // When both issues are set, the permission issue takes the row; the operation issue shows only
    // when there is no permission issue.
    if (const auto& issue = inputs.permissionIssue ? inputs.permissionIssue : inputs.operationIssue)
        items.push_back(label("狀態：" + replacingLineBreaks(*issue)));

    if (inputs.permissionIssue) {
        if (const auto kind = permissionGuidanceKind(*inputs.permissionIssue)) {
            // Accessibility and input monitoring have their own commands; every other guidance
            // kind falls through to the microphone command.
            const MenuCommand command = *kind == PermissionGuidanceKind::accessibility
                                            ? MenuCommand::openAccessibilityGuidance
                                        : *kind == PermissionGuidanceKind::inputMonitoring
                                            ? MenuCommand::openInputMonitoringGuidance
                                            : MenuCommand::openMicrophoneGuidance;
            items.push_back(action(std::string(permissionGuidanceTexts(*kind).menuItemTitle), command));
        }
    }

    items.push_back(label("目前提示詞：" + selectedPromptMenuLabel(inputs.selectedPromptPath, inputs.mainPromptPath) +
                          " (" + inputs.selectedPromptPath.string() + ")"));
    items.push_back(action("編輯選取提示詞", MenuCommand::openSelectedPromptEditor, "e"));

    // The submenu is an engaged but empty vector, so the prompts entry stays a submenu even with
    // no options, and operator== tells it apart from a plain item.
    MenuItemModel prompts{.title = "使用者提示詞", .enabled = true, .submenu = std::vector<MenuItemModel>{}};
    for (const auto& option : inputs.promptOptions) {
        // Every prompt shares selectPrompt; the path stored on the entry is what identifies the
        // chosen file.
        MenuItemModel entry = action(option.displayName, MenuCommand::selectPrompt);
        entry.checked = option.selected;
        entry.promptPath = option.path;
        prompts.submenu->push_back(std::move(entry));
    }
    items.push_back(std::move(prompts));
    items.push_back(separator());

    items.push_back(action("歷史記錄", MenuCommand::openHistory, "h"));
    if (inputs.hasRecoverableClipboard) items.push_back(action("復原上次剪貼簿", MenuCommand::recoverClipboard));
    items.push_back(action("學員帳號與同步", MenuCommand::openStudentAccount));
    items.push_back(action("偏好設定", MenuCommand::openPreferences, ","));
    MenuItemModel login = action("登入時啟動", MenuCommand::toggleLoginItem);
    login.checked = inputs.loginItemEnabled;
    items.push_back(std::move(login));
    items.push_back(action("測試連線", MenuCommand::testConnection, "t"));
    items.push_back(action("打開設定資料夾", MenuCommand::openConfigFolder, "o"));
    items.push_back(separator());

    items.push_back(action("首次設定精靈", MenuCommand::openOnboarding));
    items.push_back(action("檢查更新...", MenuCommand::checkForUpdates));
    items.push_back(action("重新啟動", MenuCommand::restart, "r"));
    items.push_back(action("結束 Quillora", MenuCommand::quit, "q"));
    return items;
}

} // namespace quillora
