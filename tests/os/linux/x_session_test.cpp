#include "support/x_session.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillora::test {
namespace {

TEST(XSession, StartsAServerAndWindowManagerAndCapturesAWindow) {
    std::string display;
    {
        XSession session;
        display = session.display();
        EXPECT_EQ(std::string(std::getenv("DISPLAY")), display);
        auto xterm = session.startClient({"xterm", "-geometry", "60x8", "-title", "session-check"});
        const auto window = session.waitForWindow("session-check");
        ASSERT_TRUE(window.has_value());
        const auto shot = session.folder() / "xterm.png";
        session.saveScreenshot(shot);
        std::ifstream in(shot, std::ios::binary);
        std::string header(8, '\0');
        in.read(header.data(), 8);
        EXPECT_EQ(header, std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_GT(std::filesystem::file_size(shot), 1000u);
        if (const char* keep = std::getenv("QUILLORA_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(shot, std::filesystem::path(keep) / "xsession.png",
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The server is gone with the session.
    const auto socket = "/tmp/.X11-unix/X" + display.substr(1);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

} // namespace
} // namespace quillora::test
