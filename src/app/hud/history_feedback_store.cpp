#include "app/hud/history_feedback_store.h"

#include "history/history_files.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeedbackFile = "history_feedback.json";

// One folder name; the history reports any other id itself.
bool isPlainName(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

} // namespace

std::optional<HistoryFeedback> HistoryFeedbackStore::feedback(const std::string& entryID) {
    const auto entry = history_.entry(entryID);
    return entry ? entry->feedback : std::nullopt;
}

void HistoryFeedbackStore::saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) {
    // An earlier rating that does not read (broken JSON, wrong types, a FIFO) stays for the user to look at:
    // saving over it would lose what it held.
    if (isPlainName(entryID)) {
        const fs::path file = history_.root() / entryID / kFeedbackFile;
        try {
            const std::string text = readOptionalHistoryText(file);
            if (!isBlank(text))
                (void)parseJson(text).get<HistoryFeedback>();
        } catch (const std::exception& error) {
            throw UnreadableRatingFile(file.string() + ": " + error.what());
        }
    }
    history_.saveFeedback(entryID, feedback);
}

} // namespace quillora
