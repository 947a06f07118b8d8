#pragma once

#include "util/environment.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::linux {

struct DetachedLaunchOutcome {
    // The exit status when the program ended within the watch (128 plus the signal for a signal); none while
    // it still runs.
    std::optional<int> exitStatus;
};

// Starts `program` with `arguments` (argv[1..]) and `environment` without the variables key resolution reads, in a new
// session, with standard input from /dev/null, in `workingDirectory` when given. The program is started by an
// intermediate process that watches it for `exitWatch` (none: until it ends) and then leaves it to init, so nothing
// of it stays our child. A stop request ends the watch early and the program runs on unwatched. Throws
// std::system_error when it cannot be started (the exec failure's errno).
DetachedLaunchOutcome launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const Environment& environment,
                                     const std::optional<std::filesystem::path>& workingDirectory,
                                     std::optional<std::chrono::milliseconds> exitWatch, std::stop_token stop = {});

} // namespace quillora::linux
