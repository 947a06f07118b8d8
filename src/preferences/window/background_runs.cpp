/*
 * Keeps each window task's jthread with a shared done flag that the thread sets on exit. start
 * requests stop on all earlier runs, drops the finished ones and launches the new task; unfinished
 * ones stay until a later reap or destruction joins them.
 */
#include "preferences/window/background_runs.h"

#include <algorithm>

namespace quillora {

BackgroundRuns::~BackgroundRuns() {
    cancel();
    // Destroying each jthread joins it, so the destructor waits for every run after asking them to
    // stop.
    runs_.clear(); // joins
}

void BackgroundRuns::start(std::function<void(std::stop_token)> work) {
    cancel();
    reapFinished();
    // Shared by the thread and its Run entry, so idle and reapFinished can read it without
    // joining.
    auto done = std::make_shared<std::atomic<bool>>(false);
    runs_.push_back({std::jthread([work = std::move(work), done](std::stop_token stop) {
                         try {
                             work(stop);
                         } catch (...) {
                             // A window task reports through the GUI thread; nothing may escape the thread.
                         }
                         // Reached after a thrown exception too, so a failed task still counts as
                         // finished.
                         done->store(true);
                     }),
                     done});
}

void BackgroundRuns::cancel() {
    for (auto& run : runs_)
        run.thread.request_stop();
}

bool BackgroundRuns::idle() const {
    // True for an empty list as well.
    return std::all_of(runs_.begin(), runs_.end(), [](const Run& run) { return run.done->load(); });
}

void BackgroundRuns::reapFinished() {
    std::erase_if(runs_, [](const Run& run) { return run.done->load(); });
}

} // namespace quillora
