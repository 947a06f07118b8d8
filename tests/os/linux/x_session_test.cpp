#include "support/x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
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
    // The server is gone with the session and took its socket along. Tests running beside this one start servers
    // of their own, and one may already have taken the freed display number: a socket that a live server answers
    // on is not ours (servers that pick their own number keep no lock file to tell by). One nobody answers on is
    // what the session left behind.
    EXPECT_EQ(::kill(server, 0), -1);
    const auto socket = "/tmp/.X11-unix/X" + display.substr(1);
    const auto answered = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    };
    if (std::filesystem::exists(socket)) {
        EXPECT_TRUE(answered()) << socket << " is left behind without a server";
    }
}

} // namespace
} // namespace quillora::test
