#include "os/linux/compositing_manager.h"

#include "os/linux/xcb_connection.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora::test {
namespace {

// A bare Xvfb has no compositing manager; a client that takes the manager's selection makes one.
TEST(CompositingManager, RunningWhileTheSelectionHasAnOwner) {
    XSession session;
    EXPECT_FALSE(linux::compositingManagerRunning());

    linux::XcbConnection manager;
    const xcb_window_t window = xcb_generate_id(manager.get());
    xcb_create_window(manager.get(), XCB_COPY_FROM_PARENT, window, manager.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(manager.get(), window, manager.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    // A round trip on the owner's connection: the server has taken the selection before anyone asks.
    ASSERT_TRUE(linux::compositingManagerRunning(manager));
    EXPECT_TRUE(linux::compositingManagerRunning());

    xcb_destroy_window(manager.get(), window); // the selection goes with its window
    EXPECT_FALSE(linux::compositingManagerRunning(manager));
    EXPECT_FALSE(linux::compositingManagerRunning());
}

} // namespace
} // namespace quillora::test
