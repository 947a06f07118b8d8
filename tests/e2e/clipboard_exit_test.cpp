// The clipboard Quillora holds at exit (the user's, put back after a paste) outlives it through the clipboard
// manager; without one the log says it is lost.
#include "desktop_settings.h"
#include "quillora_desktop.h"

#include "os/linux/xcb_clipboard.h"
#include "support/clipboard_manager.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

TEST(ClipboardExitE2E, TheUsersClipboardOutlivesQuilloraThroughTheClipboardManager) {
    QuilloraDesktop desktop;
    desktop.transcription().otherwise(FakeReply(200, R"({"text":"pasted words"})"));
    desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-e2e-test");
    writePng(desktop.x().folder() / "copied.png", 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    const std::string copiedImage = fileBytesOrEmpty(desktop.x().folder() / "copied.png");
    const std::string copiedText = "copied before 之前";

    std::unique_ptr<SpawnedProcess> manager; // lives to the end: it holds the clipboard after Quillora
    // A dictation leaves Quillora holding the user's clipboard; then the user quits.
    const auto dictateAndQuit = [&](bool withManager) {
        desktop.start();
        XTextWindow target(desktop.x(), "Quillora E2E Clipboard Target");
        {
            linux::XcbClipboard owner;
            ASSERT_TRUE(owner.write({{"UTF8_STRING", copiedText}, {"image/png", copiedImage}}));
            desktop.dictate("pasted words");
            ASSERT_EQ(target.waitForText("pasted words", std::chrono::seconds(20)), "pasted words")
                << desktop.diagnostics();
            ASSERT_TRUE(eventually([&] { return !owner.owning() && clipboardAs(desktop, "image/png") == copiedImage; },
                                   std::chrono::seconds(30)))
                << "the copied image did not come back\n"
                << desktop.diagnostics();
        }
        if (withManager) {
            manager = startClipboardManager(desktop.x());
        }
        EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
    };

    dictateAndQuit(false);
    EXPECT_EQ(desktop.countLog("WARN No clipboard manager is running; the clipboard Quillora holds is lost"), 1u)
        << desktop.diagnostics();

    dictateAndQuit(true);
    EXPECT_EQ(desktop.countLog("INFO Clipboard handed to the clipboard manager."), 1u) << desktop.diagnostics();
    EXPECT_EQ(clipboardAs(desktop, "UTF8_STRING"), copiedText);
    EXPECT_EQ(clipboardAs(desktop, "image/png"), copiedImage);
}

} // namespace
} // namespace quillora::test
