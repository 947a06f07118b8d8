// The document exchange of a sync run: fetch, merge, upload under the revision check, apply, baseline.
#include "account/student_account_coordinator.h"

#include "account/student_account_errors.h"
#include "account/student_sync_documents.h"
#include "account/student_sync_run.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"

#include <algorithm>

namespace quillora {
namespace {

// A 409 answer to the upload starts a new fetch with `retries` one higher; once `retries` equals
// this value, the next 409 ends the run with the "other device is updating" message instead of
// fetching again.
constexpr int kMaxUploadRetries = 2;
// 2001-01-01 00:00:00 UTC in Unix seconds: the epoch of "lastSync".
constexpr double kReferenceEpoch = 978'307'200.0;

// The wire and baseline form: "revision" first, then the documents.
std::string snapshotText(const std::string& revision, const StudentDocumentSet& documents) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["revision"] = revision;
    json["documents"] = nlohmann::ordered_json::object();
    for (const auto& [name, text] : documents)
        json["documents"][name] = text;
    // This compact text is both the PUT body and the content of the baseline file, so a baseline
    // holds exactly what was sent or received.
    return toJsonText(json, kCompactJson);
}

// Parsing and decoding both run inside decodeStudentAccountAnswer, so malformed text or a wrong
// shape surfaces as a StudentAccountAnswerError such as "GET documents: …", while a QuilloraError
// passes through unchanged.
StudentCloudSnapshot decodeSnapshot(std::string_view answer, const std::string& body) {
    return decodeStudentAccountAnswer(answer, [&] { return decodeStudentCloudSnapshot(parseJson(body)); });
}

// Looks up the settings document by kSettingsName and copies its text; a set without one yields
// nullopt, which is handed on to StudentSyncDocuments::snapshot.
std::optional<std::string> preferencesOf(const StudentDocumentSet& documents) {
    const auto found = documents.find(std::string(StudentSyncDocuments::kSettingsName));
    return found == documents.end() ? std::nullopt : std::optional(found->second);
}

// The defaults with every document the cloud also holds taken from the cloud.
StudentDocumentSet overlaid(StudentDocumentSet defaults, const StudentDocumentSet& cloud) {
    for (const auto& [name, text] : cloud)
        defaults[name] = text;
    return defaults;
}

// Appending, then sorting and removing duplicates keeps the list sorted and free of repeats;
// adding the same messages twice leaves it unchanged.
void addConflicts(std::vector<std::string>& conflicts, const std::vector<std::string>& added) {
    conflicts.insert(conflicts.end(), added.begin(), added.end());
    std::sort(conflicts.begin(), conflicts.end());
    conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
}

} // namespace

// A single clock for merge timestamps and "lastSync": the injected wallClock when one is set, else
// the system clock.
std::chrono::system_clock::time_point StudentAccountCoordinator::wallNow() const {
    return options_.wallClock ? options_.wallClock() : std::chrono::system_clock::now();
}

// Each run begins with a fresh Exchange; only a 409 retry creates another one, carrying state over
// from the previous exchange.
void StudentAccountCoordinator::exchangeDocuments(std::shared_ptr<SyncRun> run) {
    fetchDocuments(std::move(run), std::make_shared<Exchange>());
}

// Order inside the callback: a transfer error ends the run with that error, then a decode failure
// does. Only after both does a stale run or a blocked apply end the run with no error.
void StudentAccountCoordinator::fetchDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange) {
    request("documents", "GET", run->session.accessToken, std::nullopt, [this, run, exchange](Answer answer) {
        if (answer.error)
            return run->done(false, answer.error);
        try {
            exchange->cloud = decodeSnapshot("GET documents", answer.body);
        } catch (...) {
            return run->done(false, std::current_exception());
        }
        // Stopping here, before any merge or upload, means a superseded run or an open editor
        // leaves both the cloud and the local files untouched.
        if (!isCurrent(run->version) || !canApply())
            return run->done(false, nullptr);
        mergeDocuments(run, exchange);
    });
}

// Picks a base and a local side for the case at hand, then three-way merges them with the cloud.
// An upload is made only when the merged documents differ from the cloud.
void StudentAccountCoordinator::mergeDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange) {
    const StudentDocumentSet& cloud = exchange->cloud.documents;
    const auto loader = [this] { return loadLocalSettings(); };
    StudentDocumentSet base;
    StudentDocumentSet localSide;
    try {
        // Cloud documents are checked for known credentials before any of them reaches a local
        // snapshot or the merge.
        StudentSyncDocuments::rejectKnownCredentials(cloud, run->knownCredentials);
        exchange->local = StudentSyncDocuments::snapshot(options_.paths, preferencesOf(cloud), loader);
        StudentSyncDocuments::rejectKnownCredentials(exchange->local.documents, run->knownCredentials);
        const StudentDocumentSet& local = exchange->local.documents;
        // The next* flags start as this exchange's own values and are copied into the retry
        // exchange after a 409. A retry therefore keeps the case chosen here.
        exchange->nextEmptyBase = exchange->emptyBase;
        exchange->nextSkipQuestion = exchange->skipQuestion;
        // The base is the cloud, and the local side differs from it only in defaults the cloud
        // lacks, so this computer's current files take no part in the merge.
        const auto fromCloud = [&] {
            base = cloud;
            localSide = overlaid(run->defaults, cloud);
        };
        // Revision "0" with no documents: an account that has never uploaded.
        const bool cloudIsNew = exchange->cloud.revision == "0" && cloud.empty();
        if (run->baseline) {
            if (run->accountChanged) {
                fromCloud();
            } else if (exchange->emptyBase) {
                localSide = local;
                exchange->nextEmptyBase = true;
            } else {
                base = run->baseline->documents;
                localSide = local;
                exchange->nextEmptyBase = false;
            }
        } else if (cloudIsNew) {
            // The cloud's empty snapshot is written as the baseline before merging. If this write
            // throws, the catch below ends the run.
            const auto file = baselineURL(run->session.account.id);
            createOwnerOnlyDirectories(file.parent_path());
            writeFileAtomically(file, snapshotText(exchange->cloud.revision, cloud));
            if (run->accountChanged)
                fromCloud();
            else
                localSide = local;
            // On a 409 retry the cloud is no longer new; these flags send that retry to the
            // skipQuestion branch, with an empty base, instead of asking the user.
            exchange->nextEmptyBase = true;
            exchange->nextSkipQuestion = true;
        } else if (run->accountChanged) {
            fromCloud();
        } else if (exchange->skipQuestion) {
            localSide = local;
            exchange->nextEmptyBase = true;
            exchange->nextSkipQuestion = true;
        } else if (initialSyncChoice_) {
            // The chosen side wins every document; the other side's own documents go.
            base = *initialSyncChoice_ == StudentInitialSyncChoice::cloud ? local : cloud;
            // Both flags are cleared, so a retry comes back through this branch while
            // initialSyncChoice_ stays set; clearInitialSync runs only after a successful apply.
            localSide = local;
            exchange->nextEmptyBase = false;
            exchange->nextSkipQuestion = false;
        } else {
            // If any document differs or exists on one side only, the comparison is stored and the
            // run finishes as a success without merging or uploading. A later run with
            // initialSyncChoice_ set takes the branch above.
            const StudentInitialSyncComparison comparison(local, cloud);
            if (comparison.different + comparison.cloudOnly + comparison.localOnly > 0) {
                initialSyncComparison_ = comparison;
                run->choiceNeeded = true;
                return finishRun(run, true);
            }
            // All counts are zero, so local and cloud already agree and the run's base documents
            // serve as the base.
            base = run->baseDocuments;
            localSide = local;
            exchange->nextEmptyBase = false;
            exchange->nextSkipQuestion = false;
        }
        exchange->merge = StudentSyncDocuments::merge(base, localSide, cloud, wallNow(), exchange->local.withheld);
    } catch (...) {
        return run->done(false, std::current_exception());
    }

    // Validates whatever becomes the new baseline (the fetched cloud or the PUT answer) and
    // rejects known credentials in it; a superseded run ends quietly.
    const auto checkNewBaseline = [this, run, exchange]() {
        if (!isCurrent(run->version))
            return run->done(false, nullptr);
        try {
            StudentSyncDocuments::validate(exchange->newBaseline.documents);
            StudentSyncDocuments::rejectKnownCredentials(exchange->newBaseline.documents, run->knownCredentials);
        } catch (...) {
            return run->done(false, std::current_exception());
        }
        // Applying reads and merges the documents again: a step of its own keeps the GUI thread's steps short.
        post([this, run, exchange] { applyDocuments(run, exchange); });
    };
    // Nothing to upload: the fetched snapshot, revision included, becomes the new baseline.
    if (exchange->merge.mergedDocuments == cloud) {
        exchange->newBaseline = exchange->cloud;
        return checkNewBaseline();
    }
    // The body carries the fetched revision; a 409 means the cloud moved on after the fetch.
    const std::string body = snapshotText(exchange->cloud.revision, exchange->merge.mergedDocuments);
    request("documents", "PUT", run->session.accessToken, body, [this, run, exchange, checkNewBaseline](Answer answer) {
        if (answer.error) {
            // Any failure that is not an HTTP 409 ends the run with that error.
            const auto* http = StudentAccountHTTPError::in(answer.error);
            if (!http || http->status() != 409)
                return run->done(false, answer.error);
            // No local file has been applied yet at this point, so stopping keeps this computer's
            // content as it was.
            if (exchange->retries == kMaxUploadRetries)
                return run->done(false, std::make_exception_ptr(
                                            QuilloraError("其他裝置正在更新設定，稍後會自動重試。本機內容已保留。")));
            // The retry fetches and merges from scratch; only the retry count and the two carried
            // flags survive.
            auto again = std::make_shared<Exchange>();
            again->retries = exchange->retries + 1;
            again->emptyBase = exchange->nextEmptyBase;
            again->skipQuestion = exchange->nextSkipQuestion;
            return fetchDocuments(run, again);
        }
        try {
            // The PUT answer is the snapshot as the service stored it, and it becomes the new
            // baseline.
            exchange->newBaseline = decodeSnapshot("PUT documents", answer.body);
        } catch (...) {
            return run->done(false, std::current_exception());
        }
        checkNewBaseline();
    });
}

// Runs as its own posted step. It re-reads the local files, merges in any edits made during the
// requests, applies, then writes the baseline and stamps "lastSync".
void StudentAccountCoordinator::applyDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange) {
    if (!canApply()) {
        // An editor window blocks applying; the run ends without an error, and the message tells
        // the user a later sync will follow.
        publish("編輯視窗開啟，稍後重新同步。");
        return run->done(false, nullptr);
    }
    const auto loader = [this] { return loadLocalSettings(); };
    try {
        // The user may have edited files while the requests were on their way.
        const auto current =
            StudentSyncDocuments::snapshot(options_.paths, preferencesOf(exchange->cloud.documents), loader);
        StudentSyncDocuments::rejectKnownCredentials(current.documents, run->knownCredentials);
        const bool unchanged = current.documents == exchange->local.documents;
        // After an account switch, edits made during the requests are not merged into the new
        // account's documents; the run stops and leaves them in place.
        if (run->accountChanged && !unchanged) {
            publish("帳號切換時本機文件有變動，稍後重新下載套用。");
            return run->done(false, nullptr);
        }
        StudentSyncMerge toApply = exchange->merge;
        // The second merge uses the earlier snapshot as base, the current files as local side and
        // the stored cloud as the other side. A file edited during the upload keeps that edit over
        // the uploaded text.
        if (!unchanged)
            toApply = StudentSyncDocuments::merge(exchange->local.documents, current.documents,
                                                  exchange->newBaseline.documents, wallNow(), current.withheld);
        // The short-circuit skips apply when nothing would change; documentsChanged is true only
        // when apply itself reports a change.
        run->documentsChanged = toApply.mergedDocuments != current.documents &&
                                StudentSyncDocuments::apply(toApply.mergedDocuments, current.documents, options_.paths,
                                                            loader, current.withheld);

        // Conflicts from the previous account are dropped before the new ones are added.
        if (run->accountChanged)
            state_.conflicts.clear();
        addConflicts(state_.conflicts, toApply.conflictMessages);

        // The baseline file is rewritten only when there was none or it differs from the new one.
        if (!run->baseline || *run->baseline != exchange->newBaseline) {
            const auto file = baselineURL(run->session.account.id);
            createOwnerOnlyDirectories(file.parent_path());
            writeFileAtomically(file, snapshotText(exchange->newBaseline.revision, exchange->newBaseline.documents));
        }
    } catch (...) {
        return run->done(false, std::current_exception());
    }
    if (const auto pruned = StudentSyncDocuments::pruneBackups(options_.paths); pruned > 0 && options_.logger)
        options_.logger->info("已清理 " + std::to_string(pruned) + " 份舊的帳號同步備份（只保留最新 " +
                              std::to_string(StudentSyncDocuments::kKeptBackups) + " 份）。");

    addConflicts(state_.conflicts, exchange->merge.conflictMessages);
    // Unix seconds minus kReferenceEpoch: a wall time of 978,307,260 s stores 60.
    state_.lastSync = std::chrono::duration<double>(wallNow().time_since_epoch()).count() - kReferenceEpoch;
    clearInitialSync();
    finishRun(run, true);
}

} // namespace quillora
