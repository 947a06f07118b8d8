/*
 * Supplies one process-wide empty stage, built on first use and shared by every missing stage.
 */
#include "conversion/replacement_stage.h"

namespace quillora {

const std::shared_ptr<const ReplacementStage>& ReplacementStage::empty() {
    static const std::shared_ptr<const ReplacementStage> kEmpty = std::make_shared<const ReplacementStage>();
    return kEmpty;
}

} // namespace quillora
