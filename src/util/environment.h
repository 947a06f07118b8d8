#pragma once

#include <map>
#include <optional>
#include <string>

namespace quillora {

// A snapshot of environment variables, name to value. Services take one instead of reading the process's,
// so tests never depend on the developer's shell.
using Environment = std::map<std::string, std::string>;

Environment processEnvironment();
std::optional<std::string> processEnvironmentValue(const std::string& name);

} // namespace quillora
