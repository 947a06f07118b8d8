#pragma once

#include "prompts/user_prompt_document_draft.h"

#include <string>

namespace quillora {

// Writes a draft as a prompt document: a canonical front matter (fixed key order, only keys with a value,
// each value checked and normalised), the kept unknown lines, an empty line and the trimmed body. The text
// is checked with parseUserPromptDocument before it is returned; the first failure is thrown.
std::string serializeUserPromptDocumentDraft(const UserPromptDocumentDraft& draft);

} // namespace quillora
