#pragma once

#include "os/single_instance.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillora {

// The instance mailbox opened as soon as the instance lock is ours: a later launch that arrives while this one
// is still starting (asking its start-up questions) is held, and handed on once the runtime listens.
class BufferedInstanceChannel final : public InstanceMessageChannel {
public:
    explicit BufferedInstanceChannel(std::shared_ptr<InstanceMessageChannel> mailbox);

    // Starts receiving into the buffer. Throws std::system_error when the mailbox cannot be opened.
    void listenEarly();

    bool send(std::string_view message) override;
    // Hands what arrived so far to `onMessage` (in order, on the calling thread), then every later message.
    void listen(MessageHandler onMessage) override;
    void stop() override;

private:
    void receive(std::string message);

    std::shared_ptr<InstanceMessageChannel> mailbox_;
    std::mutex mutex_;
    bool listening_ = false;
    MessageHandler handler_;
    std::vector<std::string> held_;
};

} // namespace quillora
