#include "history/history_search_index.h"

#include "history/history_service.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.id);
    return result;
}

// A recordings folder of runs of every kind the store tells apart, and an index over it.
class HistorySearchIndexTest : public ::testing::Test {
protected:
    HistorySearchIndexTest() {
        run("20261201-000000-000", {{"outputText", "Café au lait"}, {"promptName", "主提示詞 (/p/USER.md)"}});
        // The same word written decomposed: a search finds both.
        run("20261202-000000-000", {{"outputText", "cafe\xCC\x81 noir"}});
        run("20261203-000000-000", {{"outputText", "只有修正裡有水果"}, {"correctedText", "蘋果"}});
        run("20261204-000000-000", {{"outputText", "蘋果派很好吃"}});
        feedback("20261204-000000-000", R"({"note":"","rating":"good","updatedAt":""})");
        run("20261205-000000-000", {{"outputText", "香蕉"}});
        temp_.write("recordings/20261205-000000-000/output_text.txt", "香蕉");
        feedback("20261205-000000-000", R"({"note":"這筆說到 Apple","updatedAt":""})");
        run("20261206-000000-000", {{"outputText", ""}, {"injectionStatus", "cancelled"}}, true);
        run("20261207-000000-000", {{"outputText", ""}, {"injectionStatus", "cancelled"}});
        // A damaged record still lists its output, with a warning that a search looks in too.
        temp_.write("recordings/20261208-000000-000/history_entry.json", "{ not json");
        temp_.write("recordings/20261208-000000-000/output_text.txt", "蘋果汁");
        run("20261209-000000-000", {{"outputText", "蘋果\n第二行"}, {"warning", "AI 校正失敗"}});
        feedback("20261209-000000-000", R"({"note":"","rating":"bad","updatedAt":""})");
        run(".20261210-000000-000", {{"outputText", "藏起來的蘋果"}});
        age();
    }

    fs::path root() const { return temp_ / "recordings"; }
    fs::path folder(const std::string& name) const { return root() / name; }

    void run(const std::string& name, json fields, bool audio = false) {
        json record{{"id", name},
                    {"createdAt", "2026-12-01T00:00:00Z"},
                    {"archivePath", "/elsewhere"},
                    {"outputText", ""},
                    {"correctedText", ""},
                    {"transcriptionText", ""}};
        record.update(fields);
        temp_.write("recordings/" + name + "/history_entry.json", record.dump());
        if (audio)
            temp_.write("recordings/" + name + "/audio.wav", "RIFF");
    }
    void feedback(const std::string& name, const std::string& text) {
        temp_.write("recordings/" + name + "/history_feedback.json", text);
    }
    // Dates every folder and record an hour back, so that the index trusts what it reads of them: a change a test
    // makes next must show in their stamps, not only in being just written.
    void age() {
        for (const auto& item : fs::directory_iterator(root()))
            age(item.path().filename().string(), Aged::folderAndRecord);
    }
    enum class Aged { folderAndRecord, folder, record };
    // Each dating is a second later than the one before, as a later write would be: a change shows in the times,
    // even when it falls into the same tick of the file system's clock as the index's reading.
    void age(const std::string& name, Aged what) {
        past_ += std::chrono::seconds(1);
        std::error_code ignored;
        if (what != Aged::folder)
            fs::last_write_time(folder(name) / "history_entry.json", past_, ignored);
        if (what != Aged::record)
            fs::last_write_time(folder(name), past_, ignored);
    }

    // The index answers every query as the store does, through every filter and page size.
    void expectSameAsTheStore(HistorySearchIndex& index) {
        const HistoryService store(root());
        for (const std::string query : {"蘋果", " CAFÉ ", "apple", "主提示詞", "AI 校正", "\n", "第二行", "沒有這個字"})
            for (const auto filter : {HistoryRatingFilter::all, HistoryRatingFilter::hideRated,
                                      HistoryRatingFilter::thumbsUpOnly, HistoryRatingFilter::thumbsDownOnly})
                for (const int limit : {0, 1, 2, 21}) {
                    SCOPED_TRACE(query + " filter " + std::to_string(int(filter)) + " limit " + std::to_string(limit));
                    const auto found = index.search(query, limit, filter);
                    EXPECT_EQ(found, store.search(query, limit, filter)) << testing::PrintToString(ids(found));
                }
    }

    test::TempDir temp_;
    fs::file_time_type past_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(HistorySearchIndexTest, FindsWhatTheStoreFinds) {
    HistorySearchIndex index(root());
    expectSameAsTheStore(index);
    EXPECT_EQ(ids(index.search("蘋果", 21, HistoryRatingFilter::all)),
              (std::vector<std::string>{"20261209-000000-000", "20261208-000000-000", "20261204-000000-000"}));
    EXPECT_EQ(ids(index.search("café", 21, HistoryRatingFilter::all)),
              (std::vector<std::string>{"20261202-000000-000", "20261201-000000-000"}));
}

// Changes made after the index was read, as the program and its user make them, show at the next search.
TEST_F(HistorySearchIndexTest, FollowsTheRunsAsTheyChange) {
    HistorySearchIndex index(root());
    index.refresh();
    EXPECT_EQ(index.size(), 9u);
    const HistoryService store(root());
    struct Change {
        const char* name;
        const char* run; // the run it changes, dated back before the search
        std::function<void()> make;
        Aged aged = Aged::folder;
    };
    const std::vector<Change> changes = {
        {"a rating saved", "20261201-000000-000",
         [&] {
             store.saveFeedback("20261201-000000-000", {HistoryRating::bad, {}, "", ""});
         }},
        {"a note saved", "20261205-000000-000",
         [&] {
             store.saveFeedback("20261205-000000-000", {{}, {}, "改成葡萄", ""});
         }},
        {"a new run", "20261211-000000-000",
         [&] {
             run("20261211-000000-000", {{"outputText", "新的蘋果"}});
         }},
        {"a run deleted", "", [&] { store.deleteEntry("20261204-000000-000"); }},
        {"a record rewritten in place", "20261203-000000-000",
         [&] {
             // As a dictation rewrites its record once the text is delivered; here with a new prompt name. The
             // folder's times stay as they were.
             json record = json::parse(temp_.read("recordings/20261203-000000-000/history_entry.json"));
             record["promptName"] = "蘋果專用提示詞";
             writeFileInPlace(folder("20261203-000000-000") / "history_entry.json", record.dump());
         },
         Aged::record},
        {"an output file added", "20261207-000000-000",
         [&] { temp_.write("recordings/20261207-000000-000/output_text.txt", "蘋果乾"); }},
        {"a recording removed", "20261206-000000-000",
         [&] { fs::remove(folder("20261206-000000-000") / "audio.wav"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        if (*change.run)
            age(change.run, change.aged);
        expectSameAsTheStore(index);
    }
    EXPECT_EQ(ids(index.search("蘋果", 21, HistoryRatingFilter::all)),
              (std::vector<std::string>{"20261211-000000-000", "20261209-000000-000", "20261208-000000-000",
                                        "20261207-000000-000", "20261203-000000-000"}));
    EXPECT_EQ(index.size(), 9u);
}

// A text edited in place, where no time of the folder or the record moves, is shown as it is now, and a run
// whose text no longer matches is not returned.
TEST_F(HistorySearchIndexTest, ReturnedRunsAreReadAfresh) {
    HistorySearchIndex index(root());
    ASSERT_EQ(ids(index.search("香蕉", 5, HistoryRatingFilter::all)), std::vector<std::string>{"20261205-000000-000"});
    // Rewriting a file's content moves neither the folder's times nor the record's.
    writeFileInPlace(folder("20261205-000000-000") / "output_text.txt", "香蕉與芭樂");
    const auto found = index.search("香蕉", 5, HistoryRatingFilter::all);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().outputText, "香蕉與芭樂");
    writeFileInPlace(folder("20261205-000000-000") / "output_text.txt", "芭樂");
    EXPECT_TRUE(index.search("香蕉", 5, HistoryRatingFilter::all).empty());
    EXPECT_EQ(index.search("香蕉", 5, HistoryRatingFilter::all),
              HistoryService(root()).search("香蕉", 5, HistoryRatingFilter::all));
}

// A run written within a moment of its reading may change again in the same tick of the file system's clock,
// which moves none of its times: it is read again at every search until it has settled.
TEST_F(HistorySearchIndexTest, ARunJustWrittenIsReadAgainUntilItSettles) {
    run("20261212-000000-000", {{"outputText", "香蕉"}});
    temp_.write("recordings/20261212-000000-000/output_text.txt", "香蕉");
    HistorySearchIndex index(root());
    index.refresh();
    writeFileInPlace(folder("20261212-000000-000") / "output_text.txt", "芭樂");
    EXPECT_EQ(ids(index.search("芭樂", 5, HistoryRatingFilter::all)), std::vector<std::string>{"20261212-000000-000"});
}

TEST_F(HistorySearchIndexTest, AMissingRecordingsFolderFindsNothing) {
    HistorySearchIndex index(temp_ / "missing");
    EXPECT_TRUE(index.search("蘋果", 5, HistoryRatingFilter::all).empty());
    EXPECT_TRUE(index.search("", 5, HistoryRatingFilter::all).empty());
}

} // namespace
} // namespace quillora
