// The prompt editor's side of the body optimisation: the dialog it opens and the rewrite it applies.
#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "ai/clients/open_ai_clients.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "prompt-editor/form/prompt_body_optimization.h"
#include "prompt-editor/window/prompt_optimize_window_controller.h"
#include "ui/text_views.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace quillora {

// Refused while a test runs or while the body is blank. Otherwise the body is captured now, so
// edits made while the dialog is open do not change what gets optimised.
void PromptEditorWindowController::optimizePromptBody() {
    if (isTesting_) {
        QApplication::beep();
        form_->setPromptLabStatus("測試校正進行中，請稍候再優化提示詞。");
        sync();
        return;
    }
    const std::string body = body_->toPlainText().toStdString();
    if (isBlank(body)) {
        QApplication::beep();
        form_->setPromptLabStatus("請先輸入提示詞內容，再使用「優化提示詞」。");
        sync();
        body_->setFocus();
        return;
    }
    // The dialog may outlive a window that is torn down under it: it then gets a cancellation.
    QPointer<PromptEditorWindowController> self(this);
    auto optimize = [self, body](const std::string& direction) {
        if (!self)
            throw CancellationError();
        return self->generateOptimizedPromptBody(body, direction);
    };
    auto chatGPTPrompt = [self, body](const std::string& direction) {
        if (!self)
            throw CancellationError();
        return chatGPTPromptOptimizationPrompt(body, direction);
    };
    // An earlier dialog is only scheduled for deletion before the pointer is reassigned, so at
    // most one dialog is tracked.
    if (optimizeDialog_)
        optimizeDialog_->deleteLater();
    optimizeDialog_ = new PromptOptimizeWindowController(optimize, chatGPTPrompt, services_.launcher, this);
    // Every outcome, result or cancel, schedules the dialog for deletion. A result is compared
    // with the body captured at opening, not with the current text.
    optimizeDialog_->requestOptimizedPrompt([self, body](std::optional<std::string> result) {
        if (!self)
            return;
        if (self->optimizeDialog_)
            self->optimizeDialog_->deleteLater();
        if (result) {
            self->applyOptimizedPromptBodyResult(*result, body);
        } else {
            self->form_->setPromptLabStatus("已取消優化提示詞。");
            self->sync();
        }
    });
}

PromptOptimizeWindowController* PromptEditorWindowController::optimizeDialog() const {
    return optimizeDialog_ && optimizeDialog_->isVisible() ? optimizeDialog_.data() : nullptr;
}

// Secrets are checked and the config is built on the calling thread. The returned work captures
// only copies and the shared clients, never the controller.
std::function<std::string(std::stop_token)>
PromptEditorWindowController::generateOptimizedPromptBody(const std::string& body, const std::string& direction) {
    const UserPromptDocumentDraft draft = form_->collectDraft();
    if (!form_->ensureDraftSecrets(draft, PromptAPIKeyOperation::aiPrompt))
        throw CancellationError(); // the user was sent to enter the missing key
    const AppConfig config = form_->buildRuntimeConfigFromDraft(draft);
    if (!services_.clients)
        throw QuilloraError("AI 校正服務無法使用。");
    return [clients = services_.clients, config, body, direction](std::stop_token stop) {
        try {
            return rewritePromptBody(*clients, config, body, direction, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // A service may echo the request's key in its error: the dialog shows the masked form.
            throw QuilloraError(redactingSecrets(error.what(), config.apiKeys()));
        }
    };
}

void PromptEditorWindowController::applyOptimizedPromptBodyResult(const std::string& result,
                                                                  const std::string& currentBody) {
    // An identical rewrite changes nothing and leaves the undo slot and its button as they were.
    if (result == currentBody) {
        form_->setPromptLabStatus("優化完成，AI 回傳的內容與目前提示詞相同。");
        sync();
        return;
    }
    // The pre-optimise body fills the one-level undo slot that restorePreviousPromptBody applies
    // once and then clears.
    lastBodyBeforeOptimize_ = currentBody;
    bodyUndoButton_->setEnabled(true);
    form_->userEditedBody(result);
    form_->setPromptLabStatus("已套用優化後的提示詞。按「套用」或「儲存」才會寫入檔案。");
    form_->setStatus("提示詞本文已更新，尚未儲存。");
    sync();
}

} // namespace quillora
