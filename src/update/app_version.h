#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillora {

// One dot-separated identifier of a prerelease: a number that fits 64 bits, or any other text (possibly empty).
struct PrereleaseIdentifier {
    std::variant<std::int64_t, std::string> value;

    bool isNumeric() const { return std::holds_alternative<std::int64_t>(value); }
    // Same kind and equal values; texts compare under canonical equivalence, letter case counting.
    bool operator==(const PrereleaseIdentifier& other) const;
    // Numbers by value and before texts; texts in file-browser order, ties broken by code point.
    bool operator<(const PrereleaseIdentifier& other) const;
};

// A version text "[v]MAJOR[.MINOR[.PATCH]][-PRERELEASE][+BUILD]" taken apart; build metadata is dropped.
struct ParsedAppVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::vector<PrereleaseIdentifier> prerelease;

    // Throws QuilloraError: "Version is empty.", or "Version has too many numeric parts: ", "Version has invalid
    // numeric parts: ", "Version has empty prerelease: " followed by the text as passed in.
    explicit ParsedAppVersion(std::string_view text);

    // A prerelease comes before its release; a shorter identifier list before a longer one it begins.
    bool operator<(const ParsedAppVersion& other) const;
};

// The same numbers and identifiers; texts that do not parse are equal when equal once trimmed.
bool appVersionsEqual(std::string_view a, std::string_view b);

} // namespace quillora
