/*
 * Serves a fake student site over HTTPS on a loopback port for account tests. It issues
 * authorization codes, exchanges them against a PKCE verifier, answers bootstrap and document
 * requests, and records what it received. Handlers share state with the test thread under mutex_,
 * which every accessor takes as well. Tests set replies with setBootstrap, setDocuments,
 * conflictNextUploads and holdNextUpload, and read results through uploads, documents, paths and
 * the other getters. The constructor returns only once the server is listening, and the destructor
 * releases a held upload before stopping the server.
 */
#include "fake_student_site.h"

#include "account/student_login_pkce.h"
#include "support/eventually.h"
#include "support/test_certificate.h"
#include "util/url.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace quillora::test {
namespace {

// Sets the status and a JSON body; handlers return its result to stop early.
void answerJSON(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

} // namespace

FakeStudentSite::FakeStudentSite() {
    const auto& certificate = testCertificate();
    server_ = std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(), certificate.privateKey.c_str());
    // Records each request as "METHOD path" once it is handled; count and paths read this list.
    server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.method + " " + request.path);
    });
    server_->Get("/api/quillora/authorize", [this](const httplib::Request& request, httplib::Response& response) {
        // The site reads its query in a fixed order.
        const auto url = Url::parse("https://site" + request.target);
        const auto items = url ? url->queryItems() : std::nullopt;
        std::vector<std::string> names;
        std::map<std::string, std::string> values;
        for (const auto& item : items.value_or(std::vector<UrlQueryItem>{})) {
            names.push_back(item.name);
            values[item.name] = item.value.value_or("");
        }
        // Anything other than exactly these four names in this order, or a method other than S256,
        // is answered with 400.
        if (names != std::vector<std::string>{"redirect_uri", "code_challenge", "code_challenge_method", "state"} ||
            values["code_challenge_method"] != "S256")
            return answerJSON(response, 400, R"({"error":"invalid_request"})");
        std::lock_guard lock(mutex_);
        // Codes are numbered from the count issued so far, so the first is "one-time-1-b41d". Each
        // is kept unused, with the challenge and redirect it must later match.
        const std::string code = "one-time-" + std::to_string(issued_.size() + 1) + "-b41d";
        codes_[code] = {values["code_challenge"], values["redirect_uri"], false};
        issued_.push_back(code);
        response.status = 302;
        response.set_header("Location", values["redirect_uri"] + "?code=" + code + "&state=" + values["state"]);
    });
    server_->Post("/api/quillora/token", [this](const httplib::Request& request, httplib::Response& response) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex_);
        const auto refuse = [&] {
            ++refused_;
            answerJSON(response, 400, R"({"error":"invalid_grant"})");
        };
        // A body that is not an object or lacks any of the three fields counts as a refused
        // exchange.
        if (!body.is_object() || !body.contains("code") || !body.contains("codeVerifier") ||
            !body.contains("redirectUri"))
            return refuse();
        const auto found = codes_.find(body["code"].get<std::string>());
        // The code must exist and be unused, and the request must carry the same redirect URI and
        // a verifier whose challenge matches the one given at authorize. Marking the code used
        // makes a second exchange of it fail.
        if (found == codes_.end() || found->second.used || found->second.redirect != body["redirectUri"] ||
            StudentLoginPKCE::challenge(body["codeVerifier"].get<std::string>()) != found->second.challenge)
            return refuse();
        found->second.used = true;
        answerJSON(response, 200, sessionJSON());
    });
    server_->Get("/api/quillora/bootstrap", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        answerJSON(response, bootstrapStatus_, bootstrapBody_);
    });
    server_->Get("/api/quillora/documents", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        answerJSON(response, 200, snapshotLocked());
    });
    // Records the body first, then takes any gate and onHeld once, so only the next upload is
    // held. Both run outside the lock, so the test and other handlers can proceed while this
    // request waits.
    server_->Put("/api/quillora/documents", [this](const httplib::Request& request, httplib::Response& response) {
        std::shared_ptr<Gate> gate;
        std::function<void()> onHeld;
        {
            std::lock_guard lock(mutex_);
            uploads_.push_back(request.body);
            gate = std::exchange(gate_, nullptr);
            onHeld = std::exchange(onHeld_, nullptr);
        }
        if (onHeld)
            onHeld();
        if (gate)
            gate->wait();
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex_);
        // Each pending conflict also advances the revision, so a retry that sends the old revision
        // fails as well.
        if (conflicts_ > 0) {
            --conflicts_;
            ++revision_;
            return answerJSON(response, 409, R"({"error":"revision_conflict"})");
        }
        // Accepted only against the current revision as a string. Example: with revision_ 3, a
        // body revision of "3" replaces all documents and moves revision_ to 4.
        if (!body.is_object() || body.value("revision", "") != std::to_string(revision_))
            return answerJSON(response, 409, R"({"error":"revision_conflict"})");
        documents_.clear();
        for (const auto& [name, text] : body["documents"].items())
            documents_[name] = text.get<std::string>();
        ++revision_;
        answerJSON(response, 200, snapshotLocked());
    });
    // Sign-out is answered with 204 without checking anything.
    server_->Delete("/api/quillora/session",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    // Headers and body go out in separate writes; without this the body waits for a delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Binds a free port on loopback only; tests reach it through connectTo.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the fake site could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the listen thread, so no request can race the server's startup.
    if (!eventually([&] { return server_->is_running(); }))
        throw std::runtime_error("the fake site did not start listening");
}

// Opens a held gate first, so a PUT blocked in wait can return before the server stops and its
// thread is joined.
FakeStudentSite::~FakeStudentSite() {
    {
        std::lock_guard lock(mutex_);
        if (gate_)
            gate_->open();
    }
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeStudentSite::connectTo(const std::string& host) const {
    return host + ":443:127.0.0.1:" + std::to_string(port_);
}

// The body of a successful token exchange, carrying accessToken() as its token.
std::string FakeStudentSite::sessionJSON() const {
    return R"({"account":{"displayName":"林小明","email":"ming@example.test","id":"acct-42"},)"
           R"("accessToken":")" +
           accessToken() + R"(","expiresAt":"2031-05-01T00:00:00Z"})";
}

std::vector<std::string> FakeStudentSite::issuedCodes() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

int FakeStudentSite::refusedExchanges() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

// Must be called with mutex_ held. The revision goes out as a string, which PUT compares against.
std::string FakeStudentSite::snapshotLocked() const {
    nlohmann::json json = {{"revision", std::to_string(revision_)}, {"documents", nlohmann::json::object()}};
    for (const auto& [name, text] : documents_)
        json["documents"][name] = text;
    return json.dump();
}

// Counts exact "METHOD path" strings. The logged path has no query, so "GET
// /api/quillora/authorize" counts every authorize request.
int FakeStudentSite::count(const std::string& request) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), request));
}

void FakeStudentSite::setBootstrap(int status, std::string body) {
    std::lock_guard lock(mutex_);
    bootstrapStatus_ = status;
    bootstrapBody_ = std::move(body);
}

void FakeStudentSite::setDocuments(std::map<std::string, std::string> documents, int revision) {
    std::lock_guard lock(mutex_);
    documents_ = std::move(documents);
    revision_ = revision;
}

std::map<std::string, std::string> FakeStudentSite::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

int FakeStudentSite::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

// The next count uploads fail with 409, whatever they send.
void FakeStudentSite::conflictNextUploads(int count) {
    std::lock_guard lock(mutex_);
    conflicts_ = count;
}

// Only the next upload waits on gate; onHeld runs on that upload's handler thread once its body
// has been recorded.
void FakeStudentSite::holdNextUpload(std::shared_ptr<Gate> gate, std::function<void()> onHeld) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
    onHeld_ = std::move(onHeld);
}

std::vector<std::string> FakeStudentSite::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::vector<std::string> FakeStudentSite::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

} // namespace quillora::test
