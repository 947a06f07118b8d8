#pragma once

#include "output/foreground_target_tracker.h"
#include "output/pasteboard_restore.h"
#include "output/prompt_context_capture.h"

namespace quillora {

// The prompt context's sources on this desktop: the tracker's target application and the clipboard, read only
// after a pending smart-paste restore has put the user's clipboard back.
PromptContextSources desktopPromptContextSources(ForegroundTargetTracker& tracker,
                                                 PendingPasteboardRestoreCoordinator& restores, bool includeWindow);

} // namespace quillora
