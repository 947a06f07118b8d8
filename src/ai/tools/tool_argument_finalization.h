#pragma once

#include "conversion/output_conversion_pipeline.h"

#include <nlohmann/json.hpp>

namespace quillora {

// A tool call's arguments with every text, at any depth, passed through the pipeline's final-output conversion
// (Chinese script and final-output rules), so a tool types or searches what the user would have seen. Keys,
// numbers, booleans and nulls stay. Throws the conversion's error.
nlohmann::json finalizeToolArgumentDictionary(const nlohmann::json& arguments,
                                              const OutputConversionPipeline& pipeline);
nlohmann::json finalizeToolArgumentValue(const nlohmann::json& value, const OutputConversionPipeline& pipeline);

} // namespace quillora
