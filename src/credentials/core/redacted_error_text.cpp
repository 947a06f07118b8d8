#include "credentials/core/redacted_error_text.h"

#include "credentials/core/api_key_mask.h"
#include "credentials/core/model_rules.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Ends a URL inside prose: white space, quotes, angle brackets and any byte of a non-ASCII character.
bool endsURL(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isspace(byte) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Shorter values are no secret worth the damage: masking "1" would rewrite every 1 of "HTTP 401".
constexpr std::size_t kShortestMaskedKey = 4;

} // namespace

std::string redactingURLs(std::string_view text) {
    std::string result;
    std::size_t copied = 0;
    std::size_t searchFrom = 0;
    while (true) {
        const auto marker = text.find("://", searchFrom);
        if (marker == std::string_view::npos)
            break;
        auto start = marker;
        while (start > copied && isSchemeCharacter(text[start - 1]))
            --start;
        if (start == marker || !std::isalpha(static_cast<unsigned char>(text[start]))) {
            searchFrom = marker + 3;
            continue;
        }
        auto end = marker + 3;
        while (end < text.size() && !endsURL(text[end]))
            ++end;
        // Sentence punctuation after a URL is not part of it.
        while (end > marker + 3 && std::string_view(").,;:").find(text[end - 1]) != std::string_view::npos)
            --end;
        result.append(text.substr(copied, start - copied));
        result += logSafeEndpoint(text.substr(start, end - start));
        copied = end;
        searchFrom = end;
    }
    result.append(text.substr(copied));
    return result;
}

std::string redactedErrorDescription(const std::exception_ptr& error) {
    return redactingURLs(exceptionDescription(error));
}

std::string maskingAPIKeys(std::string text, const std::vector<std::string>& keys) {
    std::vector<std::string> wanted;
    for (const auto& key : keys) {
        auto clean = trimmed(key);
        if (clean.size() >= kShortestMaskedKey)
            wanted.push_back(std::move(clean));
    }
    // Longest first: a key that is the start of another would otherwise leave the longer one's tail in clear.
    std::sort(wanted.begin(), wanted.end(),
              [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (const auto& key : wanted)
        text = replaceAll(std::move(text), key, maskAPIKey(key));
    return text;
}

std::string redactingSecrets(std::string_view text, const std::vector<std::string>& keys) {
    return maskingAPIKeys(redactingURLs(text), keys);
}

} // namespace quillora
