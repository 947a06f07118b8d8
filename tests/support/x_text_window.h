#pragma once

#include "support/spawned_process.h"
#include "support/x_session.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillora::test {

// A real X11 text window of our own (a Qt plain-text editor) on the session, active and focused, whose text a
// test reads back exactly as the window holds it.
class XTextWindow {
public:
    // Throws std::runtime_error when the window does not appear or cannot be activated.
    XTextWindow(XSession& session, const std::string& title);

    std::uint32_t window() const { return window_; }
    // The window's text now (empty before the first change).
    std::string text() const;
    // Waits until the window holds exactly `expected`; answers the text it holds in the end.
    std::string waitForText(const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::filesystem::path file_;
    std::unique_ptr<SpawnedProcess> process_;
    std::uint32_t window_ = 0;
};

// An xterm whose standard input goes to `cat`, which writes it to a file: what a user types into the terminal
// reaches the file once a line ends (Return) or the input ends (Control+D).
class XTermCat {
public:
    XTermCat(XSession& session, const std::string& title);
    std::uint32_t window() const { return window_; }
    std::string text() const;
    std::string waitForText(const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::filesystem::path file_;
    std::unique_ptr<SpawnedProcess> process_;
    std::uint32_t window_ = 0;
};

} // namespace quillora::test
