#pragma once

#include <filesystem>

namespace quillora::test {

// A self-signed certificate and its key, made once per test process with the openssl tool, for TLS peers
// on 127.0.0.1. It names localhost, 127.0.0.1 and the hosts of the providers the clients talk to (with
// wildcards for the Azure resource hosts and *.example.test), so a request built for a provider's real
// URL and routed to a local peer passes the certificate check when the client trusts `certificate`.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

const TestCertificate& testCertificate();

} // namespace quillora::test
