#include "app/quillora_application.h"
#include "os/linux/xcb_connection.h"
#include "support/x_session.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <string>

namespace quillora {
namespace {

// A fresh X server (no window manager, no other client) resets itself when its only client leaves, and a connection
// made during the reset fails: Qt then aborts the start. The start's check of the display keeps its connection open
// for the application's own.
TEST(X11SessionCheck, HoldsAFreshServerUntilTheApplicationConnects) {
    test::XSession x(test::XSession::WindowManager::None, {}, test::XSession::ServerReset::whenLastClientLeaves);
    auto check = checkX11Session();
    ASSERT_FALSE(check.problem) << *check.problem;
    ASSERT_TRUE(check.connection) << "the check let the display go";
    EXPECT_FALSE(check.connection->broken());

    // Another client leaves a mark on the root window and goes; a server that reset in between would have lost it.
    const std::string mark = "kept";
    {
        linux::XcbConnection other;
        xcb_change_property(other.get(), XCB_PROP_MODE_REPLACE, other.root(), other.atom("QUILLORA_TEST_MARK"),
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(mark.size()), mark.data());
        other.sync();
    }
    linux::XcbConnection next;
    const auto kept = next.property(next.root(), next.atom("QUILLORA_TEST_MARK"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, mark);
}

} // namespace
} // namespace quillora
