#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace quillora {

// The application about to receive a run's text, as the delivery records it: the tracker's JSON form for the
// diagnostics file and the four values of the log lines.
struct ForegroundTargetSnapshot {
    nlohmann::json json = nlohmann::json::object();
    std::string processName;
    std::string bundleIdentifier;
    std::int64_t processIdentifier = 0;
    std::string windowTitle;
};

// Installed by the runtime over the foreground-target tracker.
using ForegroundTargetProbe = std::function<ForegroundTargetSnapshot()>;

} // namespace quillora
