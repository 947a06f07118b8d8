#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora {

// A launch the desktop refused or that could not start; the message (English) says which and why.
class DesktopLaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop's launch services: addresses and documents go to the handler the user chose for them, applications
// start from their desktop entries. Launches return once the program has started (or ended at once); they never
// wait for a launched application to end, unless a launcher is made to watch to the end off the GUI thread.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Whether addresses and documents can be opened in this session (a handler program is installed).
    virtual bool canOpen() const = 0;
    // Opens an absolute URL with the default handler for its scheme. Throws DesktopLaunchError.
    virtual void openURL(const std::string& url) = 0;
    // Opens a file with the default application for its type. Throws DesktopLaunchError.
    virtual void openFile(const std::filesystem::path& file) = 0;
    // Starts the application of a ".desktop" file from its Exec line, field codes expanded, `targets` handed to it
    // as its files or URLs; no shell ever reads the line. Only entries inside the desktop's application folders
    // are started. Throws DesktopLaunchError.
    virtual void launchDesktopEntry(const std::filesystem::path& entryFile,
                                    const std::vector<std::string>& targets = {}) = 0;
};

} // namespace quillora
