#include "credentials/core/redacted_error_text.h"

#include "credentials/core/model_rules.h"
#include "util/exception_description.h"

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

} // namespace quillora
