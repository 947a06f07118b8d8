/*
 * Checks the text helpers that turn a health-check state into what the window shows: the first
 * meaningful line of a message, a row's short message and tone, the scrollable details, the API
 * section's status and the bottom status line. Each test is a table, and SCOPED_TRACE names the
 * case so a failure points at its row. Together the cases fix the precedence: a non-empty error
 * over a warning, a failed row over an abort, and an unfinished run over any finished summary.
 */
#include "health/health_check_presentation.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using S = HealthCheckStatus;
using T = HealthCheckTone;

// Builds a profile row whose id is "id-" plus the name, so rows with different names get different
// ids; error and warning default to absent.
HealthCheckItem row(std::string name, S status, std::optional<std::string> error = std::nullopt,
                    std::optional<std::string> warning = std::nullopt) {
    return {"id-" + name, name, status, std::move(error), std::move(warning)};
}

TEST(HealthCheckPresentation, FirstLineSkipsBlankLinesAndTrimsSpaces) {
    struct Case {
        std::string text;
        std::string want;
    };
    // The cases show that the result is the first line with content after trimming; U+2028,
    // U+0085, vertical tab and form feed end a line; the ideographic space U+3000 is trimmed like
    // an ASCII space; all-blank or empty text gives an empty string.
    for (const auto& [text, want] :
         {Case{"  first \nsecond", "first"}, Case{"\n\r\n \t\nsecond line\n", "second line"}, Case{"a\u2028b", "a"},
          Case{"\u3000全形\u3000\u0085後", "全形"}, Case{" \n\t\n", ""}, Case{"", ""}, Case{"one\vtwo\ffour", "one"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(healthCheckFirstLine(text), want);
    }
}

TEST(HealthCheckPresentation, AnErrorWinsOverAWarningEvenWhenBlank) {
    struct Case {
        std::optional<std::string> error;
        std::optional<std::string> warning;
        HealthCheckRowMessage want;
    };
    // The wanted triple is short line, full text and tone. A non-empty error decides the row even
    // when it is only white space (second case: empty short line, failure tone). An empty error
    // counts as none, so the warning decides. An empty warning with no error gives the same result
    // as having nothing.
    const Case cases[] = {
        {"line one\nline two", "ignored", {"line one", "line one\nline two", T::failure}},
        {" \n ", "ignored", {"", " \n ", T::failure}},
        {"", "  careful \nmore", {"careful", "  careful \nmore", T::warning}},
        {std::nullopt, std::nullopt, {"", std::nullopt, std::nullopt}},
        {std::nullopt, "", {"", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.value_or("<none>") + "|" + c.warning.value_or("<none>"));
        EXPECT_EQ(healthCheckRowMessage(c.error, c.warning), c.want);
    }
}

TEST(HealthCheckPresentation, DetailsGatherEveryFindingUnderItsHeading) {
    HealthCheckState state;
    EXPECT_EQ(healthCheckDetailsText(state), "診斷詳情：目前沒有錯誤或警告。");
    state.prefError = "壞掉了";
    // With nothing to report, the details are a single sentence. Once any finding exists, the text
    // opens with a heading line and puts a blank line before each section.
    EXPECT_EQ(healthCheckDetailsText(state), "診斷詳情（可捲動及選取複製）\n\n本機偏好設定\n壞掉了");

    state.prefError.reset();
    state.promptError = "a: 解析失敗";
    state.promptWarning = "b: 未知";
    state.profileItems = {row("主提示詞", S::success), row("a", S::failed, "e1\ne2", "w1"),
                          row("c", S::warning, "", " w ")};
    // Prompt-file errors and warnings share one section. Then each row with something to say gets
    // its own name, with error lines before its warning. The passing main prompt is left out, an
    // empty error adds no line, and the warning " w " keeps its spaces.
    EXPECT_EQ(healthCheckDetailsText(state), "診斷詳情（可捲動及選取複製）\n\n使用者提示詞\na: 解析失敗\nb: 未知\n\n"
                                             "a\ne1\ne2\nw1\n\nc\n w ");
}

TEST(HealthCheckPresentation, ApiRowAndStatusLineFollowTheirPrecedence) {
    struct Case {
        std::string name;
        HealthCheckState state;
        S api;
        HealthCheckStatusLine line;
    };
    // Sets only the fields that decide the two outputs; everything else keeps its default.
    const auto state = [](S pref, S prompt, std::vector<HealthCheckItem> rows, bool finished, bool aborted) {
        HealthCheckState s;
        s.prefStatus = pref;
        s.promptStatus = prompt;
        s.profileItems = std::move(rows);
        s.overallFinished = finished;
        s.aborted = aborted;
        return s;
    };
    const HealthCheckStatusLine running{kHealthCheckRunningText, T::secondary};
    const HealthCheckStatusLine doneWithFailure{
        "✘ 健檢完成但發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。", T::failure};
    const HealthCheckStatusLine abortedWithFailure{
        "✘ 健檢已中斷，且已檢查的項目發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。", T::failure};
    const HealthCheckStatusLine abortedClean{
        "⏸ 健檢已中斷，尚有項目未完成測試。請點擊「再測試一次」。", T::warning};
    const HealthCheckStatusLine doneWithWarning{
        "⚠️ 健檢完成，但發現提示詞設定警告；API 連線檢查已完成。", T::warning};
    const HealthCheckStatusLine allGood{"✔ 健康檢查完成：您的本機設定與各提示詞 API 連線完全正常！", T::success};
    // With no rows, the API status is checking once the prompt files passed or warned, and pending
    // otherwise. With rows, it stays checking until the run finishes. A failed row then beats an
    // abort, and an abort or a warning row gives a warning. Failed settings or prompt-file
    // warnings leave it at success. The status line shows running until finished. After that, any
    // failure picks the failure line (worded for an abort when aborted), a clean abort is a
    // warning, and any warning gives the warning line.
    const Case cases[] = {
        {"empty", HealthCheckState{}, S::pending, running},
        {"prompt files passed, no rows yet", state(S::success, S::success, {}, false, false), S::checking, running},
        {"no rows, finished with a prompt warning", state(S::success, S::warning, {}, true, false), S::checking,
         doneWithWarning},
        {"no rows, prompt files failed", state(S::success, S::failed, {}, true, false), S::pending, doneWithFailure},
        {"rows still running", state(S::success, S::success, {row("a", S::failed)}, false, false), S::checking,
         running},
        {"a failed row beats aborted", state(S::success, S::success, {row("a", S::failed)}, true, true), S::failed,
         abortedWithFailure},
        {"aborted with every row passed", state(S::success, S::success, {row("a", S::success)}, true, true), S::warning,
         abortedClean},
        {"settings failed, rows passed", state(S::failed, S::success, {row("a", S::success)}, true, false), S::success,
         doneWithFailure},
        {"a warning row", state(S::success, S::success, {row("a", S::warning), row("b", S::success)}, true, false),
         S::warning, doneWithWarning},
        {"a prompt-file warning only", state(S::success, S::warning, {row("a", S::success)}, true, false), S::success,
         doneWithWarning},
        {"all good", state(S::success, S::success, {row("a", S::success)}, true, false), S::success, allGood},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(healthCheckApiSectionStatus(c.state), c.api);
        EXPECT_EQ(healthCheckStatusLine(c.state), c.line);
    }
}

} // namespace
} // namespace quillora
