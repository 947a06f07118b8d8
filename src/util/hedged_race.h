#pragma once

#include "util/cancellation.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace quillora {

// Which racer of a hedged race produced the value: the one that ran first, or its later duplicate.
enum class HedgedRaceWinner { primary, hedge };

std::string_view rawValue(HedgedRaceWinner winner);
std::optional<HedgedRaceWinner> hedgedRaceWinnerFromRawValue(std::string_view text);

// What a racer ended with: a value, or the exception it threw.
template <typename T>
struct HedgedRaceOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// What became of the racer that did not provide the returned value.
template <typename T>
struct HedgedOtherRacerStatus {
    enum class Kind { unusableValue, notStarted, cancelled, error };
    Kind kind = Kind::notStarted;
    std::optional<T> value;  // set for unusableValue only

    bool operator==(const HedgedOtherRacerStatus&) const = default;
};

template <typename T>
struct HedgedRaceResult {
    T value;
    HedgedRaceWinner winner;
    HedgedOtherRacerStatus<T> otherRacerStatus;
};

template <typename T>
struct HedgedRace {
    // How long the primary runs alone before the duplicate starts.
    std::chrono::nanoseconds hedgeDelay{0};
    // True for a value that is not usable: the race then waits for the other racer.
    std::function<bool(const T&)> shouldAwaitOther;
    // Called just before the duplicate starts.
    std::function<void()> onHedgeStart;
    // Called when a racer ends without a usable value while the other still runs.
    std::function<void(HedgedRaceWinner, const HedgedRaceOutcome<T>&)> onUnusableFirstResult;
    std::function<T(std::stop_token)> primary;
    std::function<T(std::stop_token)> hedge;  // only called when the duplicate starts
};

// Runs `primary` alone for the hedge delay; if it is still running then, starts `hedge` as well and returns
// the first usable value. A racer that fails or gives an unusable value makes the race wait for the other;
// when none is left the race returns the most recent unusable value, or throws the primary's error when
// every racer failed. The losing racer is asked to stop and joined before the race returns. Callbacks run
// on the calling thread. Throws CancellationError when `stop` ends the race.
template <typename T>
HedgedRaceResult<T> raceWithHedge(const HedgedRace<T>& race, Sleeper& sleeper, std::stop_token stop) {
    struct Event {
        bool hedgeDelayElapsed = false;
        HedgedRaceWinner winner = HedgedRaceWinner::primary;
        HedgedRaceOutcome<T> outcome;
    };
    struct Unusable {
        HedgedRaceWinner winner;
        HedgedRaceOutcome<T> outcome;
    };

    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Event> events;
    auto post = [&](Event event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    auto runRacer = [&](const std::function<T(std::stop_token)>& producer, HedgedRaceWinner winner,
                        std::stop_token racerStop) {
        Event event;
        event.winner = winner;
        try {
            event.outcome.value.emplace(producer(racerStop));
        } catch (...) {
            event.outcome.error = std::current_exception();
        }
        post(std::move(event));
    };

    std::jthread primaryThread;
    std::jthread timerThread;
    std::jthread hedgeThread;
    auto stopAndJoinAll = [&] {
        for (auto* thread : {&primaryThread, &timerThread, &hedgeThread}) thread->request_stop();
        for (auto* thread : {&primaryThread, &timerThread, &hedgeThread}) {
            if (thread->joinable()) thread->join();
        }
    };
    struct JoinGuard {
        std::function<void()> join;
        ~JoinGuard() { join(); }
    } guard{stopAndJoinAll};

    primaryThread = std::jthread(
        [&](std::stop_token racerStop) { runRacer(race.primary, HedgedRaceWinner::primary, racerStop); });
    timerThread = std::jthread([&](std::stop_token timerStop) {
        auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(race.hedgeDelay);
        if (sleeper.sleep(delay < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : delay,
                          timerStop)) {
            Event event;
            event.hedgeDelayElapsed = true;
            post(std::move(event));
        }
    });

    int pending = 1;
    bool hedgeStarted = false;
    std::vector<Unusable> unusable;

    auto otherRacerStatus = [&](HedgedRaceWinner winner) {
        HedgedOtherRacerStatus<T> status;
        for (const auto& entry : unusable) {
            if (entry.winner == winner) continue;
            if (entry.outcome.value) {
                status.kind = HedgedOtherRacerStatus<T>::Kind::unusableValue;
                status.value = entry.outcome.value;
            } else {
                status.kind = HedgedOtherRacerStatus<T>::Kind::error;
            }
            return status;
        }
        status.kind = hedgeStarted ? HedgedOtherRacerStatus<T>::Kind::cancelled
                                   : HedgedOtherRacerStatus<T>::Kind::notStarted;
        return status;
    };

    while (true) {
        Event event;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait(lock, stop, [&] { return !events.empty(); })) throw CancellationError();
            event = std::move(events.front());
            events.pop_front();
        }

        if (event.hedgeDelayElapsed) {
            if (pending > 0 && !hedgeStarted) {
                hedgeStarted = true;
                ++pending;
                if (race.onHedgeStart) race.onHedgeStart();
                hedgeThread = std::jthread(
                    [&](std::stop_token racerStop) { runRacer(race.hedge, HedgedRaceWinner::hedge, racerStop); });
            }
            continue;
        }

        --pending;
        if (event.outcome.value && !(race.shouldAwaitOther && race.shouldAwaitOther(*event.outcome.value))) {
            auto status = otherRacerStatus(event.winner);
            stopAndJoinAll();
            return {std::move(*event.outcome.value), event.winner, std::move(status)};
        }
        unusable.push_back({event.winner, event.outcome});
        if (pending > 0 && hedgeStarted) {
            if (race.onUnusableFirstResult) race.onUnusableFirstResult(event.winner, event.outcome);
            continue;
        }

        stopAndJoinAll();
        for (auto it = unusable.rbegin(); it != unusable.rend(); ++it) {
            if (it->outcome.value) return {*it->outcome.value, it->winner, otherRacerStatus(it->winner)};
        }
        for (const auto& entry : unusable) {
            if (entry.winner == HedgedRaceWinner::primary) std::rethrow_exception(entry.outcome.error);
        }
        std::rethrow_exception(unusable.front().outcome.error);
    }
}

} // namespace quillora
