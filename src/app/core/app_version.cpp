/*
 * Derives the program's version text from the build macro when it is defined, else from the
 * fallback. The text is checked as a loose semantic version and normalised to three numeric parts.
 * Malformed text is replaced by the fallback.
 */
#include "app/core/app_version.h"

#include "util/text.h"

#include <vector>

namespace quillora {
namespace {

// Splits at every separator, empty parts kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    // E.g. "a..b" gives "a", "", "b"; an empty text gives one empty part.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// True for the empty text; callers check for emptiness first.
bool isAsciiInteger(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isIdentifierByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

} // namespace

std::string currentAppVersion() {
#ifdef QUILLORA_APP_VERSION
    return currentAppVersion(std::string(QUILLORA_APP_VERSION));
#else
    return currentAppVersion(std::nullopt);
#endif
}

std::string currentAppVersion(const std::optional<std::string>& buildVersion) {
    return normalizeAppVersion(buildVersion.value_or(std::string(kFallbackAppVersion)));
}

std::string normalizeAppVersion(std::string_view text) {
    const std::string value = trimmed(text);
    if (value.empty())
        return std::string(kFallbackAppVersion);
    return normalizedValidAppVersion(value).value_or(std::string(kFallbackAppVersion));
}

std::optional<std::string> normalizedValidAppVersion(std::string_view text) {
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;

    std::optional<std::string_view> build;
    // The build part is cut off first, so a dash inside it stays in the build: "1.0+a-b" keeps
    // build "a-b".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!isValidAppVersionIdentifierList(*build))
            return std::nullopt;
    }
    std::optional<std::string_view> prerelease;
    // Cut at the first dash, so the prerelease may hold more dashes: "1-a-b" gives prerelease
    // "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        prerelease = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (!isValidAppVersionIdentifierList(*prerelease))
            return std::nullopt;
    }

    std::vector<std::string_view> core = splitKeepingEmpty(text, '.');
    if (core.size() > 3)
        return std::nullopt;
    for (std::string_view component : core) {
        if (component.empty() || !isAsciiInteger(component))
            return std::nullopt;
    }
    std::string result;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            result += '.';
        // Digits are kept as written, leading zeros included; e.g. "v1.2-beta.1+exp" gives
        // "1.2.0-beta.1+exp".
        result += i < core.size() ? std::string(core[i]) : std::string("0");
    }
    if (prerelease)
        result += "-" + std::string(*prerelease);
    if (build)
        result += "+" + std::string(*build);
    return result;
}

bool isValidAppVersionIdentifierList(std::string_view text) {
    for (std::string_view identifier : splitKeepingEmpty(text, '.')) {
        if (identifier.empty())
            return false;
        for (char c : identifier) {
            if (!isIdentifierByte(c))
                return false;
        }
    }
    return true;
}

} // namespace quillora
