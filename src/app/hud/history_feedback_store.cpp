/*
 * Reads and writes an entry's rating through the held history service; an entry the history does
 * not find reads as no feedback at all.
 */
#include "app/hud/history_feedback_store.h"

namespace quillora {

std::optional<HistoryFeedback> HistoryFeedbackStore::feedback(const std::string& entryID) {
    const auto entry = history_.entry(entryID);
    return entry ? entry->feedback : std::nullopt;
}

void HistoryFeedbackStore::saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) {
    history_.saveFeedback(entryID, feedback);
}

} // namespace quillora
