#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct ChildProcessResult {
    // The exit status; 128 plus the signal number when a signal ended the child.
    int exitStatus = 0;
    std::string standardOutput;
    std::string standardError;
};

// Runs `executable` with `arguments` directly, without a shell, so no argument is ever interpreted.
// `standardInput` is written to the child's standard input, which is then closed; standard output and
// standard error are read while the child runs, so a large output never blocks it. The child inherits the
// environment. A stop request terminates the child (SIGTERM, then SIGKILL when it lingers), reaps it and
// throws CancellationError. Throws std::system_error when the child cannot be started.
ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::string_view standardInput, std::stop_token stop);

} // namespace quillora
