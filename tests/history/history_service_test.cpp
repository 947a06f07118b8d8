#include "history/history_service.h"

#include "config/decoding_error.h"
#include "credentials/core/quillora_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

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
        if (!feedback.empty())
            temp_.write("recordings/" + name + "/history_feedback.json", feedback);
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

// A rating file that does not load is kept as it is and the new rating refused, whoever rates (the HUD or the
// history window); a blank one holds no rating and is replaced.
TEST_F(HistoryServiceTest, AnEarlierRatingThatDoesNotLoadIsKeptAndTheNewOneRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        bool refused;
    };
    const auto text = [](std::string bytes) {
        return [bytes](const fs::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
    };
    const auto contents = [](const fs::path& file) {
        std::ostringstream bytes;
        bytes << std::ifstream(file, std::ios::binary).rdbuf();
        return bytes.str();
    };
    const Case cases[] = {
        {"invalid JSON", text(R"({"rating": "good", "note": )"), true},
        {"wrong types", text(R"({"rating": 5, "note": [], "updatedAt": true})"), true},
        {"an unknown rating", text(R"({"rating":"great","note":"","updatedAt":""})"), true},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
        {"blank", text(" \n"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "20261214-0131" + std::to_string(10 + n++) + "-000";
        run(id, entryRecord(id, "會議結論"));
        const auto file = root() / id / "history_feedback.json";
        c.make(file);
        const auto type = fs::symlink_status(file).type();
        const std::string bytes = fs::is_regular_file(file) ? contents(file) : "";
        const HistoryFeedback rating{HistoryRating::good, std::nullopt, "", "2026-12-14T01:32:00Z"};
        if (!c.refused) {
            history_.saveFeedback(id, rating);
            EXPECT_EQ(history_.entry(id)->feedback, rating);
            continue;
        }
        try {
            history_.saveFeedback(id, rating);
            ADD_FAILURE() << "saved over it";
        } catch (const UnreadableRatingFile& error) {
            EXPECT_EQ(error.file(), file);
        }
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(contents(file), bytes);
        }
    }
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
        for (const auto& entry : history_.latest(limit, filter))
            result.push_back(entry.id);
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

// A run with a blank output stays listed only when it was cancelled or failed and its recording is still there,
// so it can be transcribed again; without the recording there is nothing to show or to do with it.
TEST_F(HistoryServiceTest, BlankRunsListOnlyWithARecordingToTranscribeAgain) {
    struct Case {
        const char* status;
        bool audio;
        bool listed;
    };
    const Case cases[] = {
        {"cancelled", true, true},   {"transcription_failed", true, true},
        {"cancelled", false, false}, {"transcription_failed", false, false},
        {"succeeded", true, false},  {"", true, false},
    };
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.audio ? " with audio" : " without audio"));
        const std::string id = "20261220-0000" + std::to_string(10 + second++) + "-000";
        const std::string status = *c.status ? std::string(R"(,"injectionStatus":")") + c.status + "\"" : "";
        run(id, entryRecord(id, "", status));
        if (c.audio)
            temp_.write("recordings/" + id + "/audio.wav", "RIFF");
        EXPECT_EQ(history_.entry(id).has_value(), c.listed);
        const auto listed = history_.latest(50, HistoryRatingFilter::all);
        EXPECT_EQ(std::any_of(listed.begin(), listed.end(), [&](const HistoryEntry& e) { return e.id == id; }),
                  c.listed);
    }
}

// Every file of the folder, name to bytes, to show that reading changed nothing.
std::map<std::string, std::string> folderBytes(const fs::path& folder) {
    std::map<std::string, std::string> bytes;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::ifstream in(item.path(), std::ios::binary);
        bytes[item.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
}

// The run's text files win over the record when they hold something; the duration comes from the summary only
// when the record has none; a folder without a record is rebuilt from its files.
TEST_F(HistoryServiceTest, RunFilesFillTheEntry) {
    const std::string summary16k = R"({"sampleRate":16000,"trimmedSampleCount":12345,"resampledSampleCount":1})";
    run("20261201-000000-001", entryRecord("x", ""));
    temp_.write("recordings/20261201-000000-001/output_text.txt", "從檔案");
    temp_.write("recordings/20261201-000000-001/transcription_text.txt", "  \n");
    temp_.write("recordings/20261201-000000-001/recording_summary.json", summary16k);
    run("20261201-000000-002", entryRecord("x", "記錄", R"(,"durationSeconds":9.5)"));
    temp_.write("recordings/20261201-000000-002/recording_summary.json", summary16k);
    temp_.write("recordings/20261201-000000-003/output_text.txt", " rebuilt \n");
    temp_.write("recordings/20261201-000000-003/recording_summary.json",
                R"({"sampleRate":16000,"resampledSampleCount":40000})");
    temp_.write("recordings/20261201-000000-003/user_prompt_overrides.json",
                R"({"selectedPrompt":"  Email (/x/USER-Email.md) ","effectiveInputMode":" ","inputMode":"Clipboard"})");
    temp_.write("recordings/20261201-000000-003/audio.wav", "RIFF");
    temp_.write("recordings/20261201-000000-004/output_text.txt", "no rate");
    temp_.write("recordings/20261201-000000-004/recording_summary.json", R"({"sampleRate":0,"trimmedSampleCount":5})");

    const auto first = history_.entry("20261201-000000-001");
    EXPECT_EQ(first->outputText, "從檔案");
    EXPECT_EQ(first->transcriptionText, ""); // a blank file leaves the record's value
    EXPECT_EQ(first->durationSeconds, 0.772);
    EXPECT_EQ(history_.entry("20261201-000000-002")->durationSeconds, 9.5);
    const auto rebuilt = history_.entry("20261201-000000-003");
    EXPECT_EQ(rebuilt->createdAt, "20261201-000000-003");
    EXPECT_EQ(rebuilt->outputText, " rebuilt \n"); // untrimmed
    EXPECT_EQ(rebuilt->durationSeconds, 2.5);
    EXPECT_EQ(rebuilt->promptName, "Email (/x/USER-Email.md)");
    EXPECT_EQ(rebuilt->inputMode, "Clipboard");
    EXPECT_EQ(rebuilt->audioPath, (root() / "20261201-000000-003" / "audio.wav").string());
    EXPECT_FALSE(rebuilt->warning);
    EXPECT_FALSE(history_.entry("20261201-000000-004")->durationSeconds);
}

// One damaged file must not blank the history: a folder that does not load lists as its rebuilt entry with a
// warning naming the file, as long as its output text holds something; nothing in it is rewritten. Asked for by
// id, an unreadable rating still throws, so no caller takes it for "not rated".
TEST_F(HistoryServiceTest, DamagedFoldersListWithAWarningAndStayAsTheyAre) {
    run("20261202-000000-001", "{not json");
    temp_.write("recordings/20261202-000000-001/output_text.txt", "記錄壞了");
    run("20261202-000000-002", "{not json");
    run("20261202-000000-003", entryRecord("x", "評分壞了"), R"({"rating":"great","note":"","updatedAt":""})");
    temp_.write("recordings/20261202-000000-003/output_text.txt", "評分壞了");
    run("20261202-000000-004", entryRecord("x", "fine"));
    const auto before1 = folderBytes(root() / "20261202-000000-001");
    const auto before3 = folderBytes(root() / "20261202-000000-003");

    const auto listed = history_.latest(10, HistoryRatingFilter::all);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "20261202-000000-004");
    EXPECT_FALSE(listed[0].warning);
    EXPECT_EQ(listed[1].id, "20261202-000000-003");
    EXPECT_FALSE(listed[1].feedback);
    ASSERT_TRUE(listed[1].warning);
    EXPECT_TRUE(listed[1].warning->starts_with("history_feedback.json: ")) << *listed[1].warning;
    EXPECT_EQ(listed[2].id, "20261202-000000-001");
    EXPECT_EQ(listed[2].createdAt, "20261202-000000-001");
    EXPECT_EQ(listed[2].outputText, "記錄壞了");
    ASSERT_TRUE(listed[2].warning);
    EXPECT_TRUE(listed[2].warning->starts_with("history_entry.json: ")) << *listed[2].warning;

    EXPECT_EQ(history_.search("壞了", 10, HistoryRatingFilter::all).size(), 2u);
    EXPECT_EQ(history_.search("history_entry.json", 10, HistoryRatingFilter::all).size(), 1u); // warnings are searched
    EXPECT_EQ(history_.entry("20261202-000000-001")->warning, listed[2].warning);
    EXPECT_FALSE(history_.entry("20261202-000000-002"));
    EXPECT_THROW(history_.entry("20261202-000000-003"), DecodingError);
    EXPECT_EQ(folderBytes(root() / "20261202-000000-001"), before1);
    EXPECT_EQ(folderBytes(root() / "20261202-000000-003"), before3);
    EXPECT_FALSE(fs::exists(root() / "20261202-000000-002" / "history_feedback.json"));
}

TEST_F(HistoryServiceTest, SearchFoldsCaseAndCanonicalFormsOverTheSearchedFields) {
    run("20261203-000000-001", entryRecord("x", "Caf\xC3\xA9 au lait"));                              // precomposed é
    run("20261203-000000-002", entryRecord("x", "out", R"(,"transcriptionText":"Cafe\u0301 noir")")); // e + U+0301
    run("20261203-000000-003", entryRecord("x", "out", R"(,"promptName":"CAFÉ prompt")"));
    run("20261203-000000-004", entryRecord("x", "out"), R"({"note":"a cafébar note","updatedAt":""})");
    run("20261203-000000-005", entryRecord("x", "out", R"(,"correctedText":"café")"));
    run("20261203-000000-006", entryRecord("x", "out"), R"({"category":"café","note":"","updatedAt":""})");

    const auto ids = [&](const std::string& query, int limit = 10,
                         HistoryRatingFilter filter = HistoryRatingFilter::all) {
        std::vector<std::string> result;
        for (const auto& entry : history_.search(query, limit, filter))
            result.push_back(entry.id.substr(16));
        return result;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids("  CAFÉ\n"), (V{"004", "003", "002", "001"}));
    EXPECT_EQ(ids("Cafe\xCC\x81"), (V{"004", "003", "002", "001"})); // the decomposed query finds both forms
    EXPECT_EQ(ids("café", 2), (V{"004", "003"}));
    EXPECT_EQ(ids("café", 0), V{});
    EXPECT_EQ(ids("café", 10, HistoryRatingFilter::hideRated), (V{"004", "003", "002", "001"})); // a note is no rating
    EXPECT_EQ(ids("café", 10, HistoryRatingFilter::thumbsUpOnly), V{});
    EXPECT_EQ(ids(" \n", 3), (V{"006", "005", "004"})); // blank: the newest entries
    EXPECT_TRUE(HistoryService(temp_ / "missing").search("x", 5, HistoryRatingFilter::all).empty());
}

// A run folder is a real directory: a link named like a run is neither listed, nor found, nor deleted through;
// deleting a run removes links inside it, never what they point at.
TEST_F(HistoryServiceTest, DeletionRemovesOnlyTheRealRunFolder) {
    run("20261204-000000-001", entryRecord("x", "keep"));
    run("20261204-000000-002", entryRecord("x", "delete me"));
    const auto outside = temp_.write("outside/precious.txt", "precious");
    fs::create_directory_symlink(temp_ / "outside", root() / "20261204-000000-002" / "linked");
    fs::create_directory_symlink(root() / "20261204-000000-001", root() / "20261204-000000-009");

    EXPECT_EQ(history_.latest(10, HistoryRatingFilter::all).size(), 2u);
    EXPECT_FALSE(history_.entry("20261204-000000-009"));
    for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
             {"20261204-000000-009", "History entry does not exist: 20261204-000000-009"},
             {"20261204-000000-404", "History entry does not exist: 20261204-000000-404"},
             {"../outside", "Invalid history entry id: ../outside"}}) {
        try {
            history_.deleteEntry(id);
            FAIL() << id << " deleted";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    EXPECT_TRUE(fs::is_symlink(root() / "20261204-000000-009"));

    history_.deleteEntry(" 20261204-000000-002 ");
    EXPECT_FALSE(fs::exists(root() / "20261204-000000-002"));
    EXPECT_EQ(temp_.read("outside/precious.txt"), "precious");
    EXPECT_EQ(history_.latest(10, HistoryRatingFilter::all).size(), 1u);
}

} // namespace
} // namespace quillora
