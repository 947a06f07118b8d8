#include "os/linux/pulse_source_watch.h"

#include "os/linux/pulse_queries.h"

namespace quillora {

PulseSourceWatch::PulseSourceWatch(const std::optional<std::string>& server,
                                   std::function<void(const AudioSourceEvent&)> onEvent)
    : onEvent_(std::move(onEvent)), loop_(server, "Quillora device watch") {
    {
        PulseLoop::Guard guard(loop_);
        defaultSource_ = pulse::defaultSourceName(loop_);
        loop_.complete(pa_context_get_source_info_list(loop_.context(), onInitialSource, this), "Listing the sources");
        pa_context_set_subscribe_callback(loop_.context(), onSubscription, this);
        loop_.complete(pa_context_subscribe(loop_.context(),
                                            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                                PA_SUBSCRIPTION_MASK_SERVER),
                                            nullptr, nullptr),
                       "Watching the sources");
    }
    dispatcher_ = std::jthread([this](std::stop_token stop) { dispatch(stop); });
}

PulseSourceWatch::~PulseSourceWatch() {
    dispatcher_.request_stop();
    if (dispatcher_.joinable()) dispatcher_.join();
    PulseLoop::Guard guard(loop_);
    pa_context_set_subscribe_callback(loop_.context(), nullptr, nullptr);
}

void PulseSourceWatch::post(AudioSourceEvent event) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(event));
    }
    queueChanged_.notify_one();
}

void PulseSourceWatch::dispatch(std::stop_token stop) {
    while (true) {
        AudioSourceEvent event;
        {
            std::unique_lock lock(queueMutex_);
            if (!queueChanged_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        if (onEvent_) onEvent_(event);
    }
}

void PulseSourceWatch::onInitialSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) self->names_[info->index] = info->name;
    self->loop_.signal();
}

void PulseSourceWatch::onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
    if (self->names_.emplace(info->index, info->name).second) {
        self->post({AudioSourceEventKind::added, info->name});
    }
}

void PulseSourceWatch::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (!info) return;
    const std::string current = info->default_source_name ? info->default_source_name : "";
    if (current == self->defaultSource_) return;
    self->defaultSource_ = current;
    self->post({AudioSourceEventKind::defaultChanged, current});
}

void PulseSourceWatch::onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                      void* userdata) {
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* operation = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW) {
        operation = pa_context_get_source_info_by_index(context, index, onSource, userdata);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        const auto found = self->names_.find(index);
        if (found != self->names_.end()) {
            self->post({AudioSourceEventKind::removed, found->second});
            self->names_.erase(found);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        operation = pa_context_get_server_info(context, onServerInfo, userdata);
    }
    if (operation) pa_operation_unref(operation);
}

} // namespace quillora
