#pragma once

#include "ai/realtime/streaming_text_edit.h"

#include <string_view>

namespace quillora {

// The smallest "erase N characters, then type" edit that turns `previous` (the text typed so far) into
// `next`. Characters are grapheme clusters, compared up to canonical equivalence, so a precomposed letter
// typed earlier is not retyped when the service now sends it decomposed. Pure; any thread.
StreamingTextEdit reconcileStreamingText(std::string_view previous, std::string_view next);

} // namespace quillora
