#include "support/x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace quillora::test {
namespace {

TEST(XSession, StartsAServerAndWindowManagerAndCapturesAWindow) {
    std::string display;
    pid_t server = -1;
    {
        XSession session;
        display = session.display();
        server = session.serverPid();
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
    // The server is gone with the session and took its socket and lock file along. Tests running beside this one
    // start servers of their own, and one may already have taken the freed display number: its socket is not ours.
    EXPECT_EQ(::kill(server, 0), -1);
    const auto socket = "/tmp/.X11-unix/X" + display.substr(1);
    const auto lockOwner = [&]() -> pid_t {
        std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
        long pid = -1;
        return lock >> pid ? static_cast<pid_t>(pid) : -1;
    };
    if (std::filesystem::exists(socket)) {
        const auto owner = lockOwner();
        EXPECT_NE(owner, server) << socket << " is left behind";
        if (owner == -1) { // no lock: either that other server has just ended too, or the socket is stale
            EXPECT_FALSE(std::filesystem::exists(socket)) << socket << " is left behind without a server";
        }
    }
}

} // namespace
} // namespace quillora::test
