#include "os/linux/xcb_clipboard.h"

#include "support/clipboard_manager.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

using HandOver = linux::XcbClipboard::HandOver;

// Text and an image the program put on the clipboard are still there, byte for byte, after the program (here its
// clipboard connection) is gone, once the clipboard manager has taken them.
TEST(ClipboardHandOver, TheManagerKeepsTextAndImageAfterTheOwnerIsGone) {
    XSession session(XSession::WindowManager::None);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 4096; ++i)
        png += static_cast<char>(i * 7 % 256); // every byte value, NUL included
    const ClipboardSnapshot content{{"UTF8_STRING", "繁體中文 kept after exit"}, {"image/png", png}};
    {
        linux::XcbClipboard program;
        ASSERT_TRUE(program.write(content));
        EXPECT_EQ(program.handOverToClipboardManager(std::chrono::seconds(2)), HandOver::noManager);
    }

    const auto manager = startClipboardManager(session);
    {
        linux::XcbClipboard program;
        ASSERT_TRUE(program.write(content));
        EXPECT_EQ(program.handOverToClipboardManager(std::chrono::seconds(20)), HandOver::saved);
        EXPECT_FALSE(program.owning()); // the manager holds it now
    }
    linux::XcbClipboard reader;
    EXPECT_EQ(reader.text(), "繁體中文 kept after exit");
    EXPECT_EQ(reader.data("image/png"), png);

    // Not the owner (the manager is): there is nothing to hand over.
    EXPECT_EQ(reader.handOverToClipboardManager(std::chrono::seconds(2)), HandOver::notOwning);
}

} // namespace
} // namespace quillora::test
