#pragma once

#include "ai/tools/core/application_catalog_entry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// Lower-cased letters, marks and digits, every run of other characters turned into one blank (a leading run
// dropped), trimmed: "Visual  Studio-Code!" gives "visual studio code".
std::string normalizeApplicationMatchText(std::string_view text);

// Whether a display name answers an already normalised request: equal, a whole word of it, or, for a request
// of several words or in a non-ASCII script, anywhere inside it.
bool applicationNameMatchesRequest(std::string_view normalizedRequest, std::string_view displayName);

// The catalogue entry a requested name means, the most used one when several match; none for a blank request
// or no match.
std::optional<ApplicationCatalogEntry>
resolveCatalogEntryByUsage(std::string_view requested, const std::vector<ApplicationCatalogEntry>& applications);

// The entry that comes first in the usage preference order; none for an empty list.
std::optional<ApplicationCatalogEntry> bestUsageMatch(std::vector<ApplicationCatalogEntry> entries);

// Lower rank first (absent last), then higher score (absent as 0), then the later last use when both dates
// parse, then display name.
bool usagePreferenceComesBefore(const ApplicationCatalogEntry& a, const ApplicationCatalogEntry& b);

std::vector<std::string> installedApplicationNames(const std::vector<ApplicationCatalogEntry>& entries);

// One object per entry for a language model choosing an application: "displayName" and, when set, "usageRank",
// "usageScore", "lastUsedAt", "launchCount" and "usageSignalSources".
std::vector<nlohmann::ordered_json> applicationResolutionContext(const std::vector<ApplicationCatalogEntry>& entries);

// Reads a model's answer {"app": "Name"} and gives the installed name it means, exactly as listed; none for
// null, an unusable answer or a name outside the list.
std::optional<std::string> parseResolvedApplicationName(std::string_view text,
                                                        const std::vector<std::string>& installedApps);

// The installed name and catalogue entry a model's answer picks for `requested`; throws "Unable to open
// application: …" when the answer names nothing on the list or the name has no catalogue entry.
std::pair<std::string, ApplicationCatalogEntry>
resolveApplicationAnswer(std::string_view answer, const std::string& requested,
                         const std::vector<std::string>& installedApps,
                         const std::vector<ApplicationCatalogEntry>& entries);

} // namespace quillora
