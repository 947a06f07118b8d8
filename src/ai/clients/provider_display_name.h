#pragma once

#include "credentials/core/provider_kind.h"

#include <string>
#include <string_view>

namespace quillora {

// The provider's name as failure messages show it: by kind for Azure and the on-device model, else by the API
// base's host ("OpenAI", "Groq", ..., "Local Host"), "Custom (<host>)" for an unknown host and
// "Custom Provider" for a base without one.
std::string getProviderName(std::string_view apiBase, ProviderKind providerKind);

} // namespace quillora
