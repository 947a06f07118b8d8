#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quillora {

// What the account window reads of the coordinator.
struct StudentAccountWindowInput {
    bool signedIn = false;
    std::string displayName;
    std::string email;
    bool operationRunning = false;
    bool loginPending = false;
    bool syncEnabled = false;
    bool conflictsRecorded = false;
    bool lastSyncKnown = false;
    bool choosing = false;                       // the first-sync question is open
    std::optional<std::string> developmentLabel; // a development build's origin label
    bool usesStudentProvider = false;
    std::size_t copies = 0;
    std::string status;
};

// Every text, visibility and enabled state of the account window for one input. "上次同步：" with the time is
// left to the window (`lastSyncText` empty, `showsLastSyncTime` true), which formats it in the user's locale.
struct StudentAccountWindowState {
    std::string identity;
    std::string identityDetail;
    std::string badge;
    bool badgeSignedIn = false;
    std::string status;
    bool statusWarning = false;
    std::string provider;
    std::string loginTitle;
    bool loginVisible = true;
    bool loginEnabled = true;
    bool logoutVisible = false;
    bool logoutEnabled = false;
    bool providerEnabled = false;
    bool studentOn = false;
    bool syncNowEnabled = false;
    bool syncToggleEnabled = false;
    bool syncToggleOn = false;
    bool syncActionsVisible = true;
    bool choiceActionsVisible = false;
    bool choiceEnabled = false;
    bool acknowledgeVisible = false;
    bool acknowledgeEnabled = false;
    std::string conflictsTitle;
    std::string lastSyncText;
    bool showsLastSyncTime = false;
    bool spinning = false;

    static StudentAccountWindowState of(const StudentAccountWindowInput& input);
};

} // namespace quillora
