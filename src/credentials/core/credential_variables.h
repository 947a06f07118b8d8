#pragma once

#include "util/environment.h"

#include <string_view>

namespace quillora {

// Whether key resolution may read a key from this environment variable: our own QUILLORA_* settings, the
// providers' credential names and any "…_API_KEY". Programs we start for a model never inherit them.
bool isCredentialVariable(std::string_view name);

// The environment without those variables.
Environment withoutCredentialVariables(Environment environment);

} // namespace quillora
