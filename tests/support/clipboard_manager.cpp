/*
 * Launches the tests' clipboard manager through the X session and blocks until some client owns
 * the CLIPBOARD_MANAGER selection on the session's display. The check opens a fresh XCB connection
 * on each poll, interns the atom and asks for the selection's owner. Any failure along the way
 * counts as "not yet running", so the poll retries until the ten-second limit, then throws.
 */
#include "support/clipboard_manager.h"

#include "support/eventually.h"
#include "support/build_paths.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quillora::test {
namespace {

bool managerRunning(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when connecting fails, so the guard disconnects
    // it on every return path, including the error one.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0)
        return false;
    const char* name = "CLIPBOARD_MANAGER";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
    // The poll stops on any owner, not only on the process just started.
    return owner && owner->owner != XCB_NONE;
}

} // namespace

std::unique_ptr<SpawnedProcess> startClipboardManager(XSession& session) {
    auto manager = session.startClient({QUILLORA_CLIPBOARD_MANAGER});
    if (!eventually([&] { return managerRunning(session.display()); }, std::chrono::seconds(10)))
        throw std::runtime_error("the clipboard manager did not take CLIPBOARD_MANAGER");
    return manager;
}

} // namespace quillora::test
