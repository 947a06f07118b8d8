/*
 * Rewrites tool-call arguments for output: finalizeToolArgumentDictionary picks the human-text
 * keys with isHumanTextArgument and sends their values through finalizeToolArgumentValue, which
 * recurses into objects and arrays and runs every string through the pipeline's finalizeOutput.
 */
#include "ai/tools/tool_argument_finalization.h"

namespace quillora {

bool isHumanTextArgument(std::string_view name) {
    return name == "text" || name == "query" || name == "app";
}

nlohmann::json finalizeToolArgumentValue(const nlohmann::json& value, const OutputConversionPipeline& pipeline) {
    // Only the converted text is kept from finalizeOutput's result.
    if (value.is_string())
        return pipeline.finalizeOutput(value.get_ref<const std::string&>()).text;
    if (value.is_object()) {
        nlohmann::json converted = nlohmann::json::object();
        for (const auto& [key, element] : value.items())
            converted[key] = finalizeToolArgumentValue(element, pipeline);
        return converted;
    }
    if (value.is_array()) {
        nlohmann::json converted = nlohmann::json::array();
        for (const auto& element : value)
            converted.push_back(finalizeToolArgumentValue(element, pipeline));
        return converted;
    }
    return value;
}

nlohmann::json finalizeToolArgumentDictionary(const nlohmann::json& arguments,
                                              const OutputConversionPipeline& pipeline) {
    // Arguments that are not an object are handed back untouched.
    if (!arguments.is_object())
        return arguments;
    nlohmann::json converted = nlohmann::json::object();
    for (const auto& [key, value] : arguments.items())
        converted[key] = isHumanTextArgument(key) ? finalizeToolArgumentValue(value, pipeline) : value;
    return converted;
}

} // namespace quillora
