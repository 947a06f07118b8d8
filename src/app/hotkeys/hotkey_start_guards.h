#pragma once

#include "config/app_config.h"
#include "config/prompt_api_key_operation.h"
#include "prompts/prompt_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// What the start guards report to and ask of the application object.
struct PromptGuardEffects {
    std::function<void(const std::string&)> logInfo;
    std::function<void(const std::string&)> logError;
    // Moves the coordinator into its error state with the message.
    std::function<void(const std::string&)> showError;
    std::function<void()> rebuildMenu;
    // True when every credential of the now selected prompt resolves; otherwise opens the key setup (with the
    // prompt to return to) and answers false.
    std::function<bool(const std::optional<PromptOption>& rollbackTo)> credentialsResolveOrOpenSetup;
};

// Switches to the configured default prompt before a recording; false when the start must not go on.
bool applyDefaultUserPromptForRecording(const std::string& configuredDefault, const PromptStore& prompts,
                                        const PromptGuardEffects& effects);

// The first credential the prompt names that does not resolve; throws the error of reading the prompt.
std::optional<std::string> missingPromptAPIKeyCredentialName(const PromptStore& prompts, const PromptOption& option,
                                                             const std::function<bool(const std::string&)>& resolves);

// A credential the selected prompt names that does not resolve, with the part of the settings it belongs to.
struct MissingPromptCredential {
    std::string name;
    PromptAPIKeyOperation operation;
};
// The first one, in document order; throws the error of reading the selected prompt.
std::optional<MissingPromptCredential>
missingSelectedPromptCredential(const PromptStore& prompts, const std::function<bool(const std::string&)>& resolves);

// The credential an authentication failure speaks of: the one the selected prompt names for the failing part,
// else the prompt's only one. None when the prompt cannot be read (logged) or the choice is not clear.
std::optional<std::string>
apiKeyCredentialNameForAuthenticationFailure(const PromptStore& prompts, std::string_view message,
                                             const std::function<void(const std::string&)>& logError);

// Whether the start tone plays: unless the settings or the selected prompt turn it off. Unreadable settings or
// prompt never silence it.
bool shouldPlayStartTone(const std::function<AppConfig()>& loadConfig, const PromptStore& prompts);

} // namespace quillora
