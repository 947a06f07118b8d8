#pragma once

#include "os/desktop_launcher.h"

#include <filesystem>

namespace quillora {

// Shows a file or folder to the user in the desktop's file manager, selected inside the folder that holds it.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Throws DesktopLaunchError when neither the file manager nor the folder's default application can be reached.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

} // namespace quillora
