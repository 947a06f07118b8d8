// A small clipboard manager for the desktop tests: it owns CLIPBOARD_MANAGER, and when an application asks it to
// keep the clipboard (SAVE_TARGETS) it reads every target the application names, takes CLIPBOARD and serves
// those bytes from then on, as the desktop's own managers do.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The connection and a 1x1 window shared by every helper below: the window owns CLIPBOARD_MANAGER
// and later CLIPBOARD, and it is the requestor into whose property each fetched target is
// converted, so main must set both before calling anything else.
xcb_connection_t* c = nullptr;
xcb_window_t window = 0;

// Interns the name with only_if_exists set to 0, so the server creates the atom when it has none;
// answers XCB_ATOM_NONE when no reply comes back.
xcb_atom_t atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// A property's contents as the server handed them over: type and format (bits per unit: 8, 16 or
// 32) are kept so the bytes can later be written back unchanged.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;
    std::string bytes;
};

// Reads the whole property in one request, since the length asked for exceeds any property, and
// leaves it in place (delete is 0); with no reply it answers type NONE, format 8 and no bytes.
Property readProperty(xcb_window_t owner, xcb_atom_t name) {
    Property result;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, owner, name, XCB_ATOM_ANY, 0, 0x1fffffff), nullptr);
    if (!reply)
        return result;
    result.type = reply->type;
    result.format = reply->format;
    result.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return result;
}

// One kept target and the value the application gave for it, stored in the order the application
// named them.
struct Kept {
    xcb_atom_t target;
    Property value;
};

// Reads one target of the current CLIPBOARD owner; false when it refuses.
bool fetch(xcb_atom_t clipboard, xcb_atom_t target, xcb_atom_t property, Property& out) {
    // Clears the property first so nothing left from an earlier target can be read as this one's
    // answer.
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (auto* event = xcb_wait_for_event(c)) {
        // Masking with 0x7F drops the bit marking events delivered through SendEvent, which is how
        // an owner's SelectionNotify arrives.
        const bool notify = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
        const auto* selection = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        const bool ours = notify && selection->requestor == window && selection->target == target;
        const bool refused = ours && selection->property == XCB_ATOM_NONE;
        // Every other event read while waiting here is freed and not handled.
        std::free(event);
        if (!ours)
            continue;
        if (refused)
            return false;
        out = readProperty(window, property);
        return true;
    }
    // xcb_wait_for_event answers null once the connection fails, which ends the wait as a refusal.
    return false;
}

// Answers a SelectionRequest: `property` is where the data was written, or NONE to refuse; with an
// empty event mask the notify goes to the client that created the requestor window.
void reply(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

} // namespace

int main() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = atom("CLIPBOARD"), manager = atom("CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = atom("SAVE_TARGETS"), targets = atom("TARGETS");
    const xcb_atom_t incoming = atom("TEST_MANAGER_INCOMING");
    std::vector<Kept> kept;
    xcb_set_selection_owner(c, window, manager, XCB_CURRENT_TIME);
    xcb_flush(c);

    // Only SelectionRequest events are handled; everything else is freed unread.
    while (auto* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        // Copied out before the event is freed, because the fields are used afterwards.
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        std::free(event);
        if (request.selection == manager && request.target == saveTargets) {
            // The application names what to keep in the request's property.
            const auto named = readProperty(request.requestor, request.property);
            // The property is read as a list of 32-bit atoms: 12 bytes give three targets, and a
            // trailing partial atom is dropped.
            std::vector<xcb_atom_t> wanted(named.bytes.size() / 4);
            std::memcpy(wanted.data(), named.bytes.data(), wanted.size() * 4);
            // Each save replaces what was kept before; after a refusal, kept holds only the
            // targets fetched before it.
            kept.clear();
            // An empty list counts as failure, and the first refused target ends the loop.
            bool ok = !wanted.empty();
            for (const auto target : wanted) {
                Property value;
                if (!fetch(clipboard, target, incoming, value)) {
                    ok = false;
                    break;
                }
                kept.push_back({target, value});
            }
            // CLIPBOARD is taken only after every target was read, because fetch asks the current
            // owner, the application, for them.
            if (ok)
                xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
            reply(request, ok ? request.property : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
            std::fprintf(stderr, "saved %zu targets\n", kept.size());
            continue;
        }
        // TARGETS lists itself first and then each kept target in order, as 32-bit atoms.
        if (request.selection == clipboard && request.target == targets) {
            std::vector<xcb_atom_t> offered{targets};
            for (const auto& item : kept)
                offered.push_back(item.target);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(offered.size()), offered.data());
            reply(request, request.property);
            continue;
        }
        // Any other request, including a CLIPBOARD_MANAGER one that is not SAVE_TARGETS, is
        // answered with NONE unless CLIPBOARD asks for a kept target.
        xcb_atom_t answered = XCB_ATOM_NONE;
        for (const auto& item : kept) {
            if (request.selection != clipboard || item.target != request.target)
                continue;
            // Units are bytes divided by bytes per unit: 12 bytes at format 32 give 3 units.
            const auto units = item.value.bytes.size() / (item.value.format / 8);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, item.value.type,
                                item.value.format, static_cast<std::uint32_t>(units), item.value.bytes.data());
            answered = request.property;
        }
        reply(request, answered);
    }
    // Reached only once the connection fails and xcb_wait_for_event answers null.
    return 0;
}
