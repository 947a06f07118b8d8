#pragma once

#include "ai/tools/core/enabled_tools.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// One built-in tool with every text the model sees of it.
struct ToolSpec {
    std::string name;
    std::string description;
    std::string selectionGuidance;
    std::string parameterName;
    std::string parameterDescription;
    std::optional<std::string> optionalParameterName;
    std::optional<std::string> optionalParameterDescription;
    bool requireParameter = true;

    bool operator==(const ToolSpec&) const = default;
};

// The ten tools in catalogue order (the order of the EnabledTools switches).
const std::vector<ToolSpec>& allToolSpecs();

// The tools whose switch is on, in catalogue order.
std::vector<ToolSpec> enabledToolSpecs(const EnabledTools& enabledTools);

// The JSON-schema object of a tool's parameters.
nlohmann::json parametersDefinition(const ToolSpec& tool);

// The description offered to models: the description, a blank, the selection guidance.
std::string toolDescriptionForModel(const ToolSpec& tool);

} // namespace quillora
