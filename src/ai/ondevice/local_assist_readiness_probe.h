#pragma once

#include <mutex>
#include <optional>

namespace quillora {

// Whether the on-device speech model for the run's language is installed: absent while the check runs.
class LocalAssistReadinessProbe {
public:
    void set(bool ready) {
        std::lock_guard guard(lock_);
        ready_ = ready;
    }
    std::optional<bool> ready() const {
        std::lock_guard guard(lock_);
        return ready_;
    }

private:
    mutable std::mutex lock_;
    std::optional<bool> ready_;
};

} // namespace quillora
