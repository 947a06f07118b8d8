/*
 * Builds the tray menu's title from a bundle identifier and a version string. The no-argument form
 * uses the running build's compiled-in identifier and its current version.
 */
#include "app/tray/app_menu_title.h"

#include "app/core/app_version.h"
#include "app/core/build_identity.h"

namespace quillora {

std::string appMenuTitle(const std::optional<std::string>& bundleIdentifier, std::string_view version) {
    // An absent identifier is never the release one, so such a build gets the suffix.
    const bool release = bundleIdentifier && *bundleIdentifier == kReleaseBundleIdentifier;
    return "Quillora v" + normalizeAppVersion(version) + (release ? "" : " (開發版)");
}

std::string appMenuTitle() { return appMenuTitle(std::string(kBundleIdentifier), currentAppVersion()); }

} // namespace quillora
