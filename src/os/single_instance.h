#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillora {

// The per-user lock that makes Quillora run once. Held for as long as the object lives.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

// Which step of taking the lock failed, with the system's error number.
enum class InstanceLockStage { open, acquire };

class InstanceLockError : public std::runtime_error {
public:
    InstanceLockError(InstanceLockStage stage, int errorNumber, const std::string& description)
        : std::runtime_error(description), stage(stage), errorNumber(errorNumber) {}
    InstanceLockStage stage;
    int errorNumber;
};

// The running instance's mailbox: a second launch sends one short text, the running instance receives it.
// Only a peer of the same user is heard, and a message longer than kMaxMessageBytes is dropped whole.
class InstanceMessageChannel {
public:
    static constexpr std::size_t kMaxMessageBytes = 8192;
    using MessageHandler = std::function<void(std::string message)>;

    virtual ~InstanceMessageChannel() = default;

    // Second launch: delivers `message` to the running instance. False when nobody listens or the message is
    // too long; never throws.
    virtual bool send(std::string_view message) = 0;
    // Running instance: receives messages on a thread of its own and hands each to `onMessage` there.
    // Throws std::system_error when the mailbox cannot be opened.
    virtual void listen(MessageHandler onMessage) = 0;
    // Stops receiving and joins the thread; returns after the last handler call has returned.
    virtual void stop() = 0;
};

} // namespace quillora
