/*
 * Checks header values for carriage return, line feed and NUL, and turns a failed check into a
 * QuilloraError that names only the field.
 */
#include "credentials/core/header_value.h"

#include "credentials/core/quillora_error.h"

#include <string>

namespace quillora {

// The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
bool isSafeHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

void requireSafeHeaderValue(std::string_view value, std::string_view what) {
    if (!isSafeHeaderValue(value)) {
        throw QuilloraError(std::string(what) + " contains a line break or NUL character; the request was not sent.");
    }
}

} // namespace quillora
