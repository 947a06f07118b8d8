#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillora {

// The worker threads of one kind of window task. Starting a run asks every earlier one to stop without waiting
// for it, so the GUI thread never blocks on a slow service; the destructor asks all to stop and joins them.
class BackgroundRuns {
public:
    BackgroundRuns() = default;
    BackgroundRuns(const BackgroundRuns&) = delete;
    BackgroundRuns& operator=(const BackgroundRuns&) = delete;
    ~BackgroundRuns();

    void start(std::function<void(std::stop_token)> work);
    // Asks the runs to stop; they finish on their own.
    void cancel();
    // No run is left working.
    bool idle() const;

private:
    struct Run {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();
    std::vector<Run> runs_;
};

} // namespace quillora
