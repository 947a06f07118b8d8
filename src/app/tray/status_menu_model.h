#pragma once

#include "prompts/prompt_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// What choosing a menu item does.
enum class MenuCommand {
    none,
    openAccessibilityGuidance,
    openInputMonitoringGuidance,
    openMicrophoneGuidance,
    openSelectedPromptEditor,
    selectPrompt,
    openHistory,
    recoverClipboard,
    openStudentAccount,
    openPreferences,
    toggleLoginItem,
    testConnection,
    openConfigFolder,
    openOnboarding,
    checkForUpdates,
    restart,
    quit,
};

// One entry of a menu, as plain data: the tray turns it into widgets, tests read it as it is.
struct MenuItemModel {
    bool separator = false;
    std::string title{};
    MenuCommand command = MenuCommand::none;
    std::string key{}; // the shortcut letter shown with Control; empty for none
    bool enabled = false;
    bool checked = false;
    std::filesystem::path promptPath{}; // for selectPrompt
    std::optional<std::vector<MenuItemModel>> submenu{};

    bool operator==(const MenuItemModel&) const = default;
};

// Everything the status menu shows, read afresh each time it opens.
struct StatusMenuInputs {
    std::string appTitle;
    std::optional<std::string> permissionIssue;
    std::optional<std::string> operationIssue;
    std::filesystem::path selectedPromptPath;
    std::filesystem::path mainPromptPath; // USER.md
    std::vector<PromptOption> promptOptions;
    bool hasRecoverableClipboard = false;
    bool loginItemEnabled = false;
};

std::vector<MenuItemModel> buildStatusMenu(const StatusMenuInputs& inputs);

// "主提示詞" for USER.md, else the file name without extension and without every "USER-".
std::string selectedPromptMenuLabel(const std::filesystem::path& selected, const std::filesystem::path& mainPrompt);

} // namespace quillora
