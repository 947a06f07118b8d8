/*
 * Maps one snapshot of coordinator state to every label, visibility and enabled flag of the
 * account window, and formats the last-sync time. of is a pure function. Two derived flags, busy
 * and ready, gate most controls, and an open first-sync question swaps the sync actions for the
 * choice actions. lastSyncTimeText always uses the zh-TW locale through ICU, falling back to a
 * fixed pattern when ICU cannot create a formatter.
 */
#include "account/student_account_window_state.h"

#include "util/icu_text.h"
#include "util/time_format.h"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace quillora {

StudentAccountWindowState StudentAccountWindowState::of(const StudentAccountWindowInput& in) {
    // A pending login counts as busy, so it disables logout, provider and sync controls.
    const bool busy = in.operationRunning || in.loginPending;
    const bool ready = in.signedIn && !busy;
    const bool choosing = in.signedIn && in.choosing;
    StudentAccountWindowState out;
    out.identity = in.signedIn ? in.displayName : "登入一次，開始使用";
    out.identityDetail = in.signedIn ? in.email : "可在電腦之間同步設定與提示詞，\n並可選用學員 AI 服務。";
    // A development label replaces the badge text, while badgeSignedIn still follows sign-in.
    out.badge = in.developmentLabel ? *in.developmentLabel : in.signedIn ? "已登入" : "尚未登入";
    out.badgeSignedIn = in.signedIn;
    out.status = in.status;
    out.statusWarning = in.conflictsRecorded;
    out.provider = std::string("目前使用：") + (in.usesStudentProvider ? "諾維教育訓練" : "自己的提供者與金鑰");
    out.loginTitle = in.loginPending ? "取消登入" : "登入諾維教育訓練";
    out.loginVisible = !in.signedIn;
    // Stays enabled during a pending login so the same button, titled "取消登入", can cancel it.
    out.loginEnabled = !in.operationRunning || in.loginPending;
    out.logoutVisible = in.signedIn;
    out.logoutEnabled = ready;
    out.providerEnabled = ready;
    out.studentOn = in.usesStudentProvider;
    out.syncNowEnabled = ready && in.syncEnabled;
    out.syncToggleEnabled = ready;
    out.syncToggleOn = in.syncEnabled;
    out.syncActionsVisible = !choosing;
    out.choiceActionsVisible = choosing;
    out.choiceEnabled = ready;
    out.acknowledgeVisible = !choosing && (in.copies > 0 || in.conflictsRecorded);
    out.acknowledgeEnabled = !busy;
    out.conflictsTitle = in.copies > 0 ? "查看副本（" + std::to_string(in.copies) + "）" : "查看同步副本";
    // The open first-sync question takes precedence over the last-sync time.
    if (choosing)
        out.lastSyncText = "請選擇第一次同步的方式";
    else if (in.signedIn && in.lastSyncKnown)
        out.showsLastSyncTime = true;
    else if (in.signedIn)
        out.lastSyncText = in.syncEnabled ? "等待首次同步" : "自動同步未開啟";
    else
        out.lastSyncText = "登入後可開啟同步";
    out.spinning = busy;
    return out;
}

std::string lastSyncTimeText(std::chrono::system_clock::time_point when, std::string_view timeZone) {
    // The windows speak Traditional Chinese whatever the process's locale, so the date does too.
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale("zh", "TW")));
    if (!format)
        return "上次同步：" + formatLocalTime(when, "%Y/%m/%d %H:%M");
    // An empty zone keeps the formatter's default zone.
    if (!timeZone.empty())
        format->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(timeZone)));
    icu::UnicodeString text;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // UDate counts milliseconds since the Unix epoch, so the time point is converted at
    // millisecond precision.
    format->format(static_cast<UDate>(milliseconds.count()), text);
    return "上次同步：" + fromUnicode(text);
}

} // namespace quillora
