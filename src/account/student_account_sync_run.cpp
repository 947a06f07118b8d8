// The sync run: accepting a request, the provisioning answer, the finishing steps and the shared failure
// bookkeeping of every account operation.
#include "account/student_account_coordinator.h"

#include "account/student_account_errors.h"
#include "account/student_account_server.h"
#include "account/student_sync_documents.h"
#include "account/student_sync_run.h"
#include "config/app_config_json.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/exception_description.h"
#include "util/json_reading.h"
#include "util/text.h"

namespace quillora {

// Runs in a fixed order: refusals, then the throttle, then the revocation queue, then performSync.
// A refusal reports no outcome and never begins an operation.
void StudentAccountCoordinator::synchronize(StudentSyncTrigger trigger,
                                            std::function<void(const StudentAccountSyncResult&)> completion) {
    // Captures by reference; it is only called synchronously, before synchronize returns.
    const auto refuse = [&](const std::string& message) {
        if (completion)
            completion({std::nullopt, status_, message});
    };
    if (operationRunning_ || pendingLogin_)
        return refuse("目前正在處理學員帳號，請等待完成後再同步。");
    // Queued revocations are sent even by a signed-out computer.
    if (pendingRevocations().empty()) {
        if (!accountSession_)
            return refuse("請先登入學員帳號。");
        if (!state_.syncEnabled && !state_.pendingSetup)
            return refuse("請先啟用帳號同步。");
    }
    const auto started = now();
    if (!throttle_.allows(trigger, started))
        return refuse("學員服務暫時無法使用，稍後會自動重試。");
    // Snapshot of generation_. A sign-out during the run changes it, which stops finish from
    // clearing the backoff and stops recordSyncFailure from counting the error.
    const std::string version = generation_;
    beginOperation();
    publish("正在同步偏好設定與提示詞…");

    const auto finish = [this, version, completion](std::optional<StudentAccountSyncResult::Outcome> outcome,
                                                    std::exception_ptr error) {
        // Only a completed run of the current generation resets backoff; a deferred run leaves it
        // alone.
        if (outcome == StudentAccountSyncResult::Outcome::completed && generation_ == version) {
            throttle_.failures = 0;
            throttle_.nextAllowedAt.reset();
        }
        finishOperation();
        if (completion)
            completion({outcome, status_, error ? std::optional(studentAccountErrorMessage(error)) : std::nullopt});
    };
    // Records the failure before handle, because handle may reset the session and throttle on a
    // 401.
    const auto fail = [this, version, started, finish](std::exception_ptr error) {
        recordSyncFailure(error, version, started);
        handle(error);
        finish(std::nullopt, error);
    };
    flushRevocations([this, trigger, finish, fail](std::exception_ptr error) {
        if (error)
            return fail(error);
        // A signed-out computer stops once its queue is flushed.
        if (!accountSession_) {
            publish("已登出，網站登入憑證已撤銷。");
            return finish(StudentAccountSyncResult::Outcome::completed, nullptr);
        }
        performSync(trigger, [finish, fail](bool completed, std::exception_ptr error) {
            if (error)
                return fail(error);
            finish(completed ? StudentAccountSyncResult::Outcome::completed
                             : StudentAccountSyncResult::Outcome::deferred,
                   nullptr);
        });
    });
}

// Builds the shared SyncRun that every later step receives. The throttle's plan may skip the
// network: a recently remembered profile or a remembered key-unavailable notice is used instead.
void StudentAccountCoordinator::performSync(StudentSyncTrigger trigger, RunDone done) {
    if (!accountSession_)
        return done(false, nullptr);
    auto run = std::make_shared<SyncRun>();
    run->trigger = trigger;
    run->session = *accountSession_;
    run->version = generation_;
    run->done = std::move(done);
    // Deferral, not an error: done(false, nullptr) yields the deferred outcome.
    if (!canApply()) {
        publish("關閉設定、編輯與連線健檢視窗，並等待目前工作完成後，將自動套用與同步。");
        return run->done(false, nullptr);
    }
    const auto plan = throttle_.bootstrapPlan(trigger, run->session.account.id, now());
    switch (plan.kind) {
    case StudentBootstrapPlan::Kind::cached:
        run->bootstrap = plan.profile;
        return continueAfterBootstrap(run, false, std::nullopt);
    case StudentBootstrapPlan::Kind::keyUnavailable:
        run->keyNotice = plan.notice;
        return continueAfterBootstrap(run, false, std::nullopt);
    case StudentBootstrapPlan::Kind::request:
        break;
    }
    request("bootstrap", "GET", run->session.accessToken, std::nullopt, [this, run](Answer answer) {
        if (answer.error) {
            const auto* http = StudentAccountHTTPError::in(answer.error);
            // Not a failure: documents still sync without a student provider, and the service's
            // message becomes the run's notice.
            if (http && http->status() == 409 && http->serviceCode() == "student_api_key_unavailable") {
                run->keyNotice = http->what();
                return continueAfterBootstrap(run, true, http->logSummary());
            }
            return run->done(false, answer.error);
        }
        try {
            auto bootstrap = decodeStudentAccountAnswer(
                "GET bootstrap", [&] { return decodeRecord<StudentAccountBootstrap>(answer.body); });
            // Rejects an answer for another account, an API base this portal may not set, or a key
            // that is blank after trimming.
            if (bootstrap.account.id != run->session.account.id ||
                !StudentAccountServer::acceptsAIBase(bootstrap.apiBase, api_.baseURL(), options_.development) ||
                trimmed(bootstrap.apiKey).empty())
                throw QuilloraError("學員提供者資料無效。");
            run->bootstrap = std::move(bootstrap);
        } catch (...) {
            return run->done(false, std::current_exception());
        }
        continueAfterBootstrap(run, true, std::nullopt);
    });
}

// requested is true only for an answer that came from the network; only such an answer updates the
// throttle's memory.
void StudentAccountCoordinator::continueAfterBootstrap(std::shared_ptr<SyncRun> run, bool requested,
                                                       std::optional<std::string> keyUnavailableSummary) {
    if (!isCurrent(run->version))
        return run->done(false, nullptr);
    if (requested && run->bootstrap) {
        throttle_.bootstrap = StudentSyncThrottle::RememberedBootstrap{*run->bootstrap, now()};
        throttle_.keyUnavailable.reset();
    } else if (requested) {
        const bool firstNotice = !throttle_.keyUnavailable;
        throttle_.bootstrap.reset();
        throttle_.keyUnavailable = StudentSyncThrottle::RememberedNotice{*run->keyNotice, now()};
        // Warns and notifies once, until a successful bootstrap clears keyUnavailable.
        if (firstNotice) {
            if (options_.logger)
                options_.logger->warn("Student API key unavailable; documents still sync and background sync "
                                      "rechecks at most every 6 hours. " +
                                      keyUnavailableSummary.value_or(""));
            if (options_.onProviderWarning)
                options_.onProviderWarning(*run->keyNotice);
        }
    }
    try {
        run->knownCredentials = knownCredentials(*run);
        if (!run->bootstrap)
            run->providerSnapshot = loadLocalSettings();
    } catch (...) {
        return run->done(false, std::current_exception());
    }
    if (!canApply()) {
        publish("設定視窗開啟，稍後自動同步。");
        return run->done(false, nullptr);
    }
    // No recorded account counts as the same account: a first sign-in never triggers provider
    // reconfiguration by itself.
    run->sameAccount = !state_.lastAccountID || *state_.lastAccountID == run->session.account.id;
    run->accountChanged = !run->sameAccount;
    run->configureProvider = state_.pendingSetup || (run->accountChanged && usesStudentProvider());
    try {
        run->defaults = StudentSyncDocuments::defaults(options_.paths);
        try {
            // The baseline file is per account id.
            run->baseline = decodeStudentCloudSnapshot(parseJson(readFile(baselineURL(run->session.account.id))));
        } catch (const std::exception&) {
            // A missing or unreadable baseline is a first sync.
            run->baseline.reset();
        }
        run->baseDocuments = run->baseline ? run->baseline->documents : run->defaults;
        // Saves the current BYOK settings before the student provider is set up, so logout can
        // restore them.
        if (state_.pendingSetup && !usesStudentProvider())
            state_.byok = encodeAppConfig(loadLocalSettings());
    } catch (...) {
        return run->done(false, std::current_exception());
    }
    // With sync off, the document exchange is skipped, but the provider is still committed.
    if (state_.syncEnabled)
        return exchangeDocuments(run);
    if (!isCurrent(run->version) || !canApply())
        return run->done(false, nullptr);
    finishRun(run, false);
}

void StudentAccountCoordinator::finishRun(std::shared_ptr<SyncRun> run, bool afterExchange) {
    // The exchange is asynchronous, so staleness and canApply are checked again.
    if (afterExchange && (!isCurrent(run->version) || !canApply()))
        return run->done(false, nullptr);
    bool providerChanged = false;
    try {
        if (run->bootstrap) {
            providerChanged = commitStudentProvider(*run->bootstrap, run->configureProvider);
            if (run->configureProvider)
                state_.pendingSetup = false;
        } else if (run->providerSnapshot && run->documentsChanged) {
            restoreLocalProviderValues(*run->providerSnapshot);
        }
        // With sync off and a different account, lastAccountID is kept, so the next run still sees
        // an account change.
        if (state_.syncEnabled || run->sameAccount)
            state_.lastAccountID = run->session.account.id;
        saveState();
    } catch (...) {
        return run->done(false, std::current_exception());
    }
    if ((run->documentsChanged || providerChanged) && options_.onSettingsChanged)
        options_.onSettingsChanged();
    if (run->bootstrap && run->configureProvider && options_.onStudentProviderConfigured)
        options_.onStudentProviderConfigured();
    const std::string suffix = run->keyNotice ? "\n" + *run->keyNotice : std::string();
    // The first-sync choice ends the run as deferred, leaving the provider already committed.
    if (run->choiceNeeded) {
        publish("雲端已有這個帳號的設定，與這台電腦不同（" +
                (initialSyncComparison_ ? initialSyncComparison_->summary() : std::string()) +
                "）。第一次同步請選擇「以雲端為準」或「以這台電腦為準」；不想同步可關閉自動同步。" + suffix);
        return run->done(false, nullptr);
    }
    // Logs the recovery once and clears the dedupe key, so the next failure is logged again.
    if (lastLoggedFailure_) {
        lastLoggedFailure_.reset();
        if (options_.logger)
            options_.logger->info("Student account sync recovered.");
    }
    std::string message;
    if (!state_.conflicts.empty())
        message = StudentSyncDocuments::conflictSummary(state_.conflicts);
    else if (state_.syncEnabled)
        message = "已登入，偏好設定與提示詞已同步。";
    else
        message = "已登入；自動同步未開啟，偏好設定與提示詞只保存在這台電腦。";
    publish(message + suffix);
    run->done(true, nullptr);
}

// The bootstrap key and the stored student credential are added whatever their length. Duplicates
// are possible, and the access token always comes last.
std::vector<std::string> StudentAccountCoordinator::knownCredentials(const SyncRun& run) const {
    std::vector<std::string> known;
    if (run.bootstrap)
        known.push_back(run.bootstrap->apiKey);
    if (options_.credentialStore) {
        if (auto key = options_.credentialStore->getSecret(kStudentCredentialName))
            known.push_back(std::move(*key));
        // Every stored key: none of them may travel in a prompt or rule file. Very short values would match
        // ordinary words.
        for (const auto& credential : options_.credentialStore->list()) {
            auto key = options_.credentialStore->getSecret(credential.name);
            if (key && key->size() >= 8)
                known.push_back(std::move(*key));
        }
    }
    known.push_back(run.session.accessToken);
    return known;
}

// ---- Failures ----

void StudentAccountCoordinator::recordSyncFailure(const std::exception_ptr& error, const std::string& version,
                                                  ContinuousClock::time_point started) {
    // Stale runs do not touch the throttle. A 401 does not count toward backoff, because handle
    // resets the throttle.
    if (!isCurrent(version))
        return;
    const auto* http = StudentAccountHTTPError::in(error);
    if (http && http->status() == 401)
        return;
    throttle_.recordFailure(started, now(), http ? http->retryAfter() : std::nullopt);
}

void StudentAccountCoordinator::handle(const std::exception_ptr& error) {
    // Does nothing once a stop is requested, which avoids publishing during shutdown.
    if (operationStop_.stop_requested())
        return;
    // A 401 signs out locally: the session secret is removed (errors ignored) and the throttle
    // resets, but no token is queued for revocation.
    if (const auto* http = StudentAccountHTTPError::in(error); http && http->status() == 401) {
        accountSession_.reset();
        try {
            secrets_.remove("session");
        } catch (const std::exception&) {
        }
        throttle_ = {};
    }
    logFailure(error);
    std::string text = studentAccountErrorMessage(error);
    // Keeps the key-unavailable notice visible beneath any error.
    if (throttle_.keyUnavailable)
        text += "\n" + throttle_.keyUnavailable->message;
    publish(text);
}

void StudentAccountCoordinator::logFailure(const std::exception_ptr& error) {
    const std::string detail = studentAccountErrorLogDetail(error);
    // Consecutive identical details are logged only once.
    if (detail == lastLoggedFailure_)
        return;
    lastLoggedFailure_ = detail;
    if (options_.logger)
        options_.logger->warn("Student account operation failed. " + detail);
}

} // namespace quillora
