#pragma once

#include "os/desktop_launcher.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillora::test {

// How a contract run sees the launcher's effects: the fake reports its records, the real desktop's programs write
// marker files. Each observer reads the effect of the launch that has just returned and consumes it, so a launcher
// under contract returns only once that effect is there (the real one watches its launches to their end).
struct DesktopLauncherObservations {
    std::filesystem::path listedEntry;   // an application entry inside the application folders, its targets as %U
    std::filesystem::path unlistedEntry; // a valid application entry outside them
    std::filesystem::path document;      // an existing file the default handler opens
    std::function<std::vector<std::string>()> launchedTargets;
    std::function<std::string()> openedURL;
    std::function<std::string()> openedFile;
};

// What every desktop launcher must do, checked with GoogleTest expectations: the fake and the real one run it.
void checkDesktopLauncherContract(DesktopLauncher& launcher, const DesktopLauncherObservations& observe);

} // namespace quillora::test
