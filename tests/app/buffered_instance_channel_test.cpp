#include "app/buffered_instance_channel.h"

#include "os/linux/unix_socket_instance_channel.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A later launch that arrives while this one is still starting (before the runtime listens) is held, not lost,
// and the runtime gets it first, then what comes after, in order.
TEST(BufferedInstanceChannel, HoldsWhatArrivesBeforeTheRuntimeListens) {
    test::TempDir dir;
    const auto socket = dir / "instance.sock";
    BufferedInstanceChannel channel(std::make_shared<linux::UnixSocketInstanceChannel>(socket));
    channel.listenEarly();

    linux::UnixSocketInstanceChannel secondLaunch(socket);
    ASSERT_TRUE(secondLaunch.send("quillora://history"));
    ASSERT_TRUE(secondLaunch.send("quillora://preference"));

    std::mutex mutex;
    std::vector<std::string> received;
    channel.listen([&](std::string message) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(message));
    });
    ASSERT_TRUE(secondLaunch.send("quillora://connection-test"));
    EXPECT_TRUE(test::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return received.size() == 3;
        },
        5s));
    channel.stop();
    EXPECT_EQ(received,
              (std::vector<std::string>{"quillora://history", "quillora://preference", "quillora://connection-test"}));
}

} // namespace
} // namespace quillora
