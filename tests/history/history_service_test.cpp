#include "history/history_service.h"

#include "config/decoding_error.h"
#include "credentials/core/quillora_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::string entryRecord(const std::string& id, const std::string& output, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","createdAt":"2026-12-14T01:00:00Z","archivePath":"/elsewhere","outputText":")" +
           output + R"(","correctedText":"","transcriptionText":"")" + extra + "}";
}

class HistoryServiceTest : public ::testing::Test {
protected:
    fs::path root() const { return temp_ / "recordings"; }
    void run(const std::string& name, const std::string& record, const std::string& feedback = "") {
        temp_.write("recordings/" + name + "/history_entry.json", record);
        if (!feedback.empty()) temp_.write("recordings/" + name + "/history_feedback.json", feedback);
    }
    test::TempDir temp_;
    HistoryService history_{root()};
};

// A rating saved through the store is the rating read back: the record's own feedback never counts, the file
// is rewritten whole with sorted keys and absent fields left out, and it stays owner-only.
TEST_F(HistoryServiceTest, SavedRatingReadsBackFromTheRunFolder) {
    const std::string id = "20261214-010203-456";
    run(id, entryRecord("other", "你好", R"(,"feedback":{"rating":"bad","note":"old","updatedAt":"x"})"));
    auto before = history_.entry(id);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, id);
    EXPECT_EQ(before->archivePath, (root() / id).string());
    EXPECT_EQ(before->outputText, "你好");
    EXPECT_FALSE(before->feedback);

    history_.saveFeedback(id, {HistoryRating::good, std::nullopt, "", "2026-12-14T01:02:03Z"});
    const std::string written = temp_.read("recordings/" + id + "/history_feedback.json");
    EXPECT_EQ(nlohmann::json::parse(written),
              nlohmann::json::parse(R"({"note":"","rating":"good","updatedAt":"2026-12-14T01:02:03Z"})"));
    EXPECT_LT(written.find("\"note\""), written.find("\"rating\"")); // sorted keys
    EXPECT_NE(written.find("\n  "), std::string::npos);              // pretty-printed
    EXPECT_EQ(fs::status(root() / id / "history_feedback.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const HistoryFeedback changed{HistoryRating::bad, std::string("錯字"), "備註", "2026-12-14T01:05:00Z"};
    history_.saveFeedback(" " + id + "\n", changed); // trimmed like the id of a caller that kept a line break
    EXPECT_EQ(history_.entry(id)->feedback, changed);
}

TEST_F(HistoryServiceTest, RejectsIdsThatAreNotOneFolderName) {
    fs::create_directories(root());
    for (const std::string id : {"", " \n", ".", "..", "a/b", "..\\x", "../recordings"}) {
        SCOPED_TRACE(id);
        try {
            history_.entry(id);
            FAIL() << "accepted";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), "Invalid history entry id: " + id);
        }
        EXPECT_THROW(history_.saveFeedback(id, {}), QuilloraError);
    }
    EXPECT_FALSE(history_.entry("20260101-000000-000"));
    try {
        history_.saveFeedback("20260101-000000-000", {});
        FAIL() << "saved into a missing run";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "History entry does not exist: 20260101-000000-000");
    }
    EXPECT_FALSE(fs::exists(root() / "20260101-000000-000"));
}

TEST_F(HistoryServiceTest, UnreadableRatingIsThrownNotTakenAsUnrated) {
    run("20261214-000000-000", entryRecord("x", "text"), R"({"rating":"great","note":"","updatedAt":""})");
    EXPECT_THROW(history_.entry("20261214-000000-000"), DecodingError);
}

// Newest first by folder name; hidden items, plain files and runs without output are passed over; a run folder
// without a record still lists its output; a cancelled run with its audio stays for a new transcription.
TEST_F(HistoryServiceTest, LatestListsVisibleRunsNewestFirstThroughTheFilter) {
    run("20261201-000000-000", entryRecord("a", "oldest"), R"({"rating":"good","note":"","updatedAt":""})");
    run("20261202-000000-000", entryRecord("b", " \\n"));
    run("20261203-000000-000", entryRecord("c", "", R"(,"injectionStatus":"cancelled")"));
    temp_.write("recordings/20261203-000000-000/audio.wav", "RIFF");
    temp_.write("recordings/20261204-000000-000/output_text.txt", "rebuilt");
    run("20261205-000000-000", entryRecord("e", "newest"), R"({"rating":"bad","note":"","updatedAt":""})");
    run(".20261209-000000-000", entryRecord("h", "hidden"));
    temp_.write("recordings/20261210-000000-000", "a file");

    const auto ids = [&](int limit, HistoryRatingFilter filter) {
        std::vector<std::string> result;
        for (const auto& entry : history_.latest(limit, filter)) result.push_back(entry.id);
        return result;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(10, HistoryRatingFilter::all),
              (V{"20261205-000000-000", "20261204-000000-000", "20261203-000000-000", "20261201-000000-000"}));
    EXPECT_EQ(ids(2, HistoryRatingFilter::all), (V{"20261205-000000-000", "20261204-000000-000"}));
    EXPECT_EQ(ids(0, HistoryRatingFilter::all), V{});
    EXPECT_EQ(ids(10, HistoryRatingFilter::hideRated), (V{"20261204-000000-000", "20261203-000000-000"}));
    EXPECT_EQ(ids(10, HistoryRatingFilter::thumbsUpOnly), V{"20261201-000000-000"});
    EXPECT_EQ(ids(10, HistoryRatingFilter::thumbsDownOnly), V{"20261205-000000-000"});
    EXPECT_EQ(history_.entry("20261204-000000-000")->outputText, "rebuilt");
    EXPECT_TRUE(history_.entry("20261203-000000-000")->audioPath);
    EXPECT_EQ(HistoryService(temp_ / "missing").latest(5, HistoryRatingFilter::all).size(), 0u);
}

} // namespace
} // namespace quillora
