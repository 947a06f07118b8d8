#include "ai/ondevice/apple_foundation_model_runtime.h"

#include "credentials/core/quillora_error.h"

namespace quillora {

namespace {
constexpr const char* kNeedsNewerSystem = "Apple Foundation 模型需要 macOS 26 以上版本。";
}

AppleFoundationModelRuntime AppleFoundationModelRuntime::system() {
    AppleFoundationModelRuntime runtime;
    runtime.isAvailable = [] { return false; };
    runtime.unavailabilityReason = [] { return std::optional<std::string>(kNeedsNewerSystem); };
    runtime.generate = [](const std::string&, const std::string&, double, bool,
                          const std::vector<AppleFoundationBridgedTool>&, std::stop_token) -> std::string {
        throw QuilloraError(kNeedsNewerSystem);
    };
    return runtime;
}

AppleFoundationRuntimeRegistry& AppleFoundationRuntimeRegistry::shared() {
    static AppleFoundationRuntimeRegistry registry;
    return registry;
}

AppleFoundationModelRuntime AppleFoundationRuntimeRegistry::currentRuntime() const {
    std::optional<AppleFoundationModelRuntime> copy;
    {
        std::lock_guard guard(lock_);
        copy = overrideRuntime_;
    }
    return copy ? *copy : AppleFoundationModelRuntime::system();
}

void AppleFoundationRuntimeRegistry::setOverride(std::optional<AppleFoundationModelRuntime> runtime) {
    std::lock_guard guard(lock_);
    overrideRuntime_ = std::move(runtime);
}

} // namespace quillora
