#pragma once

#include "health/health_check_records.h"
#include "prompts/prompt_store.h"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

struct PromptFilesHealth {
    bool ok = true;                                       // no document failed (also for an empty prompt list)
    std::optional<std::string> error;                     // a line per failed document
    std::optional<std::string> warning;                   // a line per document with remarks, whatever `ok` says
    std::vector<HealthCheckPromptDiagnostic> diagnostics; // one per document, in prompt-list order
};

// Reads every document of the prompt list, scans its front matter for raw-key lines (errors) and unknown
// keys (warnings), parses it into a draft and prepares its row. Never throws and writes nothing.
PromptFilesHealth validateUserPromptFilesHealth(const PromptStore& prompts);

// The front-matter findings of one document's text: errors for keys that would hold a raw key, warnings for
// keys prompt documents do not define; each names the key as written.
struct FrontMatterFindings {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
FrontMatterFindings scanPromptFrontMatter(std::string_view document);

} // namespace quillora
