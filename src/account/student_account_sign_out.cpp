// Sign-out, the revocation queue and the conflict copies.
#include "account/student_account_coordinator.h"

#include "account/student_account_errors.h"
#include "account/student_sync_documents.h"
#include "config/app_config_json.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"

#include <algorithm>

namespace quillora {
namespace {

// The secret-store entry holding the queue as a compact JSON array of tokens; the label goes with
// it into the store.
constexpr const char* kRevocationsAccount = "pending-revocations";
constexpr const char* kRevocationsLabel = "Quillora 待撤銷登入";
const std::string kConflictFolder(StudentSyncDocuments::kConflictFolder);

} // namespace

// A missing entry, text that is not JSON, a non-array, a single non-string element or a store
// exception all yield an empty queue.
std::vector<std::string> StudentAccountCoordinator::pendingRevocations() const {
    try {
        const auto text = secrets_.value(kRevocationsAccount);
        if (!text)
            return {};
        const auto json = parseJsonIfValid(*text);
        if (!json || !json->is_array())
            return {};
        std::vector<std::string> tokens;
        for (const auto& item : *json) {
            if (!item.is_string())
                return {};
            tokens.push_back(item.get<std::string>());
        }
        return tokens;
    } catch (const std::exception&) {
        return {};
    }
}

// An empty list removes the entry instead of storing "[]". Exceptions from the store propagate to
// the caller.
void StudentAccountCoordinator::saveRevocations(const std::vector<std::string>& tokens) {
    if (tokens.empty())
        return secrets_.remove(kRevocationsAccount);
    secrets_.set(kRevocationsAccount, toJsonText(nlohmann::ordered_json(tokens), kCompactJson), kRevocationsLabel);
}

// Calls done(nullptr) synchronously when nothing is queued.
void StudentAccountCoordinator::flushRevocations(StepDone done) {
    auto tokens = pendingRevocations();
    if (tokens.empty())
        return done(nullptr);
    revokeFrom(std::move(tokens), 0, std::move(done));
}

// Revokes one token at a time, recursing from each answer; index must be below tokens.size().
// token is copied before tokens is moved into the capture.
void StudentAccountCoordinator::revokeFrom(std::vector<std::string> tokens, std::size_t index, StepDone done) {
    const std::string token = tokens[index];
    request("session", "DELETE", token, std::nullopt,
            [this, tokens = std::move(tokens), index, token, done = std::move(done)](Answer answer) mutable {
                if (answer.error) {
                    // A token the service no longer knows needs no revocation.
                    const auto* http = StudentAccountHTTPError::in(answer.error);
                    // Any error other than 401 stops the chain, so this token and every later one
                    // stay queued.
                    if (!http || http->status() != 401)
                        return done(answer.error);
                }
                try {
                    // Read again: a sign-out meanwhile may have queued another token.
                    auto queue = pendingRevocations();
                    // Removes every copy of this token from the queue as it is now.
                    queue.erase(std::remove(queue.begin(), queue.end(), token), queue.end());
                    saveRevocations(queue);
                } catch (...) {
                    return done(std::current_exception());
                }
                if (index + 1 < tokens.size())
                    return revokeFrom(std::move(tokens), index + 1, std::move(done));
                done(nullptr);
            });
}

void StudentAccountCoordinator::logout() {
    // Ignored while an operation or login is pending, or when signed out.
    if (operationRunning_ || pendingLogin_ || !accountSession_)
        return;
    // Copied because accountSession_ is reset below.
    const StudentAccountSession session = *accountSession_;
    beginOperation();
    try {
        // The token is queued and saved before the session secret is removed. If saving throws,
        // the session stays signed in.
        auto queue = pendingRevocations();
        if (std::find(queue.begin(), queue.end(), session.accessToken) == queue.end())
            queue.push_back(session.accessToken);
        saveRevocations(queue);
        secrets_.remove("session");
        // Changes generation_, so runs that captured the old value count as stale.
        newGeneration();
        accountSession_.reset();
        throttle_ = {};
        clearInitialSync();
        // Puts back the BYOK configuration that continueAfterBootstrap stored before the student
        // provider took over.
        if (usesStudentProvider() && state_.byok)
            restoreProvider(decodeAppConfig(*state_.byok));
        state_.pendingSetup = false;
        saveState();
    } catch (...) {
        // On failure nothing is revoked; the error is published and the operation ends.
        handle(std::current_exception());
        return finishOperation();
    }
    if (options_.onSettingsChanged)
        options_.onSettingsChanged();
    publish("已從本機登出；正在撤銷網站登入憑證。");
    // The operation stays running until the revocation chain answers, which keeps sync and login
    // out meanwhile.
    flushRevocations([this](std::exception_ptr error) {
        // An unreachable service is expected here: the token stays queued for a later sync.
        publish(error ? "已從本機登出；恢復連線後會自動撤銷網站登入憑證。"
                      : "已登出；本機設定、提示詞與 BYOK 金鑰保留。");
        finishOperation();
    });
}

// A missing folder gives an empty list. symlink_status does not follow links, so symlinks are
// skipped along with every other non-regular entry.
std::vector<std::filesystem::path> StudentAccountCoordinator::conflictCopies() const {
    std::vector<std::filesystem::path> copies;
    std::error_code error;
    std::filesystem::directory_iterator entries(options_.paths.localDir / kConflictFolder, error);
    if (error)
        return copies;
    for (const auto& entry : entries) {
        std::error_code statusError;
        const auto linkStatus = entry.symlink_status(statusError);
        if (statusError || !std::filesystem::is_regular_file(linkStatus))
            continue;
        if (!StudentSyncDocuments::isAllowedName("conflicts/" + entry.path().filename().string()))
            continue;
        copies.push_back(entry.path());
    }
    return copies;
}

void StudentAccountCoordinator::deleteConflictCopies() {
    if (operationRunning_ || pendingLogin_)
        return publish("目前正在處理學員帳號，請等待完成後再刪除副本。");
    const auto copies = conflictCopies();
    std::size_t failures = 0;
    for (const auto& copy : copies) {
        std::error_code error;
        // A file already gone (remove returns false) also counts as a failure.
        if (!std::filesystem::remove(copy, error) || error)
            ++failures;
    }
    // Cleared even when some files could not be removed.
    state_.conflicts.clear();
    try {
        saveState();
    } catch (const std::exception& error) {
        return publish(error.what());
    }
    // Cannot underflow, since failures never exceeds copies.size().
    std::string message = "已刪除 " + std::to_string(copies.size() - failures) + " 個同步副本，原檔不受影響。";
    if (failures > 0)
        message += "有 " + std::to_string(failures) + " 個副本無法刪除，請到同步副本資料夾手動處理。";
    if (accountSession_ && state_.syncEnabled)
        message += "下次同步時，雲端與其他電腦上的這些副本也會移除。";
    publish(message);
}

void StudentAccountCoordinator::revealConflicts() {
    const auto folder = options_.paths.localDir / kConflictFolder;
    try {
        // A failure to create the folder is ignored; the folder is still handed to openFolder.
        createOwnerOnlyDirectories(folder);
    } catch (const std::exception&) {
    }
    if (options_.openFolder)
        options_.openFolder(folder);
}

} // namespace quillora
