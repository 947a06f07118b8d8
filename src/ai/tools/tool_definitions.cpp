#include "ai/tools/tool_definitions.h"

#include "ai/tools/tool_spec.h"

namespace quillora {

std::vector<nlohmann::json> chatToolDefinitions(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> definitions;
    for (const auto& spec : enabledToolSpecs(enabledTools)) {
        definitions.push_back({{"type", "function"},
                               {"function",
                                {{"name", spec.name},
                                 {"description", toolDescriptionForModel(spec)},
                                 {"parameters", parametersDefinition(spec)}}}});
    }
    return definitions;
}

std::vector<nlohmann::json> responsesToolDefinitions(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> definitions;
    for (const auto& spec : enabledToolSpecs(enabledTools)) {
        definitions.push_back({{"type", "function"},
                               {"name", spec.name},
                               {"description", toolDescriptionForModel(spec)},
                               {"parameters", parametersDefinition(spec)}});
    }
    return definitions;
}

std::vector<nlohmann::json> geminiFunctionDeclarations(const EnabledTools& enabledTools) {
    std::vector<nlohmann::json> declarations;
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
