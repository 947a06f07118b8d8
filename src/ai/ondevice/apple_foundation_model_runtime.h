#pragma once

#include "ai/tools/tool_catalog.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora {

// A tool offered to the on-device model: its definition and the handler that runs one call of it. The handler
// gets the call's arguments as a JSON object and returns the text that goes back to the model.
struct AppleFoundationBridgedTool {
    using Handler = std::function<std::string(const nlohmann::json& arguments, std::stop_token stop)>;
    ToolSpec definition;
    Handler handler;
};

// A generation schema of the on-device engine: an object of named, described text properties.
struct OnDeviceGenerationSchema {
    struct Property {
        std::string name;
        std::string description;
        bool isOptional = false;
        bool operator==(const Property&) const = default;
    };
    std::string name;
    std::string description;
    std::vector<Property> properties;
    bool operator==(const OnDeviceGenerationSchema&) const = default;
};

// The schema every on-device correction reply follows: one required text property "text".
OnDeviceGenerationSchema onDeviceOutputSchema();

// A bridged tool as the engine's session sees it.
struct FoundationModelsBridgedToolAdapter {
    std::string name;
    std::string description; // the tool's description, a blank, its selection guidance
    OnDeviceGenerationSchema parameters;
    AppleFoundationBridgedTool::Handler handler;

    explicit FoundationModelsBridgedToolAdapter(const AppleFoundationBridgedTool& tool);

    // The main parameter (optional exactly when the tool does not require it), then the optional parameter when
    // the tool names and describes one.
    static OnDeviceGenerationSchema makeGenerationSchema(const ToolSpec& definition);
    // Runs the handler with the arguments the model generated; anything but a JSON object counts as no arguments.
    std::string call(std::string_view argumentsJSON, std::stop_token stop) const;
};

// Why the on-device model cannot answer now, if it cannot.
enum class OnDeviceModelAvailability { available, deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

// The sentence the user sees for an availability; none when the model is available.
std::optional<std::string> onDeviceModelUnavailabilityMessage(OnDeviceModelAvailability availability);

// One fresh conversation: its instructions (none for a session without) and the tools the model may call.
struct OnDeviceLanguageSession {
    std::optional<std::string> instructions;
    std::vector<FoundationModelsBridgedToolAdapter> tools;
};

// What the correction needs of an on-device language model engine. A session calls its tools' `call` while it
// answers; an error thrown by a tool ends the answer with an error. Every operation may be called from any thread.
struct OnDeviceLanguageModelEngine {
    std::function<OnDeviceModelAvailability()> availability;
    // A free-form reply.
    std::function<std::string(const OnDeviceLanguageSession& session, const std::string& prompt, double temperature,
                              std::stop_token stop)>
        respond;
    // A reply that follows the schema, as the generated content's JSON text.
    std::function<std::string(const OnDeviceLanguageSession& session, const std::string& prompt,
                              const OnDeviceGenerationSchema& schema, bool includeSchemaInPrompt, double temperature,
                              std::stop_token stop)>
        respondWithSchema;
};

// The on-device language model as a table of operations; the one seam where a local model plugs in.
struct AppleFoundationModelRuntime {
    std::function<bool()> isAvailable;
    // A sentence for the user when the model cannot be used; none when it can.
    std::function<std::optional<std::string>()> unavailabilityReason;
    // One cleaned reply to the prompt under the instructions, with the tools offered to the model.
    std::function<std::string(const std::string& instructions, const std::string& prompt, double temperature,
                              bool structuredOutput, const std::vector<AppleFoundationBridgedTool>& tools,
                              std::stop_token stop)>
        generate;

    // This system's runtime. Linux has no system language model: it reports itself unavailable and every
    // generation fails with the reason.
    static AppleFoundationModelRuntime system();
    // The runtime over a language model engine: shapes the prompt for the small model, asks for the output schema
    // (free form only for the program's own internal requests), cleans the reply, and retries once without tools
    // under the built-in instructions when the engine refuses the language or locale.
    static AppleFoundationModelRuntime overEngine(OnDeviceLanguageModelEngine engine);
};

// The process-wide holder of the runtime in effect; tests and a future local engine install an override.
class AppleFoundationRuntimeRegistry {
public:
    static AppleFoundationRuntimeRegistry& shared();

    AppleFoundationModelRuntime currentRuntime() const;
    void setOverride(std::optional<AppleFoundationModelRuntime> runtime);

private:
    mutable std::mutex lock_;
    std::optional<AppleFoundationModelRuntime> overrideRuntime_;
};

} // namespace quillora
