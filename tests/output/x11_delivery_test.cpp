/*
 * Drives real text deliveries on a private X session and checks what arrives and what the
 * clipboard holds afterwards. X11Desktop wires the clipboard, the XTest poster, the XInput
 * observer, the EWMH window system, the foreground tracker and the restore coordinator together,
 * and each test builds a DesktopTextInputService over them for one input mode. Text goes through
 * the service into an X text window, a GTK window or an xterm running bash. The tests then read
 * back what the window or the shell's edit line holds, and read the clipboard with xclip. The
 * observer's callback hands key events to the restore coordinator, and a lag switch can hold that
 * callback to act out an observer that has fallen behind; xdotool stands in for the user's keys.
 */
#include "os/linux/ewmh_window_system.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/xcb_clipboard.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"
#include "output/desktop_text_input_service.h"

#include "support/spawned_process.h"
#include "support/x_session.h"
#include "support/x_text_window.h"
#include "util/child_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// ASCII, CJK, an accented letter and a four-byte emoji, so any delivery that splits or re-encodes
// UTF-8 shows up as a mismatch.
const std::string kSample = "abc 這是測試 é 😀";
// A newline inside the text with non-ASCII on both sides, so a line break must arrive as part of
// the text.
const std::string kTwoLines = "first line 第一行\nsecond line ÀÉ";

// On a non-zero exit the result is a marked message carrying xclip's stderr, so a failed read
// shows up in the assertion instead of looking like empty clipboard text.
std::string xclipRead(const std::string& target) {
    // A default-constructed stop_token has no stop state, so the child is never asked to stop.
    const std::stop_token never;
    const auto result =
        runChildProcess(test::findProgram("xclip"), {"-selection", "clipboard", "-o", "-t", target}, "", never);
    return result.exitStatus == 0 ? result.standardOutput : "(xclip failed: " + result.standardError + ")";
}

// The exit status is ignored; the tests judge the effect in the window or the shell instead.
void xdotool(const std::vector<std::string>& arguments) {
    // Nothing ever requests a stop on this source, so its token only keeps the child running.
    std::stop_source never;
    runChildProcess(test::findProgram("xdotool"), arguments, "", never.get_token());
}

// The desktop layer of a running Quillora on a private X session, wired as the runtime wires it.
struct X11Desktop {
    // Declared first: members are built in declaration order and destroyed in reverse, so every
    // member below is created after the session and torn down before it.
    test::XSession session;
    // One ledger object, handed to both the poster and the observer.
    std::shared_ptr<linux::SyntheticKeyLedger> ledger = std::make_shared<linux::SyntheticKeyLedger>();
    linux::XcbClipboard clipboard;
    linux::XTestKeyPoster poster{ledger};
    linux::XInputKeyObserver observer{ledger};
    linux::EwmhWindowSystem windows;
    ForegroundTargetTracker tracker{windows, ::getpid()};
    // Created in the constructor body, because its hooks capture this and call into clipboard,
    // poster, observer and windows, which must already exist.
    std::unique_ptr<PendingPasteboardRestoreCoordinator> restores;
    // While set, the observer's thread waits before it decides an event: it has fallen behind the keyboard.
    std::mutex lagMutex;
    std::condition_variable lagChanged;
    // Read and written only under lagMutex; lag() flips it and wakes the observer's thread through
    // lagChanged.
    bool lagging = false;
    // Another client that owned the clipboard before: the user's copy of a text and an image under several types.
    std::unique_ptr<linux::XcbClipboard> usersApplication = std::make_unique<linux::XcbClipboard>();
    // The explicit lengths 17 and 4 keep the embedded zero bytes, which a plain char pointer
    // constructor would cut off at the first zero.
    const ClipboardSnapshot usersClipboard{{"UTF8_STRING", "user's text 中文"},
                                           {"text/plain;charset=utf-8", "user's text 中文"},
                                           {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
                                           {"image/bmp", std::string("BM\0\x01", 4)}};

    X11Desktop() {
        PendingPasteboardRestoreCoordinator::Hooks hooks;
        // The paste target is the active window's process id and window id, or a default target
        // when no window is active.
        hooks.currentTarget = [this] {
            const auto active = windows.activeWindow();
            return active ? ClipboardPasteTarget{active->processId, active->id} : ClipboardPasteTarget{};
        };
        // A held paste is replayed by posting the same chord again through XTest.
        hooks.replay = [this](const QueuedClipboardPaste& paste) { poster.postChord(paste.chord); };
        // Grabs or releases each of the user's paste chords as the coordinator asks. Grabbed
        // events then reach interceptPasteEvent through the observer callback below.
        hooks.pasteGrab = [this](bool grab) {
            for (const auto& chord : userPasteChords())
                grab ? observer.grab(chord) : observer.release(chord);
        };
        // The coordinator restores through the same clipboard object that the service writes to.
        restores = std::make_unique<PendingPasteboardRestoreCoordinator>(clipboard, hooks);
        // Each event first waits while lagging is set, then goes to the coordinator only if it was
        // grabbed or the coordinator asks for events.
        observer.start([this](const InputEvent& event) {
            {
                std::unique_lock lock(lagMutex);
                // The predicate form returns at once when lagging is false. The 10-second cap
                // keeps a test that never clears the lag from hanging the observer.
                lagChanged.wait_for(lock, 10s, [this] { return !lagging; });
            }
            if (event.grabbed || restores->needsEvents())
                restores->interceptPasteEvent(event, std::nullopt);
        });
        tracker.startObserving();
        // The other client owns the clipboard before any delivery, so each restore has a
        // multi-type clipboard to bring back.
        EXPECT_TRUE(usersApplication->write(usersClipboard));
    }
    ~X11Desktop() {
        // The observer stops first, so its callback, which uses restores and the lag members, has
        // ended before those members are destroyed.
        observer.stop();
        tracker.stopObserving();
    }
    // The service only borrows raw pointers to this desktop's parts, so it must not outlive the
    // desktop. restoreDelay defaults to 300 ms.
    DesktopTextInputService service(InputMode mode, std::chrono::milliseconds restoreDelay = 300ms) {
        DesktopTextInputDependencies deps;
        deps.clipboard = &clipboard;
        deps.poster = &poster;
        deps.tracker = &tracker;
        deps.restores = restores.get();
        deps.restoreDelay = restoreDelay;
        return DesktopTextInputService(mode, deps);
    }
    // The flag is set under the lock and the notify comes after unlocking; a waiting observer
    // rechecks the flag when it wakes.
    void lag(bool on) {
        {
            std::lock_guard lock(lagMutex);
            lagging = on;
        }
        lagChanged.notify_all();
    }
    // Reads each type of the snapshot separately through xclip as a third client, so an image type
    // that was dropped fails under its own trace.
    void expectUsersClipboardBack() {
        for (const auto& item : usersClipboard) {
            SCOPED_TRACE(item.type);
            EXPECT_EQ(xclipRead(item.type), item.bytes);
        }
    }
};

// One desktop serves all four modes, and each mode gets a fresh window.
TEST(X11Delivery, EveryModeDeliversIntoARealTextWindowAndTheUsersClipboardComesBack) {
    X11Desktop desktop;
    // Joined with a newline, the text spans three lines.
    const std::string text = kSample + "\n" + kTwoLines;
    for (const auto mode :
         {InputMode::duvozOdida, InputMode::duvozOdidaClipboard, InputMode::simulatedKeyboard, InputMode::clipboard}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        // The mode's number keeps each window's title distinct.
        test::XTextWindow window(desktop.session, "delivery-" + std::to_string(static_cast<int>(mode)));
        auto service = desktop.service(mode);
        std::stop_source stop;
        service.injectText(text, stop.get_token());
        // Clipboard mode only places the text on the clipboard: the window stays empty until the
        // user's Control+V.
        if (mode == InputMode::clipboard) {
            EXPECT_EQ(window.text(), "");
            xdotool({"key", "ctrl+v"}); // the user pastes it
        }
        EXPECT_EQ(window.waitForText(text), text);
        // Waits until any pending restore has finished, so the clipboard checks below see its
        // final state.
        service.waitForPendingInjection(stop.get_token());
        // These two modes hand back the user's clipboard. The other two leave the dictated text on
        // it, so the snapshot is written back for the next mode.
        if (mode == InputMode::duvozOdida || mode == InputMode::simulatedKeyboard) {
            desktop.expectUsersClipboardBack();
        } else {
            EXPECT_EQ(xclipRead("UTF8_STRING"), text);
            ASSERT_TRUE(desktop.usersApplication->write(desktop.usersClipboard));
        }
        if (mode == InputMode::duvozOdida)
            desktop.session.saveScreenshot(desktop.session.folder() / "smart-paste.png", window.window());
        // When the environment variable names a folder, the smart-paste screenshot is saved there
        // as well.
        if (const char* keep = std::getenv("QUILLORA_KEEP_SCREENSHOTS"); keep && mode == InputMode::duvozOdida)
            desktop.session.saveScreenshot(std::filesystem::path(keep) / "smart-paste.png", window.window());
    }
}

// Two restore windows in a row: a Control+V pressed during the first is held and replayed once the
// user's clipboard is back. A copy made by another client during the second wins over the restore.
TEST(X11Delivery, ACopyDuringTheRestoreWindowIsKeptAndAHeldPasteIsReplayedWithTheUsersClipboard) {
    X11Desktop desktop;
    test::XTextWindow window(desktop.session, "restore-window");
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    ASSERT_EQ(window.waitForText("dictated"), "dictated");
    // The user presses Control+V while the restore is pending: held, then replayed with the user's clipboard.
    xdotool({"key", "ctrl+v"});
    // Lets the restore finish, which also lets the held paste be replayed.
    service.waitForPendingInjection(stop.get_token());
    // The replayed paste appends the user's text right after the dictated word, with no space.
    EXPECT_EQ(window.waitForText("dictateduser's text 中文"), "dictateduser's text 中文");

    service.injectText(" again", stop.get_token());
    ASSERT_EQ(window.waitForText("dictateduser's text 中文 again"), "dictateduser's text 中文 again");
    // Another client takes the clipboard while the second restore is still pending.
    linux::XcbClipboard otherCopy;
    ASSERT_TRUE(otherCopy.writeText("copied meanwhile"));
    service.waitForPendingInjection(stop.get_token());
    // The restore must not overwrite the newer copy with the user's older snapshot.
    EXPECT_EQ(xclipRead("UTF8_STRING"), "copied meanwhile");
}

// A Control+V that was grabbed while the restore was pending, but is only seen after the restore
// ended, must still paste the user's text exactly once.
TEST(X11Delivery, APasteOnItsWayWhenTheRestoreEndsArrivesOnceWithTheUsersClipboard) {
    X11Desktop desktop;
    test::XTextWindow window(desktop.session, "paste-in-transit");
    // A 60-second delay, so the restore ends only through the explicit flush below.
    auto service = desktop.service(InputMode::duvozOdida, 60s);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    ASSERT_EQ(window.waitForText("dictated"), "dictated");
    // The grab takes the user's Control+V, but the restore ends (and the grab goes) before the observer gets to it.
    desktop.lag(true);
    xdotool({"key", "ctrl+v"});
    // Ends the restore and releases the grab while the observer's thread is still held by the lag.
    desktop.restores->flushPending("flushedBeforeRead");
    service.waitForPendingInjection(stop.get_token());
    // The lag is released only after the injection has completed, so the observer decides the
    // Control+V after the restore is over.
    desktop.lag(false);
    // An exact match: a paste delivered twice, or with the dictated text, would make the window
    // hold something else.
    EXPECT_EQ(window.waitForText("dictateduser's text 中文"), "dictateduser's text 中文");
    desktop.expectUsersClipboardBack();
}

// bash in xterm with a key (Control+T) that writes the line being edited to a file, so the test reads back what
// the shell holds without running it.
struct BashTerminal {
    // Three files in the session folder, all named after the title: the line read back, a marker
    // that only a run command creates, and the rc file.
    std::filesystem::path readback, marker, rc;
    std::unique_ptr<test::SpawnedProcess> process;
    std::uint32_t window = 0;

    BashTerminal(test::XSession& session, const std::string& title)
        : readback(session.folder() / (title + ".line")), marker(session.folder() / (title + ".marker")),
          rc(session.folder() / (title + ".rc")) {
        // The rc sets a short prompt and binds Control+T with bind -x. The bound command writes
        // READLINE_LINE with printf %s (no trailing newline) to the readback file, without running
        // the edited line.
        std::ofstream(rc) << "PS1='$ '\nbind -x '\"\\C-t\": printf %s \"$READLINE_LINE\" > " << readback.string()
                          << "'\n";
        // xterm in UTF-8 mode with a UTF-8 locale, so bash's readline holds the multibyte
        // characters as typed.
        process = session.startClient({"xterm", "-u8", "-title", title, "-e", "bash", "--rcfile", rc.string(), "-i"},
                                      {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
        const auto found = session.waitForWindow(title);
        // Throws if the window never shows up or cannot be activated, since keys would otherwise
        // go to another window.
        if (!found || !session.activate(*found))
            throw std::runtime_error("xterm did not come up");
        window = *found;
        std::this_thread::sleep_for(300ms); // bash reads its rc file before it takes keys
    }
    // Removes the old readback first, so a stale file is never mistaken for the answer. It then
    // polls up to 300 times 10 ms (3 s) and waits 20 ms more so printf can finish writing. If the
    // file never appears, the string comes back empty.
    std::string line() {
        std::filesystem::remove(readback);
        xdotool({"key", "ctrl+t"});
        for (int i = 0; i < 300 && !std::filesystem::exists(readback); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);
        std::ifstream in(readback, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// If a newline acted as Return, bash would run the first line and leave only the second in the
// edit line. The second line would also create the marker, so a match plus a missing marker shows
// nothing ran.
TEST(X11Delivery, ATerminalGetsTheTextWithoutRunningAnyLine) {
    X11Desktop desktop;
    for (const auto mode : {InputMode::duvozOdida, InputMode::duvozOdidaClipboard, InputMode::simulatedKeyboard}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        BashTerminal terminal(desktop.session, "terminal-" + std::to_string(static_cast<int>(mode)));
        // The marker line comes after the newline, so it would run only if the text reached the
        // shell as two commands.
        const std::string text = kSample + "\necho one; touch " + terminal.marker.string();
        auto service = desktop.service(mode);
        std::stop_source stop;
        service.injectText(text, stop.get_token());
        service.waitForPendingInjection(stop.get_token());
        EXPECT_EQ(terminal.line(), text);
        EXPECT_FALSE(std::filesystem::exists(terminal.marker));
        // Only this mode is checked for the user's clipboard here.
        if (mode == InputMode::duvozOdida)
            desktop.expectUsersClipboardBack();
    }
}

// Realtime text streamed into a terminal as it is recognised, a line break among the pieces: nothing runs until
// the user presses Return.
TEST(X11Delivery, StreamedTextIntoATerminalRunsNothingUntilTheUsersReturn) {
    X11Desktop desktop;
    BashTerminal terminal(desktop.session, "streaming-terminal");
    auto service = desktop.service(InputMode::simulatedKeyboard);
    const std::string second = "touch " + terminal.marker.string();
    const std::string full = "echo one\n" + second;
    // deletions and insert are the edit applied to what was already typed; fullText is the whole
    // text after it. Here "echo on" plus "e" gives "echo one", with no deletions.
    struct Piece {
        int deletions;
        std::string insert;
        std::string fullText;
    };
    for (const auto& piece : {Piece{0, "echo on", "echo on"}, Piece{0, "e", "echo one"},
                              Piece{0, "\ntouch ", "echo one\ntouch "}, Piece{0, terminal.marker.string(), full}})
        service.reconcileStreamingText(piece.deletions, piece.insert, piece.fullText);
    // The newline among the pieces stays inside the edit line instead of running "echo one".
    EXPECT_EQ(terminal.line(), full);
    EXPECT_FALSE(std::filesystem::exists(terminal.marker));
    xdotool({"key", "Return"});
    // After the Return, the touch should run; the marker is awaited for up to 500 times 10 ms (5
    // s).
    for (int i = 0; i < 500 && !std::filesystem::exists(terminal.marker); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(terminal.marker));
}

// Auto-Enter after a smart paste: the application fetches the clipboard only when it handles the paste key, and
// GTK goes on handling keys meanwhile, so the Return waits until the text was fetched. Text first, then the newline,
// in a GTK window and a Qt one.
TEST(X11Delivery, AutoEnterAfterASmartPasteComesAfterTheText) {
    X11Desktop desktop;
    const std::string text = "dictated 文字 é";
    // waitForPasteDelivered comes before sendKeys, so the Enter is posted only after the
    // application has fetched the pasted text.
    const auto deliver = [&](test::XFileWindow& window) {
        auto service = desktop.service(InputMode::duvozOdida);
        std::stop_source stop;
        service.injectText(text, stop.get_token());
        service.waitForPasteDelivered(stop.get_token());
        service.sendKeys("Enter");
        service.waitForPendingInjection(stop.get_token());
        // The text must come first and the newline after it; an early Return would put the line
        // break before the text.
        EXPECT_EQ(window.waitForText(text + "\n"), text + "\n");
        desktop.expectUsersClipboardBack();
    };
    {
        SCOPED_TRACE("GTK");
        test::XGtkTextWindow gtk(desktop.session, "gtk-auto-enter");
        deliver(gtk);
    }
    {
        SCOPED_TRACE("Qt");
        test::XTextWindow qt(desktop.session, "qt-auto-enter");
        deliver(qt);
    }
}

} // namespace
} // namespace quillora
