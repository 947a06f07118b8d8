#pragma once

#include "e2e/quillora_desktop.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::test {

// Runs a program to its end with extra environment entries; throws with its output when it fails.
void runToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});

// The package and manifest the packaging script makes for `version` in `folder`, the manifest naming `base` as
// the download folder. Returns the package.
std::filesystem::path makeUpdatePackage(const std::filesystem::path& folder, const std::string& version,
                                        const std::string& base);

// Whether some process holds the single-instance lock of a configuration folder.
bool instanceLockHeld(const std::filesystem::path& configFolder);

// Every process whose program lies below `folder`.
std::vector<pid_t> processesBelow(const std::filesystem::path& folder);

// Ends whatever runs from below `folder` (what the installer started), also when a test fails.
struct ProcessesBelowGuard {
    std::filesystem::path folder;
    ~ProcessesBelowGuard();
};

// Quillora 1.0.6 installed per user in the desktop's home by the package's first-install script, a 1.0.7 package
// and its manifest on `storage` (manifest, package, manifest again for the new version's own check), and the
// program set to start from current/. Returns the install root.
std::filesystem::path prepareInstalledUpdate(QuilloraDesktop& desktop, FakeHttpPeer& storage);

} // namespace quillora::test
