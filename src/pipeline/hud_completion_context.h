#pragma once

#include <string>

namespace quillora {

// What the shell's HUD shows once a run delivered its output.
struct HUDCompletionContext {
    std::string outputText;     // the delivered text
    std::string historyEntryID; // the run's history entry (its archive folder's name)
    bool ratingDisabled = false;
    bool dismissesHUD = false;  // dismiss after showing the result
    bool operator==(const HUDCompletionContext&) const = default;
};

} // namespace quillora
