/*
 * Parses reply text with parseJson and keeps only a top-level object or array, throwing
 * QuilloraError for any other top-level value.
 */
#include "ai/tools/json_reply_reader.h"

#include "credentials/core/quillora_error.h"
#include "util/json_reading.h"

namespace quillora {

nlohmann::json readJsonObjectOrArray(std::string_view text) {
    nlohmann::json value = parseJson(text);
    if (!value.is_object() && !value.is_array()) {
        throw QuilloraError("JSON text did not start with an array or an object");
    }
    return value;
}

} // namespace quillora
