/*
 * Picks the update manifest URL for a setting. A blank value, or another known platform's default
 * URL, becomes this build's default; any other value is kept, trimmed. The build's platform is
 * fixed at compile time by the target architecture.
 */
#include "update/core/update_manifest_url.h"

#include "update/core/update_locations.h"
#include "util/canonical_equivalence.h"
#include "util/text.h"

namespace quillora {

std::string_view currentUpdatePlatform() {
#if defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-x86_64";
#endif
}

const std::vector<std::string_view>& knownUpdatePlatforms() {
    static const std::vector<std::string_view> platforms{"linux-x86_64", "linux-arm64", "macos-intel",
                                                         "macos-apple-silicon"};
    return platforms;
}

std::string defaultUpdateManifestURL(std::string_view platform) {
    return std::string(kStableUpdateChannelBase) + std::string(platform) + "/manifest.json";
}

std::string resolvedUpdateManifestURL(std::string_view decoded, std::string_view currentPlatform) {
    std::string value = trimmed(decoded);
    if (value.empty())
        return defaultUpdateManifestURL(currentPlatform);
    for (std::string_view platform : knownUpdatePlatforms()) {
        // This platform's own default is never redirected; it is kept as the trimmed value itself.
        if (canonicallyEquivalent(platform, currentPlatform))
            continue;
        // For example, the macos-intel default synced to a linux-x86_64 build turns into the
        // linux-x86_64 default.
        if (canonicallyEquivalent(value, defaultUpdateManifestURL(platform)))
            return defaultUpdateManifestURL(currentPlatform);
    }
    return value;
}

} // namespace quillora
