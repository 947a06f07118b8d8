// The prompt lab: the draft's correction of a test text, under the prompt context a dictation would have.
#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "ai/clients/open_ai_clients.h"
#include "ai/tools/disabled_tool_host.h"
#include "credentials/core/quillora_error.h"
#include "prompt-editor/form/editor_test_texts.h"
#include "prompt-editor/window/editor_work.h"
#include "prompts/prompt_store.h"
#include "ui/dark_theme.h"
#include "ui/text_views.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace quillora {

namespace {

// Both the status line and the alert title use this text, whether the draft cannot be collected or
// the run itself fails.
constexpr const char* kLabFailed = "測試校正失敗";

// The result view's font is passed in on each write, so every result, including the empty-result
// notice, is set at 13 px in normal weight.
QFont resultFont(const QWidget* view) {
    QFont font = dark_theme::traditionalChineseFont(view->font());
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

// Only one run at a time: isTesting_ stays set from the start of a run until finishPromptLabRun.
void PromptEditorWindowController::runPromptCorrectionTest() {
    if (isTesting_)
        return;
    // The text is trimmed first, so whitespace-only input is refused before any button changes
    // state.
    const std::string input = trimmed(lab_.input->toPlainText().toStdString());
    if (input.empty()) {
        form_->setPromptLabStatus("請先輸入要測試的轉錄文字。");
        sync();
        return;
    }
    UserPromptDocumentDraft draft;
    try {
        // collectDraft can throw; the failure is shown in the status and an alert, and no run
        // starts.
        draft = form_->collectDraft();
    } catch (const std::exception& error) {
        form_->setPromptLabStatus(kLabFailed);
        sync();
        if (services_.alerts)
            services_.alerts->show({kLabFailed, error.what(), {"OK"}});
        return;
    }
    // When the draft's AI key cannot be supplied, nothing runs and the status says no key was
    // saved.
    if (!form_->ensureDraftSecrets(draft, PromptAPIKeyOperation::aiPrompt)) {
        form_->setPromptLabStatus("測試校正已取消，尚未儲存任何 API 金鑰。");
        sync();
        return;
    }

    isTesting_ = true;
    // Run IDs count up from lastLabRunID_ and 0 means no run. For example, run 1 is stopped and
    // run 2 started: a late answer from run 1 carries id 1 and is dropped.
    labRunID_ = ++lastLabRunID_;
    labButtonTitle_ = lab_.button->text();
    labButtonsEnabled_.clear();
    // The optimise button may be absent; the others are the lab's own page.
    for (const char* name :
         {"promptCorrectionTestButton", "promptRestoreDefaultButton", "promptOptimizeButton", "promptBodyUndoButton"})
        if (auto* button = findChild<QPushButton*>(name)) {
            // Each button's previous enabled state is kept, so a button that was already disabled
            // stays disabled afterwards; the QPointer skips a button destroyed in the meantime.
            labButtonsEnabled_.emplace_back(button, button->isEnabled());
            button->setEnabled(false);
        }
    lab_.button->setText(QStringLiteral("校正中"));
    form_->setPromptLabStatus("校正中…");
    sync();

    const auto start = std::chrono::steady_clock::now();
    // A config failure is not thrown here; it travels into the worker and is rethrown there, so it
    // reaches the same failure report and alert as a failed request.
    auto [config, failure] = runtimeConfigOrFailure(*form_, draft);
    const std::optional<std::string> userPrompt =
        isBlank(draft.body) ? std::nullopt : std::optional<std::string>(draft.body);
    QPointer<PromptEditorWindowController> self(this);
    const std::uint64_t id = labRunID_;
    // Runs on the GUI thread with the worker's outcome; the QPointer and the run ID drop an answer
    // that arrives after the window is gone or after a stop.
    auto report = [self, id, start](bool failed, std::string text) {
        if (!self || self->labRunID_ != id)
            return; // stopped: a late answer changes nothing
        const std::string elapsed = elapsedText(start);
        QTextEdit* view = self->lab_.result;
        if (failed) {
            self->form_->setPromptLabStatus(std::string(kLabFailed) + "（耗時 " + elapsed + "）");
            if (self->services_.alerts)
                self->services_.alerts->show({kLabFailed, text, {"OK"}});
        } else if (isBlank(text)) {
            setMultilineText(QStringLiteral("校正結果為空。請調整測試文字或提示詞後再試一次。"), view,
                             dark_theme::secondaryText(), resultFont(view));
            self->form_->setPromptLabStatus("校正完成，但結果為空（耗時 " + elapsed + "）。");
        } else {
            setMultilineText(QString::fromStdString(text), view, dark_theme::primaryText(), resultFont(view));
            self->form_->setPromptLabStatus("校正完成（耗時 " + elapsed + "）。");
        }
        // The buttons and title are restored before sync, so the refreshed page shows the finished
        // state.
        self->finishPromptLabRun();
        self->sync();
    };
    // Move-assigning the new std::jthread asks the previous worker to stop and joins it, so at
    // most one lab worker is alive.
    labRun_ = runEditorWork(
        [failure, config, input, userPrompt, paths = services_.paths, clients = services_.clients,
         contextSources = services_.promptContextSources](std::stop_token stop) {
            if (failure)
                std::rethrow_exception(failure);
            if (!clients)
                throw QuilloraError("校正測試無法執行。");
            // The real context as a dictation would read it, but never the clipboard's picture.
            const PromptContextSources sources =
                contextSources ? contextSources(config.promptContext.includeWindowContext) : PromptContextSources{};
            const PromptContextSnapshot context =
                capturePromptContext(config.promptContext, false, sources, std::chrono::system_clock::now());
            PromptCorrectionInput request;
            request.config = config;
            request.transcription = input;
            request.systemPrompt = PromptStore(paths).renderSystemPrompt(context, userPrompt);
            // Tools are switched off twice over, by the flag and by a host that runs none, to
            // match the lab's note that no tool runs.
            request.allowToolFinalOutput = false;
            DisabledToolHost tools;
            return clients->correct(request, tools, stop).text;
        },
        exceptionDescription, config, report);
}

// labRunID_ returns to 0 first, so any report still queued for this run finds a different ID and
// is ignored.
void PromptEditorWindowController::finishPromptLabRun() {
    labRunID_ = 0;
    isTesting_ = false;
    for (const auto& [button, enabled] : labButtonsEnabled_)
        if (button)
            button->setEnabled(enabled);
    labButtonsEnabled_.clear();
    lab_.button->setText(labButtonTitle_);
}

void PromptEditorWindowController::stopPromptLabRun() {
    if (!labRunID_)
        return;
    // The request is cancelled; the worker is joined by the next run or the window's end, never here.
    labRun_.request_stop();
    finishPromptLabRun();
    // A stopped run also clears the status line, leaving no stale progress text.
    form_->setPromptLabStatus({});
}

} // namespace quillora
