#include "fake_student_site.h"

#include "account/student_login_pkce.h"
#include "support/eventually.h"
#include "support/test_certificate.h"
#include "util/url.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quillora::test {
namespace {

void answerJSON(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

} // namespace

FakeStudentSite::FakeStudentSite() {
    const auto& certificate = testCertificate();
    server_ = std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(), certificate.privateKey.c_str());
    server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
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
        if (names != std::vector<std::string>{"redirect_uri", "code_challenge", "code_challenge_method", "state"} ||
            values["code_challenge_method"] != "S256")
            return answerJSON(response, 400, R"({"error":"invalid_request"})");
        std::lock_guard lock(mutex_);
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
        if (!body.is_object() || !body.contains("code") || !body.contains("codeVerifier") ||
            !body.contains("redirectUri"))
            return refuse();
        const auto found = codes_.find(body["code"].get<std::string>());
        if (found == codes_.end() || found->second.used || found->second.redirect != body["redirectUri"] ||
            StudentLoginPKCE::challenge(body["codeVerifier"].get<std::string>()) != found->second.challenge)
            return refuse();
        found->second.used = true;
        answerJSON(response, 200, sessionJSON());
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("the fake site could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!eventually([&] { return server_->is_running(); }))
        throw std::runtime_error("the fake site did not start listening");
}

FakeStudentSite::~FakeStudentSite() {
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeStudentSite::connectTo(const std::string& host) const {
    return host + ":443:127.0.0.1:" + std::to_string(port_);
}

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

std::vector<std::string> FakeStudentSite::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

} // namespace quillora::test
