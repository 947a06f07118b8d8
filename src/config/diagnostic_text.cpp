/*
 * Produces a hash that is logged instead of user text, and one-line log text for update-check
 * failures.
 */
#include "config/diagnostic_text.h"

#include "credentials/core/model_rules.h"
#include "util/text.h"

#include <cstdio>

namespace quillora {

std::string diagnosticTextFingerprint(std::string_view text) {
    // FNV-1a offset basis and prime; empty text yields the basis itself, "cbf29ce484222325".
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits at most, plus the terminator.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(hash));
    return buffer;
}

std::string formatUpdateCheckErrorForLog(const UpdateCheckErrorDetails& error) {
    if (error.domain == kURLErrorDomain &&
        (error.code == kURLErrorCancelled || error.code == kURLErrorNotConnectedToInternet)) {
        std::string text = error.code == kURLErrorCancelled ? "cancelled (domain=" : "offline (domain=";
        text += error.domain + ", code=" + std::to_string(error.code);
        if (error.failingURL && !error.failingURL->empty())
            text += ", url=" + logSafeEndpoint(*error.failingURL);
        return text + ")";
    }
    // Carriage-return-plus-newline pairs are replaced first, so each becomes one space rather than
    // leaving a stray carriage return before the space.
    return replaceAll(replaceAll(error.description, "\r\n", " "), "\n", " ");
}

} // namespace quillora
