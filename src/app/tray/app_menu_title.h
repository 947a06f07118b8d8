#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// "Quillora v" + the normalised version, with " (開發版)" unless the build carries the release identifier.
std::string appMenuTitle(const std::optional<std::string>& bundleIdentifier, std::string_view version);
// The running build's title.
std::string appMenuTitle();

} // namespace quillora
