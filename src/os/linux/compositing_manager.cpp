/*
 * Tells whether a compositing manager runs by asking the X server whether the "_NET_WM_CM_S0"
 * selection has an owner. The second overload opens its own connection and turns any
 * std::exception into false.
 */
#include "os/linux/compositing_manager.h"

#include "os/linux/xcb_connection.h"

#include <cstdlib>
#include <memory>

namespace quillora::linux {

bool compositingManagerRunning(XcbConnection& connection) {
    const xcb_atom_t selection = connection.atom("_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE)
        return false;
    // XCB allocates the reply with malloc, so it is freed with std::free. A null reply, from a
    // failed request, counts as no manager.
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr),
        &std::free);
    return reply && reply->owner != XCB_NONE;
}

bool compositingManagerRunning() {
    try {
        XcbConnection connection;
        return compositingManagerRunning(connection);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace quillora::linux
