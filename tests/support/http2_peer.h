#pragma once

#include "support/temp_dir.h"

#include <string>
#include <string_view>
#include <thread>

namespace quillora::test {

// A real HTTP/2 server: nghttpd over TLS on 127.0.0.1 with testCertificate(), serving the files of
// `documents()` and echoing the body of a POST or PUT back as the reply.
class Http2Peer {
public:
    Http2Peer();
    ~Http2Peer();
    Http2Peer(const Http2Peer&) = delete;
    Http2Peer& operator=(const Http2Peer&) = delete;

    int port() const { return port_; }
    const TempDir& documents() const { return documents_; }
    // The connect-to entry that sends requests for host:port to this peer.
    std::string connectTo(std::string_view host, int port = 443) const;

private:
    TempDir documents_;
    int port_ = 0;
    std::jthread server_;
};

} // namespace quillora::test
