#include "ai/tools/json_reply_reader.h"

#include "credentials/core/quillora_error.h"

namespace quillora {

nlohmann::json readJsonObjectOrArray(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
    if (!value.is_object() && !value.is_array()) {
        throw QuilloraError("JSON text did not start with an array or an object");
    }
    return value;
}

} // namespace quillora
