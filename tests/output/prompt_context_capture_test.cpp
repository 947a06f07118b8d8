/*
 * Tests capturePromptContext, which builds a PromptContextSnapshot for a given time and fills the
 * foreground application, clipboard text and clipboard image only as the options and the flag
 * argument allow. Sources bundle a clipboard, the remembered foreground application and a restore
 * callback, and a fake clipboard controls the text, the image representations and read failures.
 * The second argument alone lets the image be read even with the options off, and without it the
 * restore callback does not run. Clipboard text is cut to a character count with a notice, and
 * anything unreadable or missing leaves its field empty.
 */
#include "output/prompt_context_capture.h"

#include "support/fake_clipboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillora {
namespace {

// A fixed time makes todayDate deterministic, and it is compared with a snapshot built from the
// same time.
const SystemTime kNow = SystemTime(std::chrono::seconds(1'738'303'509));

// Turns on window context and clipboard with a character cap, the only setting that varies between
// tests.
PromptContextOptions allOn(std::int64_t maxChars = 5000) {
    return {.includeWindowContext = true, .includeClipboard = true, .clipboardMaxChars = maxChars};
}

TEST(PromptContextCapture, FillsWhatTheOptionsAllow) {
    test::FakeClipboard clipboard;
    clipboard.textValue = "meeting notes";
    clipboard.representations["image/tiff"] = "TIFF";
    clipboard.representations["image/png"] = std::string("\x89PNG", 4);
    std::vector<std::string> events;
    const PromptContextSources sources{&clipboard, RememberedForegroundApplication{"gedit", "notes.txt"},
                                       [&] { events.push_back("restored"); }};

    // With everything on, the window fields come from the remembered application, and PNG is
    // chosen over TIFF and returned as a base64 data URL.
    const auto full = capturePromptContext(allOn(), true, sources, kNow);
    EXPECT_EQ(full.todayDate, PromptContextSnapshot(kNow).todayDate);
    EXPECT_EQ(full.processName, "gedit");
    EXPECT_EQ(full.windowTitle, "notes.txt");
    EXPECT_EQ(full.clipboard, "meeting notes");
    ASSERT_TRUE(full.clipboardImage);
    EXPECT_EQ(*full.clipboardImage, (ContextImage{"image/png", "data:image/png;base64,iVBORw=="}));
    // The restore callback ran exactly once.
    EXPECT_EQ(events, std::vector<std::string>{"restored"});

    // Nothing enabled: the bare snapshot, and the clipboard is neither restored nor read.
    events.clear();
    EXPECT_EQ(capturePromptContext({}, false, sources, kNow), PromptContextSnapshot(kNow));
    EXPECT_TRUE(events.empty());

    // TIFF only when there is no PNG.
    clipboard.representations.erase("image/png");
    // TIFF is the fallback when no PNG representation exists.
    EXPECT_EQ(capturePromptContext({}, true, sources, kNow).clipboardImage,
              (ContextImage{"image/tiff", "data:image/tiff;base64,VElGRg=="}));
}

TEST(PromptContextCapture, CutsTheClipboardToWholeCharactersWithANotice) {
    test::FakeClipboard clipboard;
    clipboard.textValue = "e\xcc\x81t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87"; // "e" + combining acute, "té 中文": 6 characters
    const PromptContextSources sources{&clipboard, std::nullopt, {}};
    const auto notice = [](int kept) {
        return "\n\n[剪貼簿內容過長，已截斷：原始 6 字元，僅保留前 " + std::to_string(kept) + " 字元。]";
    };
    // The cap counts whole characters, so 2 keeps the accented e and the t, and the notice gives
    // the original and kept counts.
    EXPECT_EQ(capturePromptContext(allOn(2), false, sources, kNow).clipboard, "e\xcc\x81t" + notice(2));
    // A cap of zero or below keeps no text but still appends the notice, with the kept count
    // clamped to 0.
    EXPECT_EQ(capturePromptContext(allOn(0), false, sources, kNow).clipboard, notice(0));
    EXPECT_EQ(capturePromptContext(allOn(-1), false, sources, kNow).clipboard, notice(0));
    // A cap equal to the length, or the default 5000, leaves the text unchanged with no notice.
    EXPECT_EQ(capturePromptContext(allOn(6), false, sources, kNow).clipboard, *clipboard.textValue);
    EXPECT_EQ(capturePromptContext(allOn(), false, sources, kNow).clipboard, *clipboard.textValue);

    // The notice is added only when the text is longer than the limit.
    EXPECT_EQ(truncateClipboardContextText("0123456789", 4),
              "0123\n\n[剪貼簿內容過長，已截斷：原始 10 字元，僅保留前 4 字元。]");
    EXPECT_EQ(truncateClipboardContextText("0123456789", 10), "0123456789");
}

TEST(PromptContextCapture, WhatCannotBeReadStaysEmpty) {
    test::FakeClipboard clipboard;
    clipboard.textValue = "secret";
    // Failing reads leave the clipboard text and image empty instead of throwing, and a restore
    // callback that throws does not stop the capture.
    clipboard.failReads = true;
    const PromptContextSources sources{&clipboard, std::nullopt,
                                       [] { throw std::runtime_error("restore failed"); }};
    const auto snapshot = capturePromptContext(allOn(), true, sources, kNow);
    EXPECT_EQ(snapshot.clipboard, "");
    EXPECT_FALSE(snapshot.clipboardImage);
    // processName stays empty because these sources remember no application.
    EXPECT_EQ(snapshot.processName, "");
    // Default sources, with no clipboard, give the bare snapshot.
    EXPECT_EQ(capturePromptContext(allOn(), true, {}, kNow), PromptContextSnapshot(kNow));
}

} // namespace
} // namespace quillora
