#pragma once

#include "os/audio_input.h"
#include "os/linux/pulse_loop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quillora {

// Source additions, removals and default changes of a Pulse server, handed to the caller on a thread of the
// watch's own (never on the main loop).
class PulseSourceWatch final : public AudioWatch {
public:
    PulseSourceWatch(const std::optional<std::string>& server, std::function<void(const AudioSourceEvent&)> onEvent);
    ~PulseSourceWatch() override;

private:
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onInitialSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata);

    void post(AudioSourceEvent event);
    void dispatch(std::stop_token stop);

    std::function<void(const AudioSourceEvent&)> onEvent_;
    std::map<uint32_t, std::string> names_; // main loop only: index to name of the non-monitor sources
    std::string defaultSource_;            // main loop only
    std::mutex queueMutex_;
    std::condition_variable_any queueChanged_;
    std::deque<AudioSourceEvent> queue_;
    std::jthread dispatcher_;
    PulseLoop loop_; // last: stops first
};

} // namespace quillora
