#pragma once

namespace quillora {

// What a local-assist preview shows: the on-device transcript (with whether a correction of it runs) or its
// speculative correction; `acceptsEnter` tells whether Return would deliver it now.
struct LocalAssistPreviewKind {
    enum class Kind { transcript, corrected };
    Kind kind = Kind::transcript;
    bool correcting = false; // transcript only
    bool acceptsEnter = false;

    static LocalAssistPreviewKind transcript(bool correcting, bool acceptsEnter) {
        return {Kind::transcript, correcting, acceptsEnter};
    }
    static LocalAssistPreviewKind corrected(bool acceptsEnter) { return {Kind::corrected, false, acceptsEnter}; }
    bool operator==(const LocalAssistPreviewKind&) const = default;
};

} // namespace quillora
