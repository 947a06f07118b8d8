/*
 * Tests StudentAccountWindowState::of, which maps an input of account flags into the window's
 * texts and its enabled, visible and spinner flags. It also tests lastSyncTimeText, which formats
 * the last sync time in a given time zone. Each case starts from a default or baseline input,
 * changes a field or two, and checks only the outputs it concerns.
 */
#include "account/student_account_window_state.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using State = StudentAccountWindowState;

// The baseline is signed in with sync on and idle, with a name, an email and a status; each
// variant copies it and changes one or two fields.
StudentAccountWindowInput signedIn() {
    StudentAccountWindowInput input;
    input.signedIn = true;
    input.displayName = "林小明";
    input.email = "ming@example.test";
    input.syncEnabled = true;
    input.status = "已登入，偏好設定與提示詞已同步。";
    return input;
}

TEST(StudentAccountWindowState, RefreshRulesFollowTheCoordinatorsState) {
    struct Case {
        const char* name;
        StudentAccountWindowInput input;
        std::function<void(const State&)> check;
    };
    // A default-constructed input is signed out, idle, with no copies.
    StudentAccountWindowInput signedOut;
    StudentAccountWindowInput waiting;
    waiting.loginPending = true;
    // A pending login that also has an operation running must still let the user cancel.
    StudentAccountWindowInput waitingWhileBusy = waiting;
    waitingWhileBusy.operationRunning = true;
    // Running with no pending login and not signed in is the code exchange; the login button is
    // disabled but the spinner shows.
    StudentAccountWindowInput exchanging;
    exchanging.operationRunning = true;
    auto busy = signedIn();
    busy.operationRunning = true;
    // With copies present while busy, acknowledge is shown but disabled along with every other
    // action.
    busy.copies = 2;
    auto syncOff = signedIn();
    syncOff.syncEnabled = false;
    auto synced = signedIn();
    synced.lastSyncKnown = true;
    auto choosing = signedIn();
    choosing.choosing = true;
    choosing.copies = 3;
    auto conflicts = signedIn();
    conflicts.conflictsRecorded = true;
    auto copiesOnly = signedIn();
    copiesOnly.copies = 3;
    auto development = signedIn();
    development.developmentLabel = "本機測試  ·  127.0.0.1:3000";
    auto hosted = signedIn();
    hosted.usesStudentProvider = true;
    const Case cases[] = {
        {"signed out", signedOut,
         [](const State& s) {
             EXPECT_EQ(s.identity, "登入一次，開始使用");
             EXPECT_EQ(s.identityDetail, "可在電腦之間同步設定與提示詞，\n並可選用學員 AI 服務。");
             EXPECT_EQ(s.badge, "尚未登入");
             EXPECT_FALSE(s.badgeSignedIn);
             EXPECT_EQ(s.loginTitle, "登入諾維教育訓練");
             EXPECT_TRUE(s.loginVisible && s.loginEnabled);
             EXPECT_FALSE(s.logoutVisible);
             // Signed out, every account action is disabled, and the provider line shows the
             // user's own provider.
             EXPECT_FALSE(s.providerEnabled || s.syncToggleEnabled || s.syncNowEnabled || s.choiceEnabled);
             EXPECT_EQ(s.lastSyncText, "登入後可開啟同步");
             EXPECT_FALSE(s.spinning);
             EXPECT_EQ(s.provider, "目前使用：自己的提供者與金鑰");
         }},
        {"waiting for the browser", waiting,
         [](const State& s) {
             EXPECT_EQ(s.loginTitle, "取消登入");
             EXPECT_TRUE(s.loginEnabled);
             EXPECT_TRUE(s.spinning);
         }},
        {"a pending sign-in can be cancelled while busy", waitingWhileBusy,
         [](const State& s) { EXPECT_TRUE(s.loginEnabled); }},
        {"exchanging", exchanging,
         [](const State& s) {
             EXPECT_FALSE(s.loginEnabled);
             EXPECT_TRUE(s.spinning);
         }},
        {"signed in and busy", busy,
         [](const State& s) {
             EXPECT_FALSE(s.loginVisible);
             EXPECT_TRUE(s.logoutVisible);
             EXPECT_FALSE(s.logoutEnabled || s.providerEnabled || s.syncToggleEnabled || s.syncNowEnabled ||
                          s.choiceEnabled || s.acknowledgeEnabled);
             EXPECT_TRUE(s.acknowledgeVisible);
             EXPECT_TRUE(s.spinning);
         }},
        {"sync off", syncOff,
         [](const State& s) {
             EXPECT_FALSE(s.syncNowEnabled);
             EXPECT_TRUE(s.syncToggleEnabled);
             EXPECT_FALSE(s.syncToggleOn);
             EXPECT_EQ(s.lastSyncText, "自動同步未開啟");
         }},
        {"signed in, idle", signedIn(),
         [](const State& s) {
             EXPECT_EQ(s.identity, "林小明");
             EXPECT_EQ(s.identityDetail, "ming@example.test");
             EXPECT_EQ(s.badge, "已登入");
             EXPECT_TRUE(s.badgeSignedIn);
             EXPECT_TRUE(s.logoutEnabled && s.providerEnabled && s.syncNowEnabled && s.syncToggleOn);
             // Signed in with no known last sync shows the waiting-for-first-sync text.
             EXPECT_EQ(s.lastSyncText, "等待首次同步");
             EXPECT_FALSE(s.acknowledgeVisible);
             EXPECT_EQ(s.conflictsTitle, "查看同步副本");
             EXPECT_FALSE(s.statusWarning);
         }},
        {"synced before", synced,
         [](const State& s) {
             EXPECT_TRUE(s.showsLastSyncTime);
             // Once a sync time is known, the text is empty and the window shows the time instead.
             EXPECT_EQ(s.lastSyncText, "");
         }},
        {"first sync undecided", choosing,
         [](const State& s) {
             // While choosing the first sync, the sync actions and acknowledge are hidden even
             // though there are copies.
             EXPECT_FALSE(s.syncActionsVisible);
             EXPECT_TRUE(s.choiceActionsVisible && s.choiceEnabled);
             EXPECT_FALSE(s.acknowledgeVisible);
             EXPECT_EQ(s.lastSyncText, "請選擇第一次同步的方式");
         }},
        {"conflicts recorded", conflicts,
         [](const State& s) {
             EXPECT_TRUE(s.statusWarning);
             // Recorded conflicts turn the status into a warning and enable acknowledge.
             EXPECT_TRUE(s.acknowledgeVisible && s.acknowledgeEnabled);
         }},
        {"copies without recorded conflicts", copiesOnly,
         [](const State& s) {
             // With copies but no recorded conflicts, the title carries the count, 3 here.
             EXPECT_EQ(s.conflictsTitle, "查看副本（3）");
             EXPECT_TRUE(s.acknowledgeVisible);
         }},
        {"development origin", development,
         [](const State& s) {
             // The development label replaces the badge text, yet the badge keeps its signed-in
             // look.
             EXPECT_EQ(s.badge, "本機測試  ·  127.0.0.1:3000");
             EXPECT_TRUE(s.badgeSignedIn);
         }},
        {"hosted provider", hosted,
         [](const State& s) {
             EXPECT_TRUE(s.studentOn);
             EXPECT_EQ(s.provider, "目前使用：諾維教育訓練");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // State::of is evaluated fresh for each case's input.
        c.check(State::of(c.input));
    }
}

// The window speaks Traditional Chinese, so the last sync's date does too, whatever the process's locale.
TEST(StudentAccountWindowState, LastSyncTimeIsAnAbbreviatedDateAndAShortTimeInChinese) {
    using namespace std::chrono;
    // 2025-12-09 11:06:40 UTC.
    const system_clock::time_point when{seconds(1'765'278'400)};
    struct Case {
        const char* zone;
        const char* text;
    };
    // The same instant is shown as 19:06 in Taipei (UTC+8, evening), 11:06 in UTC (morning) and
    // 03:06 in Los Angeles (UTC−8 in December, small hours). Each uses a 12-hour clock with a
    // Chinese period word and a Chinese date.
    for (const auto& [zone, text] :
         {Case{"Asia/Taipei", "上次同步：2025年12月9日 晚上7:06"}, Case{"UTC", "上次同步：2025年12月9日 上午11:06"},
          Case{"America/Los_Angeles", "上次同步：2025年12月9日 凌晨3:06"}}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(lastSyncTimeText(when, zone), text);
    }
}

} // namespace
} // namespace quillora
