#pragma once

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

// The learning site's sign-in on 127.0.0.1 over TLS: "authorize" checks its query, remembers the challenge and
// sends the browser on to the callback with a one-time code; "token" accepts that code once, only with the
// verifier whose S256 challenge was sent and the same redirect URI, and hands out a session.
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
    // Paths of every request, in order of arrival.
    std::vector<std::string> paths() const;

private:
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
};

} // namespace quillora::test
