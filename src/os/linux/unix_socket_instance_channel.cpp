#include "os/linux/unix_socket_instance_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace quillora::linux {
namespace {

constexpr int kReceiveTimeoutMs = 1000;

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

UnixSocketInstanceChannel::UnixSocketInstanceChannel(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)) {}

UnixSocketInstanceChannel::~UnixSocketInstanceChannel() { stop(); }

bool UnixSocketInstanceChannel::send(std::string_view message) {
    if (message.size() > kMaxMessageBytes) return false;
    sockaddr_un address;
    if (!socketAddress(socketPath_, address)) return false;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    bool delivered = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    std::size_t offset = 0;
    while (delivered && offset < message.size()) {
        const auto written = ::send(descriptor, message.data() + offset, message.size() - offset, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) delivered = false;
        else offset += static_cast<std::size_t>(written);
    }
    ::close(descriptor);
    return delivered;
}

void UnixSocketInstanceChannel::listen(MessageHandler onMessage) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    sockaddr_un address;
    if (!socketAddress(socketPath_, address))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "instance socket path " + socketPath_.string());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "instance socket");
    // Whoever listens holds the instance lock, so a socket file still there was left by a process that died.
    ::unlink(socketPath_.c_str());
    const mode_t previousMask = ::umask(0077);
    const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0 || ::listen(descriptor, 8) != 0) {
        const int error = bound != 0 ? bindError : errno;
        ::close(descriptor);
        throw std::system_error(error, std::generic_category(), "instance socket " + socketPath_.string());
    }
    ::chmod(socketPath_.c_str(), S_IRUSR | S_IWUSR);
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC);
    listenDescriptor_ = descriptor;
    thread_ = std::jthread([this, onMessage = std::move(onMessage)](std::stop_token stop) { serve(stop, onMessage); });
}

void UnixSocketInstanceChannel::stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor_, &one, sizeof one);
    thread_.join();
    ::close(listenDescriptor_);
    ::close(wakeDescriptor_);
    listenDescriptor_ = wakeDescriptor_ = -1;
    ::unlink(socketPath_.c_str());
}

void UnixSocketInstanceChannel::serve(std::stop_token stop, MessageHandler onMessage) {
    while (!stop.stop_requested()) {
        pollfd watched[2] = {{listenDescriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0 || stop.stop_requested()) return;
        const int connection = ::accept4(listenDescriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        receiveOne(connection, onMessage);
        ::close(connection);
    }
}

void UnixSocketInstanceChannel::receiveOne(int connection, const MessageHandler& onMessage) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;

    std::string message;
    char buffer[1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        pollfd watched{connection, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const auto received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return;
        if (received == 0) break;
        message.append(buffer, static_cast<std::size_t>(received));
        if (message.size() > kMaxMessageBytes) return;
    }
    if (!message.empty()) onMessage(std::move(message));
}

} // namespace quillora::linux
