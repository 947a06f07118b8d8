/*
 * Opens the instance mailbox early and holds messages until a handler arrives, then hands it the
 * held and the later messages in arrival order. One mutex guards the flag, the buffer and the
 * handler. receive runs the handler under that mutex, so delivery is serialised with listen's
 * hand-over.
 */
#include "app/buffered_instance_channel.h"

namespace quillora {

BufferedInstanceChannel::BufferedInstanceChannel(std::shared_ptr<InstanceMessageChannel> mailbox)
    : mailbox_(std::move(mailbox)) {}

void BufferedInstanceChannel::listenEarly() {
    {
        std::lock_guard lock(mutex_);
        if (listening_)
            return;
    }
    // Called without the lock, so a mailbox that delivers at once can enter receive.
    mailbox_->listen([this](std::string message) { receive(std::move(message)); });
    std::lock_guard lock(mutex_);
    listening_ = true;
}

bool BufferedInstanceChannel::send(std::string_view message) {
    return mailbox_->send(message);
}

void BufferedInstanceChannel::listen(MessageHandler onMessage) {
    std::vector<std::string> held;
    bool listening = false;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
        listening = listening_;
    }
    for (auto& message : held)
        onMessage(std::move(message));
    {
        // A message that came in while the held ones were handed on is handed on too, still in order.
        std::lock_guard lock(mutex_);
        for (auto& message : held_)
            onMessage(std::move(message));
        held_.clear();
        // Set under the same lock that receive takes, so no message slips between draining and
        // installing.
        handler_ = std::move(onMessage);
    }
    // Listening starts after the handler is set, so nothing is held on this path.
    if (!listening)
        listenEarly();
}

void BufferedInstanceChannel::stop() {
    mailbox_->stop();
}

void BufferedInstanceChannel::receive(std::string message) {
    std::lock_guard lock(mutex_);
    if (handler_)
        handler_(std::move(message));
    else
        held_.push_back(std::move(message));
}

} // namespace quillora
