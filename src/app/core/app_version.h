#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The version used when the build's own version text is missing or unusable.
inline constexpr std::string_view kFallbackAppVersion = "1.0.6";

// The version by which the program names itself (log header, installed-version marker, menu title, update
// check): the build-time version, normalised.
std::string currentAppVersion();
// The same for a given build version text (none: the fallback).
std::string currentAppVersion(const std::optional<std::string>& buildVersion);

// Trimmed and normalised; the fallback when empty or not a valid version.
std::string normalizeAppVersion(std::string_view text);
// A loose semantic version: optional lowercase "v", one to three numeric parts (completed to three),
// optional "-prerelease" and "+build" identifier lists. None when the text is not such a version.
std::optional<std::string> normalizedValidAppVersion(std::string_view text);
// Dot-separated, non-empty identifiers of ASCII letters, digits and "-".
bool isValidAppVersionIdentifierList(std::string_view text);

} // namespace quillora
