/*
 * Tests the rules that shape delivered text and keystrokes: stripping a single Markdown fence,
 * parsing send_keys chords, classifying foreground applications, and how ForegroundTargetTracker
 * keeps a recording target over a fake window system. The tracker tests fill a FakeWindowSystem
 * stack and set its active window. They then capture a target, bring another window to the front,
 * and check which window resolution, focus restore and diagnostics report. Holds from
 * captureAndHoldTarget apply only to the thread that took them, and the order of capture, hold and
 * reset decides what each later look-up returns.
 */
#include "credentials/core/quillora_error.h"
#include "output/foreground_target_tracker.h"
#include "output/key_sequence.h"
#include "output/markdown_fence.h"

#include "support/fake_window_system.h"

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

namespace quillora {
namespace {

TEST(MarkdownFence, RemovesOnlyOneWholeFence) {
    struct Case {
        std::string in, want;
    };
    // A fence is removed only when it opens with ``` and a newline and closes the whole text on
    // its own line, and surrounding whitespace is dropped only then. A lone fence, a close with no
    // newline before it, or a one-line fence comes back unchanged, and an empty fenced block
    // becomes an empty string.
    for (const auto& [in, want] :
         {Case{"```swift\nlet a = 1\n```", "let a = 1"}, Case{"```", "```"}, Case{"```\nabc```", "```\nabc```"},
          Case{"```\n```", ""}, Case{"  plain text  ", "  plain text  "}, Case{"  ```\na\nb\n```\n", "a\nb"},
          Case{"```a```", "```a```"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(stripSingleMarkdownFence(in), want);
    }
}

TEST(KeySequence, ParsesChordsAndRefusesWhatIsNotAShortcut) {
    // Tokens ignore case, cmd and Command name the same modifier, and Enter and Return give the
    // same key code.
    EXPECT_EQ(parseKeySequence("Enter"), (std::vector<KeyChord>{{36, 0}}));
    EXPECT_EQ(parseKeySequence("cmd+enter"), (std::vector<KeyChord>{{36, KeyChord::kCommand}}));
    // Commas split chords and empty pieces are skipped, but a whitespace-only piece is an error
    // and a list with no chords at all is refused, as the cases below show.
    EXPECT_EQ(parseKeySequence("Command+Shift+Z, Return,,"),
              (std::vector<KeyChord>{{6, KeyChord::kCommand | KeyChord::kShift}, {36, 0}}));
    // parseKeyChord accepts a letter with a modifier, even though parseKeySequence refuses a bare
    // letter.
    EXPECT_EQ(parseKeyChord("shift+a"), (KeyChord{0, KeyChord::kShift}));
    EXPECT_EQ(parseKeyChord("F5"), (KeyChord{96, 0}));
    // f13 maps to a code, while f0, f21 and a name with trailing characters give nullopt rather
    // than throwing.
    EXPECT_EQ(keyCodeForToken("f13"), 105);
    EXPECT_EQ(keyCodeForToken("f0"), std::nullopt);
    EXPECT_EQ(keyCodeForToken("f21"), std::nullopt);
    EXPECT_EQ(keyCodeForToken("f1x"), std::nullopt);

    struct Case {
        std::string in, message;
    };
    // Each refusal throws QuilloraError with exactly this message; a bare letter and an unknown
    // modifier both get the advice to use smart_paste, and chord messages quote the chord as
    // written.
    for (const auto& [in, message] :
         {Case{"a", "send_keys only supports shortcuts and control/navigation keys; use smart_paste to insert text"},
          Case{"cmd", "send_keys chord is missing a key: cmd"}, Case{"+ +", "send_keys chord is missing a key: + +"},
          Case{"a+b", "send_keys chord has multiple non-modifier keys: a+b"},
          Case{"bogus+a",
               "send_keys only supports shortcuts and control/navigation keys; use smart_paste to insert text"},
          Case{" , ", "send_keys chord is missing a key:  "},
          Case{",,", "send_keys requires at least one key chord"}}) {
        SCOPED_TRACE(in);
        // Reaching ADD_FAILURE means the input was accepted; an exception of any other type would
        // escape the test.
        try {
            parseKeySequence(in);
            ADD_FAILURE() << "accepted";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    // On this desktop a Command shortcut is posted with Control.
    EXPECT_EQ(desktopShortcut({9, KeyChord::kCommand | KeyChord::kShift}),
              (KeyChord{9, KeyChord::kControl | KeyChord::kShift}));
}

TEST(ForegroundTarget, HelperAndTerminalRules) {
    // These cases count as transient helpers: equal last two arguments, a listed bundle id matched
    // after trimming and ignoring case, one bundle that counts only with a blank title, the name
    // Quillora after trimming, and a false flag with an empty title.
    EXPECT_TRUE(isTransientForegroundHelperApplication("x", std::nullopt, true, "t", 42, 42));
    EXPECT_TRUE(isTransientForegroundHelperApplication("x", std::string("  COM.Clipy-App.Clipy  "), true, "t", 1, 2));
    EXPECT_TRUE(isTransientForegroundHelperApplication("x", std::string("com.logi.optionsplus"), true, " ", 1, 2));
    EXPECT_FALSE(
        isTransientForegroundHelperApplication("x", std::string("com.logi.optionsplus"), true, "Settings", 1, 2));
    EXPECT_TRUE(isTransientForegroundHelperApplication(" Quillora ", std::nullopt, true, "t", 1, 2));
    EXPECT_TRUE(isTransientForegroundHelperApplication("panel", std::nullopt, false, "", 1, 2));
    EXPECT_FALSE(isTransientForegroundHelperApplication("panel", std::nullopt, false, "Titled", 1, 2));

    // Terminals are recognised by name or bundle, including any name containing Terminal; the
    // application's own text window is not one.
    for (const auto& [name, bundle] :
         std::vector<std::pair<std::string, std::string>>{{"XTerm", "xterm"},
                                                          {"Gnome-terminal", "gnome-terminal-server"},
                                                          {"konsole", "konsole"},
                                                          {"My Terminal App", "x"},
                                                          {"kitty", "kitty"},
                                                          {"Alacritty", "Alacritty"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isPasteSensitiveTerminalApplication(name, bundle));
    }
    EXPECT_FALSE(isPasteSensitiveTerminalApplication("quillora_text_window", "quillora_text_window"));
    // A word-processor name alone is enough, and the other writer on the next line is not counted.
    EXPECT_TRUE(isWordEditorApplication("Microsoft Word", ""));
    EXPECT_FALSE(isWordEditorApplication("libreoffice-writer", "libreoffice"));
}

TEST(ForegroundTarget, AHelperInFrontLeavesTheTextToTheRecordingTarget) {
    test::FakeWindowSystem windows;
    // Live process ids: a target whose process has ended is skipped.
    const auto editorPid = static_cast<std::int32_t>(::getpid());
    // Window 1 uses this process's pid, so it counts as live, and window 2 is titleless with its
    // flag false, the combination the helper rule above treats as transient.
    windows.stack = {{1, editorPid, "notes.txt", "Editor", "editor", "/usr/bin/editor", true, std::nullopt},
                     {2, static_cast<std::int32_t>(::getppid()), "", "Clipman", "clipman", "/usr/bin/clipman", false,
                      std::nullopt}};
    windows.active = 1;
    ForegroundTargetTracker tracker(windows, 999);
    tracker.startObserving();
    // The target is captured while window 1 is active, before the helper comes to the front.
    tracker.captureRecordingTarget();
    windows.setActive(2); // a clipboard manager pops up
    const auto target = tracker.resolveTargetApplication();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->id, 1u);
    // With a helper in front, restoring focus makes the captured window active again.
    tracker.restoreFocusBeforePasteIfNeeded(nullptr);
    EXPECT_EQ(windows.active, 1u);
    // Diagnostics describe the captured target, not the helper now in front.
    const auto diagnostics = tracker.captureDiagnostics();
    EXPECT_EQ(diagnostics.processName, "editor");
    EXPECT_EQ(diagnostics.windowTitle, "notes.txt");
    EXPECT_EQ(diagnostics.processIdentifier, editorPid);
    tracker.stopObserving();

    test::FakeWindowSystem empty;
    // With no windows at all, diagnostics are default-constructed.
    ForegroundTargetTracker none(empty, 999);
    EXPECT_EQ(none.captureDiagnostics(), ForegroundTargetDiagnostics{});
}

TEST(ForegroundTarget, AHeldTargetIsTheHoldingThreadsUntilTheHoldIsDropped) {
    test::FakeWindowSystem windows;
    const auto pid = static_cast<std::int32_t>(::getpid());
    windows.stack = {{1, pid, "notes.txt", "Editor", "editor", "/usr/bin/editor", true, std::nullopt},
                     {3, pid, "mail", "Mail", "mail", "/usr/bin/mail", true, std::nullopt}};
    windows.active = 1;
    ForegroundTargetTracker tracker(windows, 999);
    // Resolves on a new thread and waits for it, to show that a hold taken on this thread does not
    // apply there.
    auto onOtherThread = [&] {
        return std::async(std::launch::async, [&] { return tracker.resolveTargetApplication()->id; }).get();
    };

    // While the hold in the returned object lives, this thread resolves and describes the window
    // captured at that moment.
    auto outer = tracker.captureAndHoldTarget();
    EXPECT_EQ(outer.diagnostics.windowTitle, "notes.txt");
    windows.setActive(3); // the user moves on while the text goes out
    EXPECT_EQ(tracker.resolveTargetApplication()->id, 1u);
    EXPECT_EQ(tracker.captureDiagnostics().windowTitle, "notes.txt");
    EXPECT_EQ(onOtherThread(), 3u);
    {
        // A later look-up with a hold of its own (after the text went out) sees the window in front now.
        const auto inner = tracker.captureAndHoldTarget();
        EXPECT_EQ(inner.diagnostics.windowTitle, "mail");
    }
    // The inner hold has ended but the outer one is still in force, so this thread again sees
    // window 1.
    EXPECT_EQ(tracker.resolveTargetApplication()->id, 1u);
    // Resetting the outer hold releases it, and look-ups follow the window in front again.
    outer.hold.reset();
    EXPECT_EQ(tracker.resolveTargetApplication()->id, 3u);
}

} // namespace
} // namespace quillora
