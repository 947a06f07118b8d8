#pragma once

#include "support/fake_http_peer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillora::test {

// The learning site on 127.0.0.1 over TLS. Sign-in: "authorize" checks its query, remembers the challenge and
// sends the browser on to the callback with a one-time code; "token" accepts that code once, only with the
// verifier whose S256 challenge was sent and the same redirect URI, and hands out a session. Sync: "bootstrap"
// answers the provisioning set by the test; "documents" keeps one account's set under a revision counter,
// accepts an upload only at the current revision (409 otherwise), and can be told to refuse uploads or hold
// them at a gate.
class FakeStudentSite {
public:
    FakeStudentSite();
    ~FakeStudentSite();
    FakeStudentSite(const FakeStudentSite&) = delete;
    FakeStudentSite& operator=(const FakeStudentSite&) = delete;

    int port() const { return port_; }
    // The connect-to entry that sends requests for host:443 here.
    std::string connectTo(const std::string& host) const;

    // The session JSON the token endpoint answers with; its access token is `accessToken`.
    std::string sessionJSON() const;
    std::string accessToken() const { return "site-token-7f3a9c"; }
    // Every code the site issued, and how many token requests it refused.
    std::vector<std::string> issuedCodes() const;
    int refusedExchanges() const;
    // Paths of every request, in order of arrival ("GET /api/quillora/documents").
    std::vector<std::string> paths() const;
    int count(const std::string& request) const;

    // The provisioning answer: status and body (404 until set).
    void setBootstrap(int status, std::string body);
    // The cloud's set and its revision.
    void setDocuments(std::map<std::string, std::string> documents, int revision);
    std::map<std::string, std::string> documents() const;
    int revision() const;
    // The next `count` uploads are answered 409 as if another computer had just uploaded.
    void conflictNextUploads(int count);
    // The next upload waits for the gate; `onHeld` runs on the site's thread when it arrives.
    void holdNextUpload(std::shared_ptr<Gate> gate, std::function<void()> onHeld = {});
    // Upload bodies as received.
    std::vector<std::string> uploads() const;

private:
    std::string snapshotLocked() const;

    struct Pending {
        std::string challenge;
        std::string redirect;
        bool used = false;
    };

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Pending> codes_;
    std::vector<std::string> issued_;
    std::vector<std::string> paths_;
    int refused_ = 0;
    int bootstrapStatus_ = 404;
    std::string bootstrapBody_;
    std::map<std::string, std::string> documents_;
    int revision_ = 0;
    int conflicts_ = 0;
    std::shared_ptr<Gate> gate_;
    std::function<void()> onHeld_;
    std::vector<std::string> uploads_;
};

} // namespace quillora::test
