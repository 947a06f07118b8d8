/*
 * Recovers from a failed open-application tool call by asking the on-device model runtime, with no
 * tools, which installed application the requested name means, then opening that application
 * through the tool host. Control runs in a straight line. It reads the "app" argument, lists the
 * installed applications and serialises them as a JSON catalogue, and sends the fixed instructions
 * plus a "Requested app:" prompt. It then matches the trimmed reply against the catalogue and
 * opens the matched entry's launch target. The stop token is checked between these steps. When an
 * archive session is present, the request and the raw reply are also written to it.
 */
#include "ai/ondevice/on_device_open_application_fallback.h"

#include "ai/clients/application_resolution_fallback.h"
#include "ai/tools/application_name_resolution.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <cstdio>

namespace quillora::AppleFoundationModelBridge {

// The same instructions as the cloud models' resolution request.
const std::string_view openApplicationResolutionInstructions = kApplicationResolutionSystemText;

namespace {

// Builds the per-call archive name with iteration and call index zero-padded to two digits:
// iteration 3, call 1 and "request.json" give
// "open_application_resolution_loop_03_call_01_request.json". snprintf truncates rather than
// overruns if the name outgrows the buffer.
std::string loopFileName(int iteration, int callIndex, const char* suffix) {
    char name[96];
    std::snprintf(name, sizeof name, "open_application_resolution_loop_%02d_call_%02d_%s", iteration, callIndex,
                  suffix);
    return name;
}

} // namespace

OpenApplicationFallbackOutcome executeAppleFoundationOpenApplicationFallback(
    const AppConfig& config, ToolHost& toolHost, const ToolCall& call, const std::exception_ptr& firstError,
    int iteration, int callIndex, const std::optional<RecordingArchiveSession>& archive, QuilloraLogger& logger,
    const AppleFoundationModelRuntime& runtime, std::stop_token stop) {
    // Checked before the host is asked for its application list, so a cancelled dictation does no
    // further work.
    throwIfStopped(stop);
    // Arguments that are not an object, or that have no "app" key, count as no name at all.
    const auto app = call.arguments.is_object() ? call.arguments.find("app") : call.arguments.end();
    const std::string requested =
        app != call.arguments.end() && app->is_string() ? trimmed(app->get<std::string>()) : std::string();
    // With no name there is nothing to resolve, so the caller sees the original failure unchanged.
    if (requested.empty())
        std::rethrow_exception(firstError);

    const std::vector<ApplicationCatalogEntry> installed = toolHost.installedApplications();
    if (installed.empty()) {
        throw QuilloraError("Unable to open application: " + requested +
                            ". No installed applications were found for fallback matching.");
    }
    const std::vector<std::string> names = installedApplicationNames(installed);
    // The replace handler substitutes invalid UTF-8 in application names instead of throwing. If
    // the text still fails validation, the model gets an empty JSON array.
    std::string catalogue = nlohmann::ordered_json(applicationResolutionContext(installed))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!isValidUtf8(catalogue))
        catalogue = "[]";

    const std::string instructions(openApplicationResolutionInstructions);
    const std::string user = "Requested app: " + requested + "\nInstalled applications: " + catalogue;
    const nlohmann::json request = {{"provider", "appleFoundation"}, {"instructions", instructions}, {"user", user}};
    // Each request is written under a fixed name and under a name numbered by iteration and call,
    // so every fallback in a session keeps its own copy.
    if (archive) {
        archive->writeJSONBestEffort("open_application_resolution_request.json", request, logger);
        archive->writeJSONBestEffort(loopFileName(iteration, callIndex, "request.json"), request, logger);
    }

    // The prompt starts with "Requested app:", so the runtime passes both texts unchanged and answers freely.
    const std::string reply = runtime.generate(instructions, user, config.aiPrompt.temperature, false, {}, stop);
    // Checked again after generation, so an answer that arrives after cancellation opens nothing.
    throwIfStopped(stop);
    if (archive) {
        archive->writeTextBestEffort("open_application_resolution_response_body.json", reply, logger);
        archive->writeTextBestEffort(loopFileName(iteration, callIndex, "response_body.json"), reply, logger);
    }

    // The resolved display name and its catalogue entry come back together; the entry's launch
    // target is what gets opened.
    const auto [resolved, entry] = resolveApplicationAnswer(trimmed(reply), requested, names, installed);
    // The last chance to stop before the one visible side effect, launching the application.
    throwIfStopped(stop);
    toolHost.openApplicationTarget(entry.launchTarget);

    OpenApplicationFallbackOutcome outcome;
    // Both names go into the result so the caller can show what was asked for next to what was
    // opened.
    outcome.result = {call.name, "Opened application: " + resolved + " (matched from: " + requested + ")"};
    outcome.trace = {{"request", request}, {"responseBody", reply}, {"matchedApp", resolved}, {"requestedApp", requested}};
    return outcome;
}

} // namespace quillora::AppleFoundationModelBridge
