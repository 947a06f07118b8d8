#pragma once

#include "os/linux/pulse_loop.h"

#include <string>

namespace quillora::pulse {

// With the loop locked: the server's default source or sink name (empty when there is none).
std::string defaultSourceName(PulseLoop& loop);
std::string defaultSinkName(PulseLoop& loop);

struct SourceDetails {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool isMonitor = false;
};
// With the loop locked: one source by name; throws AudioSystemError noSuchDevice when it does not exist.
SourceDetails sourceByName(PulseLoop& loop, const std::string& name);

} // namespace quillora::pulse
