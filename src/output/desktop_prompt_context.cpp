/*
 * Builds the prompt context's sources from the restore coordinator's clipboard and, when asked,
 * the tracker's target as process name and window title.
 */
#include "output/desktop_prompt_context.h"

namespace quillora {

PromptContextSources desktopPromptContextSources(ForegroundTargetTracker& tracker,
                                                 PendingPasteboardRestoreCoordinator& restores, bool includeWindow) {
    PromptContextSources sources;
    sources.clipboard = &restores.clipboard();
    if (includeWindow)
        if (const auto target = tracker.resolveTargetApplication())
            sources.foreground =
                RememberedForegroundApplication{frontmostProcessName(*target), frontmostWindowTitle(*target)};
    // Captures the coordinator by reference, so it must outlive the returned sources.
    sources.completePendingClipboardRestore = [&restores] { restores.flushPending("flushedBeforeRead"); };
    return sources;
}

} // namespace quillora
