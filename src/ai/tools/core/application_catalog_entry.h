#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// One piece of evidence of how much and how recently an application is used.
struct ApplicationUsageSignal {
    std::string source;
    std::optional<std::string> lastUsedAt; // catalogue date form, "2025-03-01T08:15:30Z"
    std::optional<std::int64_t> launchCount;

    bool operator==(const ApplicationUsageSignal&) const = default;
};

// One installed application of the catalogue, with its usage ranking.
struct ApplicationCatalogEntry {
    std::string displayName;
    std::string launchTarget; // what ToolHost::openApplicationTarget opens
    std::string source;
    std::string cachedAt;
    std::optional<double> usageScore;
    std::optional<std::int64_t> usageRank; // 1 is the most used
    std::optional<std::string> lastUsedAt;
    std::optional<std::int64_t> launchCount;
    std::optional<std::vector<ApplicationUsageSignal>> usageSignals;

    bool operator==(const ApplicationCatalogEntry&) const = default;
};

} // namespace quillora
