/*
 * Checks raceWithHedge, which runs a primary producer and, after hedgeDelay, a second one, the
 * hedge, then returns the winning value, which racer won, and the status of the other. A value is
 * unusable when shouldAwaitOther holds for it, here any negative number; an unusable or failed
 * first result goes to onUnusableFirstResult while the race waits for the other racer. Each racer
 * is a ScriptedRacer the test finishes by hand. A FakeSleeper either blocks on the 3000 ms delay,
 * so the hedge never starts, or lets it pass at once. The race runs through std::async, and get()
 * returns its result or rethrows its error.
 */
#include "util/hedged_race.h"

#include "support/fake_sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using Status = HedgedOtherRacerStatus<int>;

// A producer the test finishes by hand: it blocks until told its outcome, or until the race stops it.
class ScriptedRacer {
public:
    // Marks itself started, then waits until finish or fail is called or the race asks it to stop.
    // A stop with neither set records stopped and throws CancellationError; an error throws
    // runtime_error with its message; otherwise the value is returned.
    int operator()(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        // The stop-aware wait of condition_variable_any wakes when the race requests a stop, even
        // if no outcome is set.
        changed_.wait(lock, stop, [&] { return value_.has_value() || !error_.empty(); });
        if (!value_ && error_.empty()) {
            stopped_ = true;
            throw CancellationError();
        }
        // An error wins over a value if both were set.
        if (!error_.empty()) throw std::runtime_error(error_);
        return *value_;
    }
    void finish(int value) {
        std::lock_guard lock(mutex_);
        value_ = value;
        changed_.notify_all();
    }
    void fail(std::string message) {
        std::lock_guard lock(mutex_);
        error_ = std::move(message);
        changed_.notify_all();
    }
    bool waitStarted() {
        std::unique_lock lock(mutex_);
        // Gives up after 10 s, so a race that never starts this racer fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, 10s, [&] { return started_; });
    }
    bool started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<int> value_;
    std::string error_;
    bool started_ = false;
    bool stopped_ = false;
};

class HedgedRaceTest : public ::testing::Test {
protected:
    // Negative values are unusable.
    std::future<HedgedRaceResult<int>> start(Sleeper& sleeper, std::stop_token stop = {},
                                             std::chrono::nanoseconds hedgeDelay = 3s) {
        // Configures the race on each call; the future from std::async waits for the task in its
        // destructor, so the callbacks capturing this never outlive the fixture.
        race_.hedgeDelay = hedgeDelay;
        race_.shouldAwaitOther = [](const int& value) { return value < 0; };
        race_.onHedgeStart = [this] { ++hedgeStarts_; };
        race_.onUnusableFirstResult = [this](HedgedRaceWinner winner, const HedgedRaceOutcome<int>& outcome) {
            std::lock_guard lock(mutex_);
            // Records which racer gave the unusable first result and its value, then wakes
            // waitForUnusableReport.
            unusableReports_.push_back({winner, outcome.value});
            reported_.notify_all();
        };
        race_.primary = [this](std::stop_token racerStop) { return primary_(racerStop); };
        race_.hedge = [this](std::stop_token racerStop) { return hedge_(racerStop); };
        // The race runs on its own thread so the test can drive the racers while it is blocked;
        // sleeper is captured by reference and must outlive the future.
        return std::async(std::launch::async, [this, &sleeper, stop] { return raceWithHedge(race_, sleeper, stop); });
    }
    // Lets a test wait until the race has handled the first result before finishing the other
    // racer, which fixes the order of outcomes.
    bool waitForUnusableReport() {
        std::unique_lock lock(mutex_);
        return reported_.wait_for(lock, 10s, [&] { return !unusableReports_.empty(); });
    }

    HedgedRace<int> race_;
    ScriptedRacer primary_;
    ScriptedRacer hedge_;
    std::atomic<int> hedgeStarts_{0};
    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<std::pair<HedgedRaceWinner, std::optional<int>>> unusableReports_;
};

TEST_F(HedgedRaceTest, UsablePrimaryBeforeTheDelayNeverStartsTheDuplicate) {
    test::FakeSleeper timerNeverFires;
    // The 3000 ms sleep blocks, so the delay never ends and the hedge cannot start.
    timerNeverFires.blockOn(3000ms);
    auto race = start(timerNeverFires);
    ASSERT_TRUE(primary_.waitStarted());
    primary_.finish(1);
    auto result = race.get();
    EXPECT_EQ(result.value, 1);
    EXPECT_EQ(result.winner, HedgedRaceWinner::primary);
    EXPECT_EQ(result.otherRacerStatus.kind, Status::Kind::notStarted);
    EXPECT_EQ(hedgeStarts_, 0);
    EXPECT_FALSE(hedge_.started());
}

TEST_F(HedgedRaceTest, DuplicateWinsAndTheStillRunningPrimaryIsStoppedAndJoined) {
    test::FakeSleeper timerFiresAtOnce;
    // Without blockOn the delay passes at once and the hedge starts.
    auto race = start(timerFiresAtOnce);
    ASSERT_TRUE(hedge_.waitStarted());
    hedge_.finish(2);
    auto result = race.get();
    EXPECT_EQ(result.value, 2);
    EXPECT_EQ(result.winner, HedgedRaceWinner::hedge);
    EXPECT_EQ(result.otherRacerStatus.kind, Status::Kind::cancelled);
    EXPECT_EQ(hedgeStarts_, 1);
    // stopped() is already true when get() returns, so the race stopped the primary and waited for
    // it before returning.
    EXPECT_TRUE(primary_.stopped());  // joined before the race returned
    // The race slept exactly once, for the 3000 ms hedge delay.
    EXPECT_EQ(timerFiresAtOnce.sleeps(), std::vector<std::chrono::milliseconds>{3000ms});
}

TEST_F(HedgedRaceTest, UnusablePrimaryAfterTheDuplicateStartedWaitsForTheDuplicate) {
    test::FakeSleeper timerFiresAtOnce;
    auto race = start(timerFiresAtOnce);
    ASSERT_TRUE(hedge_.waitStarted());
    // -1 is unusable, so the race reports it and keeps waiting for the hedge.
    primary_.finish(-1);
    ASSERT_TRUE(waitForUnusableReport());
    hedge_.finish(2);
    auto result = race.get();
    EXPECT_EQ(result.value, 2);
    EXPECT_EQ(result.winner, HedgedRaceWinner::hedge);
    // The losing primary's status keeps its unusable value, -1.
    EXPECT_EQ(result.otherRacerStatus, (Status{Status::Kind::unusableValue, -1}));
    ASSERT_EQ(unusableReports_.size(), 1u);
    EXPECT_EQ(unusableReports_[0].first, HedgedRaceWinner::primary);
    EXPECT_EQ(unusableReports_[0].second, -1);
}

TEST_F(HedgedRaceTest, EarlyPrimaryFailureEndsTheRaceWithoutDuplicate) {
    test::FakeSleeper timerNeverFires;
    timerNeverFires.blockOn(3000ms);
    auto race = start(timerNeverFires);
    ASSERT_TRUE(primary_.waitStarted());
    // Before the delay, the primary's error ends the race; no hedge is started to try again.
    primary_.fail("connection lost");
    try {
        race.get();
        FAIL() << "expected the primary's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "connection lost");
    }
    EXPECT_FALSE(hedge_.started());
    EXPECT_EQ(hedgeStarts_, 0);
}

TEST_F(HedgedRaceTest, EarlyUnusablePrimaryIsReturnedWithoutDuplicate) {
    test::FakeSleeper timerNeverFires;
    timerNeverFires.blockOn(3000ms);
    auto race = start(timerNeverFires);
    ASSERT_TRUE(primary_.waitStarted());
    // Before the delay no other racer exists, so even an unusable value is returned as it is and
    // not reported.
    primary_.finish(-7);
    auto result = race.get();
    EXPECT_EQ(result.value, -7);
    EXPECT_EQ(result.winner, HedgedRaceWinner::primary);
    EXPECT_EQ(result.otherRacerStatus.kind, Status::Kind::notStarted);
    EXPECT_FALSE(hedge_.started());
    EXPECT_TRUE(unusableReports_.empty());
}

// The hedge fails first and is reported; the later primary failure is still the error get()
// rethrows.
TEST_F(HedgedRaceTest, BothFailingGivesThePrimarysErrorWhicheverFailedFirst) {
    test::FakeSleeper timerFiresAtOnce;
    auto race = start(timerFiresAtOnce);
    ASSERT_TRUE(hedge_.waitStarted());
    hedge_.fail("duplicate failed");
    ASSERT_TRUE(waitForUnusableReport());
    primary_.fail("primary failed");
    try {
        race.get();
        FAIL() << "expected the primary's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "primary failed");
    }
}

TEST_F(HedgedRaceTest, FailedPrimaryThenUnusableDuplicateReturnsTheDuplicatesValue) {
    test::FakeSleeper timerFiresAtOnce;
    auto race = start(timerFiresAtOnce);
    ASSERT_TRUE(hedge_.waitStarted());
    primary_.fail("primary failed");
    ASSERT_TRUE(waitForUnusableReport());
    hedge_.finish(-2);
    auto result = race.get();
    EXPECT_EQ(result.value, -2);
    EXPECT_EQ(result.winner, HedgedRaceWinner::hedge);
    // The failed primary is the other racer, and the hedge's unusable -2 is returned because
    // nothing better remains.
    EXPECT_EQ(result.otherRacerStatus.kind, Status::Kind::error);
}

TEST_F(HedgedRaceTest, TwoUnusableValuesReturnTheLaterWithTheEarlierAsOther) {
    test::FakeSleeper timerFiresAtOnce;
    auto race = start(timerFiresAtOnce);
    ASSERT_TRUE(hedge_.waitStarted());
    primary_.finish(-1);
    ASSERT_TRUE(waitForUnusableReport());
    hedge_.finish(-2);
    auto result = race.get();
    EXPECT_EQ(result.value, -2);
    EXPECT_EQ(result.winner, HedgedRaceWinner::hedge);
    // The later value, -2, is returned, the earlier -1 becomes the other status, and only the
    // first unusable result was reported.
    EXPECT_EQ(result.otherRacerStatus, (Status{Status::Kind::unusableValue, -1}));
    EXPECT_EQ(unusableReports_.size(), 1u);
}

TEST_F(HedgedRaceTest, ZeroDelayStartsBothRacersAtOnce) {
    // A zero delay needs no fake; the hedge starts without sleeping.
    RealSleeper sleeper;
    auto future = start(sleeper, {}, 0s);
    ASSERT_TRUE(primary_.waitStarted());
    ASSERT_TRUE(hedge_.waitStarted());
    primary_.finish(5);
    auto result = future.get();
    EXPECT_EQ(result.winner, HedgedRaceWinner::primary);
    // The primary wins, and the hedge, still waiting, is stopped and counted as cancelled.
    EXPECT_EQ(result.otherRacerStatus.kind, Status::Kind::cancelled);
    EXPECT_TRUE(hedge_.stopped());
}

TEST_F(HedgedRaceTest, StoppingTheCallerStopsAndJoinsBothRacers) {
    test::FakeSleeper timerFiresAtOnce;
    std::stop_source caller;
    auto race = start(timerFiresAtOnce, caller.get_token());
    ASSERT_TRUE(hedge_.waitStarted());
    // Stopping the caller's token stops both racers; get() throws CancellationError, and both have
    // recorded their stop by then.
    caller.request_stop();
    EXPECT_THROW(race.get(), CancellationError);
    EXPECT_TRUE(primary_.stopped());
    EXPECT_TRUE(hedge_.stopped());
}

TEST(HedgedRaceWinnerText, RoundTripsOnlyItsTwoRawValues) {
    EXPECT_EQ(rawValue(HedgedRaceWinner::primary), "primary");
    EXPECT_EQ(hedgedRaceWinnerFromRawValue("hedge"), HedgedRaceWinner::hedge);
    // Only the exact lower-case text maps back; any other spelling gives nullopt.
    EXPECT_EQ(hedgedRaceWinnerFromRawValue("Primary"), std::nullopt);
}

} // namespace
} // namespace quillora
