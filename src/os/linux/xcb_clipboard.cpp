/*
 * Reads and owns one X11 selection from a worker thread that has the connection's event loop to
 * itself. Public calls queue a Read, Write or Save under the mutex, wake the thread through the
 * eventfd, and block on the condition variable until the thread marks the request done. The thread
 * drains events, starts the next queued request, enforces time-outs, and answers SelectionRequests
 * from the stored snapshot, splitting large values into INCR chunks. A write first obtains a
 * server timestamp, then takes ownership with it, then waits for XFixes to report that same
 * change. When the connection breaks, or the thread is stopped, failEverything releases every
 * waiter and rejects all later requests.
 */
#include "os/linux/xcb_clipboard.h"

#include "credentials/core/quillora_error.h"
#include "os/linux/xcb_connection.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace quillora::linux {
namespace {

using Clock = std::chrono::steady_clock;

// Bigger values go out in chunks of this size through INCR, as receivers expect of a polite owner.
constexpr std::size_t kIncrChunk = 256 * 1024;
// A transfer that makes no progress for this long is abandoned (the peer died or stopped reading).
constexpr auto kTransferTimeout = std::chrono::milliseconds(1500);
// While a transfer is under way, the thread wakes at least this often, so a 1500 ms time-out is
// noticed within roughly 100 ms.
constexpr auto kTimeoutCheck = std::chrono::milliseconds(100);

// Protocol targets that an owner lists in TARGETS but that carry no content, so types() hides
// them.
bool isProtocolTarget(std::string_view name) {
    return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" ||
           name == "DELETE" || name == "INCR" || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY";
}

} // namespace

// Fields from mutex through save are shared with caller threads and are changed under the mutex;
// the fields after them belong to the worker thread.
struct XcbClipboard::State {
    // One caller's conversion request. The thread sets done once it is finished, and bytes stays
    // unset on refusal, time-out or failure.
    struct Read {
        xcb_atom_t target = XCB_ATOM_NONE;
        bool done = false;
        std::optional<std::string> bytes;
    };
    // ok is true only when ownership was taken and either confirmed by XFixes or still held when
    // the confirmation timed out.
    struct Write {
        ClipboardSnapshot content;
        bool done = false;
        bool ok = false;
    };
    // deadline comes from the caller's limit and is checked only once started is set, that is,
    // after SAVE_TARGETS was sent.
    struct Save {
        Clock::time_point deadline;
        bool started = false;
        bool done = false;
        HandOver result = HandOver::timedOut;
    };
    // One outgoing INCR transfer: a private copy of the value, the offset of the next chunk, and
    // the time the requestor last took a chunk.
    struct Outgoing {
        xcb_window_t requestor = 0;
        xcb_atom_t property = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::string bytes;
        std::size_t offset = 0;
        Clock::time_point lastProgress;
    };

    XcbConnection x;
    WakeSignal wake;
    xcb_window_t window = 0;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t targetsAtom = XCB_ATOM_NONE, timestampAtom = XCB_ATOM_NONE, incrAtom = XCB_ATOM_NONE;
    xcb_atom_t transferProperty = XCB_ATOM_NONE, stampProperty = XCB_ATOM_NONE;
    xcb_atom_t managerAtom = XCB_ATOM_NONE, saveTargetsAtom = XCB_ATOM_NONE, saveProperty = XCB_ATOM_NONE;
    // Base event code of XFixes; its SelectionNotify arrives as this value plus
    // XCB_XFIXES_SELECTION_NOTIFY.
    std::uint8_t xfixesEvent = 0;

    std::mutex mutex;
    std::condition_variable cv;
    bool dead = false;
    // Rises once per XFixes owner change on this selection, and once more for a write whose
    // confirmation timed out while still owned.
    std::int64_t changes = 0;
    // Rises once for each content reply the server has processed; waitForServedContent waits for
    // it to pass a given value.
    std::int64_t contentServed = 0;
    bool owned = false;
    // The server time at which ownership was taken; requests stamped earlier than this are
    // refused.
    xcb_timestamp_t ownedSince = 0;
    ClipboardSnapshot content;
    std::deque<std::shared_ptr<Read>> reads;
    std::deque<std::shared_ptr<Write>> writes;
    std::shared_ptr<Save> save;

    // Thread-only state.
    std::shared_ptr<Read> currentRead;
    // Set when the owner answered with an INCR value; from then on, each new value of
    // transferProperty is a chunk to append.
    bool readIncremental = false;
    std::string readBuffer;
    // Time of the read's last progress, either its start or its latest chunk; the read is
    // abandoned 1500 ms after it.
    Clock::time_point readProgress;
    std::shared_ptr<Write> currentWrite;
    // stamping waits for the PropertyNotify that carries the server time; confirming waits for the
    // XFixes notify that carries that same time.
    enum class WriteStage { stamping, confirming } writeStage = WriteStage::stamping;
    xcb_timestamp_t writeTime = 0;
    Clock::time_point writeStarted;
    std::vector<Outgoing> outgoing;

    std::jthread thread;

    void run(std::stop_token stop);
    void handle(xcb_generic_event_t* event);
    void serve(const xcb_selection_request_event_t& request);
    void finishRead(std::optional<std::string> bytes);
    void finishWrite(bool ok);
    void finishSave(HandOver result); // with the mutex held
    void startNext();
    void checkTimeouts();
    bool busy();
    void failEverything();
    std::optional<std::string> convert(xcb_atom_t target);
};

// Fails before starting the thread when XFixes is absent; XcbConnection itself throws when there
// is no display.
XcbClipboard::XcbClipboard(Selection selection) : state_(std::make_unique<State>()) {
    auto& s = *state_;
    if (!s.x.hasExtension("XFIXES"))
        throw QuilloraError(describe(SessionAvailability::missingExtension) + " (XFIXES)");
    // XFixes requires its version to be queried before other requests; the reply is only freed.
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(s.x.get(), xcb_xfixes_query_version(s.x.get(), 5, 0), nullptr));
    s.xfixesEvent = xcb_get_extension_data(s.x.get(), &xcb_xfixes_id)->first_event;
    // The hidden window receives PropertyNotify for the stamp and transfer properties, and it
    // names this client in every conversion.
    s.window = s.x.createHiddenWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    s.selection = s.x.atom(selection == Selection::clipboard ? "CLIPBOARD" : "PRIMARY");
    s.targetsAtom = s.x.atom("TARGETS");
    s.timestampAtom = s.x.atom("TIMESTAMP");
    s.incrAtom = s.x.atom("INCR");
    s.transferProperty = s.x.atom("QUILLORA_SELECTION");
    s.stampProperty = s.x.atom("QUILLORA_TIMESTAMP");
    s.managerAtom = s.x.atom("CLIPBOARD_MANAGER");
    s.saveTargetsAtom = s.x.atom("SAVE_TARGETS");
    s.saveProperty = s.x.atom("QUILLORA_SAVE_TARGETS");
    // Window-destroy and client-close events count as owner changes too, so changes also rises
    // when the owner goes away.
    xcb_xfixes_select_selection_input(s.x.get(), s.window, s.selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The round trip ensures the window and the subscription exist before the thread starts and
    // before any caller queues a request.
    s.x.sync();
    // The lambda captures the State by reference; this is sound because the destructor joins the
    // thread before state_ is freed.
    s.thread = std::jthread([&s](std::stop_token stop) { s.run(stop); });
}

XcbClipboard::~XcbClipboard() {
    // The wake is needed because an idle thread sleeps until woken. A thread parked after a broken
    // connection is released instead by the stop request itself.
    state_->thread.request_stop();
    state_->wake.notify();
    state_->thread.join();
}

SessionAvailability XcbClipboard::availability() {
    std::lock_guard lock(state_->mutex);
    // dead is set only by failEverything, after the connection broke or the thread stopped.
    return state_->dead ? SessionAvailability::noDisplay : SessionAvailability::available;
}

std::int64_t XcbClipboard::servedContentCount() {
    std::lock_guard lock(state_->mutex);
    return state_->contentServed;
}

// Returns true as soon as more than `count` content replies have been served, or false once
// `timeout` passes. The usual pattern is to read servedContentCount first, then trigger the paste,
// then wait.
bool XcbClipboard::waitForServedContent(std::int64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->contentServed > count; });
}

std::int64_t XcbClipboard::changeCount() {
    std::lock_guard lock(state_->mutex);
    return state_->changes;
}

bool XcbClipboard::owning() {
    std::lock_guard lock(state_->mutex);
    return state_->owned;
}

// The Save is built before the lock is taken. The wait has no time-out of its own: the thread ends
// it at the deadline in checkTimeouts, on a reply, or in failEverything.
XcbClipboard::HandOver XcbClipboard::handOverToClipboardManager(std::chrono::milliseconds limit) {
    auto& s = *state_;
    auto save = std::make_shared<State::Save>();
    save->deadline = Clock::now() + limit;
    std::unique_lock lock(s.mutex);
    if (s.dead || !s.owned)
        return HandOver::notOwning;
    s.save = save;
    s.wake.notify();
    s.cv.wait(lock, [&] { return save->done; });
    return save->result;
}

// Blocks until the thread answers. Returns nullopt when the clipboard is already dead, or when the
// owner refused, timed out or left no property.
std::optional<std::string> XcbClipboard::State::convert(xcb_atom_t target) {
    auto read = std::make_shared<Read>();
    read->target = target;
    std::unique_lock lock(mutex);
    if (dead)
        return std::nullopt;
    reads.push_back(read);
    wake.notify();
    cv.wait(lock, [&] { return read->done; });
    return read->bytes;
}

// While this object owns the selection, the answer comes from the stored snapshot without going to
// the server.
std::vector<std::string> XcbClipboard::types() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.owned) {
            std::vector<std::string> result;
            for (const auto& item : s.content)
                result.push_back(item.type);
            return result;
        }
    }
    const auto bytes = s.convert(s.targetsAtom);
    std::vector<std::string> result;
    if (!bytes)
        return result;
    // TARGETS is an array of 32-bit atoms, and trailing bytes short of four are ignored. Unknown
    // atoms come back as empty names and are skipped. Duplicates are dropped while the first order
    // is kept.
    for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        xcb_atom_t atom;
        std::memcpy(&atom, bytes->data() + i, 4);
        auto name = s.x.atomName(atom);
        if (name.empty() || isProtocolTarget(name))
            continue;
        if (std::find(result.begin(), result.end(), name) == result.end())
            result.push_back(std::move(name));
    }
    return result;
}

// While owning, only an exact type match is served from memory; otherwise the MIME type is
// interned and converted through the owner.
std::optional<std::string> XcbClipboard::data(std::string_view mimeType) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.owned) {
            for (const auto& item : s.content)
                if (item.type == mimeType)
                    return item.bytes;
            return std::nullopt;
        }
    }
    return s.convert(s.x.atom(mimeType));
}

// Takes the first type, in clipboardTextTypes order, that the owner both offers and actually
// delivers.
std::optional<std::string> XcbClipboard::text() {
    const auto offered = types();
    for (const auto& type : clipboardTextTypes()) {
        if (std::find(offered.begin(), offered.end(), type) == offered.end())
            continue;
        auto bytes = data(type);
        if (!bytes)
            continue;
        if (type == "STRING")
            return latin1ToUtf8(*bytes);
        return bytes;
    }
    // Owners that answer no TARGETS still often serve UTF8_STRING.
    if (offered.empty())
        return data("UTF8_STRING");
    return std::nullopt;
}

// The snapshot is copied before locking. The call blocks until the thread takes or fails the
// selection, and returns false at once when the clipboard is dead.
bool XcbClipboard::write(const ClipboardSnapshot& content) {
    auto& s = *state_;
    auto write = std::make_shared<State::Write>();
    write->content = content;
    std::unique_lock lock(s.mutex);
    if (s.dead)
        return false;
    s.writes.push_back(write);
    s.wake.notify();
    s.cv.wait(lock, [&] { return write->done; });
    return write->ok;
}

// Every text type except STRING carries the same UTF-8 bytes.
bool XcbClipboard::writeText(std::string_view utf8) {
    ClipboardSnapshot content;
    for (const auto& type : clipboardTextTypes()) {
        if (type == "STRING")
            continue; // Latin-1 only; text readers ask for UTF8_STRING first
        content.push_back({type, std::string(utf8)});
    }
    return write(content);
}

// Each pass drains events, stops on a broken connection, starts queued work, enforces time-outs,
// flushes, and only then sleeps.
void XcbClipboard::State::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        while (auto* event = xcb_poll_for_event(x.get())) {
            handle(event);
            std::free(event);
        }
        if (x.broken()) {
            failEverything();
            // Nothing more can arrive; wait for the owner to stop us.
            std::mutex idle;
            std::unique_lock lock(idle);
            // The predicate never becomes true, so only a stop request ends this wait.
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            return;
        }
        startNext();
        checkTimeouts();
        xcb_flush(x.get());
        // A round trip above may have queued an event that the socket no longer announces.
        if (auto* queued = xcb_poll_for_queued_event(x.get())) {
            handle(queued);
            std::free(queued);
            // Restarting the loop lets the event's effects be started, checked and flushed before
            // any sleep.
            continue;
        }
        // Idle, the thread sleeps until the server or a caller has something: only a transfer under way needs
        // its time-out watched.
        waitForEvents(x, wake, busy() ? kTimeoutCheck : kUntilWoken);
        // A single read of the eventfd clears its whole counter, so several notifies cause just
        // one wake-up.
        wake.drain();
    }
    failEverything();
}

bool XcbClipboard::State::busy() {
    std::lock_guard lock(mutex);
    return currentRead || currentWrite || !outgoing.empty() || save;
}

// After this, every waiter returns: reads with no bytes, writes with ok false, and a save with
// notOwning. dead then turns away new requests.
void XcbClipboard::State::failEverything() {
    std::lock_guard lock(mutex);
    dead = true;
    owned = false;
    for (auto& read : reads)
        read->done = true;
    for (auto& write : writes)
        write->done = true;
    reads.clear();
    writes.clear();
    if (currentRead)
        currentRead->done = true;
    if (currentWrite)
        currentWrite->done = true;
    if (save) {
        save->result = HandOver::notOwning;
        save->done = true;
        save.reset();
    }
    currentRead.reset();
    currentWrite.reset();
    cv.notify_all();
}

// At most one read and one write are in flight at a time, each taken in FIFO order from its queue.
void XcbClipboard::State::startNext() {
    std::lock_guard lock(mutex);
    if (!currentRead && !reads.empty()) {
        currentRead = reads.front();
        reads.pop_front();
        readIncremental = false;
        readBuffer.clear();
        readProgress = Clock::now();
        // Clearing the property first means a value left from an earlier read cannot survive into
        // this one.
        xcb_delete_property(x.get(), window, transferProperty);
        xcb_convert_selection(x.get(), window, selection, currentRead->target, transferProperty, XCB_CURRENT_TIME);
    }
    if (!currentWrite && !writes.empty()) {
        currentWrite = writes.front();
        writes.pop_front();
        writeStage = WriteStage::stamping;
        writeStarted = Clock::now();
        // A zero-length append makes the server report the current time, which the ownership must carry.
        xcb_change_property(x.get(), XCB_PROP_MODE_APPEND, window, stampProperty, XCB_ATOM_INTEGER, 32, 0, nullptr);
    }
    // A save is started only once. The owner lookup is a round trip made under the mutex.
    if (save && !save->started) {
        save->started = true;
        XcbReply<xcb_get_selection_owner_reply_t> manager(
            xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), managerAtom), nullptr));
        if (!owned) {
            finishSave(HandOver::notOwning);
        } else if (!manager || manager->owner == XCB_NONE) {
            finishSave(HandOver::noManager);
        } else {
            // The targets to keep, named in the property the manager reads; it then reads each one from us.
            std::vector<xcb_atom_t> targets;
            for (const auto& item : content)
                targets.push_back(x.atom(item.type));
            xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, saveProperty, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(targets.size()), targets.data());
            // The manager's answer comes back as a SelectionNotify on managerAtom, and handle()
            // settles it there.
            xcb_convert_selection(x.get(), window, managerAtom, saveTargetsAtom, saveProperty, XCB_CURRENT_TIME);
        }
    }
}

// Does nothing when no save is pending, so a late answer after a time-out is ignored.
void XcbClipboard::State::finishSave(HandOver result) {
    if (!save)
        return;
    save->result = result;
    save->done = true;
    save.reset();
    cv.notify_all();
}

void XcbClipboard::State::checkTimeouts() {
    const auto now = Clock::now();
    // A read times out 1500 ms after its last progress; a write times out 1500 ms after it
    // started, whatever its stage.
    if (currentRead && now - readProgress > kTransferTimeout)
        finishRead(std::nullopt);
    if (currentWrite && now - writeStarted > kTransferTimeout) {
        std::lock_guard lock(mutex);
        // The owner change was not reported back; count our own write all the same.
        if (owned && writeStage == WriteStage::confirming)
            ++changes;
        currentWrite->ok = owned && writeStage == WriteStage::confirming;
        currentWrite->done = true;
        currentWrite.reset();
        cv.notify_all();
    }
    // An INCR transfer whose requestor has not taken a chunk for 1500 ms is dropped from the list.
    std::erase_if(outgoing, [&](const Outgoing& transfer) { return now - transfer.lastProgress > kTransferTimeout; });
    std::lock_guard lock(mutex);
    if (save && save->started && now >= save->deadline)
        finishSave(HandOver::timedOut);
}

// Takes the mutex itself. Does nothing when no read is in flight, as with a reply arriving after a
// time-out.
void XcbClipboard::State::finishRead(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex);
    if (!currentRead)
        return;
    currentRead->bytes = std::move(bytes);
    currentRead->done = true;
    currentRead.reset();
    cv.notify_all();
}

// The caller holds the mutex.
void XcbClipboard::State::finishWrite(bool ok) {
    if (!currentWrite)
        return;
    currentWrite->ok = ok;
    currentWrite->done = true;
    currentWrite.reset();
    cv.notify_all();
}

void XcbClipboard::State::handle(xcb_generic_event_t* event) {
    // Clearing the top bit, which marks events sent through SendEvent, lets a SelectionNotify from
    // another client match the plain event codes.
    const auto type = event->response_type & 0x7F;
    if (type == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection)
            return;
        std::lock_guard lock(mutex);
        ++changes;
        // Only the change made by our window with our own timestamp confirms the write, so an
        // unrelated owner change cannot be taken for it.
        if (currentWrite && writeStage == WriteStage::confirming && notify->owner == window &&
            notify->selection_timestamp == writeTime)
            finishWrite(true);
        return;
    }
    switch (type) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->window == window && notify->atom == stampProperty && currentWrite &&
            writeStage == WriteStage::stamping) {
            writeTime = notify->time;
            // The server ignores SetSelectionOwner when the timestamp is older than the
            // selection's last change, so the round trip below checks whether ownership was really
            // taken.
            xcb_set_selection_owner(x.get(), window, selection, writeTime);
            XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), selection), nullptr));
            std::lock_guard lock(mutex);
            if (!owner || owner->owner != window) {
                finishWrite(false);
                return;
            }
            owned = true;
            ownedSince = writeTime;
            content = currentWrite->content;
            writeStage = WriteStage::confirming;
            return;
        }
        // Each new chunk is read and deleted, and the deletion asks the owner for the next one. An
        // empty or missing chunk ends the read with what was collected.
        if (notify->window == window && notify->atom == transferProperty && currentRead && readIncremental &&
            notify->state == XCB_PROPERTY_NEW_VALUE) {
            const auto chunk = x.property(window, transferProperty, XCB_ATOM_ANY, true);
            readProgress = Clock::now();
            if (!chunk || chunk->bytes.empty()) {
                finishRead(std::move(readBuffer));
                readBuffer.clear();
            } else {
                readBuffer += chunk->bytes;
            }
            return;
        }
        // A requestor deleting our property, including the first INCR property, asks for the next
        // chunk. Example: 614400 bytes go out as 262144, 262144 and 90112 bytes, then a
        // zero-length chunk ends the transfer.
        if (notify->state == XCB_PROPERTY_DELETE) {
            for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
                if (it->requestor != notify->window || it->property != notify->atom)
                    continue;
                const auto length = std::min(kIncrChunk, it->bytes.size() - it->offset);
                xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                                    static_cast<std::uint32_t>(length), it->bytes.data() + it->offset);
                it->offset += length;
                it->lastProgress = Clock::now();
                if (length == 0) {
                    const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
                    // Once the transfer has ended, the requestor's window no longer needs to
                    // report property changes to us.
                    xcb_change_window_attributes(x.get(), it->requestor, XCB_CW_EVENT_MASK, none);
                    outgoing.erase(it);
                }
                break;
            }
        }
        return;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (notify->requestor == window && notify->selection == managerAtom && notify->target == saveTargetsAtom) {
            std::lock_guard lock(mutex);
            finishSave(notify->property == XCB_ATOM_NONE ? HandOver::refused : HandOver::saved);
            return;
        }
        // Any other SelectionNotify is ignored unless a read of ours is in flight.
        if (notify->requestor != window || !currentRead)
            return;
        if (notify->property == XCB_ATOM_NONE) {
            finishRead(std::nullopt);
            return;
        }
        auto value = x.property(window, transferProperty, XCB_ATOM_ANY, true);
        if (!value) {
            finishRead(std::nullopt);
        } else if (value->type == incrAtom) {
            // Deleting the INCR property (done above) asks the owner for the first chunk.
            readIncremental = true;
            readProgress = Clock::now();
        } else {
            finishRead(std::move(value->bytes));
        }
        return;
    }
    case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        return;
    case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        if (clear->selection != selection)
            return;
        std::lock_guard lock(mutex);
        // Another client took the selection; the snapshot is dropped, and the XFixes notify counts
        // the change.
        owned = false;
        content.clear();
        return;
    }
    default:
        return;
    }
}

// A reply is always sent, and a property of NONE in it tells the requestor that the request was
// refused.
void XcbClipboard::State::serve(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = XCB_ATOM_NONE;
    // Obsolete clients leave the property unset and expect the target's name.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;

    bool servedContent = false;
    std::unique_lock lock(mutex);
    // A request is served only while owning, only for this selection, and only when it is stamped
    // CurrentTime or a time no earlier than ownedSince.
    const bool valid =
        owned && request.selection == selection && (request.time == XCB_CURRENT_TIME || request.time >= ownedSince);
    if (valid && request.target == targetsAtom) {
        // TARGETS always lists TARGETS and TIMESTAMP first, then one atom for each content type.
        std::vector<xcb_atom_t> atoms{targetsAtom, timestampAtom};
        for (const auto& item : content)
            atoms.push_back(x.atom(item.type));
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        reply.property = property;
    } else if (valid && request.target == timestampAtom) {
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &ownedSince);
        reply.property = property;
    } else if (valid) {
        const auto name = x.atomName(request.target);
        const auto found = std::find_if(content.begin(), content.end(),
                                        [&](const ClipboardRepresentation& item) { return item.type == name; });
        if (found != content.end()) {
            // Values over 256 KiB go through INCR. The requestor's window is watched for
            // deletions, and the INCR property carries the total size. Any earlier transfer to the
            // same window and property is replaced.
            if (found->bytes.size() > kIncrChunk) {
                const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
                xcb_change_window_attributes(x.get(), request.requestor, XCB_CW_EVENT_MASK, mask);
                const auto size = static_cast<std::uint32_t>(found->bytes.size());
                xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, incrAtom, 32, 1,
                                    &size);
                std::erase_if(outgoing, [&](const Outgoing& transfer) {
                    return transfer.requestor == request.requestor && transfer.property == property;
                });
                outgoing.push_back({request.requestor, property, request.target, found->bytes, 0, Clock::now()});
            } else {
                xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                    static_cast<std::uint32_t>(found->bytes.size()), found->bytes.data());
            }
            reply.property = property;
            servedContent = true;
        }
    }
    // The mutex is released before the send and the round trip below, so callers are not held up
    // meanwhile.
    lock.unlock();
    xcb_send_event(x.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
    xcb_flush(x.get());
    if (servedContent) {
        // Counted once the server has handled the reply: a key another connection sends after that reaches the
        // requestor behind it.
        x.sync();
        {
            std::lock_guard counted(mutex);
            ++contentServed;
        }
        cv.notify_all();
    }
}

} // namespace quillora::linux
