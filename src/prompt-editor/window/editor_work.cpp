/*
 * Runs editor work such as connection tests on a thread of its own and brings the outcome back to
 * the GUI thread. It also wraps the building of a draft's runtime configuration, so a failure is
 * carried as an exception_ptr instead of escaping to the caller.
 */
#include "prompt-editor/window/editor_work.h"

#include "credentials/core/redacted_error_text.h"
#include "prompt-editor/form/prompt_editor_form.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quillora {

DraftRuntimeConfig runtimeConfigOrFailure(const PromptEditorForm& form, const UserPromptDocumentDraft& draft) {
    DraftRuntimeConfig result;
    try {
        result.config = form.buildRuntimeConfigFromDraft(draft);
    } catch (const std::exception&) {
        // Only std::exception-derived throws are caught. The connection test's worker rethrows
        // this pointer, so a configuration that cannot be built shows up as an ordinary failed
        // run.
        result.failure = std::current_exception();
    }
    return result;
}

std::jthread runEditorWork(std::function<std::string(std::stop_token)> work,
                           std::function<std::string(std::exception_ptr)> describe, AppConfig config,
                           std::function<void(bool failed, std::string text)> report) {
    // Every callable and the config are moved into the thread's lambda, so the caller keeps
    // nothing the worker reads.
    return std::jthread([work = std::move(work), describe = std::move(describe), config = std::move(config),
                         report = std::move(report)](std::stop_token stop) {
        bool failed = false;
        std::string text;
        try {
            text = work(stop);
        } catch (...) {
            failed = true;
            text = describe(std::current_exception());
        }
        // A stopped run reports nothing. A cancelled, timed-out or replaced test therefore never
        // overwrites what the window shows now.
        if (stop.stop_requested())
            return;
        // A result keeps its URLs as the model wrote them; only a failure's text has them redacted.
        text = failed ? redactingSecrets(text, config.apiKeys()) : maskingAPIKeys(std::move(text), config.apiKeys());
        // The report is queued onto the application object's thread, which is the GUI thread. It
        // gets its own copies of report and text because the worker may have finished before the
        // call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [report, failed, text] { report(failed, text); }, Qt::QueuedConnection);
    });
}

} // namespace quillora
