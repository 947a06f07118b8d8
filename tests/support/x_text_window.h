#pragma once

#include "support/spawned_process.h"
#include "support/x_session.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// A window of a client started by a test that writes the text it holds to a file, so a test reads back exactly
// what reached it.
class XFileWindow {
public:
    std::uint32_t window() const { return window_; }
    // The text now (empty before the first change).
    std::string text() const;
    // Waits until the text is exactly `expected`; answers the text in the end.
    std::string waitForText(const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

protected:
    // Starts `argv` on the session and waits until its window titled `title` is up and active; throws
    // std::runtime_error when it does not appear or cannot be activated.
    XFileWindow(XSession& session, const std::string& title, std::filesystem::path file,
                const std::vector<std::string>& argv, const std::vector<std::string>& environment);

    // Waits for the "<file>.active" marker the window writes once it has the keyboard focus.
    void waitForFocusMarker(const XSession& session, const std::string& title) const;

    std::filesystem::path file_;
    std::unique_ptr<SpawnedProcess> process_;
    std::uint32_t window_ = 0;
};

// A real X11 text window of our own (a Qt plain-text editor) on the session, active and focused.
class XTextWindow : public XFileWindow {
public:
    XTextWindow(XSession& session, const std::string& title);
};

// A real GTK text window on the session, active and focused: GTK fetches a pasted clipboard while its main loop
// goes on handling keys.
class XGtkTextWindow : public XFileWindow {
public:
    XGtkTextWindow(XSession& session, const std::string& title);
};

// An xterm whose standard input goes to `cat`, which writes it to a file: what a user types into the terminal
// reaches the file once a line ends (Return) or the input ends (Control+D).
class XTermCat : public XFileWindow {
public:
    XTermCat(XSession& session, const std::string& title);
};

} // namespace quillora::test
