// The background sync every minute: with nothing to do it must end quickly and never hold the GUI thread.
#ifdef QUILLORA_BENCH_CLIENTS

#include "account/student_account_coordinator.h"
#include "account/student_account_server.h"
#include "account/student_sync_documents.h"
#include "ai/clients/http_client.h"
#include "config/secret_access.h"

#include "tests/account/fake_student_site.h"
#include "tests/support/in_memory_secret_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;

// The GUI thread's queue, timing every step that runs on it.
class TimedQueue {
public:
    // Called from the coordinator's threads through postToMainThread; the notify wakes runUntil if
    // it is waiting on an empty queue.
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        arrived_.notify_one();
    }
    // Runs posted steps until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        // `done` is checked before each wait, so a callback that finished inside the step timed
        // before runUntil returns at once instead of blocking.
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers work posted before the wait began as well as spurious
                // wake-ups.
                arrived_.wait(lock, [&] { return !work_.empty(); });
                next = std::move(work_.front());
                work_.pop_front();
            }
            // The lock is released before the step runs, so a step that posts further work does
            // not block on mutex_.
            timed(next);
        }
    }
    // Records the wall time of one step on the calling thread. `steps` is not locked, so only the
    // thread running the queue may call this.
    void timed(const std::function<void()>& step) {
        const auto start = Clock::now();
        step();
        steps.push_back(Clock::now() - start);
    }
    // The step at a fraction of the sorted durations (1.0: the longest).
    double stepMs(double fraction) {
        if (steps.empty())
            return 0;
        std::sort(steps.begin(), steps.end());
        // The index is clamped to the last element: with 200 steps, 0.99 picks index 198 and 1.0
        // would pick 200, clamped to 199, the longest.
        const auto at = std::min(steps.size() - 1, std::size_t(fraction * double(steps.size())));
        return std::chrono::duration<double, std::milli>(steps[at]).count();
    }
    // Grows across every iteration until cleared; stepMs sorts it in place.
    std::vector<Clock::duration> steps;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> work_;
};

void BM_BackgroundSyncWithNothingToDo(benchmark::State& state) {
    test::TempDir temp;
    const auto paths = QuilloraPaths::discover({temp.path(), "com.kestrel42.Quillora", QUILLORA_TEST_RESOURCES});
    const auto loader = [paths] { return AppConfig::loadLocalSettings(paths, Environment{}, SecretAccess{}); };
    temp.write("Quillora/USER.md", "Fix the text.\n");
    // Saved account state with sync switched on, so a background trigger has a reason to run.
    temp.write("Quillora/student-account-state.json", R"({"syncEnabled":true})");
    auto store = std::make_shared<test::InMemorySecretStore>();
    // The stored session names account a1, the same account the fake site's bootstrap answers
    // with.
    store->put(
        "com.kestrel42.Quillora.student-account", "session",
        R"({"accessToken":"tok","expiresAt":"2030-01-01T00:00:00Z","account":{"id":"a1","displayName":"A","email":"a@x"}})");
    test::FakeStudentSite site;
    site.setBootstrap(200,
                      R"({"account":{"id":"a1","displayName":"A","email":"a@x"},"apiKey":"sk-hosted-key-0001",)"
                      R"("apiBase":"https://api.norvalelearn.com/v1","transcriptionModel":"t","aiPromptModel":"m"})");
    // The fake site starts with the documents the local folder already holds, so a later sync has
    // nothing new to send.
    site.setDocuments(StudentSyncDocuments::snapshot(paths, std::nullopt, loader).documents, 1);

    TimedQueue queue;
    StudentAccountCoordinator::Options options;
    options.paths = paths;
    options.baseURL = StudentAccountServer::production();
    options.bundleIdentifier = "com.kestrel42.Quillora";
    options.secretStore = store;
    options.credentialStore.emplace(KeychainSecretStore(store, "com.kestrel42.Quillora.api-key"),
                                    paths.localDir / "credentials.json");
    options.loadLocalSettings = loader;
    HttpClientOptions http;
    // The production host name is routed to the fake site, whose certificate is accepted through
    // caFile.
    http.connectTo = {site.connectTo("norvalelearn.com")};
    http.caFile = test::testCertificate().certificate;
    options.httpClient = StudentAccountTransport::make(http);
    // Every hop back to the GUI thread becomes its own queued step, so each is timed separately.
    options.postToMainThread = [&queue](std::function<void()> work) { queue.post(std::move(work)); };
    StudentAccountCoordinator account(std::move(options));

    const auto run = [&](StudentSyncTrigger trigger) {
        bool finished = false;
        std::string failure;
        // synchronize itself is called from the GUI thread, so its synchronous part counts as a
        // step too.
        queue.timed([&] {
            account.synchronize(trigger, [&](const StudentAccountSyncResult& result) {
                finished = true;
                if (!result.outcome)
                    failure = result.error.value_or("failed");
            });
        });
        queue.runUntil([&] { return finished; });
        if (!failure.empty())
            state.SkipWithError(failure.c_str());
    };
    run(StudentSyncTrigger::explicitRequest); // the baseline and the remembered provisioning
    // The explicit request's steps are dropped so only background runs reach the percentiles.
    queue.steps.clear();
    for (auto _ : state)
        run(StudentSyncTrigger::background);
    // The longest step includes the scheduler's pauses on a loaded machine; the 99th percentile shows the work.
    state.counters["longest_gui_step_ms"] = queue.stepMs(1.0);
    state.counters["p99_gui_step_ms"] = queue.stepMs(0.99);
    // The fake site's list is never cleared, so any uploads from the explicit request are counted
    // here too.
    state.counters["uploads"] = double(site.uploads().size());
}
BENCHMARK(BM_BackgroundSyncWithNothingToDo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
