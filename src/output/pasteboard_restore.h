#pragma once

#include "os/clipboard.h"
#include "os/key_observer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace quillora {

class QuilloraLogger;

// Every representation of the clipboard; throws QuilloraError when one of its types yields nothing, so a partial
// backup is never mistaken for the user's clipboard.
ClipboardSnapshot capturePasteboardSnapshot(Clipboard& clipboard);
// Writes the snapshot and reads every type back; true only when each reads back byte for byte.
bool writePasteboardSnapshot(Clipboard& clipboard, const ClipboardSnapshot& snapshot);

// The completion of one scheduled restore; completed once.
class PasteboardRestoreTicket {
public:
    // Failure: the error to rethrow from wait(); none: success. A second completion is ignored.
    void complete(std::exception_ptr failure = nullptr);
    bool completed() const;
    // Returns on success; rethrows the failure; throws CancellationError when stopped first.
    void wait(std::stop_token stop) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any cv_;
    bool done_ = false;
    std::exception_ptr failure_;
};

struct ClipboardPasteTarget {
    std::int32_t processIdentifier = 0;
    std::uint32_t windowIdentifier = 0;
    bool operator==(const ClipboardPasteTarget&) const = default;
};

// A user paste held until the restore is done.
struct QueuedClipboardPaste {
    ClipboardPasteTarget target;
    KeyChord chord; // the user's paste keys, replayed as pressed
    bool isImage = false;
    bool operator==(const QueuedClipboardPaste&) const = default;
};

// The user's paste keys on this desktop: Control+V, Control+Shift+V and Shift+Insert.
bool isUserPasteChord(std::uint16_t keyCode, std::uint64_t flags);
const std::vector<KeyChord>& userPasteChords();

// Holds the pending clipboard restore of a smart paste and a user paste held meanwhile. One per process; the
// restore runs on a thread of its own after its delay, its completion through `postToMainThread`.
class PendingPasteboardRestoreCoordinator {
public:
    using Writer = std::function<bool(Clipboard&, const ClipboardSnapshot&)>;
    using TargetProbe = std::function<ClipboardPasteTarget()>;
    using Replay = std::function<void(const QueuedClipboardPaste&)>;
    using Presentation =
        std::function<void(const std::optional<QueuedClipboardPaste>&, const std::optional<std::string>& message)>;
    using MainThreadPost = std::function<void(std::function<void()>)>;
    // While a restore is pending the user's paste chords are grabbed (true) so they never reach the application;
    // released (false) when it ends and around our own replays.
    using PasteGrab = std::function<void(bool grab)>;

    struct Hooks {
        Writer writer;                   // default: writePasteboardSnapshot
        TargetProbe currentTarget;       // default: no target
        Replay replay;                   // default: nothing
        Presentation presentation;       // default: nothing
        MainThreadPost postToMainThread; // default: runs at once on the calling thread
        PasteGrab pasteGrab;             // default: nothing
    };

    PendingPasteboardRestoreCoordinator(Clipboard& clipboard, Hooks hooks);
    // Runs a pending restore at once (reason "terminationCleanup") and joins every restore thread.
    ~PendingPasteboardRestoreCoordinator();

    Clipboard& clipboard() { return clipboard_; }
    std::shared_ptr<PasteboardRestoreTicket> scheduleRestore(ClipboardSnapshot previousItems, std::string payload,
                                                             std::int64_t injectedChangeCount,
                                                             std::chrono::milliseconds delay, QuilloraLogger* logger);
    // Runs the pending restore now, if any (reason "flushedBeforeRead" before a read of the user's clipboard).
    void flushPending(const std::string& reason);
    bool hasPending();
    // A restore is pending or a paste key our grab took is still down. Events marked `grabbed` need deciding too.
    bool needsEvents();
    void cancelPending();
    void cancelQueuedPaste();
    // Writes the backup of a failed restore back; throws QuilloraError when that fails again.
    void recoverClipboard();
    std::optional<ClipboardSnapshot> recoverySnapshot();
    void storeRecoverySnapshot(ClipboardSnapshot snapshot);
    // Decides a user event while a restore is pending; true when the paste it carries is held. A paste key our grab
    // took from the application (`grabbed`) and not held is posted again once it is released, also when the restore
    // ended while the key was on its way; the grab keeps the keyboard until that release.
    bool interceptPasteEvent(const InputEvent& event, std::optional<ClipboardPasteTarget> target);
    // Restores and rollbacks of the smart paste write under this lock.
    std::recursive_mutex& mutationLock() { return mutationLock_; }
    const Hooks& hooks() const { return hooks_; }

private:
    struct Transaction;
    enum class Outcome { restored, notRestored, notAttempted };
    void executeRestore(const std::shared_ptr<Transaction>& transaction, const std::string& reason);
    void complete(const std::shared_ptr<Transaction>& transaction, Outcome outcome, std::int64_t changeCount);
    void setGrab(bool grab);
    struct PassOn {
        QueuedClipboardPaste paste;
        std::function<void()> announce; // after the paste is posted; may be empty
    };
    void passOn(const PassOn& paste);

    Clipboard& clipboard_;
    Hooks hooks_;
    std::recursive_mutex mutationLock_;
    std::mutex lock_;
    std::shared_ptr<Transaction> pending_;
    bool consumedPasteKeyDown_ = false;
    std::optional<PassOn> passOnAtKeyUp_;
    std::optional<ClipboardSnapshot> recoverySnapshot_;
    bool grabbed_ = false;
    std::mutex threadsMutex_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Worker> threads_;
};

} // namespace quillora
