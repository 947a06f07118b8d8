#pragma once

#include "os/single_instance.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace quillora::linux {

// The mailbox as a Unix-domain stream socket in the configuration folder, owner-only (0600). One connection
// carries one message, ended by the sender closing its side. The receiver checks the peer's user with
// SO_PEERCRED and drops anything from another user, anything longer than the limit and anything that does not
// arrive within a second.
class UnixSocketInstanceChannel final : public InstanceMessageChannel {
public:
    explicit UnixSocketInstanceChannel(std::filesystem::path socketPath);
    ~UnixSocketInstanceChannel() override;

    bool send(std::string_view message) override;
    void listen(MessageHandler onMessage) override;
    void stop() override;

private:
    void serve(std::stop_token stop, MessageHandler onMessage);
    void receiveOne(int connection, const MessageHandler& onMessage);

    std::filesystem::path socketPath_;
    std::mutex mutex_;
    int listenDescriptor_ = -1;
    int wakeDescriptor_ = -1;
    std::jthread thread_;
};

} // namespace quillora::linux
