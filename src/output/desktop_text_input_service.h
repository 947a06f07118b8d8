#pragma once

#include "config/input_mode.h"
#include "config/settings_environment.h"
#include "os/clipboard.h"
#include "os/desktop_launcher.h"
#include "os/key_poster.h"
#include "output/foreground_target_tracker.h"
#include "output/pasteboard_restore.h"
#include "output/text_input_service.h"
#include "util/environment.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

namespace quillora {

class QuilloraLogger;

// What a delivery service works with; the runtime builds the desktop's and hands them to every run's service.
struct DesktopTextInputDependencies {
    Clipboard* clipboard = nullptr;
    KeyPoster* poster = nullptr;
    ForegroundTargetTracker* tracker = nullptr;
    PendingPasteboardRestoreCoordinator* restores = nullptr;
    DesktopLauncher* launcher = nullptr; // none: the open operations fail
    QuilloraLogger* logger = nullptr;
    std::optional<std::filesystem::path> localDir;
    // The installed-applications catalogue (the runtime passes the catalogue file's reader, which rescans once
    // when the file cannot be read); none: the operation fails.
    std::function<std::vector<ApplicationCatalogEntry>()> installedApplications;
    // QUILLORA_OFFLINE, read on every URL opened: offline, only this machine's pages open.
    std::function<bool()> offlineMode = processOfflineMode;
    // Where applications are looked up by name and which environment the shell gets.
    std::function<Environment()> environment = processEnvironment;
    std::chrono::milliseconds characterPause{15};
    std::chrono::milliseconds chordPause{30};
    std::chrono::milliseconds restoreDelay{1000};
    std::chrono::milliseconds pasteboardReadBack{80};
};

// Delivers text into the application in front by the run's input mode and carries out the tools' system actions.
class DesktopTextInputService final : public SystemToolService {
public:
    DesktopTextInputService(InputMode mode, DesktopTextInputDependencies dependencies);

    void injectText(const std::string& text, std::stop_token stop) override;
    void waitForPendingInjection(std::stop_token stop) override;
    void reconcileStreamingText(int deleteCharacters, const std::string& insertText,
                                const std::string& fullText) override;
    void sendKeys(const std::string& keys) override;
    void waitForPasteDelivered(std::stop_token stop) override;

    void openApplication(const std::string& name) override;
    void openApplicationTarget(const std::string& launchTarget) override;
    std::vector<ApplicationCatalogEntry> installedApplications() override;
    void openURL(const std::string& url) override;
    std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                         std::stop_token stop) override;
    void duvozOdida(const std::string& text) override;
    bool allowLocalFileRead() override { return true; }
    std::optional<std::filesystem::path> localConfigDirectory() override { return deps_.localDir; }
    void warning(const std::string& message) override;

    // Steps shared with the smart paste.
    void simulateUnicodeKeyboard(const std::string& text, std::stop_token stop);
    void copyToPasteboard(const std::string& text);
    void sendKey(KeyChord chord);
    bool foregroundUsesWordEditor();
    bool foregroundUsesPasteSensitiveTerminal();

private:
    void smartPaste(const std::string& text, bool restorePasteboard, std::stop_token stop);
    // Terminals take typed text; a line break must never run a line, so several lines go in as one bracketed paste.
    void typeIntoTerminal(const std::string& text, std::stop_token stop);
    bool waitForPasteboardString(const std::string& text);
    void rollback(const ClipboardSnapshot& backup, std::int64_t changeCount, const std::string& reason);
    void info(const std::string& message);
    std::string modeWord() const;
    std::optional<WindowInfo> target();

    InputMode mode_;
    DesktopTextInputDependencies deps_;
    std::mutex ticketMutex_;
    std::shared_ptr<PasteboardRestoreTicket> restoreTicket_;
    // The clipboard's served count when our last paste key went out; none once the paste was fetched.
    std::optional<std::int64_t> pasteServedBefore_;
};

} // namespace quillora
