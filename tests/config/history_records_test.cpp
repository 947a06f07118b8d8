/*
 * Checks how HistoryEntry and HistoryFeedback convert to and from nlohmann::json. Encoding writes
 * the required keys plus only the optional fields that are set. Decoding accepts nulls, absent
 * optionals and unknown keys. It rejects the whole record with DecodingError when a required key
 * is missing, null or of the wrong type.
 */
#include "config/history_records.h"

#include "config/decoding_error.h"
#include "util/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

// Fills exactly the six fields the encoding test expects as keys; every other field keeps its
// default and so writes nothing.
HistoryEntry minimalEntry() {
    return HistoryEntry{.id = "20261212-151226-123",
                        .createdAt = "2026-12-12T15:12:26Z",
                        .archivePath = "/r/20261212-151226-123",
                        .outputText = "out",
                        .correctedText = "fixed",
                        .transcriptionText = "heard"};
}

TEST(HistoryRecords, MinimalEntryEncodesExactlyTheRequiredKeys) {
    // Keys come out alphabetically because nlohmann::json objects are sorted maps, and unset
    // optionals are left out rather than written as null.
    EXPECT_EQ(toJsonText(nlohmann::json(minimalEntry())),
              "{\n  \"archivePath\": \"/r/20261212-151226-123\",\n  \"correctedText\": \"fixed\",\n"
              "  \"createdAt\": \"2026-12-12T15:12:26Z\",\n  \"id\": \"20261212-151226-123\",\n"
              "  \"outputText\": \"out\",\n  \"transcriptionText\": \"heard\"\n}");
}

TEST(HistoryRecords, FullEntryRoundTrips) {
    HistoryEntry entry = minimalEntry();
    entry.audioPath = "/r/x/audio.wav";
    entry.promptName = "USER";
    entry.inputMode = "DuvozOdida+Clipboard";
    entry.durationSeconds = 2.5;
    entry.injectionStatus = "succeeded";
    entry.feedback = HistoryFeedback{HistoryRating::bad, "wrong words", "", "2026-12-12T15:13:00Z"};
    entry.warning = "slow";
    const nlohmann::json json = entry;
    EXPECT_EQ(json["durationSeconds"], 2.5);
    EXPECT_EQ(json["feedback"]["rating"], "bad");
    // Encoding to text and parsing it back must give an entry equal to the one built, so every
    // field set above survives the trip.
    EXPECT_EQ(nlohmann::json::parse(toJsonText(json)).get<HistoryEntry>(), entry);
}

TEST(HistoryRecords, DecodingToleratesNullsAndUnknownKeys) {
    nlohmann::json json = minimalEntry();
    json["audioPath"] = nullptr;
    json["feedback"] = {{"note", "n"}, {"updatedAt", "2026-12-12T15:13:00Z"}};
    json["addedLater"] = {1, 2};
    const HistoryEntry entry = json.get<HistoryEntry>();
    EXPECT_FALSE(entry.audioPath.has_value());
    ASSERT_TRUE(entry.feedback.has_value());
    EXPECT_FALSE(entry.feedback->rating.has_value());
    EXPECT_EQ(entry.feedback->note, "n");
    // Re-encoding the decoded feedback yields only note and updatedAt, so a rating that is absent
    // adds no key.
    EXPECT_EQ(nlohmann::json(*entry.feedback).size(), 2u);
}

TEST(HistoryRecords, DecodingFailsForTheWholeRecord) {
    // Copies the minimal entry and applies one change, so each bad case differs from a valid
    // record in exactly one way.
    auto withChange = [](auto change) {
        nlohmann::json json = minimalEntry();
        change(json);
        return json;
    };
    const nlohmann::json bad[] = {
        withChange([](nlohmann::json& j) { j.erase("transcriptionText"); }),
        withChange([](nlohmann::json& j) { j["outputText"] = nullptr; }),
        withChange([](nlohmann::json& j) { j["id"] = 7; }),
        withChange([](nlohmann::json& j) { j["durationSeconds"] = "2.5"; }),
        withChange([](nlohmann::json& j) { j["promptName"] = false; }),
        withChange([](nlohmann::json& j) {
            j["feedback"] = {{"rating", "GOOD"}, {"note", ""}, {"updatedAt", "t"}};
        }),
        withChange([](nlohmann::json& j) {
            // A feedback object with a note but no updatedAt fails the whole entry, unlike the
            // missing rating accepted earlier.
            j["feedback"] = {{"note", ""}};
        }),
        nlohmann::json::array(),
    };
    for (const auto& json : bad) {
        SCOPED_TRACE(json.dump());
        EXPECT_THROW((void)json.get<HistoryEntry>(), DecodingError);
    }
    // Rating text is matched case-sensitively: GOOD and Good both fail, and only good decodes.
    EXPECT_THROW((void)nlohmann::json({{"rating", "Good"}, {"note", ""}, {"updatedAt", "t"}}).get<HistoryFeedback>(),
                 DecodingError);
    EXPECT_EQ(nlohmann::json({{"rating", "good"}, {"note", ""}, {"updatedAt", "t"}}).get<HistoryFeedback>().rating,
              HistoryRating::good);
}

} // namespace
} // namespace quillora
