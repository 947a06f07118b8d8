#pragma once

#include "ai/clients/http_client.h"
#include "support/fake_http_peer.h"
#include "support/test_certificate.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillora::test {

// The maker's update storage host answered by a loopback HTTPS peer: the code under test builds the real URL,
// and the client trusts the test certificate only through its CA option.
struct StoragePeer {
    static constexpr std::string_view kHost = "downloads.norvalelearn.com";

    FakeHttpPeer peer{FakeHttpPeer::Transport::https};
    HttpClient client{options()};

    static std::string url(std::string_view path) { return "https://" + std::string(kHost) + std::string(path); }

    HttpClientOptions options() const {
        HttpClientOptions made;
        made.connectTo = {peer.connectTo(kHost)};
        made.caFile = testCertificate().certificate;
        return made;
    }
};

// A manifest for this build that passes every check.
inline nlohmann::json validManifestJson(std::string_view platform, std::string_view kind) {
    return {{"version", "1.4.0"},
            {"channel", "stable"},
            {"platform", platform},
            {"packageKind", kind},
            {"downloadUrl", StoragePeer::url("/quillora/updates/stable/pkg/quillora-1.4.0.tar.gz")},
            {"latestDownloadUrl", StoragePeer::url("/quillora/updates/stable/pkg/latest.tar.gz")},
            {"releaseNotesUrl", StoragePeer::url("/quillora/updates/stable/notes/1.4.0.md")},
            {"sha256", std::string(64, 'a')},
            {"mandatory", true},
            {"publishedAt", "2026-12-01"}};
}

} // namespace quillora::test
