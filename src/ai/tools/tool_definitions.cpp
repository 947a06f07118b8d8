/*
 * Builds the function-tool list in three request styles from the enabled entries of the tool
 * catalogue. chatToolDefinitions nests the name, description and parameter schema under
 * "function". responsesToolDefinitions puts the same fields at the top level beside "type".
 * geminiFunctionDeclarations is built from the chat form. All three keep catalogue order and
 * return an empty list when no tool is on.
 */
#include "ai/tools/tool_definitions.h"

#include "ai/tools/tool_catalog.h"

namespace quillora {

std::vector<nlohmann::json> chatToolDefinitions(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> definitions;
    for (const auto& tool : enabledToolSpecs(enabledTools)) {
        definitions.push_back({{"type", "function"},
                               {"function",
                                {{"name", tool.name},
                                 {"description", toolDescriptionForModel(tool)},
                                 {"parameters", parametersDefinition(tool)}}}});
    }
    return definitions;
}

std::vector<nlohmann::json> responsesToolDefinitions(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> definitions;
    for (const auto& tool : enabledToolSpecs(enabledTools)) {
        definitions.push_back({{"type", "function"},
                               {"name", tool.name},
                               {"description", toolDescriptionForModel(tool)},
                               {"parameters", parametersDefinition(tool)}});
    }
    return definitions;
}

std::vector<nlohmann::json> geminiFunctionDeclarations(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> declarations;
    // Each chat definition's "function" object is copied, so removing "additionalProperties" here
    // changes no other list; an entry without such an object is skipped.
    for (const auto& definition : chatToolDefinitions(enabledTools)) {
        const auto function = definition.find("function");
        if (function == definition.end() || !function->is_object())
            continue;
        nlohmann::json declaration = *function;
        const auto parameters = declaration.find("parameters");
        if (parameters != declaration.end() && parameters->is_object())
            parameters->erase("additionalProperties");
        declarations.push_back(std::move(declaration));
    }
    return declarations;
}

} // namespace quillora
