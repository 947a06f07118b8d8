/*
 * Builds the onboarding connection test as a callable that, on each call, loads the configuration,
 * makes sure the default prompts exist, renders the system prompt from the selected prompt's body
 * at the current time, and passes it with the test recording to testConnection. The callable hands
 * back that result's transcription and correction.
 */
#include "onboarding/onboarding_connection_test.h"

#include "config/prompt_context_snapshot.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/atomic_file.h"

namespace quillora {

std::function<std::pair<std::string, std::string>(std::stop_token)>
makeOnboardingConnectionTest(const OpenAiClients& clients, RealtimeSessionFactory sessions,
                             std::shared_ptr<const PromptStore> prompts, QuilloraPaths paths,
                             std::function<AppConfig()> loadConfig) {
    // `clients` is captured by reference, so the returned callable must not outlive the
    // OpenAiClients it was made from; the other inputs are moved into the lambda.
    return [&clients, sessions = std::move(sessions), prompts = std::move(prompts), paths = std::move(paths),
            loadConfig = std::move(loadConfig)](std::stop_token stop) {
        const AppConfig config = loadConfig();
        prompts->ensureDefaults();
        std::string document;
        try {
            document = readFile(prompts->selectedPromptPath(), kMaxPromptDocumentBytes);
        } catch (const std::exception&) {
            // An unreadable prompt tests the services without a body.
        }
        const auto prompt = parseUserPromptDocument(document);
        const PromptContextSnapshot context(std::chrono::system_clock::now());
        const auto systemPrompt = prompts->renderSystemPrompt(context, prompt.body);
        const auto result =
            testConnection(clients, sessions, config, systemPrompt, readConnectionTestWav(paths), std::nullopt, stop);
        return std::pair(result.transcription, result.correction);
    };
}

} // namespace quillora
