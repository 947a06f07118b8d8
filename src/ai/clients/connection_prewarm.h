#pragma once

#include "ai/clients/http_client.h"
#include "config/app_config.h"
#include "util/monotonic_clock.h"

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillora {

class QuilloraLogger;

// Lets at least 20 seconds pass between two prewarms of one host (the host text exactly as the URL gives it).
class PromptCorrectionPrewarmLog {
public:
    // True, and recorded as the host's last prewarm, when the host was never prewarmed or 20 s or more ago.
    bool shouldPrewarm(const std::string& host, MonotonicClock::TimePoint now);

private:
    std::mutex lock_;
    std::map<std::string, MonotonicClock::TimePoint> lastPrewarmAtByHost_;
};

// The one throttle of the process.
PromptCorrectionPrewarmLog& promptCorrectionPrewarmLog();

// Opens the connection to the AI correction's host while the user is still recording: one unauthenticated
// HEAD request to the host's root over HTTPS on the shared connection pool, in the background. Each request
// runs on a thread of its own that nobody waits for; the destructor stops the ones still running and joins
// them, so no request outlives its client.
class ConnectionPrewarmer {
public:
    struct Options {
        // QUILLORA_OFFLINE; empty reads the process environment.
        std::function<bool()> offlineMode;
        PromptCorrectionPrewarmLog* throttle = nullptr; // empty: promptCorrectionPrewarmLog()
        const MonotonicClock* clock = nullptr;          // empty: the steady clock
    };

    ConnectionPrewarmer(const HttpClient& http, QuilloraLogger& logger, Options options);
    ~ConnectionPrewarmer();
    ConnectionPrewarmer(const ConnectionPrewarmer&) = delete;
    ConnectionPrewarmer& operator=(const ConnectionPrewarmer&) = delete;

    // Returns at once and never fails. Does nothing when correction is off, on the device, has invalid
    // settings, no chat target, a base that is not HTTPS, or its host was prewarmed less than 20 s ago.
    // The outcome is one log line: "Prompt correction connection prewarmed. host=…, status=…, elapsedMs=…".
    void prewarmPromptCorrectionConnection(const AppConfig& config);

private:
    void send(HttpRequest request, std::string host, std::stop_token stop) const;

    const HttpClient& http_;
    QuilloraLogger& logger_;
    std::function<bool()> offlineMode_;
    PromptCorrectionPrewarmLog& throttle_;
    SteadyMonotonicClock steadyClock_;
    const MonotonicClock& clock_;

    struct InFlight {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex mutex_;
    // Finished threads are joined when the next one starts, so the list holds little more than those running.
    std::list<InFlight> requests_;
};

} // namespace quillora
