/*
 * Encodes and decodes history entries and their feedback through nlohmann::json's
 * to_json/from_json hooks, so json.get<HistoryEntry>() and assignment from a record both reach
 * this code. Decoding goes through small helpers that each throw DecodingError with the record
 * name and key in the message. Nested values (a rating inside feedback, feedback inside an entry)
 * decode through the same hooks and so raise the same errors. Each decoder fills a local copy and
 * moves it into the target only at the end, so a throw leaves the target as it was.
 */
#include "config/history_records.h"

#include "config/decoding_error.h"

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

const char* jsonTypeName(const nlohmann::json& value) {
    return value.type_name();
}

// Rejects arrays, strings, numbers and null up front, with the kind actually found in the message.
void requireObject(const nlohmann::json& json, const char* record) {
    if (!json.is_object()) {
        throw DecodingError(std::string(record) + ": expected an object but found " + jsonTypeName(json) + ".");
    }
}

// A missing key and a present key of the wrong kind give different messages; null counts as the
// wrong kind here, not as missing.
std::string requiredString(const nlohmann::json& json, const char* record, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        throw DecodingError(std::string(record) + ": required key \"" + key + "\" is missing.");
    if (!it->is_string()) {
        throw DecodingError(std::string(record) + ": key \"" + key + "\" must be a string but is " + jsonTypeName(*it) +
                            ".");
    }
    return it->get<std::string>();
}

// Null and absent are treated the same; the returned pointer points into json and stays valid only
// while json does.
const nlohmann::json* optionalValue(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Absent or null gives nullopt; any other non-string value throws.
std::optional<std::string> optionalString(const nlohmann::json& json, const char* record, const char* key) {
    const nlohmann::json* value = optionalValue(json, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string()) {
        throw DecodingError(std::string(record) + ": key \"" + key + "\" must be a string but is " +
                            jsonTypeName(*value) + ".");
    }
    return value->get<std::string>();
}

// Absent values are left out entirely, so encoded records never hold null.
template <typename T> void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value)
        json[key] = *value;
}

} // namespace

void to_json(nlohmann::json& json, const HistoryRating& rating) {
    // Written as the two strings from_json accepts.
    json = rating == HistoryRating::good ? "good" : "bad";
}

void from_json(const nlohmann::json& json, HistoryRating& rating) {
    // The type is checked here so that a non-string throws DecodingError rather than the library's
    // own type error from get_ref.
    if (!json.is_string()) {
        throw DecodingError(std::string("HistoryRating: expected a string but found ") + jsonTypeName(json) + ".");
    }
    const auto& text = json.get_ref<const std::string&>();
    if (text == "good")
        rating = HistoryRating::good;
    else if (text == "bad")
        rating = HistoryRating::bad;
    else
        throw DecodingError("HistoryRating: unsupported value \"" + text + "\".");
}

void to_json(nlohmann::json& json, const HistoryFeedback& feedback) {
    json = nlohmann::json::object();
    // note and updatedAt are always written, even when empty, because the decoder requires them.
    json["note"] = feedback.note;
    json["updatedAt"] = feedback.updatedAt;
    putOptional(json, "rating", feedback.rating);
    putOptional(json, "category", feedback.category);
}

void from_json(const nlohmann::json& json, HistoryFeedback& feedback) {
    constexpr const char* kRecord = "HistoryFeedback";
    requireObject(json, kRecord);
    HistoryFeedback decoded;
    decoded.note = requiredString(json, kRecord, "note");
    decoded.updatedAt = requiredString(json, kRecord, "updatedAt");
    // A present rating decodes through from_json(HistoryRating) above, so a value such as "meh"
    // throws DecodingError.
    if (const nlohmann::json* rating = optionalValue(json, "rating"))
        decoded.rating = rating->get<HistoryRating>();
    decoded.category = optionalString(json, kRecord, "category");
    feedback = std::move(decoded);
}

// The six string fields are always written because from_json treats them as required; the rest are
// written only when set.
void to_json(nlohmann::json& json, const HistoryEntry& entry) {
    json = nlohmann::json::object();
    json["id"] = entry.id;
    json["createdAt"] = entry.createdAt;
    json["archivePath"] = entry.archivePath;
    json["outputText"] = entry.outputText;
    json["correctedText"] = entry.correctedText;
    json["transcriptionText"] = entry.transcriptionText;
    putOptional(json, "audioPath", entry.audioPath);
    putOptional(json, "promptName", entry.promptName);
    putOptional(json, "inputMode", entry.inputMode);
    putOptional(json, "durationSeconds", entry.durationSeconds);
    putOptional(json, "injectionStatus", entry.injectionStatus);
    putOptional(json, "feedback", entry.feedback);
    putOptional(json, "warning", entry.warning);
}

void from_json(const nlohmann::json& json, HistoryEntry& entry) {
    constexpr const char* kRecord = "HistoryEntry";
    requireObject(json, kRecord);
    HistoryEntry decoded;
    decoded.id = requiredString(json, kRecord, "id");
    decoded.createdAt = requiredString(json, kRecord, "createdAt");
    decoded.archivePath = requiredString(json, kRecord, "archivePath");
    decoded.outputText = requiredString(json, kRecord, "outputText");
    decoded.correctedText = requiredString(json, kRecord, "correctedText");
    decoded.transcriptionText = requiredString(json, kRecord, "transcriptionText");
    decoded.audioPath = optionalString(json, kRecord, "audioPath");
    decoded.promptName = optionalString(json, kRecord, "promptName");
    decoded.inputMode = optionalString(json, kRecord, "inputMode");
    // Any JSON number is accepted, integer or float, so 12 decodes as 12.0.
    if (const nlohmann::json* duration = optionalValue(json, "durationSeconds")) {
        if (!duration->is_number()) {
            throw DecodingError(std::string(kRecord) + ": key \"durationSeconds\" must be a number but is " +
                                jsonTypeName(*duration) + ".");
        }
        decoded.durationSeconds = duration->get<double>();
    }
    decoded.injectionStatus = optionalString(json, kRecord, "injectionStatus");
    // A nested feedback object decodes through from_json(HistoryFeedback), which checks its own
    // object shape and required keys.
    if (const nlohmann::json* feedback = optionalValue(json, "feedback")) {
        decoded.feedback = feedback->get<HistoryFeedback>();
    }
    decoded.warning = optionalString(json, kRecord, "warning");
    entry = std::move(decoded);
}

} // namespace quillora
