#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
// left to the window (`lastSyncText` empty, `showsLastSyncTime` true), which writes it with lastSyncTimeText.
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

// "上次同步：" and the time of the last sync in the window's language: an abbreviated date and a short time, as
// "上次同步：2025年12月9日 晚上7:06", in `timeZone` (an IANA name; empty: this computer's zone).
std::string lastSyncTimeText(std::chrono::system_clock::time_point when, std::string_view timeZone = {});

} // namespace quillora
