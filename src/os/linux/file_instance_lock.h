#pragma once

#include "os/single_instance.h"

#include <filesystem>
#include <memory>

namespace quillora::linux {

// Takes an exclusive flock on `path` (created 0600) without waiting, then writes the process id and a line
// feed into it. Nullptr when another process holds the lock; InstanceLockError for every other failure.
// The descriptor is close-on-exec, so child processes never keep the lock alive.
std::unique_ptr<InstanceLock> acquireFileInstanceLock(const std::filesystem::path& path);

} // namespace quillora::linux
