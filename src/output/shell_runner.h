#pragma once

#include "util/environment.h"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// The shell tool: exactly one of a script (run with `-c`, not as a login shell, so no profile puts back what was
// removed) or a script file, by the user's login shell ($SHELL, else /bin/bash), in a process group of its own,
// without the variables key resolution reads (QUILLORA_*, provider keys). Both outputs are read while it runs and
// each is kept up to `outputCap` bytes, with a note where it was cut. When the script ends, and on a stop
// request, everything it started ends too: its process group, any session it spawned, and their descendants
// (TERM, then KILL after 0.1 s); a stop throws CancellationError. Returns the report of a zero exit; throws
// QuilloraError with the same report for any other.
std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                     const Environment& environment, std::stop_token stop,
                     std::size_t outputCap = std::size_t{1} << 20);

} // namespace quillora
