/*
 * Runs a private Xvfb server, with openbox if asked, for tests, and lets them inspect and drive
 * it. The constructor starts Xvfb and reads the display number it reports through a pipe. It then
 * points DISPLAY at that server. For openbox, it waits until the manager both names itself on the
 * root and answers a frame-extents request about a probe window. Each query method opens its own
 * short-lived Connection, which resolves atoms and reads properties as raw bytes, so no XCB state
 * is kept between calls. saveScreenshot reads pixels from the root and hands them to writePng,
 * which builds a minimal PNG with zlib; the destructor stops the manager before the server and
 * restores the environment.
 */
#include "support/x_session.h"

#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillora::test {
namespace {

using Clock = std::chrono::steady_clock;

// An XCB connection to one display plus the root of the screen it chose, disconnected when the
// object ends; copying is disabled so the disconnect happens once.
struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    explicit Connection(const std::string& display) {
        int screenNumber = 0;
        c = xcb_connect(display.c_str(), &screenNumber);
        // xcb_connect hands back a connection object even when it fails, so the error is checked
        // and the object still disconnected before throwing.
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            throw std::runtime_error("cannot connect to X display " + display);
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The screen number parsed from the display name is followed along the roots list; for
        // ":5" it is 0, and the first screen's root is used.
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        root = it.data->root;
    }
    ~Connection() { xcb_disconnect(c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_atom_t atom(const char* name) const {
        // Gives XCB_ATOM_NONE when the reply fails; with only_if_exists set to 0 the server
        // creates an atom it does not know yet.
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        // Asks for up to 65536 32-bit units from offset 0. A failed request, an absent property or
        // one of another type all come back as an empty string, so callers cannot tell them apart.
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), nullptr);
        if (reply == nullptr)
            return {};
        std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }
    std::optional<std::uint32_t> windowProperty(xcb_window_t window, const char* name) const {
        const auto value = property(window, atom(name), XCB_ATOM_WINDOW);
        // Fewer than 4 bytes means no usable value; the first 32-bit word is copied in host byte
        // order, the order in which XCB delivers format-32 data.
        if (value.size() < 4)
            return std::nullopt;
        std::uint32_t id;
        std::memcpy(&id, value.data(), 4);
        return id;
    }
};

// The PNG chunk checksum covers the type and then the data, so the running CRC of the type seeds
// the CRC of the data.
std::uint32_t crc(std::string_view type, const std::string& data) {
    uLong value = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    return static_cast<std::uint32_t>(
        crc32(value, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Most significant byte first, as PNG stores integers: 13 is written as 00 00 00 0D.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A chunk is its data length, its type, its data, then the CRC of type and data; the length
// excludes the type and the CRC.
void appendChunk(std::string& out, std::string_view type, const std::string& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    appendBigEndian(out, crc(type, data));
}

} // namespace

// Each row gets a leading filter byte before its pixels, so the raw stream is height*(width*3+1)
// bytes; a 2x2 image gives 14.
void writePng(const std::filesystem::path& file, int width, int height, const std::vector<std::uint8_t>& rgb) {
    // The buffer must match exactly; the product is computed in size_t, so a large width*height*3
    // does not overflow int.
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3)
        throw std::runtime_error("bad image size for " + file.string());
    std::string raw;
    raw.reserve(rgb.size() + height);
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0'); // filter: none
        raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * width * 3,
                   static_cast<std::size_t>(width) * 3);
    }
    // compressBound is the most compress2 can produce, so the buffer cannot be too small;
    // compress2 then sets compressedSize to the real length, and the string is cut to it.
    uLongf compressedSize = compressBound(raw.size());
    std::string compressed(compressedSize, '\0');
    // Level 6 is zlib's usual balance of speed and size.
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6) != Z_OK)
        throw std::runtime_error("cannot compress the image");
    compressed.resize(compressedSize);

    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    // IEND has no data, so its chunk is a zero length, the type and the CRC.
    appendChunk(png, "IEND", {});
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // One check after the write also covers a failed open, since a stream that failed to open
    // stays failed.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// Delegates with no extra server arguments and the default ServerReset::never.
XSession::XSession(WindowManager windowManager) : XSession(windowManager, {}) {}

XSession::XSession(WindowManager windowManager, const std::vector<std::string>& serverArguments, ServerReset reset) {
    // Both variables are saved before anything changes them so the destructor can put them back.
    if (const char* value = std::getenv("DISPLAY"))
        previousDisplay_ = value;
    if (const char* value = std::getenv("WAYLAND_DISPLAY"))
        previousWayland_ = value;

    // The write end stays open across exec so Xvfb can write its display number to it.
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // If building the arguments or spawning Xvfb throws, both pipe ends are closed before
    // rethrowing, so no descriptor leaks.
    try {
        std::vector<std::string> argv{
            "Xvfb",     "-displayfd", std::to_string(fds[1]), "-screen",    "0",     "1280x800x24", "-nolisten", "tcp",
            "-noreset", "+extension", "XInputExtension",      "+extension", "XTEST", "+extension",  "XFIXES"};
        // Dropping -noreset restores Xvfb's reset when its last client disconnects; the find
        // cannot miss because the list above contains the flag.
        if (reset == ServerReset::whenLastClientLeaves)
            argv.erase(std::find(argv.begin(), argv.end(), "-noreset"));
        // Caller arguments come after the defaults so they can add to them or take them back.
        argv.insert(argv.end(), serverArguments.begin(), serverArguments.end());
        // dir_ is declared before server_, so the session folder exists when the log path inside
        // it is used.
        server_ = std::make_unique<SpawnedProcess>(argv, std::vector<std::string>{}, dir_ / "xvfb.log");
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    serverPid_ = server_->pid();
    std::string number;
    // The number is read one byte at a time for up to 15 seconds. Each poll times out after 100 ms
    // to check whether Xvfb has exited, so a server that died does not cost the full wait.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            const auto n = ::read(fds[0], &c, 1);
            // Xvfb ends the number with a newline: for display 7 it writes '7' then '\n', and
            // number is "7"; end of file or a read error also stop the loop.
            if (n <= 0 || c == '\n')
                break;
            number += c;
        } else if (!server_->running()) {
            break;
        }
    }
    ::close(fds[0]);
    // An empty number covers a timeout, an early exit and a closed pipe alike; the Xvfb log goes
    // into the message.
    if (number.empty())
        throw std::runtime_error("Xvfb did not start: " + dir_.read("xvfb.log"));
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");

    // Openbox gets its own home and XDG folders inside the session folder, so it reads no user
    // configuration and writes nothing outside the session.
    if (windowManager == WindowManager::Openbox) {
        for (const char* sub : {"home", "config", "cache", "data"})
            std::filesystem::create_directories(dir_ / sub);
        windowManager_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"},
            std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + (dir_ / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                     "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                                     "XDG_DATA_HOME=" + (dir_ / "data").string()},
            dir_ / "openbox.log");
        Connection connection(display_);
        const auto wmDeadline = Clock::now() + std::chrono::seconds(10);
        // Ready once the root's _NET_SUPPORTING_WM_CHECK names a window whose own property of that
        // name points back to itself, which is the EWMH sign of a running manager; checked every
        // 20 ms for up to 10 seconds, and an exited openbox fails at once.
        while (true) {
            const auto check = connection.windowProperty(connection.root, "_NET_SUPPORTING_WM_CHECK");
            if (check && connection.windowProperty(*check, "_NET_SUPPORTING_WM_CHECK") == check)
                break;
            if (!windowManager_->running() || Clock::now() > wmDeadline)
                throw std::runtime_error("openbox did not start: " + describe());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // openbox names itself before its start-up is over, and a request that reaches it in that time can stay in
        // its queue until a later event wakes it; on a quiet test display none comes, and a client's window is never
        // shown. So a request is sent, again each 100 ms (each one wakes it), until openbox answers: its queue is
        // then empty and its event loop running.
        const xcb_window_t probe = xcb_generate_id(connection.c);
        // A 1x1 window that is never mapped, used only as the subject of the frame-extents
        // request.
        xcb_create_window(connection.c, XCB_COPY_FROM_PARENT, probe, connection.root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = probe;
        request.type = connection.atom("_NET_REQUEST_FRAME_EXTENTS");
        const auto extents = connection.atom("_NET_FRAME_EXTENTS");
        const auto readyDeadline = Clock::now() + std::chrono::seconds(30);
        // The loop ends as soon as the probe carries _NET_FRAME_EXTENTS; checking every 10 ms
        // while resending only every 100 ms notices the answer quickly without flooding openbox
        // with requests.
        for (auto resend = Clock::now(); connection.property(probe, extents, XCB_ATOM_CARDINAL).empty();) {
            if (!windowManager_->running() || Clock::now() > readyDeadline)
                throw std::runtime_error("openbox did not finish its start: " + describe());
            if (Clock::now() >= resend) {
                // Sent to the root with the substructure masks, so it is delivered to the client
                // holding substructure redirect on the root, that is the manager.
                xcb_send_event(connection.c, 0, connection.root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&request));
                xcb_flush(connection.c);
                resend = Clock::now() + std::chrono::milliseconds(100);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The probe is destroyed and the request flushed before the connection closes.
        xcb_destroy_window(connection.c, probe);
        xcb_flush(connection.c);
    }
}

XSession::~XSession() {
    // The manager is a client of the server, so it is stopped first, while the server is still
    // there.
    windowManager_.reset();
    // A loaded machine may need a while for the server's orderly exit; killing it would leave its socket and
    // lock file behind.
    if (server_)
        server_->stop(10000);
    server_.reset();
    // DISPLAY is restored, or removed when there was none; WAYLAND_DISPLAY is set again only when
    // it had a value, since the constructor already removed it.
    if (previousDisplay_)
        ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    if (previousWayland_)
        ::setenv("WAYLAND_DISPLAY", previousWayland_->c_str(), 1);
}

void XSession::stopWindowManager() {
    // windowManager_ becomes null, so describe then reports none and a second call does nothing.
    windowManager_.reset();
}

std::unique_ptr<SpawnedProcess> XSession::startClient(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& extraEnvironment) {
    // The session's DISPLAY is appended after the caller's entries.
    auto environment = extraEnvironment;
    environment.push_back("DISPLAY=" + display_);
    // A function-level counter shared by every session in the process numbers the logs
    // client-1.log, client-2.log and so on, so clients never share a log file.
    static int counter = 0;
    return std::make_unique<SpawnedProcess>(argv, environment, dir_ / ("client-" + std::to_string(++counter) + ".log"));
}

namespace {

// One pass over the window tree, a level at a time with every request of a level sent before its replies are read,
// so a pass costs a few round trips however many windows there are.
std::optional<xcb_window_t> findMappedWindow(const Connection& connection, std::string_view name, xcb_atom_t wmClass,
                                             xcb_atom_t netName, xcb_atom_t utf8) {
    // The four requests sent for one child window, kept together so their replies are read back in
    // the order the requests were sent.
    struct Probe {
        xcb_window_t window;
        xcb_get_property_cookie_t classes, title, plainTitle;
        xcb_get_window_attributes_cookie_t attributes;
    };
    // Turns one property reply into a string, empty when the request failed, and frees the reply
    // either way.
    auto text = [&](xcb_get_property_cookie_t cookie) {
        auto* reply = xcb_get_property_reply(connection.c, cookie, nullptr);
        std::string value;
        if (reply != nullptr)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    };
    std::optional<xcb_window_t> found;
    // Starts from the root; each round replaces the level with its children, so the first windows
    // checked are the top-level ones and frames, then their children.
    std::vector<xcb_window_t> level{connection.root};
    while (!level.empty() && !found) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (const auto window : level)
            trees.push_back(xcb_query_tree(connection.c, window));
        std::vector<xcb_window_t> children;
        for (const auto cookie : trees) {
            auto* tree = xcb_query_tree_reply(connection.c, cookie, nullptr);
            // A window destroyed between the two requests gives no reply and is skipped.
            if (tree == nullptr)
                continue;
            const auto* first = xcb_query_tree_children(tree);
            children.insert(children.end(), first, first + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        std::vector<Probe> probes;
        for (const auto window : children)
            probes.push_back({window, xcb_get_property(connection.c, 0, window, wmClass, XCB_ATOM_STRING, 0, 1 << 16),
                              xcb_get_property(connection.c, 0, window, netName, utf8, 0, 1 << 16),
                              xcb_get_property(connection.c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1 << 16),
                              xcb_get_window_attributes(connection.c, window)});
        // Every reply is read, also after a match, so none is left behind on the connection.
        for (const auto& probe : probes) {
            const auto classes = text(probe.classes);
            const auto title = text(probe.title);
            const auto plainTitle = text(probe.plainTitle);
            auto* attributes = xcb_get_window_attributes_reply(connection.c, probe.attributes, nullptr);
            const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            // WM_CLASS holds two NUL-terminated strings, instance then class, and c_str stops at
            // the first NUL: "xterm\0XTerm\0" gives instance "xterm" and class "XTerm"; with only
            // one string the class stays empty.
            const auto instance = std::string_view(classes.c_str());
            const auto className =
                classes.size() > instance.size() + 1 ? std::string_view(classes.c_str() + instance.size() + 1) : "";
            // Only the first match of a level is kept, and only viewable windows count, so an
            // unmapped window with the right name is passed over.
            if (!found && viewable && (instance == name || className == name || title == name || plainTitle == name))
                found = probe.window;
        }
        // The search stops at the first level with a match or when no window has children left.
        level = std::move(children);
    }
    return found;
}

} // namespace

// Events serve only as a wake-up: their content is dropped, and the whole tree is searched again.
std::optional<std::uint32_t> XSession::waitForWindow(std::string_view name, std::chrono::milliseconds timeout) const {
    Connection connection(display_);
    const auto wmClass = connection.atom("WM_CLASS");
    const auto netName = connection.atom("_NET_WM_NAME");
    const auto utf8 = connection.atom("UTF8_STRING");
    // Windows appearing, being framed or listed by the manager wake the wait, so the tree is searched again only
    // when it changed (and now and then for a title set after the window was mapped).
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selecting these events on the root is what makes the server send them to this connection at
    // all.
    xcb_change_window_attributes(connection.c, connection.root, XCB_CW_EVENT_MASK, &mask);
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (const auto window = findMappedWindow(connection, name, wmClass, netName, utf8))
            return window;
        // The time left is checked after a search, so even a zero timeout searches once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        bool changed = false;
        // Events that queued during the search mean the tree may have changed, so the next search
        // starts without waiting.
        while (auto* event = xcb_poll_for_event(connection.c)) {
            changed = true;
            std::free(event);
        }
        if (!changed) {
            // The wait on the connection's socket is the smaller of the time left and 250 ms: with
            // 40 ms left it waits 40 ms, with 5 s left 250 ms.
            pollfd descriptor{xcb_get_file_descriptor(connection.c), POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 250)));
            while (auto* event = xcb_poll_for_event(connection.c))
                std::free(event);
        }
        // On a broken connection every poll would return at once and every search find nothing, so
        // the wait ends as not found.
        if (xcb_connection_has_error(connection.c) != 0)
            return std::nullopt;
    }
}

std::string XSession::describe() const {
    // Connection errors below are caught and written into the text instead of thrown, so the
    // report can be built inside other error paths.
    std::string text = "X server " + display_ + ": " + server_->describe();
    text += "\nwindow manager: " + (windowManager_ ? windowManager_->describe() : std::string("none"));
    try {
        Connection connection(display_);
        const auto wmClass = connection.atom("WM_CLASS");
        const auto netName = connection.atom("_NET_WM_NAME");
        const auto utf8 = connection.atom("UTF8_STRING");
        text += "\nwindows:";
        // A std::function so the lambda can call itself; recursion stops at depth 2, so three
        // levels below the root are listed.
        std::function<void(xcb_window_t, int)> list = [&](xcb_window_t parent, int depth) {
            auto* tree = xcb_query_tree_reply(connection.c, xcb_query_tree(connection.c, parent), nullptr);
            if (tree == nullptr)
                return;
            const auto* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                const auto window = children[i];
                auto name = connection.property(window, netName, utf8);
                // The UTF-8 _NET_WM_NAME is preferred and WM_NAME is the fallback.
                if (name.empty())
                    name = connection.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
                auto classes = connection.property(window, wmClass, XCB_ATOM_STRING);
                // The NUL between instance and class becomes a space for printing.
                std::replace(classes.begin(), classes.end(), '\0', ' ');
                auto* attributes = xcb_get_window_attributes_reply(
                    connection.c, xcb_get_window_attributes(connection.c, window), nullptr);
                // A window destroyed since its tree was read gives no attributes and is shown as
                // gone.
                const char* state = attributes == nullptr                               ? "gone"
                                    : attributes->map_state == XCB_MAP_STATE_VIEWABLE   ? "viewable"
                                    : attributes->map_state == XCB_MAP_STATE_UNVIEWABLE ? "mapped, not viewable"
                                                                                        : "unmapped";
                std::free(attributes);
                // Unnamed unmapped windows are toolkit internals; they only hide what matters.
                if (!name.empty() || !classes.empty() || std::string_view(state) != "unmapped")
                    text += "\n  " + std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(window) +
                            " \"" + name + "\" " + classes + ": " + state;
                if (depth < 2)
                    list(window, depth + 1);
            }
            std::free(tree);
        };
        list(connection.root, 0);
    } catch (const std::exception& error) {
        text += "\nno window list: " + std::string(error.what());
    }
    return text;
}

std::uint32_t XSession::activeWindow() const {
    Connection connection(display_);
    // 0 when the property is absent, shorter than a word, or the reply failed.
    return connection.windowProperty(connection.root, "_NET_ACTIVE_WINDOW").value_or(0);
}

namespace {

// A request to the window manager about `window`, sent to the root as a pager sends it.
void askWindowManager(Connection& connection, std::uint32_t window, const char* type, std::uint32_t first,
                      std::uint32_t second) {
    // A format-32 client message with two data words; the remaining words stay zero from the value
    // initialisation.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection.atom(type);
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    xcb_send_event(connection.c, 0, connection.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Flushed here because nothing else on this connection would push the buffered request out
    // before the caller starts waiting.
    xcb_flush(connection.c);
}

} // namespace

// Checks the root's _NET_ACTIVE_WINDOW every 10 ms and repeats the request every 500 ms; with the
// default 5 s that sends up to ten requests, and it gives false rather than throwing when time
// runs out.
bool XSession::activate(std::uint32_t window, std::chrono::milliseconds timeout) const {
    Connection connection(display_);
    // Asked again now and then: a window mapped a moment ago may not be managed yet, and the manager drops a request
    // for a window it does not manage. Source 2, a pager: the manager obeys without focus-stealing rules.
    const auto deadline = Clock::now() + timeout;
    auto nextAsk = Clock::now();
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextAsk) {
            // The second word is the request's timestamp, here the current time.
            askWindowManager(connection, window, "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME);
            nextAsk = Clock::now() + std::chrono::milliseconds(500);
        }
        if (connection.windowProperty(connection.root, "_NET_ACTIVE_WINDOW") == window)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<XSession::Rect> XSession::framedGeometry(std::uint32_t window) const {
    Connection connection(display_);
    // The geometry gives only the size: a reparented window's own position is relative to its
    // frame, so its origin is translated to root coordinates below.
    auto* geometry = xcb_get_geometry_reply(connection.c, xcb_get_geometry(connection.c, window), nullptr);
    if (geometry == nullptr)
        return std::nullopt;
    Rect frame{0, 0, geometry->width, geometry->height};
    std::free(geometry);
    auto* translated = xcb_translate_coordinates_reply(
        connection.c, xcb_translate_coordinates(connection.c, window, connection.root, 0, 0), nullptr);
    if (translated == nullptr)
        return std::nullopt;
    frame.x = translated->dst_x;
    frame.y = translated->dst_y;
    std::free(translated);
    const auto extents = connection.property(window, connection.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // The extents are left, right, top and bottom as 32-bit values. A window at 100,50 sized
    // 300x200 with extents 1,1,20,1 gives a frame at 99,30 sized 302x221.
    if (extents.size() >= 16) {
        std::uint32_t left, right, top, bottom;
        std::memcpy(&left, extents.data(), 4);
        std::memcpy(&right, extents.data() + 4, 4);
        std::memcpy(&top, extents.data() + 8, 4);
        std::memcpy(&bottom, extents.data() + 12, 4);
        frame = {frame.x - int(left), frame.y - int(top), frame.width + int(left + right),
                 frame.height + int(top + bottom)};
    }
    return frame;
}

void XSession::saveScreenshot(const std::filesystem::path& file, std::uint32_t window) const {
    Connection connection(display_);
    // Window 0 stands for the whole screen.
    const xcb_window_t target = window != 0 ? window : connection.root;
    auto* geometry = xcb_get_geometry_reply(connection.c, xcb_get_geometry(connection.c, target), nullptr);
    if (geometry == nullptr)
        throw std::runtime_error("no such window to capture");
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    auto* translated = xcb_translate_coordinates_reply(
        connection.c, xcb_translate_coordinates(connection.c, target, connection.root, 0, 0), nullptr);
    // If the translation fails, the capture starts at 0,0 of the root.
    const int x = translated != nullptr ? translated->dst_x : 0;
    const int y = translated != nullptr ? translated->dst_y : 0;
    std::free(translated);
    // Captured from the root, so what covers the window is captured as a user would see it.
    auto* image =
        xcb_get_image_reply(connection.c,
                            xcb_get_image(connection.c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root,
                                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            nullptr);
    if (image == nullptr)
        throw std::runtime_error("cannot read the screen image");
    const auto* data = xcb_get_image_data(image);
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image));
    // At 4 bytes a pixel a 100x10 capture needs 4000 bytes; a shorter image is refused rather than
    // read past its end.
    if (length < static_cast<std::size_t>(width) * height * 4) {
        std::free(image);
        throw std::runtime_error("unexpected screen format (expected 32 bits a pixel)");
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // The bytes at offsets 2, 1 and 0 of each 4-byte pixel become red, green and blue, and the
    // fourth byte is dropped.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        rgb[i * 3] = data[i * 4 + 2];
        rgb[i * 3 + 1] = data[i * 4 + 1];
        rgb[i * 3 + 2] = data[i * 4];
    }
    std::free(image);
    writePng(file, width, height, rgb);
}

} // namespace quillora::test
