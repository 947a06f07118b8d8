/*
 * Reads the process environment, either all of it as a map or one variable by name.
 */
#include "util/environment.h"

#include <cstdlib>

extern char** environ;

namespace quillora {

Environment processEnvironment() {
    Environment env;
    // Entries without '=' are skipped, a repeated name keeps its first value, and the split is at
    // the first '=', so "A=b=c" maps A to "b=c".
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

std::optional<std::string> processEnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

} // namespace quillora
