/*
 * Runs the optional student account on the GUI thread: browser sign-in with a PKCE verifier and
 * state, the token exchange, storing the session in the secret store and the periodic
 * synchronisation timer. The constructor derives an origin namespace from the base URL, which
 * names both the secret-store service and the local state file, then loads that state and restores
 * any stored session. Each service call goes through request(), which runs it on a single worker
 * jthread and posts the answer back through post(), guarded by a weak pointer to alive_.
 * Continuations compare the generation string they captured with generation_ through isCurrent(),
 * so results of cancelled or superseded work change nothing. beginOperation() and
 * finishOperation() bracket each operation, and publish() sets the status text and calls onChange.
 */
#include "account/student_account_coordinator.h"

#include "account/student_account_errors.h"
#include "account/student_account_server.h"
#include "account/student_login_pkce.h"
#include "config/secret_access.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/uuid.h"

#include <QTimer>

#include <openssl/sha.h>

#include <cstdio>

namespace quillora {
namespace {

// Used by secretService whenever the build identifier is absent or empty.
constexpr const char* kReleaseBundleIdentifierFallback = "com.kestrel42.Quillora";
// The secret-store account that holds the encoded session; the constructor reads it and
// persistSession writes it.
constexpr const char* kSessionAccount = "session";
constexpr const char* kSessionLabel = "Quillora 學員登入";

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

// Gives secrets_ a backend in every case: a null store becomes one whose calls all report
// unavailable, so later reads and writes fail with a status rather than through a null pointer.
std::shared_ptr<SecretStore> storeOrUnreachable(std::shared_ptr<SecretStore> store) {
    return store ? std::move(store) : std::make_shared<UnreachableSecretStore>();
}

// Any read failure, such as a state file that does not exist yet, yields empty text instead of an
// exception, so construction continues.
std::string readOrEmpty(const std::filesystem::path& file) {
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

// Lowercase hex of the SHA-256 digest, two characters per byte, 64 in all; `pair` holds two digits
// plus the terminator, so byte 0x0a becomes "0a".
std::string sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    char pair[3];
    for (const unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

} // namespace

const char* outcomeName(StudentLoginCallbackOutcome outcome) {
    switch (outcome) {
    case StudentLoginCallbackOutcome::accepted:
        return "accepted";
    case StudentLoginCallbackOutcome::cancelled:
        return "cancelled";
    case StudentLoginCallbackOutcome::noPendingLogin:
        return "noPendingLogin";
    case StudentLoginCallbackOutcome::mismatched:
        return "mismatched";
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to the enum.
    return "";
}

std::string StudentAccountCoordinator::callbackScheme(const std::optional<std::string>& bundleIdentifier) {
    return StudentLoginPKCE::callbackScheme(bundleIdentifier);
}

bool StudentAccountCoordinator::isLoginCallback(const std::string& url,
                                                const std::optional<std::string>& bundleIdentifier) {
    return StudentLoginPKCE::isLoginCallback(url, bundleIdentifier);
}

// Example: no bundle identifier and namespace "dev" give the fallback followed by
// ".student-account.dev"; an empty namespace adds no last segment.
std::string StudentAccountCoordinator::secretService(const std::optional<std::string>& bundleIdentifier,
                                                     const std::string& serverNamespace) {
    std::string service =
        bundleIdentifier && !bundleIdentifier->empty() ? *bundleIdentifier : kReleaseBundleIdentifierFallback;
    service += ".student-account";
    if (!serverNamespace.empty())
        service += "." + serverNamespace;
    return service;
}

// Example: namespace "dev" gives "student-account-state-dev.json".
std::string StudentAccountCoordinator::stateFileName(const std::string& serverNamespace) {
    return serverNamespace.empty() ? "student-account-state.json"
                                   : "student-account-state-" + serverNamespace + ".json";
}

// The initialisers run in the header's declaration order, so serverNamespace_ is already set when
// secrets_ is built from it and api_ is built from options_ only after options_ is moved in.
StudentAccountCoordinator::StudentAccountCoordinator(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), api_(options_.baseURL, options_.httpClient, options_.wallClock),
      serverNamespace_(StudentAccountServer::namespaceFor(options_.baseURL)),
      secrets_(storeOrUnreachable(options_.secretStore), secretService(options_.bundleIdentifier, serverNamespace_)),
      generation_(makeUuid()) {
    // Nothing is written here: a damaged state file is replaced at the first save.
    state_ = StudentAccountLocalState::load(readOrEmpty(stateURL()));
    try {
        // A stored value that is not valid JSON leaves accountSession_ empty without a warning;
        // only exceptions from the store or from decode reach the handler below.
        if (const auto text = secrets_.value(kSessionAccount)) {
            if (const auto json = parseJsonIfValid(*text))
                accountSession_ = StudentAccountSession::decode(*json);
        }
    } catch (const std::exception& error) {
        // An item that does not decode, or a store that cannot be reached, leaves this computer signed out.
        accountSession_.reset();
        if (options_.logger)
            options_.logger->warn(std::string("Student account session could not be restored. error=") + error.what());
    }
}

// The worker is handed operationStop_'s token rather than the jthread's own, so that source has to
// be stopped here before the join. The join waits for a request in flight, and marking the timeout
// flag keeps a timeout scheduled through the scheduleAfter seam from acting.
StudentAccountCoordinator::~StudentAccountCoordinator() {
    if (pendingTimeoutCancelled_)
        *pendingTimeoutCancelled_ = true;
    operationStop_.request_stop();
    if (worker_.joinable())
        worker_.join();
}

std::filesystem::path StudentAccountCoordinator::stateURL() const {
    return options_.paths.localDir / stateFileName(serverNamespace_);
}

// Example: namespace "dev" and any account id give "account-sync/dev-" plus 64 hex characters plus
// ".json". The hash keeps the raw id out of the file name.
std::filesystem::path StudentAccountCoordinator::baselineURL(const std::string& accountID) const {
    const std::string prefix = serverNamespace_.empty() ? std::string() : serverNamespace_ + "-";
    return options_.paths.localDir / "account-sync" / (prefix + sha256Hex(accountID) + ".json");
}

// Any failure to read the local settings counts as not using the student credential.
bool StudentAccountCoordinator::usesStudentProvider() const {
    try {
        return loadLocalSettings().openAi.credentialName == kStudentCredentialName;
    } catch (const std::exception&) {
        return false;
    }
}

ContinuousClock::time_point StudentAccountCoordinator::now() const {
    return options_.now ? options_.now() : ContinuousClock::now();
}

// The weak pointer is checked when the work runs, not when it is posted, so work queued before
// destruction and run afterwards does nothing. Without a postToMainThread seam, the queued
// invokeMethod runs the work in this object's thread's event loop.
void StudentAccountCoordinator::post(std::function<void()> work) {
    std::weak_ptr<char> alive = alive_;
    auto guarded = [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    };
    if (options_.postToMainThread)
        return options_.postToMainThread(std::move(guarded));
    QMetaObject::invokeMethod(this, std::move(guarded), Qt::QueuedConnection);
}

// timer_ doubles as the started flag, and as a child of this object it is deleted with it. Timer
// ticks sync as background runs, while the first sync runs at once as an explicit request.
void StudentAccountCoordinator::start() {
    if (timer_)
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kSyncInterval));
    connect(timer_, &QTimer::timeout, this, [this] { synchronize(StudentSyncTrigger::background, {}); });
    timer_->start();
    synchronize(StudentSyncTrigger::explicitRequest, {});
}

// ---- Sign-in ----

void StudentAccountCoordinator::login() {
    // Only one sign-in or account operation at a time; a second call is ignored with no status
    // change.
    if (operationRunning_ || pendingLogin_)
        return;
    std::string verifier, stateValue;
    // A failure of the random source is shown as status, and nothing is left pending.
    try {
        verifier = StudentLoginPKCE::random(options_.randomBytes);
        stateValue = StudentLoginPKCE::random(options_.randomBytes);
    } catch (const std::exception& error) {
        publish(error.what());
        return;
    }
    const std::string scheme = callbackScheme(options_.bundleIdentifier);
    // Without a handler for the scheme the browser's answer would go nowhere: start nothing.
    if (options_.claimCallbackScheme && !options_.claimCallbackScheme(scheme)) {
        publish("瀏覽器無法把登入結果送回 Quillora，未開始學員登入。");
        return;
    }
    // The pending record holds the verifier, which never leaves this computer until the token
    // exchange, and the state that a callback must echo. If the browser cannot be opened it is
    // cleared again.
    pendingLogin_ = PendingLogin{verifier, stateValue, scheme};
    publish("請在瀏覽器完成學員登入。");

    // The authorize URL carries only the S256 challenge of the verifier, the redirect
    // "<scheme>:<callback path>" that exchange later repeats, and the random state.
    Url url = *Url::parse(api_.endpoint("authorize"));
    url.setQueryItems(std::vector<UrlQueryItem>{{"redirect_uri", scheme + ":" + StudentLoginPKCE::kCallbackPath},
                                                {"code_challenge", StudentLoginPKCE::challenge(verifier)},
                                                {"code_challenge_method", "S256"},
                                                {"state", stateValue}});
    const bool opened = options_.openInBrowser && options_.openInBrowser(url.toString().value_or(""));
    if (!opened) {
        clearPendingLogin();
        publish("無法開啟網站登入。");
        return;
    }
    // The flag is shared with the timeout closure. clearPendingLogin sets it, and the state
    // comparison inside the closure also rejects a timeout left over from an earlier sign-in.
    auto cancelled = std::make_shared<bool>(false);
    pendingTimeoutCancelled_ = cancelled;
    std::weak_ptr<char> alive = alive_;
    auto onTimeout = [this, alive, cancelled, stateValue] {
        if (*cancelled || !alive.lock())
            return;
        if (!pendingLogin_ || pendingLogin_->state != stateValue)
            return;
        clearPendingLogin();
        newGeneration();
        publish("登入逾時，請重新登入。");
    };
    // The Qt single-shot timer uses this object as its context, so it is dropped with the object;
    // the seam's callback relies on the flag and the alive check.
    if (options_.scheduleAfter) {
        options_.scheduleAfter(options_.loginTimeout, std::move(onTimeout));
    } else {
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(options_.loginTimeout), this,
                           std::move(onTimeout));
    }
}

void StudentAccountCoordinator::cancelLogin() {
    if (!pendingLogin_)
        return;
    clearPendingLogin();
    newGeneration();
    publish("登入已取消。");
}

// The flag is set before the pointer is released, so the closure that still holds it sees the
// cancellation.
void StudentAccountCoordinator::clearPendingLogin() {
    pendingLogin_.reset();
    if (pendingTimeoutCancelled_)
        *pendingTimeoutCancelled_ = true;
    pendingTimeoutCancelled_.reset();
}

void StudentAccountCoordinator::newGeneration() {
    generation_ = makeUuid();
}

// Both tests are needed: a generation changed by cancel, timeout or a new sign-in, or a stop on
// the current operation's source, each make a continuation stale. beginOperation replaces the
// source, so a stop requested on an earlier operation does not affect a later one.
bool StudentAccountCoordinator::isCurrent(const std::string& version) const {
    return generation_ == version && !operationStop_.stop_requested();
}

// Returns nothing for URLs that are not sign-in callbacks. A mismatched callback returns early and
// keeps the pending sign-in, so the genuine callback can still complete it, while only a cancelled
// one clears it.
std::optional<StudentLoginCallbackOutcome> StudentAccountCoordinator::handleLoginCallback(const std::string& url) {
    if (!isLoginCallback(url, options_.bundleIdentifier))
        return std::nullopt;
    if (!pendingLogin_) {
        publish("沒有進行中的登入，請重新按「登入」。");
        return StudentLoginCallbackOutcome::noPendingLogin;
    }
    std::string code;
    try {
        code = StudentLoginPKCE::callbackCode(url, pendingLogin_->scheme, pendingLogin_->state);
    } catch (const StudentLoginCallbackError& error) {
        if (error.kind() != StudentLoginCallbackError::Kind::cancelled)
            return StudentLoginCallbackOutcome::mismatched;
        clearPendingLogin();
        newGeneration();
        publish(error.what());
        return StudentLoginCallbackOutcome::cancelled;
    }
    // Copied before clearPendingLogin resets the optional it comes from.
    const PendingLogin pending = *pendingLogin_;
    clearPendingLogin();
    exchange(code, pending.verifier, pending.scheme + ":" + StudentLoginPKCE::kCallbackPath);
    return StudentLoginCallbackOutcome::accepted;
}

// The secret is written first, so if set throws, accountSession_ keeps its previous value.
void StudentAccountCoordinator::persistSession(const StudentAccountSession& session) {
    secrets_.set(kSessionAccount, toJsonText(session.encode(), kCompactJson), kSessionLabel);
    accountSession_ = session;
}

// The directory must exist before the atomic write can place the file.
void StudentAccountCoordinator::saveState() {
    createOwnerOnlyDirectories(options_.paths.localDir);
    writeFileAtomically(stateURL(), state_.encode());
}

void StudentAccountCoordinator::exchange(const std::string& code, const std::string& verifier,
                                         const std::string& redirect) {
    // The generation and start time are captured before any request, so each later check and
    // failure record refers to this exchange.
    const std::string version = generation_;
    const auto started = now();
    beginOperation();
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = code;
    body["codeVerifier"] = verifier;
    body["redirectUri"] = redirect;
    request("token", "POST", std::nullopt, toJsonText(body, kCompactJson), [this, version, started](Answer answer) {
        const auto fail = [this, version, started](std::exception_ptr error) {
            recordSyncFailure(error, version, started);
            handle(error);
            finishOperation();
        };
        // A cancelled request ends the operation quietly: no failure is recorded and the status is
        // left unchanged.
        if (answer.error && isCancellation(answer.error))
            return finishOperation();
        if (answer.error)
            return fail(answer.error);
        StudentAccountSession session;
        try {
            session = decodeStudentAccountAnswer("POST token",
                                                 [&] { return decodeRecord<StudentAccountSession>(answer.body); });
        } catch (...) {
            return fail(std::current_exception());
        }
        // A session decoded after a cancel or a new generation is dropped before anything is
        // stored.
        if (!isCurrent(version))
            return finishOperation();
        try {
            persistSession(session);
            throttle_ = {};
            // Setup stays pending when the settings already use the student credential, when the
            // student provider was requested, or when the own provider reports itself
            // unconfigured. Example: no ownProviderConfigured seam, no request and an own key in
            // the settings give false, so keepsOwnProvider is true and the extra note is shown.
            state_.pendingSetup = usesStudentProvider() ||
                                  (options_.studentProviderRequested && options_.studentProviderRequested()) ||
                                  (options_.ownProviderConfigured && !options_.ownProviderConfigured());
            saveState();
        } catch (...) {
            return fail(std::current_exception());
        }
        const bool keepsOwnProvider = !state_.pendingSetup;
        publish("已登入；正在取得學員金鑰與設定。");
        // Checked again because publish runs onChange, which can cancel the operation.
        if (!isCurrent(version) || !options_.syncAfterLogin)
            return finishOperation();
        performSync(StudentSyncTrigger::explicitRequest, [this, version, started, keepsOwnProvider,
                                                          fail](bool completed, std::exception_ptr error) {
            if (error)
                return fail(error);
            if (completed) {
                // The throttle is reset only if no cancel or new sign-in intervened during the
                // sync.
                if (generation_ == version) {
                    throttle_.failures = 0;
                    throttle_.nextAllowedAt.reset();
                }
                if (keepsOwnProvider)
                    publish(status_ + "\n已保留自己的提供者設定；需要時可在「AI 服務」切換為學員 AI 服務。");
            }
            finishOperation();
        });
    });
}

void StudentAccountCoordinator::beginOperation() {
    // A fresh source for each operation, so a stop requested on an earlier one does not carry
    // over.
    operationStop_ = std::stop_source();
    operationRunning_ = true;
}

void StudentAccountCoordinator::finishOperation() {
    operationRunning_ = false;
    if (onChange)
        onChange();
}

// Stopping the source interrupts the worker's send, and the new generation makes every pending
// continuation fail isCurrent.
void StudentAccountCoordinator::cancelOperation() {
    if (!operationRunning_)
        return;
    operationStop_.request_stop();
    newGeneration();
}

void StudentAccountCoordinator::request(const std::string& path, const std::string& method,
                                        std::optional<std::string> token, std::optional<std::string> body,
                                        std::function<void(Answer)> then) {
    // The previous worker has posted its answer already; it only has to end.
    if (worker_.joinable())
        worker_.join();
    std::weak_ptr<char> alive = alive_;
    // The lambda captures its own copy of api_ and a token of the current stop source. Every
    // exception becomes answer.error, so `then` always runs once on the GUI thread unless the
    // object is destroyed first.
    worker_ = std::jthread([this, api = api_, path, method, token = std::move(token), body = std::move(body),
                            stop = operationStop_.get_token(), then = std::move(then)] {
        Answer answer;
        try {
            answer.body = api.send(path, method, token, body, stop);
        } catch (...) {
            answer.error = std::current_exception();
        }
        post([then, answer = std::move(answer)] { then(answer); });
    });
}

// Every status change goes through here, so onChange runs after each one.
void StudentAccountCoordinator::publish(const std::string& text) {
    status_ = text;
    if (onChange)
        onChange();
}

} // namespace quillora

namespace quillora {

void StudentAccountCoordinator::clearInitialSync() {
    initialSyncComparison_.reset();
    initialSyncChoice_.reset();
}

} // namespace quillora
