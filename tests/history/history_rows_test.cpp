/*
 * Checks the pure helpers behind the history list: previews, duration and time labels, placeholder
 * and metadata text, and day-grouped rows with selection and neighbour lookup. Also covered are
 * the category and prompt pickers and the refresh throttle. Entries are built in memory with
 * entryWith and results compared directly.
 */
#include "history/history_rows.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Builds an entry whose id is in run-folder form and whose createdAt repeats it; audio=false
// leaves audioPath empty, which changes how a blank output is shown.
HistoryEntry entryWith(std::string output, std::optional<std::string> status = std::nullopt, bool audio = true) {
    HistoryEntry entry;
    entry.id = "20261214-093005-123";
    entry.createdAt = entry.id;
    entry.outputText = std::move(output);
    entry.injectionStatus = std::move(status);
    if (audio)
        entry.audioPath = "/x/audio.wav";
    return entry;
}

TEST(HistoryRows, TextsForTheListAndTheDetails) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string want;
    };
    // Runs of any whitespace collapse to one space and the ends are trimmed. The limit counts
    // characters, so 18 CJK characters pass whole and a 19th is cut with an ellipsis. An e with a
    // combining accent counts once, so a limit of 2 keeps two accented letters.
    for (const auto& c : std::vector<Case>{
             {"white space of every kind", "  一\n\n二\t三  ", 18, "一 二 三"},
             {"exactly the limit", "一二三四五六七八九十一二三四五六七八", 18, "一二三四五六七八九十一二三四五六七八"},
             {"one over", "一二三四五六七八九十一二三四五六七八九", 18, "一二三四五六七八九十一二三四五六七八…"},
             {"a cluster counts once", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301…"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(singleLinePreview(c.text, c.max), c.want);
    }
    EXPECT_EQ(historyDurationText(12), "12.0 秒");
    // Rounded to one decimal place: 0.772 becomes 0.8.
    EXPECT_EQ(historyDurationText(0.772), "0.8 秒");
    EXPECT_EQ(historyDurationText(3.14159), "3.1 秒");

    EXPECT_EQ(historyEntryDisplayOutputText(entryWith(" ", "cancelled")),
              "（已取消，尚未輸出。可用「重新轉錄」取回文字）");
    EXPECT_EQ(historyEntryDisplayOutputText(entryWith("", "transcription_failed")),
              "（轉錄失敗，尚未輸出。可用「重新轉錄」取回文字）");
    // With no audio there is nothing to retranscribe, so no placeholder is shown.
    EXPECT_EQ(historyEntryDisplayOutputText(entryWith("", "cancelled", false)), "");
    EXPECT_EQ(historyEntryTimeLabel(entryWith("x")), "09:30:05"); // the folder name, local time (TZ=UTC here)
    auto iso = entryWith("x");
    iso.createdAt = "2026-12-14T01:02:03Z";
    EXPECT_EQ(historyEntryTimeLabel(iso), "01:02:03");
    // Neither createdAt nor id parses as a time, so the label is empty.
    iso.createdAt = "later";
    iso.id = "not-a-run";
    EXPECT_EQ(historyEntryTimeLabel(iso), "");

    auto entry = entryWith("x");
    entry.archivePath = "/r/20261214-093005-123";
    // Each field the entry lacks still gets its line, showing the unknown placeholder.
    EXPECT_EQ(historyMetadataText(entry),
              "時間：20261214-093005-123\n時長：未知\n提示詞：未知\n輸入模式：未知\n狀態：未知\n"
              "資料夾：/r/20261214-093005-123");
    entry.durationSeconds = 3.14159;
    entry.warning = "";
    EXPECT_TRUE(historyMetadataText(entry).ends_with("\n警告：")); // an empty warning still has its line
}

TEST(HistoryRows, DaysSelectionAndNeighbours) {
    auto a = entryWith("a"), b = entryWith("b"), c = entryWith("c");
    a.id = "20261214-100000-000";
    b.id = "20261214-090000-000";
    c.id = "20261213-090000-000";
    for (auto* e : {&a, &b, &c})
        e->createdAt = e->id;
    // Rows come out as header, a, b, header, c, then the load-more row the true flag asks for.
    const auto rows = buildHistoryRows({a, b, c}, true, std::chrono::system_clock::now());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(std::get<HistoryDateHeaderRow>(rows[0]).day, "2026-12-14");
    EXPECT_EQ(std::get<HistoryDateHeaderRow>(rows[3]).day, "2026-12-13");
    EXPECT_TRUE(std::holds_alternative<HistoryLoadMoreRow>(rows[5]));

    // The first id wins when present: c sits at row 4.
    EXPECT_EQ(historyRowToSelect(rows, c.id, a.id), 4u);
    EXPECT_EQ(historyRowToSelect(rows, "gone", b.id), 2u);
    // With neither id present, selection falls to row 1, the first entry row after the header.
    EXPECT_EQ(historyRowToSelect(rows, "gone", "gone too"), 1u);
    EXPECT_EQ(historyRowToSelect(buildHistoryRows({}, false, {}), a.id, std::nullopt), std::nullopt);
    EXPECT_EQ(historyNeighbourID(rows, 2), c.id); // over the next day's header
    EXPECT_EQ(historyNeighbourID(rows, 4), b.id); // the last: the one before
    // A lone entry has no neighbour.
    EXPECT_EQ(historyNeighbourID(buildHistoryRows({a}, false, {}), 1), std::nullopt);
}

TEST(HistoryRows, CategoriesKeepOneWrittenElsewhere) {
    EXPECT_EQ(historyCategoryChoice(std::nullopt).selected, 0u);
    EXPECT_EQ(historyCategoryChoice("辨識錯字").selected, 2u);
    // A category outside the built-in list is appended as the last title and selected.
    const auto foreign = historyCategoryChoice("自訂分類");
    EXPECT_EQ(foreign.titles.size(), 7u);
    EXPECT_EQ(foreign.titles.back(), "自訂分類");
    EXPECT_EQ(foreign.selected, 6u);
}

TEST(HistoryRows, PromptChoiceMarksTheRunsOwnAndTheSelectedPrompt) {
    const std::vector<PromptOption> options{{"主提示詞", "/c/USER.md", true, false, {}},
                                            {"Email", "/c/USER-Email.md", false, true, {}},
                                            {"Notes", "/c/USER-Notes.md", false, false, {}}};
    auto entry = entryWith("x");
    entry.promptName = "Email (/c/USER-Email.md)";
    // The entry's prompt path matches the second option, so its title carries both marks and it is
    // selected.
    auto choice = historyPromptChoice(options, &entry, std::nullopt);
    EXPECT_EQ(choice.titles, (std::vector<std::string>{"主提示詞", "Email（原提示詞・目前選取）", "Notes"}));
    EXPECT_EQ(choice.selected, 1u);
    // An explicit path overrides the entry's own prompt.
    EXPECT_EQ(historyPromptChoice(options, &entry, std::filesystem::path("/c/USER-Notes.md")).selected, 2u);
    // The recorded prompt matches no option, so only the current-selection mark remains and
    // selection stays on that option.
    entry.promptName = "Gone (/c/USER-Gone.md)";
    choice = historyPromptChoice(options, &entry, std::nullopt);
    EXPECT_EQ(choice.titles[1], "Email（目前選取）");
    EXPECT_EQ(choice.selected, 1u);
    // With no entry, nothing is selected.
    EXPECT_EQ(historyPromptChoice(options, nullptr, std::nullopt).selected, std::nullopt);
}

// A burst of changes keeps the 0.1 s pace but ends with one refresh for the last of them.
TEST(HistoryRows, ThrottleRunsTheLastHeldBackRefresh) {
    HistoryRefreshThrottle throttle;
    const HistoryRefreshThrottle::Clock::time_point t0{};
    // The first request runs at once; one 30 ms later is held and due in at least 100 − 30 = 70
    // ms.
    EXPECT_TRUE(throttle.request(t0 + 1s).runNow);
    const auto held = throttle.request(t0 + 1s + 30ms);
    EXPECT_FALSE(held.runNow);
    ASSERT_TRUE(held.dueIn);
    EXPECT_GE(*held.dueIn, 70ms);
    EXPECT_FALSE(throttle.request(t0 + 1s + 60ms).dueIn); // already scheduled
    // Past the 0.1 s pace the held refresh is taken once; a second take finds nothing pending.
    EXPECT_TRUE(throttle.takePending(t0 + 1s + 101ms));
    EXPECT_FALSE(throttle.takePending(t0 + 1s + 102ms));
    // Reset clears the pace, so the very next request runs at once.
    throttle.reset();
    EXPECT_TRUE(throttle.request(t0 + 1s + 110ms).runNow); // a save is never held back
}

} // namespace
} // namespace quillora
