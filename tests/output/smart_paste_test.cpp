/*
 * Drives DesktopTextInputService and PendingPasteboardRestoreCoordinator against an in-memory
 * desktop to check where dictated text lands and what the clipboard holds afterwards. FakeDesktop
 * connects the fake clipboard, key poster, window system and key observer to a
 * ForegroundTargetTracker and the restore coordinator. Its poster callbacks append to `document`,
 * so each test reads what the editor received from that one string. A test calls injectText, then
 * ends the restore through waitForPendingInjection or flushPending, and compares clipboardNow with
 * the sorted backup. Paste keys pressed while a restore is pending reach interceptPasteEvent
 * either directly or through the observer callback, and the hooks record them in `panel`,
 * `replays` and `grabs`.
 */
#include "credentials/core/quillora_error.h"
#include "output/desktop_prompt_context.h"
#include "output/desktop_text_input_service.h"
#include "util/cancellation.h"

#include "support/fake_clipboard.h"
#include "support/fake_key_observer.h"
#include "support/fake_key_poster.h"
#include "support/fake_window_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The clipboard every test starts from. It offers three types, so a restore has to bring back each
// of them, binary image bytes included. The explicit length of 10 keeps the bytes after the
// embedded zero, which the C-string constructor would drop.
const ClipboardSnapshot kUsersClipboard{{"UTF8_STRING", "user's text"},
                                        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
                                        {"text/html", "<b>user</b>"}};

// A desktop in memory: an editor window in front that pastes the clipboard's text on Control+V and takes typed
// characters, the user's clipboard holding a text and an image under several types.
struct FakeDesktop {
    test::FakeClipboard clipboard;
    test::FakeKeyPoster poster;
    test::FakeWindowSystem windows;
    std::string document;
    // One entry per presentation hook call: the queued paste, if any, and the message shown for
    // it.
    std::vector<std::pair<std::optional<QueuedClipboardPaste>, std::optional<std::string>>> panel;
    // Every paste the coordinator replayed, in order. The replay hook also posts the chord, so the
    // editor pastes whatever the clipboard holds at that moment.
    std::vector<QueuedClipboardPaste> replays;
    // One entry per pasteGrab call: true when the paste chords were grabbed, false when they were
    // released.
    std::vector<bool> grabs;
    // The session's key observation: what the user presses reaches the coordinator through it; `lagging` holds what
    // it has not passed on yet (its thread fell behind).
    test::FakeKeyObserver observer;
    // While true, observed events wait in `lagging` and do not reach the coordinator until catchUp
    // runs.
    bool lag = false;
    std::vector<InputEvent> lagging;
    // A grab took the key the user is holding, so the keyboard stays with the grab until that key is released.
    bool keyboardGrabbed = false;
    std::unique_ptr<ForegroundTargetTracker> tracker;
    std::unique_ptr<PendingPasteboardRestoreCoordinator> restores;

    // A single active window owned by the test's own process, so the tracker and the currentTarget
    // hook see a real pid.
    explicit FakeDesktop(const std::string& applicationId = "Editor") {
        windows.stack = {{1, static_cast<std::int32_t>(::getpid()), "notes", applicationId, toLower(applicationId),
                          "/usr/bin/editor", true, std::nullopt}};
        windows.active = 1;
        clipboard.write(kUsersClipboard);
        // Chords posted while a grab holds the keyboard are lost, as on a real desktop. Control+V
        // appends the clipboard text as it is at that moment, which is how tests tell the dictated
        // text from the user's own paste. Escape appends "<ESC>" so that bracketed-paste sequences
        // can be read in `document`.
        poster.onChord = [this](const KeyChord& chord) {
            if (keyboardGrabbed)
                return; // went to the grab, not to the editor
            if (chord == KeyChord{keycode::kV, KeyChord::kControl})
                document += clipboard.text().value_or("");
            else if (chord == KeyChord{keycode::kReturn, 0})
                document += "\n";
            else if (chord == KeyChord{keycode::kEscape, 0})
                document += "<ESC>";
            else if (chord == KeyChord{keycode::kDelete, 0} && !document.empty())
                document.pop_back();
        };
        // Typed characters go straight into the document, as in simulated keyboard delivery.
        poster.onCharacter = [this](const std::string& character) { document += character; };
        tracker = std::make_unique<ForegroundTargetTracker>(windows, 999999);
        PendingPasteboardRestoreCoordinator::Hooks hooks;
        // Reports the front window as a pid and window id, or an empty target when no window is
        // active.
        hooks.currentTarget = [this] {
            const auto active = windows.activeWindow();
            return active ? ClipboardPasteTarget{active->processId, active->id} : ClipboardPasteTarget{};
        };
        hooks.replay = [this](const QueuedClipboardPaste& paste) {
            replays.push_back(paste);
            poster.postChord(paste.chord);
        };
        hooks.presentation = [this](const auto& queued, const auto& message) { panel.emplace_back(queued, message); };
        // Grabs or releases every user paste chord on the observer. A test can then check that
        // `observer.grabs()` is empty, which shows that each grab was undone.
        hooks.pasteGrab = [this](bool grab) {
            grabs.push_back(grab);
            for (const auto& chord : userPasteChords())
                grab ? observer.grab(chord) : observer.release(chord);
        };
        restores = std::make_unique<PendingPasteboardRestoreCoordinator>(clipboard, hooks);
        // Live path: events are queued while lagging. Otherwise only grabbed events, or any event
        // while the coordinator asks for events, are handed on. All other events are dropped here.
        observer.start([this](const InputEvent& event) {
            if (lag)
                lagging.push_back(event);
            else if (event.grabbed || restores->needsEvents())
                restores->interceptPasteEvent(event, std::nullopt);
        });
    }
    // The user presses or releases a key; the editor pastes on its own a paste no grab took.
    void user(const InputEvent& event) {
        // Any key-up ends a keyboard grab. A key-down the observer would grab marks the keyboard
        // as grabbed, so the editor receives nothing. An ungrabbed paste chord pastes at once, as
        // the editor itself would do. The event is then delivered to the observer in every case.
        if (event.type == InputEvent::Type::keyUp)
            keyboardGrabbed = false;
        else if (event.type == InputEvent::Type::keyDown && observer.wouldGrab(event))
            keyboardGrabbed = true;
        else if (event.type == InputEvent::Type::keyDown && isUserPasteChord(event.keyCode, event.flags))
            document += clipboard.text().value_or("");
        observer.deliver(event);
    }
    // Unlike the live path, every queued event is handed to the coordinator in order, whether it
    // was grabbed or not.
    void catchUp() {
        lag = false;
        for (const auto& event : std::exchange(lagging, {}))
            restores->interceptPasteEvent(event, std::nullopt);
    }
    static std::string toLower(std::string text) {
        // Each byte is cast to unsigned char first, because std::tolower with a negative char
        // value is undefined.
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // Both key pauses are zero, so tests never sleep between keys. The default 20ms restore delay
    // lets waitForPendingInjection return quickly. Tests that must act while the restore is
    // pending pass 200ms, or 10s so that the restore ends only through flushPending.
    DesktopTextInputService service(InputMode mode, std::chrono::milliseconds restoreDelay = 20ms) {
        DesktopTextInputDependencies deps;
        deps.clipboard = &clipboard;
        deps.poster = &poster;
        deps.tracker = tracker.get();
        deps.restores = restores.get();
        deps.characterPause = 0ms;
        deps.chordPause = 0ms;
        deps.restoreDelay = restoreDelay;
        return DesktopTextInputService(mode, deps);
    }
    // Sorted by type so that comparing it with sorted(kUsersClipboard) does not depend on the
    // order the clipboard lists its types. Every listed type is dereferenced, so reads must
    // succeed when this is called.
    ClipboardSnapshot clipboardNow() {
        ClipboardSnapshot snapshot;
        for (const auto& type : clipboard.types())
            snapshot.push_back({type, *clipboard.data(type)});
        std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
        return snapshot;
    }
};

ClipboardSnapshot sorted(ClipboardSnapshot snapshot) {
    std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    return snapshot;
}

// The fenced block arrives as its inner line only. The grabs show that the paste chords were
// grabbed while the restore was pending and released afterwards.
TEST(SmartPaste, PastesAndPutsTheUsersClipboardBackByteForByte) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    service.injectText("```text\n這是測試 😀\n```", stop.get_token());
    EXPECT_EQ(desktop.document, "這是測試 😀");
    service.waitForPendingInjection(stop.get_token());
    EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
    EXPECT_EQ(desktop.grabs, (std::vector<bool>{true, false}));
    service.waitForPendingInjection(stop.get_token()); // completed: at once, again
}

// dropOnWrite makes the restore lose the image, so verification fails. Both waits then throw, and
// the backup stays available. Recovery fails while the drop is still active, succeeds once it is
// cleared, and then discards the backup.
TEST(SmartPaste, ARestoreThatFailsVerificationKeepsTheBackupAndFailsTheWait) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    desktop.clipboard.dropOnWrite = "image/png"; // the restore loses the image
    try {
        service.waitForPendingInjection(stop.get_token());
        ADD_FAILURE() << "the failed restore was reported as delivered";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "剪貼簿還原驗證失敗，原內容已保留，可從選單復原上次剪貼簿。");
    }
    EXPECT_THROW(service.waitForPendingInjection(stop.get_token()), QuilloraError);
    ASSERT_TRUE(desktop.restores->recoverySnapshot().has_value());
    EXPECT_THROW(desktop.restores->recoverClipboard(), QuilloraError);
    desktop.clipboard.dropOnWrite.clear();
    desktop.restores->recoverClipboard();
    EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
    EXPECT_FALSE(desktop.restores->recoverySnapshot().has_value());
}

TEST(SmartPaste, ACopyTheUserMakesBeforeTheRestoreIsKept) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    // A copy made after the smart paste and before its restore must survive the restore.
    desktop.clipboard.userCopies("copied meanwhile");
    service.waitForPendingInjection(stop.get_token());
    EXPECT_EQ(desktop.clipboard.text(), "copied meanwhile");
}

TEST(SmartPaste, TheUsersPasteIsHeldAndReplayedAfterTheRestore) {
    FakeDesktop desktop;
    // 200ms keeps the restore pending while the events below are intercepted by hand.
    auto service = desktop.service(InputMode::duvozOdida, 200ms);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    const InputEvent down{InputEvent::Type::keyDown, keycode::kV, KeyChord::kControl, false, true};
    const InputEvent up{InputEvent::Type::keyUp, keycode::kV, KeyChord::kControl, false, true};
    // The second key-down is the auto-repeat of the same press, and it is swallowed as well.
    EXPECT_TRUE(desktop.restores->interceptPasteEvent(down, std::nullopt));
    EXPECT_TRUE(desktop.restores->interceptPasteEvent(
        {InputEvent::Type::keyDown, keycode::kV, KeyChord::kControl, true, true}, std::nullopt));
    EXPECT_TRUE(desktop.restores->interceptPasteEvent(up, std::nullopt));
    ASSERT_EQ(desktop.panel.size(), 1u); // the key repeat is swallowed without a second panel update
    // The queued paste is flagged as an image because the user's clipboard offers image/png.
    EXPECT_TRUE(desktop.panel[0].first.has_value() && desktop.panel[0].first->isImage);
    service.waitForPendingInjection(stop.get_token());
    ASSERT_EQ(desktop.replays.size(), 1u);
    EXPECT_EQ(desktop.replays[0].chord, (KeyChord{keycode::kV, KeyChord::kControl}));
    // The replayed paste brings the user's own clipboard, not the dictated text.
    EXPECT_EQ(desktop.document, "dictateduser's text");
    EXPECT_EQ(desktop.panel.back().second, "已送出圖片貼上");
}

TEST(SmartPaste, OtherInputCancelsAHeldPasteAndAPasteAfterAnotherCopyPassesOn) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida, 200ms);
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    EXPECT_TRUE(desktop.restores->interceptPasteEvent(
        {InputEvent::Type::keyDown, keycode::kV, KeyChord::kControl, false, true}, std::nullopt));
    EXPECT_TRUE(
        desktop.restores->interceptPasteEvent({InputEvent::Type::keyUp, keycode::kV, 0, false, true}, std::nullopt));
    // A mouse click is not swallowed (false). It cancels the held paste, and the panel reports the
    // cancellation.
    EXPECT_FALSE(desktop.restores->interceptPasteEvent({InputEvent::Type::leftMouseDown, kUnknownKeyCode, 0, false},
                                                       std::nullopt));
    EXPECT_EQ(desktop.panel.back().second, "已取消等待中的貼上");
    desktop.clipboard.userCopies("newer");
    // Not held: the grab took it from the application, so it is passed on as pressed once the key is released.
    EXPECT_FALSE(desktop.restores->interceptPasteEvent(
        {InputEvent::Type::keyDown, keycode::kHelp, KeyChord::kShift, false, true}, std::nullopt));
    EXPECT_TRUE(desktop.replays.empty());
    EXPECT_FALSE(
        desktop.restores->interceptPasteEvent({InputEvent::Type::keyUp, keycode::kHelp, 0, false, true}, std::nullopt));
    ASSERT_EQ(desktop.replays.size(), 1u);
    EXPECT_EQ(desktop.replays[0].chord, (KeyChord{keycode::kHelp, KeyChord::kShift}));
    service.waitForPendingInjection(stop.get_token());
    // The restore keeps the copy the user made after the cancellation.
    EXPECT_EQ(desktop.clipboard.text(), "newer");
}

TEST(SmartPaste, TheUsersPasteArrivesOnceWithTheirClipboardWheneverTheRestoreEnds) {
    // Steps: D/U the user presses/releases Control+V, R the restore ends, L the key observer falls behind, C it
    // catches up.
    struct Case {
        const char* steps;
        std::size_t replays;
    };
    // Each string is one order of steps, paired with the number of replays expected. In "RDU" the
    // restore ends before the press, so nothing is grabbed: user() pastes directly and no replay
    // happens. In every other order, including those where the observer lags, the press is held
    // and replayed exactly once.
    for (const auto& [steps, replays] : {Case{"DUR", 1}, Case{"DRU", 1}, Case{"LDURC", 1}, Case{"LDRCU", 1},
                                         Case{"LDRUC", 1}, Case{"DLRUC", 1}, Case{"RDU", 0}}) {
        SCOPED_TRACE(steps);
        FakeDesktop desktop;
        // With 10s the restore ends only at the R step, or at the final wait when there is no R
        // step.
        auto service = desktop.service(InputMode::duvozOdida, 10s);
        std::stop_source stop;
        service.injectText("dictated", stop.get_token());
        for (const char* step = steps; *step != 0; ++step) {
            switch (*step) {
            case 'D':
                desktop.user({InputEvent::Type::keyDown, keycode::kV, KeyChord::kControl, false});
                break;
            case 'U':
                desktop.user({InputEvent::Type::keyUp, keycode::kV, KeyChord::kControl, false});
                break;
            case 'R':
                desktop.restores->flushPending("scheduledAsync");
                break;
            case 'L':
                desktop.lag = true;
                break;
            case 'C':
                desktop.catchUp();
                break;
            }
        }
        service.waitForPendingInjection(stop.get_token());
        // In every order the user's paste lands exactly once, and it carries the user's text.
        EXPECT_EQ(desktop.document, "dictateduser's text");
        EXPECT_EQ(desktop.replays.size(), replays);
        EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
        // No paste chord is left grabbed and the coordinator no longer wants events, whatever the
        // order of steps.
        EXPECT_TRUE(desktop.observer.grabs().empty());
        EXPECT_FALSE(desktop.restores->needsEvents());
    }
}

// Whatever stops a smart paste after its text took the clipboard puts the user's clipboard back at once: nothing
// is pasted and no restore is left to wait for.
TEST(SmartPaste, AFailedReadBackOrACancelBeforeThePasteRollsBackAtOnce) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&, std::stop_source&)> afterWrite;
        bool cancelled;
    };
    // afterTextWrite runs just after the service puts the dictated text on the clipboard. The
    // first case makes the read-back disagree with what was written; the second cancels between
    // the write and the paste.
    const Case cases[] = {
        {"the owner serves another text", [](FakeDesktop& d, std::stop_source&) { d.clipboard.textValue = "other"; },
         false},
        {"the run is cancelled", [](FakeDesktop&, std::stop_source& stop) { stop.request_stop(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::duvozOdida, 10s);
        std::stop_source stop;
        desktop.clipboard.afterTextWrite = [&] { c.afterWrite(desktop, stop); };
        if (c.cancelled)
            EXPECT_THROW(service.injectText("dictated", stop.get_token()), CancellationError);
        else
            EXPECT_THROW(service.injectText("dictated", stop.get_token()), QuilloraError);
        // In both cases the clipboard is back, nothing was pasted and no restore is left pending.
        EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
        EXPECT_EQ(desktop.document, "");
        EXPECT_FALSE(desktop.restores->needsEvents());
    }
}

// A second dictation before the first one's restore reads the user's clipboard, not the first dictation.
TEST(SmartPaste, TwoQuickDictationsLeaveTheUsersClipboard) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida, 10s);
    std::stop_source stop;
    // Both injections run before any restore, since the 10s delay keeps the first one pending.
    service.injectText("one ", stop.get_token());
    service.injectText("two", stop.get_token());
    // One flush ends the pending restore, and the checks below show that the user's clipboard came
    // back, not "one ".
    desktop.restores->flushPending("test");
    service.waitForPendingInjection(stop.get_token());
    EXPECT_EQ(desktop.document, "one two");
    EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
}

// A paste the user pressed while the restore was pending is replayed only into the window it was meant for, and
// only with the user's clipboard back.
TEST(SmartPaste, AHeldPasteIsNotReplayedIntoAnotherWindowNorAfterAFailedRestore) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> beforeTheRestore;
    };
    const Case cases[] = {
        {"another window came to the front",
         [](FakeDesktop& d) {
             // Puts a window of another process in front of the editor, so the current target no
             // longer matches the window where the paste was pressed.
             d.windows.stack.insert(d.windows.stack.begin(), {2, 4242, "chat", "Chat", "chat", "/usr/bin/chat", true,
                                                              std::nullopt});
             d.windows.active = 2;
         }},
        {"the restore fails", [](FakeDesktop& d) { d.clipboard.dropOnWrite = "image/png"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::duvozOdida, 10s);
        std::stop_source stop;
        service.injectText("dictated", stop.get_token());
        EXPECT_TRUE(desktop.restores->interceptPasteEvent(
            {InputEvent::Type::keyDown, keycode::kV, KeyChord::kControl, false, true}, std::nullopt));
        EXPECT_TRUE(desktop.restores->interceptPasteEvent(
            {InputEvent::Type::keyUp, keycode::kV, KeyChord::kControl, false, true}, std::nullopt));
        c.beforeTheRestore(desktop);
        desktop.restores->flushPending("test");
        // The failed-restore case throws from the wait. The exception is swallowed because only
        // the absence of a replay is checked here.
        try {
            service.waitForPendingInjection(stop.get_token());
        } catch (const QuilloraError&) {
        }
        EXPECT_TRUE(desktop.replays.empty());
        // Only the smart paste reached the editor; the held Control+V was never replayed.
        EXPECT_EQ(desktop.document, "dictated");
    }
}

TEST(TextInput, EachModeDeliversAsItShould) {
    const std::stop_token stop; // never stopped
    {
        FakeDesktop desktop;
        // In this mode the dictated text is pasted and stays on the clipboard afterwards instead
        // of being restored.
        auto service = desktop.service(InputMode::duvozOdidaClipboard);
        service.injectText("kept", stop);
        service.waitForPendingInjection(stop);
        EXPECT_EQ(desktop.document, "kept");
        EXPECT_EQ(desktop.clipboard.text(), "kept");
    }
    {
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::simulatedKeyboard);
        // Simulated typing keeps the fences literally and never touches the clipboard.
        service.injectText("```\nfenced\n```", stop);
        EXPECT_EQ(desktop.document, "```\nfenced\n```");
        EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
    }
    {
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::clipboard);
        service.injectText("```\nonly\n```", stop);
        // In clipboard mode nothing is posted at all. The full text ends up on the clipboard, and
        // the partial text passed here is ignored.
        service.reconcileStreamingText(5, "typed?", "full text");
        EXPECT_EQ(desktop.document, "");
        EXPECT_TRUE(desktop.poster.posted().empty());
        EXPECT_EQ(desktop.clipboard.text(), "full text");
    }
    {
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::duvozOdida);
        desktop.document = "hello wurld";
        // "hello wurld" without its last 4 characters is "hello w"; adding "orld" gives the
        // expected "hello world".
        service.reconcileStreamingText(4, "orld", "hello world");
        EXPECT_EQ(desktop.document, "hello world");
        service.sendKeys("Enter");
        EXPECT_EQ(std::get<KeyChord>(desktop.poster.posted().back()), (KeyChord{keycode::kReturn, 0}));
    }
}

TEST(TextInput, ACancelledRunDeliversNothing) {
    FakeDesktop desktop;
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    // The stop is requested before the call, so the injection throws before posting anything or
    // writing the clipboard.
    stop.request_stop();
    EXPECT_THROW(service.injectText("never", stop.get_token()), CancellationError);
    EXPECT_TRUE(desktop.poster.posted().empty());
    EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
}

TEST(TextInput, ATerminalGetsSeveralLinesAsOneBracketedPaste) {
    FakeDesktop desktop("XTerm");
    auto service = desktop.service(InputMode::duvozOdida);
    std::stop_source stop;
    service.injectText("echo one\ntouch marker", stop.get_token());
    // Each "<ESC>" marks a posted Escape chord. The two lines arrive inside one bracketed paste,
    // and the clipboard is left as it was.
    EXPECT_EQ(desktop.document, "<ESC>[200~echo one\ntouch marker<ESC>[201~");
    EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
}

// A clipboard the backup cannot take whole (its owner does not answer, or cannot serve one of the types it lists)
// would come back to the user without it: the smart paste refuses before anything changes.
// A terminal whose window class is listed while its instance name is not (a client of a terminal server, a
// renamed instance) is still a terminal: several lines go in as one bracketed paste, not through the clipboard.
TEST(TextInput, ATerminalKnownOnlyByItsClassGetsTheTerminalHandling) {
    struct Case {
        const char* applicationId; // WM_CLASS class
        const char* instanceName;  // WM_CLASS instance
    };
    for (const auto& [applicationId, instanceName] :
         {Case{"URxvt", "rxvt-unicode"}, Case{"foot", "footclient"}, Case{"St", "st-main"}}) {
        SCOPED_TRACE(applicationId);
        FakeDesktop desktop(applicationId);
        desktop.windows.stack[0].instanceName = instanceName;
        auto service = desktop.service(InputMode::duvozOdida);
        // Writes are counted before the injection; an unchanged count proves that the clipboard
        // was never written, not merely restored.
        const int writesBefore = desktop.clipboard.writes;
        std::stop_source stop;
        service.injectText("echo one\ntouch marker", stop.get_token());
        EXPECT_EQ(desktop.document, "<ESC>[200~echo one\ntouch marker<ESC>[201~");
        EXPECT_EQ(desktop.clipboard.writes, writesBefore);
        EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
    }
}

TEST(TextInput, AnUnreadableClipboardStopsTheSmartPasteBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(test::FakeClipboard&, bool)> unreadable;
    };
    const Case cases[] = {
        {"the owner does not answer", [](test::FakeClipboard& c, bool on) { c.failReads = on; }},
        {"one type cannot be served",
         [](test::FakeClipboard& c, bool on) { c.unreadableType = on ? "text/html" : ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        auto service = desktop.service(InputMode::duvozOdida);
        const int writesBefore = desktop.clipboard.writes;
        // Reading is made to fail before the injection and is allowed again before clipboardNow,
        // which needs every listed type to be readable.
        c.unreadable(desktop.clipboard, true);
        std::stop_source stop;
        try {
            service.injectText("dictated", stop.get_token());
            ADD_FAILURE() << "pasted over a clipboard it could not back up";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), "無法完整備份剪貼簿，已取消 Smart Paste，保留原內容。");
        }
        c.unreadable(desktop.clipboard, false);
        // The refusal comes before any write, so there is nothing to restore.
        EXPECT_EQ(desktop.clipboard.writes, writesBefore);
        EXPECT_EQ(desktop.clipboardNow(), sorted(kUsersClipboard));
        EXPECT_EQ(desktop.document, "");
    }
}

} // namespace
} // namespace quillora

namespace quillora {
namespace {

TEST(DesktopPromptContext, ReadsTheUsersClipboardNotAPendingDictation) {
    FakeDesktop desktop;
    // 10s keeps the restore pending while the prompt context is captured.
    auto service = desktop.service(InputMode::duvozOdida, std::chrono::milliseconds(10000));
    std::stop_source stop;
    service.injectText("dictated", stop.get_token());
    const auto sources = desktopPromptContextSources(*desktop.tracker, *desktop.restores, true);
    const auto snapshot =
        capturePromptContext({.includeWindowContext = true, .includeClipboard = true}, true, sources, SystemTime{});
    // The text and the image come from the user's clipboard even though the clipboard currently
    // holds the dictated text.
    EXPECT_EQ(snapshot.clipboard, "user's text");
    EXPECT_EQ(snapshot.processName, "editor");
    EXPECT_EQ(snapshot.windowTitle, "notes");
    ASSERT_TRUE(snapshot.clipboardImage.has_value());
    EXPECT_EQ(snapshot.clipboardImage->mimeType, "image/png");
    service.waitForPendingInjection(stop.get_token()); // flushed already: at once
}

} // namespace
} // namespace quillora
