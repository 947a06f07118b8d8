#include "os/linux/synthetic_key_ledger.h"

#include <algorithm>

namespace quillora::linux {
namespace {
// Posted events reach the observer within milliseconds; older entries belong to an observer that was not running.
constexpr auto kLifetime = std::chrono::seconds(3);
constexpr std::size_t kMaxEntries = 4096;
} // namespace

void SyntheticKeyLedger::recordPosted(std::uint8_t keycode, bool press) {
    std::lock_guard lock(mutex_);
    entries_.push_back({keycode, press, std::chrono::steady_clock::now()});
    if (entries_.size() > kMaxEntries)
        entries_.pop_front();
}

bool SyntheticKeyLedger::consumeIfPosted(std::uint8_t keycode, bool press) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    while (!entries_.empty() && now - entries_.front().at > kLifetime)
        entries_.pop_front();
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.keycode == keycode && e.press == press; });
    if (found == entries_.end())
        return false;
    entries_.erase(found);
    return true;
}

} // namespace quillora::linux
