/*
 * Delivers text into the target application by the run's input mode: typed grapheme by grapheme
 * through the key poster, copied to the clipboard, or pasted through a temporary clipboard write
 * followed by the paste shortcut. The tracker decides which application is in front, and word
 * editors and paste-sensitive terminals are typed into instead of pasted. Smart paste snapshots
 * the clipboard, writes the text and reads it back, posts the paste chord and hands the snapshot
 * to the restore coordinator, rolling back on any failure before the chord. The same class opens
 * desktop entries and URLs and runs shell scripts for tools, checking names and schemes before
 * calling the launcher.
 */
#include "output/desktop_text_input_service.h"

#include "config/diagnostic_text.h"
#include "config/quillora_logger.h"
#include "credentials/core/quillora_error.h"
#include "os/desktop_entry.h"
#include "output/key_sequence.h"
#include "output/markdown_fence.h"
#include "output/shell_runner.h"
#include "util/cancellation.h"
#include "util/text.h"
#include "util/url.h"

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Splits text into grapheme clusters; when no cluster can be taken from the front, one byte is
// taken instead, so every pass shortens the text and the loop ends.
std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> result;
    while (!text.empty()) {
        auto first = prefixGraphemes(text, 1);
        if (first.empty())
            first = std::string(text.substr(0, 1));
        text.remove_prefix(first.size());
        result.push_back(std::move(first));
    }
    return result;
}

// Grapheme count as text for log lines, so counts follow what the user sees rather than bytes.
std::string count(std::string_view text) {
    return std::to_string(graphemeCount(text));
}

// Zero or negative pauses skip sleeping; otherwise a sleep that sleepFor reports as not completed
// becomes a CancellationError.
void pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    if (duration.count() > 0 && !sleepFor(duration, stop))
        throw CancellationError();
}

} // namespace

DesktopTextInputService::DesktopTextInputService(InputMode mode, DesktopTextInputDependencies dependencies)
    : mode_(mode), deps_(std::move(dependencies)) {}

// Logging is optional: without a logger every info line is dropped.
void DesktopTextInputService::info(const std::string& message) {
    if (deps_.logger)
        deps_.logger->info(message);
}

std::string DesktopTextInputService::modeWord() const {
    return std::string(rawValue(mode_));
}

// Without a tracker there is never a target, so both foreground checks answer false.
std::optional<WindowInfo> DesktopTextInputService::target() {
    return deps_.tracker ? deps_.tracker->resolveTargetApplication() : std::nullopt;
}

bool DesktopTextInputService::foregroundUsesWordEditor() {
    const auto application = target();
    // The window's WM_CLASS class goes in as the name and its instance as the bundle identifier
    // parameter.
    return application && isWordEditorApplication(application->applicationId, application->instanceName);
}

bool DesktopTextInputService::foregroundUsesPasteSensitiveTerminal() {
    const auto application = target();
    return application && isPasteSensitiveTerminalApplication(application->applicationId, application->instanceName);
}

// Keys are dropped silently when there is no poster or the session is not available; callers get
// no error.
void DesktopTextInputService::sendKey(KeyChord chord) {
    if (deps_.poster && deps_.poster->availability() == SessionAvailability::available)
        deps_.poster->postChord(chord);
}

// Types one grapheme at a time, checking the stop token before each; line breaks and tabs become
// Return and Tab chords instead of typed characters, and every grapheme, those included, is
// followed by characterPause (15 ms by default).
void DesktopTextInputService::simulateUnicodeKeyboard(const std::string& text, std::stop_token stop) {
    for (const auto& character : graphemes(text)) {
        throwIfStopped(stop);
        if (character == "\n" || character == "\r" || character == "\r\n")
            sendKey({keycode::kReturn, 0});
        else if (character == "\t")
            sendKey({keycode::kTab, 0});
        else if (deps_.poster && deps_.poster->availability() == SessionAvailability::available)
            deps_.poster->typeCharacter(character);
        pause(deps_.characterPause, stop);
    }
}

void DesktopTextInputService::typeIntoTerminal(const std::string& text, std::stop_token stop) {
    // Single-line text needs no bracketing and is typed as is.
    if (text.find_first_of("\r\n") == std::string::npos) {
        simulateUnicodeKeyboard(text, stop);
        return;
    }
    // ESC [200~ ... ESC [201~: the shell takes the lines as one paste and runs none of them.
    sendKey({keycode::kEscape, 0});
    // Only Escape goes as a key; the rest of each marker is typed as ordinary characters after it.
    simulateUnicodeKeyboard("[200~", stop);
    simulateUnicodeKeyboard(text, stop);
    sendKey({keycode::kEscape, 0});
    simulateUnicodeKeyboard("[201~", stop);
}

void DesktopTextInputService::copyToPasteboard(const std::string& text) {
    if (deps_.restores)
        deps_.restores->cancelPending();
    // Only one surrounding Markdown fence is removed; the stripped text is what is copied, counted
    // and fingerprinted.
    const auto s = stripSingleMarkdownFence(text);
    // A missing clipboard and a refused write end in the same error.
    if (!deps_.clipboard || !deps_.clipboard->writeText(s))
        throw QuilloraError("無法寫入 pasteboard 文字。");
    // The line carries a fingerprint and a count, not the copied text itself.
    info("MacTextInputService.copyToPasteboard completed. mode=" + modeWord() + ", chars=" + count(s) +
         ", fingerprint=" + diagnosticTextFingerprint(s) +
         ", pasteboardChangeCount=" + std::to_string(deps_.clipboard->changeCount()));
}

void DesktopTextInputService::injectText(const std::string& text, std::stop_token stop) {
    // Cancelled before anything is delivered.
    throwIfStopped(stop);
    // Counts the unstripped text, so the logged count can include fence characters.
    const auto suffix = modeWord() + ", chars=" + count(text);
    switch (mode_) {
    case InputMode::duvozOdida:
    case InputMode::duvozOdidaClipboard: {
        // Only the plain mode restores the user's clipboard after pasting; the clipboard variant
        // leaves the injected text there.
        const bool restore = mode_ == InputMode::duvozOdida;
        // Word editors get typed text; in the keep-on-clipboard variant the text is also copied
        // first so it stays available for pasting.
        if (foregroundUsesWordEditor()) {
            if (!restore)
                copyToPasteboard(text);
            info("MacTextInputService.injectText using simulated keyboard fallback for Word editor. mode=" + suffix);
            simulateUnicodeKeyboard(stripSingleMarkdownFence(text), stop);
            info("MacTextInputService.injectText completed simulated keyboard fallback. mode=" + suffix);
        } else {
            // smartPaste repeats the foreground checks after restoring focus, which also covers
            // calls reaching it through duvozOdida.
            smartPaste(text, restore, stop);
        }
        return;
    }
    case InputMode::simulatedKeyboard:
        info("MacTextInputService.injectText using simulated keyboard. mode=" + suffix);
        // Terminals take the bracketed path; anything else is typed directly, line breaks becoming
        // Return keys.
        if (foregroundUsesPasteSensitiveTerminal())
            typeIntoTerminal(text, stop);
        else
            simulateUnicodeKeyboard(text, stop);
        info("MacTextInputService.injectText completed simulated keyboard. mode=" + suffix);
        return;
    case InputMode::clipboard:
        // Clipboard mode only copies; nothing is typed or pasted.
        copyToPasteboard(text);
        return;
    }
}

// Polls the clipboard every 5 ms until it reads back exactly the text or pasteboardReadBack (80 ms
// by default) passes, then checks once more so a value arriving at the deadline still counts. The
// never-stopped token lets each sleep run fully. Needs a non-null clipboard, which smartPaste has
// checked.
bool DesktopTextInputService::waitForPasteboardString(const std::string& text) {
    const auto deadline = SteadyClock::now() + deps_.pasteboardReadBack;
    std::stop_source never;
    while (SteadyClock::now() < deadline) {
        if (deps_.clipboard->text() == text)
            return true;
        sleepFor(std::chrono::milliseconds(5), never.get_token());
    }
    return deps_.clipboard->text() == text;
}

// Puts the snapshot back only if the change count is still the one recorded after our write; a
// different count means someone else wrote since, so the snapshot is kept as a recovery copy
// instead of overwriting their data. A failed writer likewise keeps it. Needs non-null clipboard
// and restore coordinator.
void DesktopTextInputService::rollback(const ClipboardSnapshot& backup, std::int64_t changeCount,
                                       const std::string& reason) {
    auto& restores = *deps_.restores;
    {
        // The coordinator's mutation lock holds across both the count check and the write, so
        // other steps taking that lock cannot run between them.
        std::lock_guard mutation(restores.mutationLock());
        if (deps_.clipboard->changeCount() == changeCount) {
            if (!restores.hooks().writer(*deps_.clipboard, backup)) {
                restores.storeRecoverySnapshot(backup);
                if (deps_.logger)
                    deps_.logger->error("Smart Paste rollback verification failed; backup retained.");
            }
        } else {
            if (deps_.logger)
                deps_.logger->warn("Smart Paste rollback skipped because clipboard changed; backup retained.");
            restores.storeRecoverySnapshot(backup);
        }
    }
    info("MacTextInputService.duvozOdida immediate rollback completed. reason=" + reason);
}

// Order matters: focus goes back to the target first, typing fallbacks are taken before the
// clipboard is touched, and the paste chord is posted only after the written text has been read
// back. Every failure after the write rolls back to the snapshot before throwing.
void DesktopTextInputService::smartPaste(const std::string& text, bool restorePasteboard, std::stop_token stop) {
    if (!deps_.clipboard || !deps_.restores)
        throw QuilloraError("無法寫入暫用 pasteboard 文字。");
    auto& clipboard = *deps_.clipboard;
    auto& restores = *deps_.restores;
    if (deps_.tracker)
        deps_.tracker->restoreFocusBeforePasteIfNeeded(deps_.logger);
    const auto n = count(text);
    if (foregroundUsesWordEditor()) {
        if (!restorePasteboard)
            copyToPasteboard(text);
        info("MacTextInputService.duvozOdida using simulated keyboard fallback for Word editor. chars=" + n);
        simulateUnicodeKeyboard(stripSingleMarkdownFence(text), stop);
        info("MacTextInputService.duvozOdida completed simulated keyboard fallback. chars=" + n);
        return;
    }
    if (foregroundUsesPasteSensitiveTerminal()) {
        if (!restorePasteboard)
            copyToPasteboard(text);
        info("MacTextInputService.duvozOdida using simulated keyboard fallback for paste-sensitive terminal. chars=" +
             n);
        typeIntoTerminal(stripSingleMarkdownFence(text), stop);
        info("MacTextInputService.duvozOdida completed simulated keyboard fallback for paste-sensitive terminal. "
             "chars=" +
             n);
        return;
    }
    // A pending restore from an earlier paste is finished first, so the snapshot below holds what
    // that restore put back rather than our earlier text; when not restoring, the pending one is
    // dropped instead.
    if (restorePasteboard)
        restores.flushPending("flushedBeforeRead");
    else
        restores.cancelPending();

    // c0 is the count before our write; comparing it after a refused write tells whether anything
    // changed.
    const auto c0 = clipboard.changeCount();
    const auto diagnostics = deps_.tracker ? deps_.tracker->captureDiagnostics() : ForegroundTargetDiagnostics{};
    const auto s = stripSingleMarkdownFence(text);
    std::string previous;
    // The previous text serves only the log line; a failed read leaves it empty and does not stop
    // the paste.
    try {
        previous = clipboard.text().value_or("");
    } catch (const std::exception&) {
    }
    info("MacTextInputService.duvozOdida starting. chars=" + count(s) +
         ", fingerprint=" + diagnosticTextFingerprint(s) + ", initialPasteboardChangeCount=" + std::to_string(c0) +
         ", previousStringChars=" + count(previous) + ", previousStringFingerprint=" +
         diagnosticTextFingerprint(previous) + ", previousStringEqualsInjected=" + (previous == s ? "true" : "false") +
         ", targetProcess=" + diagnostics.processName + ", targetBundle=" + diagnostics.bundleIdentifier +
         ", targetPID=" + std::to_string(diagnostics.processIdentifier) + ", targetWindow=" + diagnostics.windowTitle);

    // Snapshot taken after the pending restore was settled and before our write.
    const auto backup = capturePasteboardSnapshot(clipboard);

    if (!clipboard.writeText(s)) {
        const auto c1 = clipboard.changeCount();
        // Our write takes the clipboard in one step: when it was refused and nothing changed, nothing needs undoing.
        if (c1 != c0)
            rollback(backup, c1, "writeRefused");
        throw QuilloraError("無法寫入暫用 pasteboard 文字。");
    }
    // c2, the count right after our write, is what rollback and the scheduled restore receive to
    // detect a later writer.
    const auto c2 = clipboard.changeCount();
    const auto written = SteadyClock::now();
    // Text that does not read back in time is never pasted.
    if (!waitForPasteboardString(s)) {
        rollback(backup, c2, "writeConfirmationFailed");
        throw QuilloraError("暫用 pasteboard 文字尚未可讀，已取消 Smart Paste。");
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - written).count();
    info("MacTextInputService.duvozOdida pasteboard write confirmed. chars=" + count(s) +
         ", fingerprint=" + diagnosticTextFingerprint(s) + ", elapsedMs=" + std::to_string(elapsed) +
         ", pasteboardChangeCount=" + std::to_string(clipboard.changeCount()));
    info("MacTextInputService.duvozOdida posting Command+V. chars=" + count(s) +
         ", fingerprint=" + diagnosticTextFingerprint(s) + ", previousItems=" + (backup.empty() ? "0" : "1") +
         ", pasteboardChangeCount=" + std::to_string(clipboard.changeCount()));
    // Last cancellation point: after this the paste key goes out and the clipboard is left to the
    // restore step.
    if (stop.stop_requested()) {
        rollback(backup, c2, "cancelled");
        throw CancellationError();
    }
    // Focus is checked again right before the key, as the window in front can change during the
    // read-back wait.
    if (deps_.tracker)
        deps_.tracker->restoreFocusBeforePasteIfNeeded(deps_.logger);
    {
        std::lock_guard lock(ticketMutex_);
        // The served count before the paste key lets waitForPasteDelivered see when the target
        // fetched the clipboard.
        pasteServedBefore_ = clipboard.servedContentCount();
    }
    // Posted before the restore is scheduled: while a restore is pending the paste keys are grabbed, ours included.
    sendKey(desktopShortcut({keycode::kV, KeyChord::kCommand}));
    if (restorePasteboard) {
        // The restore gets the snapshot, the injected text, c2 and restoreDelay; its ticket is
        // kept for waitForPendingInjection.
        auto ticket = restores.scheduleRestore(backup, s, c2, deps_.restoreDelay, deps_.logger);
        {
            std::lock_guard lock(ticketMutex_);
            restoreTicket_ = std::move(ticket);
        }
        // Formats milliseconds as seconds with one truncated decimal: 1000 gives "1.0", 1250 gives
        // "1.2".
        const auto seconds = std::to_string(deps_.restoreDelay.count() / 1000) + "." +
                             std::to_string(deps_.restoreDelay.count() % 1000 / 100);
        info("MacTextInputService.duvozOdida scheduled verified pasteboard restore. restoreDelaySeconds=" + seconds);
    } else {
        // Dropping any pending restore keeps the injected text on the clipboard.
        restores.cancelPending();
        info("MacTextInputService.duvozOdida keeping injected text on pasteboard. chars=" + count(s));
    }
}

void DesktopTextInputService::waitForPasteDelivered(std::stop_token stop) {
    // On X11 the application fetches the clipboard only when it handles the paste key: a key sent right after
    // could be handled first. Bounded, since an application may never fetch it (nothing there takes text).
    constexpr auto kPasteFetchWait = std::chrono::milliseconds(1500);
    std::optional<std::int64_t> before;
    {
        std::lock_guard lock(ticketMutex_);
        // Swapping the value out means each paste is waited for once; a second call, or one with
        // no paste since, returns at once.
        before.swap(pasteServedBefore_);
    }
    // No paste recorded or no clipboard: nothing to wait for.
    if (!before || !deps_.clipboard)
        return;
    throwIfStopped(stop);
    const auto started = SteadyClock::now();
    // Ends when the target fetches content or after 1.5 s; either outcome is only logged, never
    // thrown.
    const bool fetched = deps_.clipboard->waitForServedContent(*before, kPasteFetchWait);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
    info(std::string("MacTextInputService.duvozOdida paste ") + (fetched ? "fetched" : "not fetched") +
         " by the target. waitedMs=" + std::to_string(waited));
}

void DesktopTextInputService::waitForPendingInjection(std::stop_token stop) {
    // Copies the ticket under the lock and waits outside it, so a new smartPaste can store its
    // ticket meanwhile.
    std::shared_ptr<PasteboardRestoreTicket> ticket;
    {
        std::lock_guard lock(ticketMutex_);
        ticket = restoreTicket_;
    }
    if (ticket)
        ticket->wait(stop);
}

// Applies a streamed change as deletions then insertions; fullText is used only by the clipboard
// modes, which copy the whole text so far.
void DesktopTextInputService::reconcileStreamingText(int deleteCharacters, const std::string& insertText,
                                                     const std::string& fullText) {
    std::stop_source never;
    // Negative deletion counts mean none.
    const auto deletions = std::max(deleteCharacters, 0);
    switch (mode_) {
    // Clipboard mode copies and stops; nothing is typed.
    case InputMode::clipboard:
        copyToPasteboard(fullText);
        return;
    // This mode copies the whole text and also types the change.
    case InputMode::duvozOdidaClipboard:
        copyToPasteboard(fullText);
        break;
    case InputMode::duvozOdida:
    case InputMode::simulatedKeyboard:
        break;
    }
    // Each deleted character is one Delete chord: deleteCharacters 3 sends three before insertText
    // is typed.
    for (int i = 0; i < deletions; ++i)
        sendKey({keycode::kDelete, 0});
    // A streamed line break is no Return in a terminal either: the line waits for the user's own Return.
    if (foregroundUsesPasteSensitiveTerminal())
        typeIntoTerminal(insertText, never.get_token());
    else
        simulateUnicodeKeyboard(insertText, never.get_token());
}

void DesktopTextInputService::sendKeys(const std::string& keys) {
    std::stop_source never;
    // Each parsed chord is mapped to the desktop's shortcut and followed by chordPause (30 ms by
    // default).
    for (const auto& chord : parseKeySequence(keys)) {
        sendKey(desktopShortcut(chord));
        pause(deps_.chordPause, never.get_token());
    }
}

void DesktopTextInputService::duvozOdida(const std::string& text) {
    std::stop_source never;
    // Always restores the clipboard afterwards and cannot be cancelled.
    smartPaste(text, true, never.get_token());
}

void DesktopTextInputService::warning(const std::string& message) {
    if (deps_.logger)
        deps_.logger->warn(message);
}

namespace {

// The desktop entry of an application by its name (Name, localized Name, or the file's stem), any letter case.
std::optional<std::filesystem::path> desktopEntryNamed(const std::string& name, const Environment& environment) {
    // Names are compared in lowercase, so "xterm" matches an entry named "XTerm".
    const auto wanted = toLowerUnicode(name);
    const auto locale = messagesLocale(environment);
    const auto desktops = currentDesktops(environment);
    // Folders are searched in the order xdgApplicationFolders gives; the first matching entry
    // wins.
    for (const auto& folder : xdgApplicationFolders(environment)) {
        std::error_code error;
        // A directory error ends the walk of that folder only; the next folder is still searched.
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() != ".desktop")
                continue;
            // Entries that fail to read are skipped rather than failing the lookup.
            try {
                const auto entry = DesktopEntry::read(it->path());
                // Entries that isVisibleApplication rejects for the current desktops never match.
                if (!entry.isVisibleApplication(desktops))
                    continue;
                const auto plain = entry.value("Name").value_or("");
                const auto localized = entry.localizedValue("Name", locale).value_or("");
                if (toLowerUnicode(plain) == wanted || toLowerUnicode(localized) == wanted ||
                    toLowerUnicode(it->path().stem().string()) == wanted)
                    return it->path();
            } catch (const std::exception&) {
                continue;
            }
        }
    }
    return std::nullopt;
}

} // namespace

void DesktopTextInputService::openApplication(const std::string& name) {
    // Whitespace around the name is ignored; an empty name is an error of its own.
    const auto trimmedName = trimmed(name);
    if (trimmedName.empty())
        throw QuilloraError("Application name is required");
    // A name that looks like an option is never handed to a launcher.
    if (startsWith(trimmedName, "-") || !deps_.launcher)
        throw QuilloraError("Unable to open application: " + trimmedName);
    // Only a desktop entry found by name is launched; the raw name is never handed over.
    const auto entry = desktopEntryNamed(trimmedName, deps_.environment());
    if (!entry)
        throw QuilloraError("Unable to open application: " + trimmedName);
    try {
        deps_.launcher->launchDesktopEntry(*entry);
    } catch (const std::exception&) {
        throw QuilloraError("Unable to open application: " + trimmedName);
    }
}

void DesktopTextInputService::openApplicationTarget(const std::string& launchTarget) {
    const auto target = trimmed(launchTarget);
    if (target.empty())
        throw QuilloraError("Application launch target is required");
    // One error is built up front and thrown for every refusal.
    const auto failure = QuilloraError("Unable to open application target: " + target);
    if (startsWith(target, "-") || !deps_.launcher)
        throw failure;
    try {
        // A catalogue file can be tampered with: a path is only ever a desktop entry of the scanned folders (the
        // launcher checks where it lies), never a file for xdg-open, which would run a script.
        if (target.find('/') != std::string::npos) {
            if (!endsWith(target, ".desktop"))
                throw failure;
            deps_.launcher->launchDesktopEntry(target);
            return;
        }
        // A target without a slash is looked up like an application name.
        const auto entry = desktopEntryNamed(target, deps_.environment());
        if (!entry)
            throw failure;
        deps_.launcher->launchDesktopEntry(*entry);
    } catch (const QuilloraError&) {
        throw;
    } catch (const std::exception&) {
        throw failure;
    }
}

std::vector<ApplicationCatalogEntry> DesktopTextInputService::installedApplications() {
    // Without a reader this fails; with one, each call invokes it.
    if (!deps_.installedApplications)
        throw QuilloraError("Installed application catalog is not available");
    return deps_.installedApplications();
}

void DesktopTextInputService::openURL(const std::string& url) {
    const auto colon = url.find(':');
    const auto scheme = colon == std::string::npos ? std::string() : toLowerAscii(url.substr(0, colon));
    const bool validScheme = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                             std::all_of(scheme.begin(), scheme.end(), [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                             });
    // Any whitespace anywhere rejects the URL.
    const bool hasWhitespace =
        std::any_of(url.begin(), url.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    if (!validScheme || hasWhitespace)
        throw QuilloraError("Tool URL is invalid: " + url);
    // A model may open web pages and compose mail, nothing that runs a program or reads local files.
    if ((scheme != "http" && scheme != "https" && scheme != "mailto") || !deps_.launcher)
        throw QuilloraError("Unable to open URL: " + url);
    // Offline mode keeps every request on this machine, whichever caller asks to open the page.
    if (deps_.offlineMode && deps_.offlineMode()) {
        // A URL that does not parse gets an empty host and is refused, as is any host besides the
        // two local names; the port is not checked.
        const auto parsed = Url::parse(url);
        const auto host = parsed ? parsed->lowercasedHost() : std::string();
        if (host != "localhost" && host != "127.0.0.1")
            throw QuilloraError("QUILLORA_OFFLINE 已啟用，open_url 只能開啟 localhost 或 127.0.0.1。");
    }
    try {
        // Launcher exceptions become a generic error naming the URL.
        deps_.launcher->openURL(url);
    } catch (const std::exception&) {
        throw QuilloraError("Unable to open URL: " + url);
    }
}

std::string DesktopTextInputService::runShell(const std::optional<std::string>& script,
                                              const std::optional<std::string>& scriptPath, std::stop_token stop) {
    // deps_.environment is called on every run, so each script gets the environment of that
    // moment.
    return quillora::runShell(script, scriptPath, deps_.environment(), stop);
}

} // namespace quillora
