#pragma once

#include "config/prompt_api_key_operation.h"
#include "prompts/prompt_store.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quillora {

// The prompt editor window as the shell drives it; the editor's own code implements it. Main thread only.
class PromptEditorWindow {
public:
    virtual ~PromptEditorWindow() = default;
    virtual QWidget* window() const = 0;
    // The prompt it shows.
    virtual const PromptOption& option() const = 0;
    // Shows another prompt unless it has the same path.
    virtual void switchToPromptOptionIfNeeded(const PromptOption& option) = 0;
    // Moves the focus away from the field being edited and shows the settings of one operation
    // (transcription, or the AI correction for aiPrompt).
    virtual void showCategory(PromptAPIKeyOperation operation) = 0;
    // Presents the window in front, made key.
    virtual void show() = 0;
    // Opens the key manager on a missing credential.
    virtual void openCredentialManagerForMissingKey(const std::string& name, PromptAPIKeyOperation operation) = 0;
    // Shows a recording error inside the editor, with the AI correction (true) or transcription settings in focus.
    virtual void showRuntimeConnectionError(const std::string& message, bool focusAiCorrection) = 0;
};

// What the editor reports back; the shell's handlers.
struct PromptEditorCallbacks {
    std::function<void()> onSave;
    std::function<void(const std::string& credentialName)> onCredentialSaved;
    std::function<void()> onClose;
};

// Creates the editor for a prompt; throws with the reason when it cannot (defaults missing, document unparsable).
using PromptEditorFactory = std::function<std::unique_ptr<PromptEditorWindow>(
    const PromptOption& option, bool focusAiCorrection, PromptEditorCallbacks callbacks)>;

} // namespace quillora
