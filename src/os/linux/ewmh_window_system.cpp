#include "os/linux/ewmh_window_system.h"

#include "os/linux/xcb_connection.h"
#include "util/cancellation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quillora::linux {

namespace {

std::optional<std::uint32_t> activeOn(XcbConnection& x) {
    const auto id = x.cardinal(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!id || *id == 0)
        return std::nullopt;
    return id;
}

// A window's description in two steps: every request goes out first, the replies are read later (or discarded).
struct DescriptionRequests {
    std::uint32_t window = 0;
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_property_cookie_t netTitle{}, title{}, pid{}, classes{}, types{}, extents{};
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
};
DescriptionRequests requestDescription(XcbConnection& x, std::uint32_t window);
std::optional<WindowInfo> receiveDescription(XcbConnection& x, const DescriptionRequests& requests);
void discardDescription(XcbConnection& x, const DescriptionRequests& requests);

std::optional<WindowInfo> describeOn(XcbConnection& x, std::uint32_t window) {
    if (x.broken())
        return std::nullopt;
    return receiveDescription(x, requestDescription(x, window));
}

} // namespace

struct EwmhWindowSystem::State {
    XcbConnection x;
    // The watch has a connection of its own: a caller's round trips on `x` neither wake it nor wait on its reads,
    // and its reads never stand between a caller and the reply it waits for.
    std::unique_ptr<XcbConnection> watchX;
    WakeSignal wake;
    std::mutex handlerMutex;
    ActiveWindowHandler handler;
    std::jthread thread;
    // The window the last look-up found active: described along with the question which window is active, since
    // it usually still is, so a look-up costs one round trip.
    std::atomic<std::uint32_t> lastActive{0};

    void run(std::stop_token stop, std::optional<std::uint32_t> last);
};

EwmhWindowSystem::EwmhWindowSystem() : state_(std::make_unique<State>()) {}

EwmhWindowSystem::~EwmhWindowSystem() {
    unwatch();
}

SessionAvailability EwmhWindowSystem::availability() {
    return state_->x.broken() ? SessionAvailability::noDisplay : SessionAvailability::available;
}

std::optional<WindowInfo> EwmhWindowSystem::describeWindow(std::uint32_t window) {
    return describeOn(state_->x, window);
}

namespace {

// Every request goes out before the first reply is awaited: the description costs one round trip instead of one a
// property. The delivery of a dictation describes its target before the text goes out, while the server is busy
// drawing the HUD.
DescriptionRequests requestDescription(XcbConnection& x, std::uint32_t window) {
    DescriptionRequests r;
    r.window = window;
    r.attributes = xcb_get_window_attributes(x.get(), window);
    r.netTitle = x.requestProperty(window, x.atom("_NET_WM_NAME"));
    r.title = x.requestProperty(window, XCB_ATOM_WM_NAME);
    r.pid = x.requestProperty(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    r.classes = x.requestProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    r.types = x.requestProperty(window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    r.geometry = xcb_get_geometry(x.get(), window);
    r.origin = xcb_translate_coordinates(x.get(), window, x.root(), 0, 0);
    r.extents = x.requestProperty(window, x.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    return r;
}

void discardDescription(XcbConnection& x, const DescriptionRequests& r) {
    for (const unsigned int sequence :
         {r.attributes.sequence, r.netTitle.sequence, r.title.sequence, r.pid.sequence, r.classes.sequence,
          r.types.sequence, r.geometry.sequence, r.origin.sequence, r.extents.sequence})
        xcb_discard_reply(x.get(), sequence);
}

std::optional<WindowInfo> receiveDescription(XcbConnection& x, const DescriptionRequests& r) {
    const auto window = r.window;
    const auto netName = x.atom("_NET_WM_NAME"), pidName = x.atom("_NET_WM_PID");
    const auto typeName = x.atom("_NET_WM_WINDOW_TYPE"), extentsName = x.atom("_NET_FRAME_EXTENTS");
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), r.attributes, nullptr));
    const auto netTitle = XcbConnection::textOf(x.property(r.netTitle, window, netName));
    const auto title = XcbConnection::textOf(x.property(r.title, window, XCB_ATOM_WM_NAME));
    const auto pid = XcbConnection::cardinalsOf(x.property(r.pid, window, pidName, XCB_ATOM_CARDINAL));
    const auto classes = x.property(r.classes, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto types = XcbConnection::cardinalsOf(x.property(r.types, window, typeName, XCB_ATOM_ATOM));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.get(), r.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(x.get(), r.origin, nullptr));
    const auto extents = XcbConnection::cardinalsOf(x.property(r.extents, window, extentsName, XCB_ATOM_CARDINAL));
    if (!attributes)
        return std::nullopt;

    WindowInfo info;
    info.id = window;
    info.title = netTitle.value_or(title.value_or(""));
    info.processId = static_cast<std::int32_t>(pid.empty() ? 0 : pid.front());
    if (classes) {
        const auto& bytes = classes->bytes;
        const auto end = bytes.find('\0');
        info.instanceName = bytes.substr(0, end);
        if (end != std::string::npos)
            info.applicationId = std::string(bytes.c_str() + end + 1);
    }
    if (info.processId > 0) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(info.processId) + "/exe", error);
        if (!error)
            info.executablePath = exe.string();
    }
    if (!types.empty()) {
        const auto normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
        const auto dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
        info.normal =
            std::any_of(types.begin(), types.end(), [&](std::uint32_t t) { return t == normal || t == dialog; });
    }
    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry && origin) {
        WindowBounds bounds{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        // The window manager's decorations belong to what the user sees of the window.
        if (extents.size() == 4) {
            const auto left = static_cast<std::int32_t>(extents[0]), right = static_cast<std::int32_t>(extents[1]);
            const auto top = static_cast<std::int32_t>(extents[2]), bottom = static_cast<std::int32_t>(extents[3]);
            bounds = {bounds.x - left, bounds.y - top, bounds.width + left + right, bounds.height + top + bottom};
        }
        info.bounds = bounds;
    }
    return info;
}

} // namespace

std::optional<WindowInfo> EwmhWindowSystem::activeWindow() {
    auto& x = state_->x;
    if (x.broken())
        return std::nullopt;
    const auto activeName = x.atom("_NET_ACTIVE_WINDOW");
    const auto activeRequest = x.requestProperty(x.root(), activeName, XCB_ATOM_WINDOW);
    std::optional<DescriptionRequests> guess;
    if (const auto last = state_->lastActive.load(); last != 0)
        guess = requestDescription(x, last);
    const auto ids = XcbConnection::cardinalsOf(x.property(activeRequest, x.root(), activeName, XCB_ATOM_WINDOW));
    const std::uint32_t id = ids.empty() ? 0 : ids.front();
    state_->lastActive = id;
    if (guess && guess->window == id)
        return receiveDescription(x, *guess);
    if (guess)
        discardDescription(x, *guess);
    if (id == 0)
        return std::nullopt;
    return describeOn(x, id);
}

std::vector<WindowInfo> EwmhWindowSystem::windows() {
    auto stacking = state_->x.cardinals(state_->x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (stacking.empty())
        stacking = state_->x.cardinals(state_->x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    std::vector<WindowInfo> result;
    // The stacking list runs bottom to top; front-most first is what callers want.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
        if (auto info = describeWindow(*it); info && info->normal)
            result.push_back(std::move(*info));
    return result;
}

bool EwmhWindowSystem::activate(std::uint32_t window, std::chrono::milliseconds wait) {
    auto& x = state_->x;
    if (x.broken())
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom("_NET_ACTIVE_WINDOW");
    // Source 2 (a pager): the user asked for it through us, so the manager's focus-stealing rules do not apply.
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x.get());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::stop_source never;
    while (true) {
        if (activeOn(state_->x) == window)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleepFor(std::chrono::milliseconds(5), never.get_token());
    }
}

void EwmhWindowSystem::showOnAllDesktops(std::uint32_t window) {
    auto& x = state_->x;
    if (x.broken())
        return;
    constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
    // The property counts before the window is mapped; a mapped window is the manager's, so it is asked.
    const auto desktop = x.atom("_NET_WM_DESKTOP");
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = desktop;
    event.data.data32[0] = kAllDesktops;
    event.data.data32[1] = 2; // a pager: asked for by the user through us
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x.get());
}

void EwmhWindowSystem::watchActiveWindow(ActiveWindowHandler handler) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.handlerMutex);
        s.handler = std::move(handler);
    }
    if (s.thread.joinable() || s.x.broken())
        return;
    try {
        s.watchX = std::make_unique<XcbConnection>();
    } catch (const std::exception&) {
        return; // the display went away since the start: there is nothing to watch
    }
    auto& x = *s.watchX;
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, mask);
    x.atom("_NET_ACTIVE_WINDOW");
    x.sync();
    // The window active when watching starts is the baseline: only later changes are reported.
    s.thread = std::jthread([&s, last = activeOn(x)](std::stop_token stop) { s.run(stop, last); });
}

void EwmhWindowSystem::unwatch() {
    auto& s = *state_;
    if (s.thread.joinable()) {
        s.thread.request_stop();
        s.wake.notify();
        s.thread.join();
        s.thread = std::jthread();
        s.wake.drain();
    }
    // Closing the connection ends its interest in the root window's properties.
    s.watchX.reset();
    std::lock_guard lock(s.handlerMutex);
    s.handler = nullptr;
}

void EwmhWindowSystem::State::run(std::stop_token stop, std::optional<std::uint32_t> last) {
    auto& x = *watchX;
    const auto activeAtom = x.atom("_NET_ACTIVE_WINDOW");
    while (!stop.stop_requested()) {
        bool changed = false;
        while (auto* event = xcb_poll_for_event(x.get())) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == activeAtom)
                changed = true;
            std::free(event);
        }
        if (x.broken()) {
            std::mutex idle;
            std::unique_lock lock(idle);
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            return;
        }
        if (changed) {
            const auto now = activeOn(x);
            if (now != last) {
                last = now;
                std::optional<WindowInfo> info;
                if (now)
                    info = describeOn(x, *now);
                std::lock_guard lock(handlerMutex);
                if (handler)
                    handler(info);
            }
            continue; // the round trips above may have queued events: read them before waiting
        }
        // Until the server has something or unwatch() wakes the loop to end it.
        waitForEvents(x, wake, kUntilWoken);
        wake.drain();
    }
}

} // namespace quillora::linux
