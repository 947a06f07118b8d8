/*
 * Starts an nghttpd child process on a kernel-chosen loopback port, serving a temporary documents
 * directory with the test certificate, and waits until that port accepts TCP connections. The
 * child runs on a jthread whose stop token is passed to runChildProcess, so destroying the peer
 * requests a stop and joins that thread. connectTo builds a host:port:address:port entry that
 * routes a given host to this server.
 */
#include "support/http2_peer.h"

#include "support/test_certificate.h"
#include "util/cancellation.h"
#include "util/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillora::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// nghttpd wants a port number; ask the kernel for a free one.
int freeLoopbackPort() {
    // The probe socket is closed before returning, so the port is only known to be free at that
    // moment, and nghttpd binds it later.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(0);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// This is a plain TCP connect with no TLS, so it only tells whether something is listening.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

Http2Peer::Http2Peer() : port_(freeLoopbackPort()) {
    documents_.write("hello.txt", "hello over h2\n");
    const auto& certificate = testCertificate();
    std::vector<std::string> arguments = {"--address=127.0.0.1", "--htdocs=" + documents_.path().string(),
                                          "--echo-upload", std::to_string(port_), certificate.privateKey.string(),
                                          certificate.certificate.string()};
    // The arguments are captured by value because the thread outlives the constructor's locals.
    server_ = std::jthread([arguments](std::stop_token stop) {
        try {
            runChildProcess("/usr/sbin/nghttpd", arguments, "", stop);
        } catch (const std::exception&) {
            // Ended by the stop request, or failed to start; the readiness check below reports the latter.
        }
    });
    // The port is probed up to 500 times, 10 ms apart, which is about 5 seconds before giving up.
    for (int tries = 0; tries < 500 && !accepts(port_); ++tries) {
        sleepFor(std::chrono::milliseconds(10), std::stop_token());
    }
    // Throwing here destroys the already built server_, whose jthread requests a stop and joins.
    if (!accepts(port_)) throw std::runtime_error("nghttpd did not start");
}

// Members are destroyed in reverse order, so server_ stops and joins before the documents
// directory goes.
Http2Peer::~Http2Peer() = default;

std::string Http2Peer::connectTo(std::string_view host, int port) const {
    return std::string(host) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port_);
}

} // namespace quillora::test
