/*
 * Parses version texts such as "v1.2-beta.3+build" into three numbers and a list of prerelease
 * identifiers, then orders and compares them. The constructor drops a leading "v" and everything
 * from "+", and splits off the prerelease at the first "-". It fills missing minor and patch parts
 * with 0 and throws QuilloraError on anything it cannot read. appVersionsEqual falls back to
 * comparing trimmed texts when either side fails to parse.
 */
#include "update/app_version.h"

#include "credentials/core/quillora_error.h"
#include "util/canonical_equivalence.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <charconv>
#include <optional>

namespace quillora {

namespace {

// One or more ASCII digits whose value fits a signed 64-bit integer; a sign or any other character refuses.
std::optional<std::int64_t> asciiNumber(std::string_view piece) {
    if (piece.empty())
        return std::nullopt;
    // Signs and spaces are refused here, since from_chars alone would accept a leading minus.
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Digits too large for 64 bits, such as "99999999999999999999", make from_chars report an
    // error.
    if (error != std::errc() || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

// Empty pieces are kept, so "1..2" or "1.2." yields an empty piece that asciiNumber then refuses.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

bool PrereleaseIdentifier::operator==(const PrereleaseIdentifier& other) const {
    if (isNumeric() != other.isNumeric())
        return false;
    if (isNumeric())
        return std::get<std::int64_t>(value) == std::get<std::int64_t>(other.value);
    return canonicallyEquivalent(std::get<std::string>(value), std::get<std::string>(other.value));
}

bool PrereleaseIdentifier::operator<(const PrereleaseIdentifier& other) const {
    if (isNumeric() && other.isNumeric())
        return std::get<std::int64_t>(value) < std::get<std::int64_t>(other.value);
    // With kinds unequal, a number is less than a text and a text never less than a number.
    if (isNumeric() != other.isNumeric())
        return isNumeric();
    const auto& a = std::get<std::string>(value);
    const auto& b = std::get<std::string>(other.value);
    // Equivalent texts tie, matching operator==, so neither is less than the other.
    if (canonicallyEquivalent(a, b))
        return false;
    // The collation ignores case and width; the code-point order keeps unequal texts from ever tying.
    if (int order = localizedStandardCompare(a, b); order != 0)
        return order < 0;
    return a < b;
}

ParsedAppVersion::ParsedAppVersion(std::string_view text) {
    std::string value = trimmed(text);
    if (!value.empty() && value.front() == 'v')
        value.erase(0, 1);
    if (value.empty())
        throw QuilloraError("Version is empty.");

    std::string_view rest(value);
    // Without '+', find gives npos and substr keeps the whole text.
    rest = rest.substr(0, rest.find('+'));
    std::string_view core = rest;
    std::optional<std::string_view> prereleaseText;
    // Only the first '-' splits, so "1.0-rc-2" has the single identifier "rc-2".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        prereleaseText = rest.substr(dash + 1);
    }

    auto pieces = splitKeepingEmpty(core, '.');
    if (pieces.size() > 3)
        throw QuilloraError("Version has too many numeric parts: " + std::string(text));
    // "2" becomes 2.0.0. An empty core, as in "-rc", gives pieces "", "0", "0", and the empty one
    // throws.
    while (pieces.size() < 3)
        pieces.push_back("0");
    std::int64_t* fields[] = {&major, &minor, &patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = asciiNumber(pieces[i]);
        if (!number)
            throw QuilloraError("Version has invalid numeric parts: " + std::string(text));
        *fields[i] = *number;
    }

    if (!prereleaseText)
        return;
    if (prereleaseText->empty())
        throw QuilloraError("Version has empty prerelease: " + std::string(text));
    for (std::string_view piece : splitKeepingEmpty(*prereleaseText, '.')) {
        auto& identifier = prerelease.emplace_back();
        // Digits become a number; anything else stays text, including the empty piece in
        // "1.0-rc..1".
        if (auto number = asciiNumber(piece))
            identifier.value = *number;
        else
            identifier.value = std::string(piece);
    }
}

bool ParsedAppVersion::operator<(const ParsedAppVersion& other) const {
    if (major != other.major)
        return major < other.major;
    if (minor != other.minor)
        return minor < other.minor;
    if (patch != other.patch)
        return patch < other.patch;
    // With equal numbers a release is never less, and a prerelease is less than its release.
    if (prerelease.empty())
        return false;
    if (other.prerelease.empty())
        return true;
    const std::size_t shared = std::min(prerelease.size(), other.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (prerelease[i] == other.prerelease[i])
            continue;
        return prerelease[i] < other.prerelease[i];
    }
    // All shared identifiers are equal, so the shorter list is first: "1.0-rc" before "1.0-rc.1".
    return prerelease.size() < other.prerelease.size();
}

bool appVersionsEqual(std::string_view a, std::string_view b) {
    try {
        ParsedAppVersion left(a);
        ParsedAppVersion right(b);
        return left.major == right.major && left.minor == right.minor && left.patch == right.patch &&
               left.prerelease == right.prerelease;
    } catch (const QuilloraError&) {
        // Reached when either side fails to parse; both texts are then compared as whole trimmed
        // strings.
        return canonicallyEquivalent(trimmed(a), trimmed(b));
    }
}

} // namespace quillora
