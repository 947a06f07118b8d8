/*
 * Implements the windows interface for a build that may lack some windows. Each request first
 * calls the callback installed for it through the setters. If none was set, it shows an OK-only
 * alert naming the window as unavailable. Requests for preferences and for the welcome step also
 * list the configured hotkeys, with a notice for each chord that cannot fire. The input callback
 * is read at the time of each request, so current settings are shown.
 */
#include "app/tray/placeholder_windows.h"

#include "config/hotkey_fn_notice.h"

namespace quillora {

PlaceholderWindows::PlaceholderWindows(std::shared_ptr<AlertPresenter> alerts,
                                       std::function<std::optional<InputOptions>()> input)
    : alerts_(std::move(alerts)), input_(std::move(input)) {}

std::string PlaceholderWindows::unavailableMessage(const std::string& windowTitle) {
    return "這個版本尚未提供「" + windowTitle + "」視窗。";
}

void PlaceholderWindows::tell(const std::string& windowTitle, const std::string& more) {
    // The extra paragraph is added after a blank line only when it is non-empty.
    alerts_->showWindow({windowTitle, unavailableMessage(windowTitle) + (more.empty() ? "" : "\n\n" + more), {"OK"}});
}

// The hotkeys as configured, each chord that cannot fire on this keyboard said so.
std::string PlaceholderWindows::hotkeysText() {
    // With no input callback, or one that returns nothing, the hotkey text is empty and tell adds
    // no paragraph.
    const auto input = input_ ? input_() : std::nullopt;
    if (!input)
        return {};
    std::string text = "目前的快捷鍵：\n" + describeConfiguredHotkeys(*input);
    for (const auto& notice : hotkeyAvailabilityNotices(*input))
        text += "\n\n" + notice;
    return text;
}

bool PlaceholderWindows::showPreferences() {
    if (showPreferences_)
        return showPreferences_();
    tell("偏好設定", hotkeysText());
    // Returns false to tell the caller that no window was shown.
    return false;
}

// The second argument is not used here.
void PlaceholderWindows::openMissingKeySetup(const std::string& credentialName, bool) {
    if (keySetup_) {
        keySetup_(credentialName);
        return;
    }
    tell("金鑰設定", "目前的提示詞需要金鑰「" + credentialName + "」，但尚未設定它的值。");
}

void PlaceholderWindows::showHistory() {
    if (showHistory_)
        showHistory_();
}

// No editor is opened here, so the result is always false. The alert appears only when the caller
// asks for it.
bool PlaceholderWindows::openSelectedPromptEditor(bool, bool showOpeningAlert) {
    if (showOpeningAlert)
        tell("編輯選取提示詞");
    return false;
}

// The message is not shown anywhere by this class.
void PlaceholderWindows::showRuntimeConnectionError(const std::string&, bool) {}

void PlaceholderWindows::openConnectionTest() {
    // lock returns null once the runtime has destroyed the panel, so the alert also shows after
    // that.
    if (const auto opener = connectionTest_.lock()) {
        opener->open();
        return;
    }
    tell("測試連線");
}

bool PlaceholderWindows::isConnectionTestVisible() const {
    const auto opener = connectionTest_.lock();
    return opener && opener->isVisible();
}


bool PlaceholderWindows::showOnboarding(const std::string& step) {
    // An installed assistant decides everything, including which steps it accepts.
    if (showOnboarding_) return showOnboarding_(step);
    // Guidance asks silently whether the assistant can take over; only the menu's request gets a message.
    if (step == "welcome")
        tell("首次設定精靈", hotkeysText());
    return false;
}

} // namespace quillora
