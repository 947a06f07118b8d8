/*
 * Runs the prompt and credential checks that come before a recording starts. Each check works only
 * through a PromptStore and the callbacks it is given, so none of them touches application state
 * directly. The default-prompt switch reports through PromptGuardEffects and, after a successful
 * switch, passes the option that was selected before it to the credential callback as the way
 * back. The credential lookups call ensureDefaults, load the prompt, and stop at the first named
 * API key credential the resolver rejects. The tone check treats any read failure as "not
 * disabled".
 */
#include "app/hotkeys/hotkey_start_guards.h"

#include "prompts/prompt_credential_operations.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {

bool applyDefaultUserPromptForRecording(const std::string& configuredDefault, const PromptStore& prompts,
                                        const PromptGuardEffects& effects) {
    // A blank or whitespace-only setting means no default is configured, and the start goes on
    // unchanged.
    const std::string name = trimmed(configuredDefault);
    if (name.empty())
        return true;
    const auto options = prompts.promptOptions();
    // Only the file name of each option's path is compared, not the display name or the full path.
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const PromptOption& o) { return o.path.filename().string() == name; });
    // A configured default with no matching option blocks the start, and the same message goes to
    // the log and to the error state.
    if (found == options.end()) {
        const std::string message = "預設使用者提示不存在：" + name;
        effects.logError(message);
        effects.showError(message);
        return false;
    }
    // The default is already selected, so nothing is switched and no credential check runs here.
    if (prompts.selectedPromptPath() == found->path)
        return true;
    std::optional<PromptOption> rollback;
    // The way back is taken before selectPrompt moves the selection, and stays empty when no
    // option is marked selected.
    if (const auto selected = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.selected; });
        selected != options.end()) {
        rollback = *selected;
    }
    try {
        prompts.selectPrompt(*found);
    } catch (const std::exception& error) {
        effects.logError(std::string("切換使用者提示詞失敗。error=") + error.what());
        effects.showError(error.what());
        return false;
    }
    effects.logInfo("User prompt switched. source=recording default, displayName=" + found->displayName +
                    ", path=" + found->path.string());
    // The menu is rebuilt before the credential check, so it shows the new selection even when key
    // setup opens instead of recording.
    effects.rebuildMenu();
    // From here the credential callback decides whether the start goes on.
    return effects.credentialsResolveOrOpenSetup(rollback);
}

std::optional<std::string> missingPromptAPIKeyCredentialName(const PromptStore& prompts, const PromptOption& option,
                                                             const std::function<bool(const std::string&)>& resolves) {
    prompts.ensureDefaults();
    // The given option's file is checked, not the selected prompt. Errors from ensureDefaults or
    // loading are not caught.
    for (const auto& name : prompts.loadUserPrompt(option.path).overrides.apiKeyCredentialNames()) {
        if (!resolves(name))
            return name;
    }
    return std::nullopt;
}

std::optional<MissingPromptCredential>
missingSelectedPromptCredential(const PromptStore& prompts, const std::function<bool(const std::string&)>& resolves) {
    prompts.ensureDefaults();
    const auto overrides = prompts.loadSelectedUserPrompt().overrides;
    for (const auto& name : overrides.apiKeyCredentialNames()) {
        if (!resolves(name))
            return MissingPromptCredential{name, promptAPIKeyOperation(name, overrides)};
    }
    return std::nullopt;
}

std::optional<std::string>
apiKeyCredentialNameForAuthenticationFailure(const PromptStore& prompts, std::string_view message,
                                             const std::function<void(const std::string&)>& logError) {
    // Kept optional so it can be filled inside the try and read after it. Past the catch it always
    // holds a value.
    std::optional<UserPromptOverrides> overrides;
    try {
        prompts.ensureDefaults();
        overrides = prompts.loadSelectedUserPrompt().overrides;
    } catch (const std::exception& error) {
        logError(std::string("Failed to inspect User prompt API key credential overrides. ") + error.what());
        return std::nullopt;
    }
    // A message that names the failing part picks that part's credential first.
    if (const auto operation = promptAPIKeyOperation(message)) {
        if (auto name = overrides->apiKeyCredentialName(*operation))
            return name;
    }
    const auto names = overrides->apiKeyCredentialNames();
    // The fallback applies only when it is unambiguous. Exactly one name is returned, while zero
    // or two or more give none.
    if (names.size() == 1)
        return names.front();
    return std::nullopt;
}

bool shouldPlayStartTone(const std::function<AppConfig()>& loadConfig, const PromptStore& prompts) {
    // Each source is read in its own try, so unreadable settings still let the prompt turn the
    // tone off. Only std::exception is swallowed.
    try {
        if (loadConfig().recordingTone.disabled)
            return false;
    } catch (const std::exception&) {
    }
    try {
        prompts.ensureDefaults();
        if (prompts.loadSelectedUserPrompt().overrides.disableRecordingTone)
            return false;
    } catch (const std::exception&) {
    }
    return true;
}

} // namespace quillora
