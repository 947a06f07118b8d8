/*
 * Builds the message for each error kind. The factories return the error by value and callers
 * throw it, as the locale lookup and XML parsing do.
 */
#include "conversion/chinese/open_cc_error.h"

namespace quillora::chinese {

OpenCCError OpenCCError::missingLocale(const std::string& option) {
    return OpenCCError(Kind::missingLocale, "Please provide the `" + option + "` option");
}

OpenCCError OpenCCError::unknownLocale(const std::string& option, const std::string& locale) {
    return OpenCCError(Kind::unknownLocale, "Unknown locale `" + locale + "` for `" + option + "` option");
}

OpenCCError OpenCCError::xml(const std::string& message) {
    return OpenCCError(Kind::xml, "XML error: " + message);
}

} // namespace quillora::chinese
