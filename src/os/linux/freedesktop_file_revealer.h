#pragma once

#include "os/desktop_launcher.h"
#include "os/file_revealer.h"

namespace quillora::linux {

// Asks the file manager on the session bus (org.freedesktop.FileManager1.ShowItems) to show the item selected;
// without one, the item's parent folder is opened through the desktop launcher, which never runs a shell.
class FreedesktopFileRevealer final : public FileRevealer {
public:
    explicit FreedesktopFileRevealer(DesktopLauncher& launcher);
    void reveal(const std::filesystem::path& item) override;

private:
    DesktopLauncher& launcher_;
};

} // namespace quillora::linux
