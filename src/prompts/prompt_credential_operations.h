#pragma once

#include "config/prompt_api_key_operation.h"
#include "config/user_prompt_overrides.h"
#include "prompts/user_prompt_document_draft.h"

#include <optional>
#include <string_view>

namespace quillora {

// The operation an error text speaks of: "transcription" first, then "prompt correction" / "ai prompt".
std::optional<PromptAPIKeyOperation> promptAPIKeyOperation(std::string_view text);

// The operation a missing credential belongs to; transcription when nothing points elsewhere.
PromptAPIKeyOperation promptAPIKeyOperation(std::string_view missingCredentialName,
                                            const UserPromptOverrides& overrides);
// The same for an editor draft: its serialised and parsed record, or, when the draft does not serialise,
// a record of its six endpoint fields alone.
PromptAPIKeyOperation promptAPIKeyOperation(std::string_view missingCredentialName,
                                            const UserPromptDocumentDraft& draft);

// An HTTP 401 or 403 whose text blames the key.
bool isAPIKeyAuthenticationFailureMessage(std::string_view text);

} // namespace quillora
