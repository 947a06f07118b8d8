/*
 * Opens a pooled HTTPS connection to the correction host ahead of use by sending an
 * unauthenticated HEAD to the host root on a background thread. A process-wide throttle, keyed by
 * host text, allows one prewarm per host every 20 seconds. ConnectionPrewarmer resolves the chat
 * target, filters it and consults the throttle. It then starts a jthread that sends the request
 * and logs one line. Each thread sets a shared done flag so later calls can drop it, and the
 * destructor stops and joins any still running.
 */
#include "ai/clients/connection_prewarm.h"

#include "ai/clients/effective_settings_validation.h"
#include "config/quillora_logger.h"
#include "config/settings_environment.h"
#include "credentials/endpoint_resolver.h"
#include "util/cancellation.h"
#include "util/text.h"
#include "util/url.h"

#include <chrono>

namespace quillora {

namespace {

// The timeout keeps an unreachable host from tying up a thread for long.
constexpr auto kPrewarmInterval = std::chrono::seconds(20);
constexpr auto kPrewarmTimeout = std::chrono::seconds(5);

} // namespace

// Example: a host prewarmed at t=0 and asked again at t=15 gets false and keeps t=0; at t=20 it
// gets true and t=20 is recorded. Refusals never move the stored time.
bool PromptCorrectionPrewarmLog::shouldPrewarm(const std::string& host, MonotonicClock::TimePoint now) {
    std::lock_guard lock(lock_);
    auto it = lastPrewarmAtByHost_.find(host);
    if (it != lastPrewarmAtByHost_.end() && now - it->second < kPrewarmInterval)
        return false;
    lastPrewarmAtByHost_[host] = now;
    return true;
}

// A function-local static is built once on first use, and that initialisation is thread-safe.
PromptCorrectionPrewarmLog& promptCorrectionPrewarmLog() {
    static PromptCorrectionPrewarmLog log;
    return log;
}

// clock_ may bind to steadyClock_; this works only because steadyClock_ is declared before clock_
// and is therefore constructed first.
ConnectionPrewarmer::ConnectionPrewarmer(const HttpClient& http, QuilloraLogger& logger, Options options)
    : http_(http), logger_(logger),
      offlineMode_(options.offlineMode ? std::move(options.offlineMode) : processOfflineMode),
      throttle_(options.throttle ? *options.throttle : promptCorrectionPrewarmLog()),
      clock_(options.clock ? *options.clock : steadyClock_) {}

ConnectionPrewarmer::~ConnectionPrewarmer() {
    // The mutex is held only for the swap; stopping and joining happen outside it.
    std::list<InFlight> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(requests_);
    }
    for (auto& request : running)
        request.thread.request_stop();
    // The jthreads join as `running` goes.
}

void ConnectionPrewarmer::prewarmPromptCorrectionConnection(const AppConfig& config) {
    if (!config.aiPrompt.enabled)
        return;
    const auto settings = EndpointResolver(config).resolveAiPrompt();
    if (settings.providerKind == ProviderKind::appleFoundation)
        return;
    RequestTarget target;
    try {
        // Any exception from validation or target building simply skips the prewarm.
        validate(settings, "AI prompt model");
        // The chat target whatever style the correction uses: kinds without chat (Meta, Azure speech) and
        // remote hosts while offline are never prewarmed.
        target = EndpointResolver::buildTarget(settings, EndpointResolver::Operation::chat, offlineMode_());
    } catch (const std::exception&) {
        return;
    }

    auto url = Url::parse(target.uri);
    if (!url || !url->host() || !url->scheme() || toLowerAscii(*url->scheme()) != "https")
        return;
    const std::string host = *url->host();
    // The throttle records the host before the URL is rewritten, so a later early return still
    // counts as a prewarm.
    if (!throttle_.shouldPrewarm(host, clock_.now()))
        return;

    // The root of the host, port kept; no user or password either, so no credential is ever sent.
    url->setUser(std::nullopt);
    url->setPassword(std::nullopt);
    url->setPath("/");
    url->setPercentEncodedQuery(std::nullopt);
    url->setFragment(std::nullopt);
    auto text = url->toString();
    if (!text)
        return;

    HttpRequest request;
    request.url = *text;
    request.method = "HEAD";
    request.timeout = kPrewarmTimeout;

    std::lock_guard lock(mutex_);
    // Finished entries are erased, and erasing a jthread joins it. Each thread sets done as its
    // last step, so the join finishes at once.
    std::erase_if(requests_, [](const InFlight& entry) { return entry.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread captures `this`; the destructor's join is what keeps the object alive for it.
    requests_.push_back({done, std::jthread([this, request = std::move(request), host, done](std::stop_token stop) {
                             send(request, host, stop);
                             done->store(true);
                         })});
}

void ConnectionPrewarmer::send(HttpRequest request, std::string host, std::stop_token stop) const {
    const auto start = clock_.now();
    std::string status;
    try {
        status = std::to_string(http_.send(request, stop, HttpConnectionMode::pooled).status);
    } catch (const CancellationError&) {
        return; // the client is going away
    } catch (const HttpTransportError& error) {
        status = "error(" + std::to_string(error.code()) + ")";
    } catch (const std::exception&) {
        status = "error(0)";
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();
    logger_.info("Prompt correction connection prewarmed. host=" + host + ", status=" + status +
                 ", elapsedMs=" + std::to_string(elapsed));
}

} // namespace quillora
