/*
 * Backs up the clipboard before dictated text is pasted and puts it back afterwards, without
 * overwriting anything the user copied in the meantime. scheduleRestore records a transaction as
 * pending, takes the paste-key grab and starts a thread that waits out the delay and calls
 * executeRestore. That writes the backup back only if the clipboard still holds the injected
 * payload, then posts complete() to the main thread, which clears pending_, releases the grab and
 * settles the ticket. While a restore is pending, interceptPasteEvent swallows the user's own
 * paste and queues it; complete() replays it once the restore is verified. lock_ guards the shared
 * state, and mutationLock_ keeps restores and cancellation from overlapping.
 */
#include "output/pasteboard_restore.h"

#include "config/quillora_logger.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"

#include <algorithm>
#include <utility>

namespace quillora {

// Collects every type with its bytes. The throw with an empty message only jumps to the catch
// below, so an unreadable type or any exception becomes one QuilloraError, and a partial backup is
// never returned.
ClipboardSnapshot capturePasteboardSnapshot(Clipboard& clipboard) {
    ClipboardSnapshot snapshot;
    try {
        for (const auto& type : clipboard.types()) {
            auto bytes = clipboard.data(type);
            if (!bytes)
                throw QuilloraError("");
            snapshot.push_back({type, std::move(*bytes)});
        }
    } catch (const std::exception&) {
        throw QuilloraError("無法完整備份剪貼簿，已取消 Smart Paste，保留原內容。");
    }
    return snapshot;
}

// Writes the snapshot and then reads it back. Success requires every type's bytes to match, and an
// empty snapshot succeeds only if the clipboard ends up with no types. Any exception counts as
// failure.
bool writePasteboardSnapshot(Clipboard& clipboard, const ClipboardSnapshot& snapshot) {
    try {
        if (!clipboard.write(snapshot))
            return false;
        if (snapshot.empty())
            return clipboard.types().empty();
        for (const auto& item : snapshot)
            if (clipboard.data(item.type) != item.bytes)
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Only the first call counts; later ones are ignored, so a cancel followed by the restore's own
// completion cannot change the result waiters see.
void PasteboardRestoreTicket::complete(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (done_)
        return;
    done_ = true;
    failure_ = std::move(failure);
    cv_.notify_all();
}

bool PasteboardRestoreTicket::completed() const {
    std::lock_guard lock(mutex_);
    return done_;
}

// Blocks until complete() is called or a stop is requested. A stop raises CancellationError, and a
// stored failure is rethrown on the waiting thread.
void PasteboardRestoreTicket::wait(std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    if (!cv_.wait(lock, stop, [&] { return done_; }))
        throw CancellationError();
    if (failure_)
        std::rethrow_exception(failure_);
}

const std::vector<KeyChord>& userPasteChords() {
    static const std::vector<KeyChord> chords{{keycode::kV, KeyChord::kControl},
                                              {keycode::kV, KeyChord::kControl | KeyChord::kShift},
                                              {keycode::kHelp, KeyChord::kShift}};
    return chords;
}

// Flags are masked to the modifier bits before the exact comparison. Example: Control+V matches,
// but Control+Option+V does not.
bool isUserPasteChord(std::uint16_t keyCode, std::uint64_t flags) {
    constexpr auto kMask =
        KeyChord::kShift | KeyChord::kControl | KeyChord::kOption | KeyChord::kCommand | KeyChord::kFunction;
    const KeyChord chord{keyCode, flags & kMask};
    const auto& chords = userPasteChords();
    return std::find(chords.begin(), chords.end(), chord) != chords.end();
}

// previousItems is what gets restored, and payload with injectedChangeCount identifies the
// injected content. restoring stops a second execution, and queuedPaste holds at most one held
// user paste.
struct PendingPasteboardRestoreCoordinator::Transaction {
    ClipboardSnapshot previousItems;
    std::string payload;
    std::int64_t injectedChangeCount = 0;
    QuilloraLogger* logger = nullptr;
    std::shared_ptr<PasteboardRestoreTicket> ticket = std::make_shared<PasteboardRestoreTicket>();
    bool restoring = false;
    std::optional<QueuedClipboardPaste> queuedPaste;
};

// Missing hooks get defaults: the verifying writer, an empty target, and no-op replay,
// presentation and grab. The default poster runs the task inline, so complete() then runs on the
// restore thread itself.
PendingPasteboardRestoreCoordinator::PendingPasteboardRestoreCoordinator(Clipboard& clipboard, Hooks hooks)
    : clipboard_(clipboard), hooks_(std::move(hooks)) {
    if (!hooks_.writer)
        hooks_.writer = writePasteboardSnapshot;
    if (!hooks_.currentTarget)
        hooks_.currentTarget = [] { return ClipboardPasteTarget{}; };
    if (!hooks_.replay)
        hooks_.replay = [](const QueuedClipboardPaste&) {};
    if (!hooks_.presentation)
        hooks_.presentation = [](const auto&, const auto&) {};
    if (!hooks_.postToMainThread)
        hooks_.postToMainThread = [](std::function<void()> task) { task(); };
    if (!hooks_.pasteGrab)
        hooks_.pasteGrab = [](bool) {};
}

// Stop is requested on every worker before any is joined, so all sleeping workers wake and restore
// together instead of one after another. Joining happens in clear(), outside threadsMutex_.
PendingPasteboardRestoreCoordinator::~PendingPasteboardRestoreCoordinator() {
    std::list<Worker> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    // A stopped restore thread restores at once, so quitting never leaves the dictated text on the clipboard.
    for (auto& worker : threads)
        worker.thread.request_stop();
    threads.clear();
    // The grab is released only after every worker has finished, so none of them can leave it set.
    setGrab(false);
}

// Only real transitions reach the hook, and the hook runs without lock_ held.
void PendingPasteboardRestoreCoordinator::setGrab(bool grab) {
    {
        std::lock_guard lock(lock_);
        if (grabbed_ == grab)
            return;
        grabbed_ = grab;
    }
    hooks_.pasteGrab(grab);
}

// A newer transaction replaces pending_. An older transaction's thread later finds it is no longer
// pending in executeRestore and restores nothing. The grab is taken before the thread starts, so
// paste keys are caught from the start.
std::shared_ptr<PasteboardRestoreTicket>
PendingPasteboardRestoreCoordinator::scheduleRestore(ClipboardSnapshot previousItems, std::string payload,
                                                     std::int64_t injectedChangeCount, std::chrono::milliseconds delay,
                                                     QuilloraLogger* logger) {
    auto transaction = std::make_shared<Transaction>();
    transaction->previousItems = std::move(previousItems);
    transaction->payload = std::move(payload);
    transaction->injectedChangeCount = injectedChangeCount;
    transaction->logger = logger;
    {
        std::lock_guard lock(lock_);
        pending_ = transaction;
    }
    setGrab(true);
    std::lock_guard lock(threadsMutex_);
    // Threads whose restore has run are joined here, so the list never grows.
    threads_.remove_if([](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({done, std::jthread([this, transaction, delay, done](std::stop_token stop) {
                            // A negative delay is clamped to zero. A stop request ends the wait
                            // early, and the restore then runs at once under the
                            // terminationCleanup reason.
                            const bool waited = sleepFor(std::max(delay, std::chrono::milliseconds(0)), stop);
                            executeRestore(transaction, waited ? "scheduledAsync" : "terminationCleanup");
                            // done is set only after the restore, so the next scheduleRestore that
                            // removes this worker joins a thread that is already finishing.
                            done->store(true);
                        })});
    return transaction->ticket;
}

// Runs the current pending restore at once on the caller's thread, whatever the delay. The worker
// later finds the transaction already restoring and skips it.
void PendingPasteboardRestoreCoordinator::flushPending(const std::string& reason) {
    std::shared_ptr<Transaction> transaction;
    {
        std::lock_guard lock(lock_);
        transaction = pending_;
    }
    if (transaction)
        executeRestore(transaction, reason);
}

bool PendingPasteboardRestoreCoordinator::hasPending() {
    std::lock_guard lock(lock_);
    return pending_ != nullptr;
}

// Also true while a swallowed key-down or a deferred pass-on is outstanding, so the matching
// key-up still reaches interceptPasteEvent after the restore ends.
bool PendingPasteboardRestoreCoordinator::needsEvents() {
    std::lock_guard lock(lock_);
    return pending_ != nullptr || consumedPasteKeyDown_ || passOnAtKeyUp_.has_value();
}

// A second caller for the same transaction (the worker and a flush, for example) returns at the
// restoring check. pending_ stays set until complete() runs, so the grab is held until then.
void PendingPasteboardRestoreCoordinator::executeRestore(const std::shared_ptr<Transaction>& transaction,
                                                         const std::string& reason) {
    std::lock_guard mutation(mutationLock_);
    {
        std::lock_guard lock(lock_);
        if (pending_ != transaction || transaction->restoring)
            return;
        transaction->restoring = true;
    }
    Outcome outcome = Outcome::notAttempted;
    std::int64_t changeCount = 0;
    bool holdsPayload = false;
    try {
        // The backup is restored only if nothing changed since injection. Example: if the injected
        // count was 41 and the user has since copied something, making it 42, the restore is
        // skipped and the user's copy stays.
        holdsPayload =
            clipboard_.changeCount() == transaction->injectedChangeCount && clipboard_.text() == transaction->payload;
    } catch (const std::exception&) {
        holdsPayload = false;
    }
    auto* logger = transaction->logger;
    if (holdsPayload) {
        const bool restored = hooks_.writer(clipboard_, transaction->previousItems);
        changeCount = clipboard_.changeCount();
        if (restored) {
            if (logger)
                logger->info("MacTextInputService.duvozOdida restored and verified pasteboard. reason=" + reason +
                             ", restoredItems=" + std::to_string(transaction->previousItems.empty() ? 0 : 1) +
                             ", pasteboardChangeCount=" + std::to_string(changeCount));
            outcome = Outcome::restored;
        } else {
            // A failed verification keeps the backup as the recovery snapshot that
            // recoverClipboard can write later.
            storeRecoverySnapshot(transaction->previousItems);
            if (logger)
                logger->error("Smart Paste clipboard restore verification failed; backup retained in memory.");
            outcome = Outcome::notRestored;
        }
    } else {
        changeCount = clipboard_.changeCount();
        if (logger)
            logger->info(
                "MacTextInputService.duvozOdida skipped pasteboard restore because change count changed. reason=" +
                reason);
    }
    // Outcome stays notAttempted when the restore was skipped. Completion runs through
    // postToMainThread.
    hooks_.postToMainThread([this, transaction, outcome, changeCount] { complete(transaction, outcome, changeCount); });
}

// pending_ is cleared only if it is still this transaction. mayPresent is false when a newer
// pending transaction holds its own queued paste, whose waiting panel must not be replaced.
void PendingPasteboardRestoreCoordinator::complete(const std::shared_ptr<Transaction>& transaction, Outcome outcome,
                                                   std::int64_t changeCount) {
    std::optional<QueuedClipboardPaste> queued;
    bool mayPresent = false;
    bool stillPending = false;
    {
        std::lock_guard lock(lock_);
        if (pending_ == transaction)
            pending_.reset();
        queued = std::exchange(transaction->queuedPaste, std::nullopt);
        mayPresent = !pending_ || !pending_->queuedPaste;
        stillPending = pending_ != nullptr;
    }
    if (!stillPending)
        setGrab(false);
    auto* logger = transaction->logger;
    if (queued) {
        const auto target = hooks_.currentTarget();
        std::int64_t now = -1;
        try {
            now = clipboard_.changeCount();
        } catch (const std::exception&) {
        }
        // The paste is cancelled if there is no window or process, the target differs from the one
        // at key-down, the restore was not verified, or the clipboard changed after the restore. A
        // failed read leaves now at -1.
        const bool cancelled = target.windowIdentifier == 0 || target.processIdentifier < 1 ||
                               !(target == queued->target) || outcome != Outcome::restored || now != changeCount;
        if (cancelled) {
            if (mayPresent)
                hooks_.presentation(std::nullopt, std::string("內容或輸入位置已變更，請再次貼上"));
            if (logger)
                logger->warn("Smart Paste cancelled queued paste after clipboard or foreground target changed.");
        } else {
            PassOn paste{
                *queued, [this, image = queued->isImage, mayPresent, logger] {
                    if (mayPresent)
                        hooks_.presentation(std::nullopt, std::string(image ? "已送出圖片貼上" : "已送出貼上"));
                    if (logger)
                        logger->info(
                            std::string("Smart Paste replayed queued user paste after verified restore. image=") +
                            (image ? "true" : "false"));
                }};
            // While the user still holds the key the grab keeps the keyboard, and a paste posted now would reach us
            // instead of the application: it goes out when the key is released.
            bool keyStillDown = false;
            {
                std::lock_guard lock(lock_);
                keyStillDown = consumedPasteKeyDown_;
                if (keyStillDown)
                    passOnAtKeyUp_ = paste;
            }
            if (!keyStillDown)
                passOn(paste);
        }
    }
    // The ticket fails only on notRestored; a skipped restore completes it normally.
    if (outcome == Outcome::notRestored)
        transaction->ticket->complete(
            std::make_exception_ptr(QuilloraError("剪貼簿還原驗證失敗，原內容已保留，可從選單復原上次剪貼簿。")));
    else
        transaction->ticket->complete();
}

// The grab is dropped for the replay so the synthesized paste reaches the application, then taken
// again if another restore is pending. The announcement follows the replay.
void PendingPasteboardRestoreCoordinator::passOn(const PassOn& paste) {
    setGrab(false);
    hooks_.replay(paste.paste);
    if (hasPending())
        setGrab(true);
    if (paste.announce)
        paste.announce();
}

// Drops the pending transaction without restoring and completes its ticket without error. Its
// worker later finds pending_ changed and does nothing.
void PendingPasteboardRestoreCoordinator::cancelPending() {
    std::shared_ptr<Transaction> dropped;
    {
        std::lock_guard mutation(mutationLock_);
        std::lock_guard lock(lock_);
        dropped = std::exchange(pending_, nullptr);
    }
    if (!dropped)
        return;
    dropped->ticket->complete();
    setGrab(false);
    hooks_.postToMainThread([this] {
        bool present = false;
        {
            std::lock_guard lock(lock_);
            // No message is shown when a newer pending transaction already holds a queued paste,
            // so its waiting panel stays.
            present = !pending_ || !pending_->queuedPaste;
        }
        if (present)
            hooks_.presentation(std::nullopt, std::string("剪貼簿已更新，已取消等待中的貼上"));
    });
}

// Also forgets the swallowed key-down and any deferred pass-on, so the next key-up is not
// swallowed and nothing is replayed.
void PendingPasteboardRestoreCoordinator::cancelQueuedPaste() {
    bool removed = false;
    {
        std::lock_guard lock(lock_);
        if (pending_ && pending_->queuedPaste) {
            pending_->queuedPaste.reset();
            removed = true;
        }
        consumedPasteKeyDown_ = false;
        passOnAtKeyUp_.reset();
    }
    if (removed)
        hooks_.presentation(std::nullopt, std::string("已取消等待中的貼上"));
}

std::optional<ClipboardSnapshot> PendingPasteboardRestoreCoordinator::recoverySnapshot() {
    std::lock_guard lock(lock_);
    return recoverySnapshot_;
}

void PendingPasteboardRestoreCoordinator::storeRecoverySnapshot(ClipboardSnapshot snapshot) {
    std::lock_guard lock(lock_);
    recoverySnapshot_ = std::move(snapshot);
}

// If the write fails, the method throws and the snapshot is kept for another try; the snapshot is
// cleared only after a verified write.
void PendingPasteboardRestoreCoordinator::recoverClipboard() {
    const auto snapshot = recoverySnapshot();
    if (!snapshot)
        return;
    if (!hooks_.writer(clipboard_, *snapshot))
        throw QuilloraError("剪貼簿仍無法還原，備份繼續保留。");
    std::lock_guard lock(lock_);
    recoverySnapshot_.reset();
}

// Returns true when the event should be swallowed.
bool PendingPasteboardRestoreCoordinator::interceptPasteEvent(const InputEvent& event,
                                                              std::optional<ClipboardPasteTarget> target) {
    using Type = InputEvent::Type;
    constexpr auto kMask = KeyChord::kShift | KeyChord::kControl | KeyChord::kOption | KeyChord::kCommand;
    const bool pasteKey = event.keyCode == keycode::kV || event.keyCode == keycode::kHelp;
    // On release of a paste key, the method returns whether its key-down was swallowed and sends
    // any deferred pass-on now. If there is nothing to send and nothing is pending, the grab is
    // released.
    if (event.type == Type::keyUp && pasteKey) {
        bool swallowed = false;
        bool release = false;
        std::optional<PassOn> paste;
        {
            std::lock_guard lock(lock_);
            swallowed = std::exchange(consumedPasteKeyDown_, false);
            paste = std::exchange(passOnAtKeyUp_, std::nullopt);
            release = !pending_;
        }
        if (paste)
            passOn(*paste);
        else if (release)
            setGrab(false);
        return swallowed;
    }
    if (event.type == Type::keyDown && isUserPasteChord(event.keyCode, event.flags)) {
        // Without our grab the application has received this paste already.
        if (!event.grabbed)
            return false;
        const auto pasteTarget = target ? *target : hooks_.currentTarget();
        std::optional<QueuedClipboardPaste> result;
        std::int64_t changeCount = -1;
        try {
            changeCount = clipboard_.changeCount();
        } catch (const std::exception&) {
        }
        QuilloraLogger* logger = nullptr;
        {
            std::lock_guard lock(lock_);
            // While a key-down is held or a pass-on waits, further downs are repeats, and they are
            // swallowed only if the first one was.
            if (consumedPasteKeyDown_ || passOnAtKeyUp_)
                return consumedPasteKeyDown_; // its key repeat
            // The paste is held only while the clipboard still sits at the injected count. A
            // second press during the same restore reuses the queued paste, and the image flag
            // comes from whether the backup holds an image type.
            if (pending_ && changeCount == pending_->injectedChangeCount) {
                consumedPasteKeyDown_ = true;
                if (!pending_->queuedPaste) {
                    const bool image = std::any_of(pending_->previousItems.begin(), pending_->previousItems.end(),
                                                   [](const auto& item) { return isImageClipboardType(item.type); });
                    pending_->queuedPaste =
                        QueuedClipboardPaste{pasteTarget, {event.keyCode, event.flags & kMask}, image};
                    logger = pending_->logger;
                }
                result = pending_->queuedPaste;
            } else if (!event.autoRepeat) {
                // Not held (nothing pending any more, or the clipboard changed): the application gets it as pressed.
                passOnAtKeyUp_ = PassOn{{pasteTarget, {event.keyCode, event.flags & kMask}, false}, nullptr};
            }
        }
        // logger is set only when a new paste was queued, so each queued paste is logged once.
        if (logger)
            logger->info(std::string("Smart Paste queued user paste until clipboard restore. image=") +
                         (result->isImage ? "true" : "false"));
        if (result)
            hooks_.presentation(result, std::nullopt);
        return result.has_value();
    }
    const bool mouseDown =
        event.type == Type::leftMouseDown || event.type == Type::rightMouseDown || event.type == Type::otherMouseDown;
    // Any other key press or mouse press may move the target, so it cancels a queued paste.
    if (event.type == Type::keyDown || mouseDown) {
        bool removed = false;
        QuilloraLogger* logger = nullptr;
        {
            std::lock_guard lock(lock_);
            if (pending_ && pending_->queuedPaste) {
                pending_->queuedPaste.reset();
                removed = true;
                logger = pending_->logger;
            }
        }
        if (removed) {
            if (logger)
                logger->info("Smart Paste cancelled queued paste because user input changed the target.");
            hooks_.presentation(std::nullopt, std::string("已取消等待中的貼上"));
        }
    }
    return false;
}

} // namespace quillora
