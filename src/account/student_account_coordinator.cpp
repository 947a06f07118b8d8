#include "account/student_account_coordinator.h"

#include "account/student_account_server.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"

#include <QTimer>

namespace quillora {
namespace {

constexpr const char* kReleaseCallbackScheme = "com.norvale.quillora.auth";
constexpr const char* kDevelopmentCallbackScheme = "com.norvale.quillora.dev.auth";
constexpr const char* kReleaseBundleIdentifierFallback = "com.kestrel42.Quillora";

// The scheme of a URL text, lower-cased; none when the text does not start with one.
std::optional<std::string> lowercasedScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

// Stands in when no secret store was given: every call reports the store unreachable.
class UnreachableSecretStore final : public SecretStore {
public:
    SecretStoreReadResult find(const std::string&, const std::string&) override { return {unreachable(), {}}; }
    SecretStoreResult update(const std::string&, const std::string&, std::string_view, const std::string&) override {
        return unreachable();
    }
    SecretStoreResult add(const std::string&, const std::string&, std::string_view, const std::string&) override {
        return unreachable();
    }
    SecretStoreResult remove(const std::string&, const std::string&) override { return unreachable(); }

private:
    static SecretStoreResult unreachable() { return {SecretStoreStatus::unavailable, "no secret store"}; }
};

std::shared_ptr<SecretStore> storeOrUnreachable(std::shared_ptr<SecretStore> store) {
    return store ? std::move(store) : std::make_shared<UnreachableSecretStore>();
}

std::string readOrEmpty(const std::filesystem::path& file) {
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

const char* outcomeName(StudentLoginCallbackOutcome outcome) {
    switch (outcome) {
    case StudentLoginCallbackOutcome::accepted: return "accepted";
    case StudentLoginCallbackOutcome::cancelled: return "cancelled";
    case StudentLoginCallbackOutcome::noPendingLogin: return "noPendingLogin";
    case StudentLoginCallbackOutcome::mismatched: return "mismatched";
    }
    return "";
}

std::string StudentAccountCoordinator::callbackScheme(const std::optional<std::string>& bundleIdentifier) {
    return isDevelopmentBuild(bundleIdentifier) ? kDevelopmentCallbackScheme : kReleaseCallbackScheme;
}

bool StudentAccountCoordinator::isLoginCallback(const std::string& url,
                                                const std::optional<std::string>& bundleIdentifier) {
    const auto scheme = lowercasedScheme(url);
    return scheme && *scheme == callbackScheme(bundleIdentifier);
}

std::string StudentAccountCoordinator::secretService(const std::optional<std::string>& bundleIdentifier,
                                                     const std::string& serverNamespace) {
    std::string service = bundleIdentifier && !bundleIdentifier->empty() ? *bundleIdentifier
                                                                           : kReleaseBundleIdentifierFallback;
    service += ".student-account";
    if (!serverNamespace.empty()) service += "." + serverNamespace;
    return service;
}

std::string StudentAccountCoordinator::stateFileName(const std::string& serverNamespace) {
    return serverNamespace.empty() ? "student-account-state.json"
                                   : "student-account-state-" + serverNamespace + ".json";
}

StudentAccountCoordinator::StudentAccountCoordinator(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      serverNamespace_(StudentAccountServer::namespaceFor(options_.baseURL)),
      secrets_(storeOrUnreachable(options_.secretStore), secretService(options_.bundleIdentifier, serverNamespace_)) {
    // Nothing is written here: a damaged state file is replaced at the first save.
    state_ = StudentAccountLocalState::load(readOrEmpty(options_.paths.localDir / stateFileName(serverNamespace_)));
    try {
        if (const auto text = secrets_.value("session")) {
            if (const auto json = parseJsonIfValid(*text)) accountSession_ = StudentAccountSession::decode(*json);
        }
    } catch (const std::exception& error) {
        // An item that does not decode, or a store that cannot be reached, leaves this computer signed out.
        accountSession_.reset();
        if (options_.logger)
            options_.logger->warn(std::string("Student account session could not be restored. error=") +
                                  error.what());
    }
}

StudentAccountCoordinator::~StudentAccountCoordinator() = default;

void StudentAccountCoordinator::start() {
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kSyncInterval));
    connect(timer_, &QTimer::timeout, this, [this] { synchronize(StudentSyncTrigger::background, {}); });
    timer_->start();
    synchronize(StudentSyncTrigger::explicitRequest, {});
}

void StudentAccountCoordinator::synchronize(StudentSyncTrigger,
                                            std::function<void(const StudentAccountSyncResult&)> completion) {
    const auto refuse = [&](const std::string& message) {
        if (completion) completion({std::nullopt, message});
    };
    if (!accountSession_) return refuse("請先登入學員帳號。");
    if (!state_.syncEnabled && !state_.pendingSetup) return refuse("請先啟用帳號同步。");
    // The exchange with the account service is not part of this build: a signed-in computer is told so once
    // in the log, and every request is refused with that reason.
    const std::string notice = "這個版本尚未提供學員帳號同步。";
    if (options_.logger && lastLoggedNotice_ != notice) {
        options_.logger->warn("Student account synchronisation is not available in this build.");
        lastLoggedNotice_ = notice;
    }
    refuse(notice);
}

std::optional<StudentLoginCallbackOutcome> StudentAccountCoordinator::handleLoginCallback(const std::string& url) {
    if (!isLoginCallback(url, options_.bundleIdentifier)) return std::nullopt;
    // A sign-in is never pending: this build starts none.
    publish("沒有進行中的登入，請重新按「登入」。");
    return StudentLoginCallbackOutcome::noPendingLogin;
}

void StudentAccountCoordinator::publish(const std::string& text) {
    status_ = text;
    if (onChange) onChange();
}

} // namespace quillora
