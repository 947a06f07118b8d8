#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The update platform this build installs: "linux-x86_64", or "linux-arm64" on ARM.
std::string_view currentUpdatePlatform();
// Every platform name a synced setting may carry, this build's included.
const std::vector<std::string_view>& knownUpdatePlatforms();

// <stable channel base><platform>/manifest.json
std::string defaultUpdateManifestURL(std::string_view platform);

// The manifest URL to use for a decoded setting: blank, or another known platform's default, gives this
// platform's default; anything else is kept, trimmed.
std::string resolvedUpdateManifestURL(std::string_view decoded, std::string_view currentPlatform);

} // namespace quillora
