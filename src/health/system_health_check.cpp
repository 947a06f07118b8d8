/*
 * Runs the whole health check on the calling thread as a series of published snapshots.
 * runSystemHealthCheck first checks the settings file and then the prompt files, each step wrapped
 * in a checking snapshot and a short pause. For each prompt row that survived the file check, it
 * applies the document's overrides to the saved settings, warns about endpoint and credential
 * mismatches, renders the system prompt, and runs the connection tests that testPrompt picks. A
 * stop request ends the loop, and rows not yet tested stay pending.
 */
#include "health/system_health_check.h"

#include "config/prompt_context_snapshot.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "health/connection_test_error.h"
#include "health/connection_test_wav.h"
#include "health/connection_tests.h"
#include "health/joined_texts.h"
#include "health/prompt_endpoint_warnings.h"
#include "health/prompt_files_health.h"
#include "prompts/user_prompt_document_parser.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/exception_description.h"

#include <chrono>

namespace quillora {

namespace {

constexpr std::chrono::milliseconds kStepPause{300};

// A pause that a stop cuts short without ending the run.
void pause(const SystemHealthCheckServices& services, const std::stop_token& stop) {
    // An injected sleeper takes the place of the real wait, and the stop token reaches either one.
    if (services.sleeper) {
        services.sleeper->sleep(kStepPause, stop);
    } else {
        sleepFor(kStepPause, stop);
    }
}

// Runs the tests that a dictation under `config` would need; none at all for on-device speech without
// correction.
void testPrompt(const SystemHealthCheckServices& services, const AppConfig& config, const std::string& systemPrompt,
                const std::string& testWav, const std::stop_token& stop) {
    if (config.transcription.engine == TranscriptionEngine::remote) {
        // Streaming transcription is tested through its realtime handshake, with correction tested
        // separately when it is on. Otherwise testConnection gets the recording and the system
        // prompt in a single call.
        if (usesStreamingTranscription(config)) {
            (void)testRealtimeTranscriptionConnection(services.realtimeSessions, config, stop);
            if (config.aiPrompt.enabled)
                (void)testAiPromptConnection(services.clients, config, systemPrompt, std::nullopt, stop);
        } else {
            (void)testConnection(services.clients, services.realtimeSessions, config, systemPrompt, testWav,
                                 std::nullopt, stop);
        }
        // Returning here keeps the correction check below from running a second time for the
        // remote engine.
        return;
    }
    if (config.aiPrompt.enabled)
        (void)testAiPromptConnection(services.clients, config, systemPrompt, std::nullopt, stop);
}

} // namespace

HealthCheckState runSystemHealthCheck(const SystemHealthCheckServices& services, const HealthCheckUpdate& onUpdate,
                                      std::stop_token stop) {
    HealthCheckState state;
    const auto publish = [&] {
        if (onUpdate)
            onUpdate(state);
    };

    state.prefStatus = HealthCheckStatus::checking;
    publish();
    const auto preferences = validateLocalPreferencesHealth(services.paths, services.loadLocalSettings);
    pause(services, stop);
    // The pause comes before the outcome is published, so the checking state stays on screen for
    // at least the pause unless a stop cuts it short.
    state.prefStatus = preferences.ok ? HealthCheckStatus::success : HealthCheckStatus::failed;
    // The error text is carried only when the check failed.
    state.prefError = preferences.ok ? std::nullopt : preferences.error;
    publish();

    state.promptStatus = HealthCheckStatus::checking;
    publish();
    auto promptFiles = validateUserPromptFilesHealth(services.prompts);
    pause(services, stop);
    if (promptFiles.ok) {
        // A passing prompt check that has remarks shows as a warning rather than a success.
        state.promptStatus = promptFiles.warning ? HealthCheckStatus::warning : HealthCheckStatus::success;
        state.promptError.reset();
    } else {
        state.promptStatus = HealthCheckStatus::failed;
        state.promptError = promptFiles.error;
    }
    state.promptWarning = promptFiles.warning;
    // Rows are copied in diagnostic order, so each diagnostic's index points at its own row.
    for (const auto& diagnostic : promptFiles.diagnostics)
        state.profileItems.push_back(diagnostic.item);
    publish();

    std::string testWav;
    try {
        testWav = readConnectionTestWav(services.paths);
    } catch (const std::exception&) {
        // The full test then uploads an empty recording, and its answer decides the row.
    }
    AppConfig baseConfig;
    try {
        // Without a loader, the prompts are tested on a default AppConfig.
        if (services.loadLocalSettings)
            baseConfig = services.loadLocalSettings();
    } catch (const std::exception&) {
        // The settings row already reports the file's problem; the prompts are tested on the defaults.
        baseConfig = AppConfig();
    }

    bool aborted = false;
    for (const auto& diagnostic : promptFiles.diagnostics) {
        if (stop.stop_requested()) {
            services.logger.info("System health check aborted before testing remaining profiles because the task was "
                                 "cancelled.");
            aborted = true;
            break;
        }
        // Skips a diagnostic whose index falls outside the copied rows instead of indexing past
        // them.
        if (diagnostic.index >= state.profileItems.size())
            continue;
        auto& row = state.profileItems[diagnostic.index];
        // Rows that failed the file check get no live test and keep their file error.
        if (row.status == HealthCheckStatus::failed)
            continue;
        row.status = HealthCheckStatus::checking;
        publish();

        // A service may echo the key it refused in its reply, which the failure's text carries.
        auto keys = baseConfig.apiKeys();
        // The keys start as the saved ones, so a failure before the overrides apply is still
        // redacted. After applying, they switch to the run's keys, which include any the prompt
        // resolved.
        try {
            if (!diagnostic.draft)
                throw QuilloraError("無法載入提示詞設定草稿");
            // The overrides come from a fresh parse of the draft's serialised text, not from the
            // draft fields directly.
            const auto overrides =
                parseUserPromptDocument(serializeUserPromptDocumentDraft(*diagnostic.draft)).overrides;
            AppConfig runConfig = baseConfig;
            overrides.apply(runConfig, services.apiKeyLookup);
            keys = runConfig.apiKeys();

            // The check compares against the saved settings, so the global host is the one stored
            // in the settings file.
            const auto warnings = promptEndpointCredentialWarnings(overrides, baseConfig, runConfig);
            if (!warnings.empty()) {
                std::vector<std::string> parts;
                // Any front-matter warning already on the row comes first, followed by the
                // non-empty endpoint warnings, all joined with "；".
                if (row.warning && !row.warning->empty())
                    parts.push_back(*row.warning);
                for (const auto& warning : warnings) {
                    if (!warning.empty())
                        parts.push_back(warning);
                }
                row.warning = joinedTexts(parts, "；");
                services.logger.warn("System health check found an endpoint/credential mismatch. profile=" +
                                     diagnostic.option.displayName + ", detail=" + joinedTexts(warnings, " | "));
            }

            // The prompt context's moment comes from the injected clock when one is given, else
            // the system clock.
            const PromptContextSnapshot context(services.now ? services.now() : std::chrono::system_clock::now());
            const auto systemPrompt = services.prompts.renderSystemPrompt(context, diagnostic.draft->body);
            testPrompt(services, runConfig, systemPrompt, testWav, stop);
            // A row with any warning, whether from the file scan or the endpoint check, ends as a
            // warning even when the test passes.
            row.status = row.warning ? HealthCheckStatus::warning : HealthCheckStatus::success;
            row.error.reset();
        } catch (...) {
            const auto error = std::current_exception();
            // A cancellation is not treated as a failure: the row returns to pending and the loop
            // ends as aborted.
            if (isConnectionTestCancellation(error)) {
                row.status = HealthCheckStatus::pending;
                row.error.reset();
                services.logger.info("System health check aborted during API test because the task was cancelled. "
                                     "profile=" +
                                     diagnostic.option.displayName);
                aborted = true;
                break;
            }
            row.status = HealthCheckStatus::failed;
            // The log gets the full description and the row gets the user-facing message, and both
            // are redacted with the keys in effect.
            services.logger.error("System health check API test failed. " +
                                  redactingSecrets(exceptionDescription(error), keys));
            row.error = redactingSecrets(connectionTestFailureMessage(error), keys);
        }
        publish();
    }

    // Any row still marked checking goes back to pending, so an aborted run leaves no row shown as
    // in progress.
    if (aborted) {
        for (auto& row : state.profileItems) {
            if (row.status == HealthCheckStatus::checking) {
                row.status = HealthCheckStatus::pending;
                row.error.reset();
            }
        }
    }
    // The final snapshot is published and also returned, so the callback and the caller end with
    // the same state.
    state.overallFinished = true;
    state.aborted = aborted;
    publish();
    return state;
}

} // namespace quillora
