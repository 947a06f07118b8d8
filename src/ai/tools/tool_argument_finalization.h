#pragma once

#include "conversion/output_conversion_pipeline.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quillora {

// Whether an argument carries text meant for people (the pasted text, a search query, a spoken application name),
// which the output conversion may rewrite. Scripts, paths, URLs and key chords are instructions: a replacement
// rule or a script conversion must never change what they do.
bool isHumanTextArgument(std::string_view name);

// A tool call's arguments with the human-text arguments passed through the pipeline's final-output conversion
// (Chinese script and final-output rules), so a tool types or searches what the user would have seen; every other
// argument stays exactly as the model wrote it. Throws the conversion's error.
nlohmann::json finalizeToolArgumentDictionary(const nlohmann::json& arguments,
                                              const OutputConversionPipeline& pipeline);
// Every text inside the value, at any depth, converted; keys, numbers, booleans and nulls stay.
nlohmann::json finalizeToolArgumentValue(const nlohmann::json& value, const OutputConversionPipeline& pipeline);

} // namespace quillora
