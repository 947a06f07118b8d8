/*
 * Opens test windows whose client writes the typed text into a file in the session folder, so
 * tests read results from that file rather than from the screen. XFileWindow starts the client,
 * waits for a window with the given title, and asks the window manager to activate it; afterwards
 * it only reads the file. The Qt and GTK variants also wait for an .active marker file beside the
 * text file before their constructor returns, while the xterm variant runs cat into the file and
 * waits for no marker.
 */
#include "support/x_text_window.h"

#include "support/file_bytes.h"
#include "support/build_paths.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillora::test {
namespace {

std::filesystem::path textFile(const XSession& session, const std::string& title) {
    // The file is named after the title, so two windows in one session need different titles.
    return session.folder() / (title + ".txt");
}

} // namespace

XFileWindow::XFileWindow(XSession& session, const std::string& title, std::filesystem::path file,
                         const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : file_(std::move(file)) {
    // process_ is set before any check below so the error messages can describe the client.
    process_ = session.startClient(argv, environment);
    const auto window = session.waitForWindow(title);
    if (!window)
        throw std::runtime_error("the window \"" + title + "\" did not appear; its client: " + process_->describe() +
                                 "\n" + session.describe());
    // The manager's frame, not the client, is what waitForWindow may find first; activate the client by title.
    if (!session.activate(*window))
        throw std::runtime_error("the window \"" + title + "\" could not be activated; its client: " +
                                 process_->describe() + "\n" + session.describe());
    window_ = *window;
}

std::string XFileWindow::text() const {
    return fileBytesOrEmpty(file_);
}

// Polls every 10 ms and returns the last text read, matching or not, so callers compare it
// themselves; the file is read at least once even with a zero timeout.
std::string XFileWindow::waitForText(const std::string& expected, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto text = fileBytesOrEmpty(file_);
    while (text != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = fileBytesOrEmpty(file_);
    }
    return text;
}

XTextWindow::XTextWindow(XSession& session, const std::string& title)
    : XFileWindow(session, title, textFile(session, title), {QUILLORA_TEXT_WINDOW, title, textFile(session, title)},
                  {"QT_QPA_PLATFORM=xcb", "QT_IM_MODULE=", "XMODIFIERS=", "LANG=C.UTF-8"}) {
    // Runs only after the base constructor has found and activated the window.
    waitForFocusMarker(session, title);
}

void XFileWindow::waitForFocusMarker(const XSession& session, const std::string& title) const {
    // The manager may report the window active before the toolkit has taken the focus; keys sent earlier would be
    // lost.
    const auto marker = std::filesystem::path(file_.string() + ".active");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the window \"" + title + "\" did not take the keyboard focus; its client: " +
                                     process_->describe() + "\n" + session.describe());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XGtkTextWindow::XGtkTextWindow(XSession& session, const std::string& title)
    : XFileWindow(
          session, title, textFile(session, title),
          {"/usr/bin/python3", QUILLORA_GTK_TEXT_WINDOW, title, textFile(session, title)},
          {"GTK_IM_MODULE=gtk-im-context-simple", "XMODIFIERS=", "LANG=C.UTF-8", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"}) {
    waitForFocusMarker(session, title);
}

// No focus marker is awaited here; stty -ixon stops Ctrl+S and Ctrl+Q from pausing the terminal so
// they reach cat, and sh -c receives the file path as $0.
XTermCat::XTermCat(XSession& session, const std::string& title)
    : XFileWindow(session, title, textFile(session, title),
                  {"xterm", "-u8", "-title", title, "-geometry", "80x10", "-e", "/bin/sh", "-c",
                   "stty -ixon; exec cat > \"$0\"", textFile(session, title)},
                  {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}) {}

} // namespace quillora::test
