#pragma once

#include <functional>

namespace quillora {

// The coordinator's handle on the skip gate that Return reaches: a race's or a correction's gate.
struct CorrectionGateSlot {
    std::function<bool()> requestSkip; // true when the skip took effect
};

} // namespace quillora
