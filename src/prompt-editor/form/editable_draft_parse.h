#pragma once

#include "prompts/user_prompt_document_draft.h"

#include <string_view>

namespace quillora {

// The draft the editor opens: like parseUserPromptDocumentDraft, except that a timeout, loop limit or preview
// time the settings parser refuses is kept as the text written, so the editor can show it marked and the user
// can mend it. Every other failure is the strict parse's.
UserPromptDocumentDraft parseEditableUserPromptDocumentDraft(std::string_view document);

} // namespace quillora
