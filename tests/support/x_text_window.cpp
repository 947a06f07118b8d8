#include "support/x_text_window.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillora::test {
namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string waitForFile(const std::filesystem::path& file, const std::string& expected,
                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto text = readFile(file);
    while (text != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = readFile(file);
    }
    return text;
}

std::uint32_t showAndActivate(XSession& session, const std::string& title, SpawnedProcess& client) {
    const auto window = session.waitForWindow(title);
    if (!window)
        throw std::runtime_error("the window \"" + title + "\" did not appear" +
                                 (client.running() ? " (its client still runs)" : " (its client has ended)"));
    // The manager's frame, not the client, is what waitForWindow may find first; activate the client by title.
    if (!session.activate(*window))
        throw std::runtime_error("the window \"" + title + "\" could not be activated");
    return *window;
}

} // namespace

XTextWindow::XTextWindow(XSession& session, const std::string& title) : file_(session.folder() / (title + ".txt")) {
    process_ = session.startClient({QUILLORA_TEXT_WINDOW, title, file_.string()},
                                   {"QT_QPA_PLATFORM=xcb", "QT_IM_MODULE=", "XMODIFIERS=", "LANG=C.UTF-8"});
    window_ = showAndActivate(session, title, *process_);
    // The manager may report the window active before Qt has taken the focus; keys sent earlier would be lost.
    const auto marker = std::filesystem::path(file_.string() + ".active");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the window \"" + title + "\" did not take the keyboard focus");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string XTextWindow::text() const {
    return readFile(file_);
}

std::string XTextWindow::waitForText(const std::string& expected, std::chrono::milliseconds timeout) const {
    return waitForFile(file_, expected, timeout);
}

XTermCat::XTermCat(XSession& session, const std::string& title) : file_(session.folder() / (title + ".txt")) {
    process_ = session.startClient({"xterm", "-u8", "-title", title, "-geometry", "80x10", "-e", "/bin/sh", "-c",
                                    "stty -ixon; exec cat > \"$0\"", file_.string()},
                                   {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    window_ = showAndActivate(session, title, *process_);
}

std::string XTermCat::text() const {
    return readFile(file_);
}

std::string XTermCat::waitForText(const std::string& expected, std::chrono::milliseconds timeout) const {
    return waitForFile(file_, expected, timeout);
}

} // namespace quillora::test
