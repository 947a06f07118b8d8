#include "os/linux/pulse_queries.h"

namespace quillora::pulse {
namespace {

struct ServerNames {
    PulseLoop* loop;
    std::string source;
    std::string sink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* names = static_cast<ServerNames*>(userdata);
    if (info) {
        names->source = info->default_source_name ? info->default_source_name : "";
        names->sink = info->default_sink_name ? info->default_sink_name : "";
    }
    names->loop->signal();
}

ServerNames serverNames(PulseLoop& loop) {
    ServerNames names{&loop, {}, {}};
    loop.complete(pa_context_get_server_info(loop.context(), onServerInfo, &names), "Reading the server information");
    return names;
}

struct SourceLookup {
    PulseLoop* loop;
    bool found = false;
    SourceDetails details;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* lookup = static_cast<SourceLookup*>(userdata);
    if (eol == 0 && info) {
        lookup->found = true;
        lookup->details.name = info->name ? info->name : "";
        lookup->details.description = info->description ? info->description : lookup->details.name;
        lookup->details.spec = info->sample_spec;
        lookup->details.map = info->channel_map;
        lookup->details.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    }
    lookup->loop->signal();
}

} // namespace

std::string defaultSourceName(PulseLoop& loop) { return serverNames(loop).source; }
std::string defaultSinkName(PulseLoop& loop) { return serverNames(loop).sink; }

SourceDetails sourceByName(PulseLoop& loop, const std::string& name) {
    SourceLookup lookup{&loop, false, {}};
    loop.complete(pa_context_get_source_info_by_name(loop.context(), name.c_str(), onSourceInfo, &lookup),
                  "Reading the source");
    if (!lookup.found) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "No source named " + name);
    return lookup.details;
}

} // namespace quillora::pulse
