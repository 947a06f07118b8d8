/*
 * Tests CorrectionSkipGate, which decides between a user's skip and the correction's first tool
 * action: whichever reaches the gate first wins and the other is refused.
 * CorrectionSkipGuardedToolHost wraps a tool host and passes each side-effecting call through the
 * gate, while read-only queries go straight through. awaitUnlessSkipped runs the correction with a
 * stop token and returns an empty optional when a skip ends the wait. Skipping also requests a
 * stop on the running correction. The gate moves from armed to one of skipped, toolsStarted or
 * finished.
 */
#include "ai/tools/correction_skip_gate.h"

#include "ai/tools/correction_skip_guarded_tool_host.h"
#include "support/recording_tool_host.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using State = CorrectionSkipGate::State;

// From armed, the first skip wins and a second returns false. A later tool action throws
// CancellationError, and finish returns true because the skip happened.
TEST(CorrectionSkipGate, FollowsItsStates) {
    {
        CorrectionSkipGate gate;
        EXPECT_TRUE(gate.requestSkip());
        EXPECT_FALSE(gate.requestSkip());
        EXPECT_THROW(gate.enterToolAction(), CancellationError);
        EXPECT_TRUE(gate.finish());
        EXPECT_EQ(gate.state(), State::skipped);
    }
    {
        // Once a tool action has entered, skips are refused. finish returns false and moves the
        // gate to finished, and further tool actions are still allowed.
        CorrectionSkipGate gate;
        gate.enterToolAction();
        EXPECT_FALSE(gate.requestSkip());
        EXPECT_EQ(gate.state(), State::toolsStarted);
        EXPECT_FALSE(gate.finish());
        EXPECT_FALSE(gate.requestSkip());
        EXPECT_NO_THROW(gate.enterToolAction());
        EXPECT_EQ(gate.state(), State::finished);
    }
    {
        // finish on an untouched gate returns false and closes it, so a skip afterwards is
        // refused.
        CorrectionSkipGate gate;
        EXPECT_FALSE(gate.finish());
        EXPECT_FALSE(gate.requestSkip());
        EXPECT_FALSE(gate.finish());
    }
}

// The latch releases both threads together so that skip and paste really race. In each of 500
// rounds exactly one side must win, and the base host must record the paste only when the paste
// won.
TEST(CorrectionSkipGate, ExactlyOneOfSkipAndFirstToolWins) {
    for (int round = 0; round < 500; ++round) {
        auto gate = std::make_shared<CorrectionSkipGate>();
        test::RecordingToolHost base;
        CorrectionSkipGuardedToolHost host(base, gate);
        std::latch start(2);
        bool skipped = false;
        bool pasted = false;
        std::thread keyboard([&] {
            start.arrive_and_wait();
            skipped = gate->requestSkip();
        });
        std::thread correction([&] {
            start.arrive_and_wait();
            try {
                host.duvozOdida("text");
                pasted = true;
            } catch (const CancellationError&) {
            }
        });
        keyboard.join();
        correction.join();
        ASSERT_NE(skipped, pasted) << "round " << round;
        ASSERT_EQ(base.actions().size(), pasted ? 1u : 0u);
    }
}

// After a skip, every action throws without reaching the base host. Queries still answer, and the
// base records only the installedApplications call.
TEST(CorrectionSkipGuardedToolHost, RefusesActionsAfterASkipButStillReads) {
    auto gate = std::make_shared<CorrectionSkipGate>();
    test::RecordingToolHost base;
    CorrectionSkipGuardedToolHost host(base, gate);
    ASSERT_TRUE(gate->requestSkip());
    EXPECT_THROW(host.duvozOdida("x"), CancellationError);
    EXPECT_THROW(host.openURL("https://a"), CancellationError);
    EXPECT_THROW(host.runShell("ls", std::nullopt, {}), CancellationError);
    EXPECT_TRUE(host.installedApplications().empty());
    EXPECT_TRUE(host.allowLocalFileRead());
    EXPECT_EQ(base.actions(), std::vector<std::string>{"installedApplications"});
}

TEST(CorrectionSkipGate, AwaitsTheCorrectionUnlessSkipped) {
    {
        CorrectionSkipGate gate;
        // A correction that completes returns its value. finish then returns false, since no skip
        // occurred.
        EXPECT_EQ(gate.awaitUnlessSkipped<std::string>([](std::stop_token) { return std::string("done"); }, {}),
                  "done");
        EXPECT_FALSE(gate.finish());
    }
    {
        CorrectionSkipGate gate;
        // An exception thrown by the correction reaches the caller unchanged.
        EXPECT_THROW(
            gate.awaitUnlessSkipped<int>([](std::stop_token) -> int { throw std::runtime_error("HTTP 500"); }, {}),
            std::runtime_error);
    }
    {
        // A skip before the wait begins still ends it at once, and the correction is stopped.
        auto gate = std::make_unique<CorrectionSkipGate>();
        ASSERT_TRUE(gate->requestSkip());
        std::atomic<bool> sawStop = false;
        // sleepFor returns false when stopped, so sawStop records that the skip stopped the
        // correction.
        EXPECT_FALSE(gate->awaitUnlessSkipped<int>(
            [&](std::stop_token stop) {
                sawStop = !sleepFor(30s, stop);
                return 1;
            },
            {}));
        // finish reports true here because the skip won before the wait.
        EXPECT_TRUE(gate->finish());
        gate.reset(); // waits for the stopped correction to end
        EXPECT_TRUE(sawStop);
    }
    {
        // A skip during the correction: the waiter goes on without the late result.
        CorrectionSkipGate gate;
        // The keyboard thread retries the skip until one succeeds or the gate has left the armed
        // state.
        std::thread keyboard([&] {
            while (!gate.requestSkip() && gate.state() == State::armed)
                std::this_thread::sleep_for(1ms);
        });
        const auto result =
            gate.awaitUnlessSkipped<int>([&](std::stop_token stop) { return sleepFor(30s, stop) ? 7 : 0; }, {});
        keyboard.join();
        EXPECT_FALSE(result);
    }
    {
        // Stopping the waiter stops the correction, whose cancellation comes back.
        CorrectionSkipGate gate;
        std::stop_source waiter;
        std::thread stopper([&] {
            std::this_thread::sleep_for(20ms);
            waiter.request_stop();
        });
        EXPECT_THROW(gate.awaitUnlessSkipped<int>(
                         [](std::stop_token stop) -> int {
                             if (!sleepFor(30s, stop))
                                 throw CancellationError();
                             return 1;
                         },
                         waiter.get_token()),
                     CancellationError);
        stopper.join();
    }
}

} // namespace
} // namespace quillora
