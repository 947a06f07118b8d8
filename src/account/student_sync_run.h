#pragma once

#include "account/student_account_coordinator.h"
#include "account/student_sync_records.h"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// What one sync run carries from step to step; dropped when the run ends.
struct StudentAccountCoordinator::SyncRun {
    StudentSyncTrigger trigger = StudentSyncTrigger::explicitRequest;
    StudentAccountSession session;
    std::string version;
    std::optional<StudentAccountBootstrap> bootstrap;
    std::optional<std::string> keyNotice;
    std::vector<std::string> knownCredentials;
    std::optional<AppConfig> providerSnapshot;
    bool sameAccount = true;
    bool accountChanged = false;
    bool configureProvider = false;
    StudentDocumentSet defaults;
    std::optional<StudentCloudSnapshot> baseline;
    StudentDocumentSet baseDocuments;
    bool documentsChanged = false;
    bool choiceNeeded = false;
    RunDone done;
};

// One document exchange of a run; a re-fetch after an upload conflict carries its counters and flags.
struct StudentAccountCoordinator::Exchange {
    int retries = 0;
    bool emptyBase = false;
    bool skipQuestion = false;
    StudentCloudSnapshot cloud;
    StudentLocalSnapshot local;
    StudentSyncMerge merge;
    StudentCloudSnapshot newBaseline;
    // The flags a re-fetch takes, from the row of the merge table used.
    bool nextEmptyBase = false;
    bool nextSkipQuestion = false;
};

} // namespace quillora
