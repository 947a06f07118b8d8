#include "app/termination_signals.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The main thread stuck for ever where a FIFO is opened (as reading a settings file that someone replaced by one
// would): a termination signal still ends the program, by that signal, instead of waiting on the FIFO.
TEST(TerminationSignalsDeathTest, EndTheProgramWhileTheMainThreadIsStuckInARead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        test::TempDir dir;
        const auto fifo = dir / "windows.ini";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_EXIT(
            {
                ::alarm(60); // only so that a failing case ends, by SIGALRM
                TerminationSignals::install(100ms);
                ::kill(::getpid(), number);
                // No writer ever comes: open waits for ever, restarted after the handler.
                (void)::open(fifo.c_str(), O_RDONLY);
                std::_Exit(0);
            },
            testing::KilledBySignal(number), "");
    }
}

} // namespace
} // namespace quillora
