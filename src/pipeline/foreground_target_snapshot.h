#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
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
    // While the snapshot lives, the text input on the thread that took it goes by this same target: the run's
    // lines name the window the text goes to, and it is not looked up again before the text goes out.
    std::shared_ptr<const void> hold;
};

// Installed by the runtime over the foreground-target tracker.
using ForegroundTargetProbe = std::function<ForegroundTargetSnapshot()>;

} // namespace quillora
