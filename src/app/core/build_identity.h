#pragma once

#include <string_view>

namespace quillora {

// The build's application identifier and the release build's. Any other identifier marks a development
// build, which keeps its own configuration folder.
inline constexpr std::string_view kBundleIdentifier = QUILLORA_BUNDLE_ID;
inline constexpr std::string_view kReleaseBundleIdentifier = QUILLORA_RELEASE_BUNDLE_ID;

// Where the shipped resources are installed, and the source tree's copy used when run from a build folder.
inline constexpr std::string_view kInstalledResourcesFolder = QUILLORA_INSTALLED_RESOURCES;
extern const std::string_view kSourceResourcesFolder;

} // namespace quillora
