#include "history/history_error_text.h"

#include "credentials/core/model_rules.h"
#include "util/exception_description.h"

#include <cctype>

namespace quillora {

std::string redactingURLs(std::string_view text) {
    std::string result;
    std::size_t position = 0;
    while (true) {
        const auto marker = text.find("://", position);
        if (marker == std::string_view::npos)
            break;
        // The scheme runs back over letters, digits and "+-."; the URL runs on to white space or a quote.
        auto start = marker;
        while (start > position && (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                                    text[start - 1] == '+' || text[start - 1] == '-' || text[start - 1] == '.'))
            --start;
        auto end = marker + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
               text[end] != '\'' && text[end] != '<' && text[end] != '>')
            ++end;
        // Sentence punctuation after a URL is not part of it.
        while (end > marker + 3 && std::string_view(").,;:").find(text[end - 1]) != std::string_view::npos)
            --end;
        result.append(text.substr(position, start - position));
        result += start == marker ? std::string(text.substr(start, end - start))
                                  : logSafeEndpoint(text.substr(start, end - start));
        position = end;
    }
    result.append(text.substr(position));
    return result;
}

std::string redactedErrorDescription(const std::exception_ptr& error) {
    return redactingURLs(exceptionDescription(error));
}

} // namespace quillora
