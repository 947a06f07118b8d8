#pragma once

#include "os/desktop_launcher.h"
#include "util/environment.h"

#include <chrono>
#include <optional>
#include <stop_token>

namespace quillora::linux {

// Opens with `xdg-open` and starts desktop entries directly (fork and exec, no shell), each launch in a session
// of its own so it outlives us and never receives our terminal's signals. A launched program that is still running
// after `exitWatch` counts as started; one that ends sooner reports its exit status. Some xdg-open back ends run
// the handler in the foreground, so by default a launch never waits longer than that.
class XdgDesktopLauncher final : public DesktopLauncher {
public:
    struct Options {
        Environment environment; // what launched programs see; PATH and the XDG variables are read from it
        // None: a launch waits until its program ends, so a failure however late is reported (and a handler that
        // xdg-open runs in the foreground keeps it waiting). Only for callers off the GUI thread.
        std::optional<std::chrono::milliseconds> exitWatch = std::chrono::milliseconds(1500);
        // Ends a launch's watch early; the program runs on, unwatched, and the launch counts as started.
        std::stop_token stop{};
    };

    explicit XdgDesktopLauncher(Options options);

    bool canOpen() const override;
    void openURL(const std::string& url) override;
    void openFile(const std::filesystem::path& file) override;
    void launchDesktopEntry(const std::filesystem::path& entryFile, const std::vector<std::string>& targets) override;

private:
    void runXdgOpen(const std::string& argument);

    Options options_;
};

} // namespace quillora::linux
