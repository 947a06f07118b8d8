#pragma once

#include "app/hud/hud_controller.h"
#include "history/history_service.h"

namespace quillora {

// The HUD's ratings in the run folders of the history.
class HistoryFeedbackStore final : public HudFeedbackStore {
public:
    explicit HistoryFeedbackStore(HistoryService history) : history_(std::move(history)) {}

    std::optional<HistoryFeedback> feedback(const std::string& entryID) override;
    void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) override;

private:
    HistoryService history_;
};

} // namespace quillora
