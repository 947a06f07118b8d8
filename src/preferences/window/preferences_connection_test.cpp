/*
 * Builds the preferences window's connection test as a callable over a draft configuration, and
 * turns a failed run into the status-line pair and the log line. The callable renders the system
 * prompt anew on each call and reads the test recording from the paths. It hands both, with the
 * draft and the stop token, to testConnection and keeps only the transcription and correction
 * texts. Both failure functions rethrow the stored exception to tell a ConnectionTestError's stage
 * apart from any other error.
 */
#include "preferences/window/preferences_connection_test.h"

#include "config/prompt_context_snapshot.h"
#include "health/connection_test_error.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "prompts/prompt_store.h"

namespace quillora {

std::function<std::pair<std::string, std::string>(const AppConfig&, std::stop_token)>
makePreferencesConnectionTest(const OpenAiClients& clients, RealtimeSessionFactory sessions,
                              std::shared_ptr<const PromptStore> prompts, QuilloraPaths paths) {
    // clients is captured by reference while the other arguments are moved into the closure, so
    // the OpenAiClients object must outlive every copy of the returned function.
    return [&clients, sessions = std::move(sessions), prompts = std::move(prompts),
            paths = std::move(paths)](const AppConfig& draft, std::stop_token stop) {
        // A fresh snapshot is taken per run, so the rendered prompt reflects the moment of the
        // test and not the moment the callable was made.
        const PromptContextSnapshot context(std::chrono::system_clock::now());
        const auto systemPrompt = prompts->renderSystemPrompt(context, std::nullopt);
        const auto result =
            testConnection(clients, sessions, draft, systemPrompt, readConnectionTestWav(paths), std::nullopt, stop);
        return std::pair(result.transcription, result.correction);
    };
}

std::pair<std::string, std::string> describePreferencesConnectionTestFailure(std::exception_ptr failure) {
    // Any exception that is not a ConnectionTestError keeps this generic prefix, because the
    // catch-all below swallows it. The prefix ends on an open parenthesis so the caller can append
    // the elapsed time and close it.
    std::string prefix = "連線測試失敗（耗時 ";
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionTestError& error) {
        prefix = error.stage() == ConnectionTestError::Stage::correctionFailed ? "AI 提示測試失敗（耗時 "
                                                                               : "轉錄測試失敗（耗時 ";
    } catch (...) {
    }
    return {prefix, connectionTestFailureMessage(failure)};
}

std::string preferencesConnectionTestFailureLogLine(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionTestError& error) {
        // The wrapped cause's redacted description is preferred; without a cause, the error's own
        // text is used with URLs redacted.
        return std::string(error.stage() == ConnectionTestError::Stage::correctionFailed
                               ? "AI prompt connection test failed: "
                               : "Transcription connection test failed: ") +
               (error.cause() ? redactedErrorDescription(error.cause()) : redactingURLs(error.what()));
    } catch (...) {
        // Any other exception gets the generic prefix and its redacted description.
        return "Connection test failed: " + redactedErrorDescription(failure);
    }
}

} // namespace quillora
