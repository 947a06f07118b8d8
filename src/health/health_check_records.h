#pragma once

#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_draft.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The records a health check passes between its checks, its run and its window: plain values, each holder
// with its own copy.

enum class HealthCheckStatus { pending, checking, success, warning, failed };

// One row of the check, one per prompt document.
struct HealthCheckItem {
    std::string id;   // a fresh UUID text for every row of every run: two rows with equal texts stay apart
    std::string name; // the prompt's display name
    HealthCheckStatus status = HealthCheckStatus::pending;
    std::optional<std::string> error;   // why a failed row failed
    std::optional<std::string> warning; // a row whose test passed is `warning` exactly when this is set
    bool operator==(const HealthCheckItem&) const = default;
};

// The run's working record for one prompt document; never published.
struct HealthCheckPromptDiagnostic {
    PromptOption option;
    std::size_t index = 0;                        // position of this prompt's row in the published rows
    HealthCheckItem item;                         // as the prompt file check left it: pending, warning or failed
    std::optional<UserPromptDocumentDraft> draft; // none when the document did not read or parse cleanly
    bool operator==(const HealthCheckPromptDiagnostic&) const = default;
};

// One published snapshot of a run. The default value is the empty state a window shows before any snapshot.
struct HealthCheckState {
    HealthCheckStatus prefStatus = HealthCheckStatus::pending;
    std::optional<std::string> prefError;
    HealthCheckStatus promptStatus = HealthCheckStatus::pending;
    std::optional<std::string> promptError;
    std::optional<std::string> promptWarning;
    std::vector<HealthCheckItem> profileItems;
    bool overallFinished = false;
    bool aborted = false; // only in the final snapshot of a cancelled run
    bool operator==(const HealthCheckState&) const = default;
};

} // namespace quillora
