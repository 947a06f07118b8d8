#pragma once

#include "ai/tools/tool_catalog.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora {

// A tool offered to the on-device model: its definition and the handler that runs one call of it.
struct AppleFoundationBridgedTool {
    ToolSpec spec;
    std::function<std::string(const nlohmann::json& arguments, std::stop_token stop)> handler;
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
