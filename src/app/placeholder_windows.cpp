/*
 * Answers each window request by showing a message alert that names the window. Every method that
 * returns a bool returns false, telling the caller that no window opened.
 */
#include "app/placeholder_windows.h"

namespace quillora {

PlaceholderWindows::PlaceholderWindows(std::shared_ptr<AlertPresenter> alerts) : alerts_(std::move(alerts)) {}

std::string PlaceholderWindows::unavailableMessage(const std::string& windowTitle) {
    // The window title is placed between the corner quotes of the message.
    return "這個版本尚未提供「" + windowTitle + "」視窗。";
}

void PlaceholderWindows::tell(const std::string& windowTitle) {
    alerts_->showWindow({windowTitle, unavailableMessage(windowTitle), {"OK"}});
}

bool PlaceholderWindows::showPreferences() {
    tell("偏好設定");
    return false;
}

void PlaceholderWindows::showHistory() { tell("歷史記錄"); }

bool PlaceholderWindows::openSelectedPromptEditor(bool, bool showOpeningAlert) {
    // Without the opening alert, the request fails silently.
    if (showOpeningAlert) tell("編輯選取提示詞");
    return false;
}

// Shows nothing, so a recording error gets no placeholder message.
void PlaceholderWindows::showRuntimeConnectionError(const std::string&, bool) {}

void PlaceholderWindows::openConnectionTest() { tell("測試連線"); }

void PlaceholderWindows::openStudentAccount() { tell("學員帳號與同步"); }

bool PlaceholderWindows::showOnboarding(const std::string& step) {
    // Guidance asks silently whether the assistant can take over; only the menu's request gets a message.
    if (step == "welcome") tell("首次設定精靈");
    return false;
}

void PlaceholderWindows::checkForUpdates() { tell("檢查更新"); }

} // namespace quillora
