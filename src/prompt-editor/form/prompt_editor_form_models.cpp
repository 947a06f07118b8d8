// The model lists of the two custom providers.
#include "prompt-editor/form/prompt_editor_form.h"

#include "ai/clients/http_client.h"
#include "ai/realtime/realtime_model_catalogue.h"
#include "credentials/core/model_rules.h"
#include "credentials/endpoint_resolver.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillora {

using namespace prompt_editor_keys;
using Side = PromptEditorProviderList;

namespace {

// Used both as the per-request timeout and as the total transfer timeout, so a slow endpoint gives
// up after three seconds and the combo keeps its current list.
constexpr std::chrono::seconds kModelListTimeout{3};

// The body of a 200 answer to GET url, or none on any failure (transport, status, a stop).
std::optional<std::string> fetchModelList(const HttpClient& http, const std::string& url, const std::string& key,
                                          std::stop_token stop) {
    // Every exception from resolving the target, applying auth or sending becomes nullopt, so
    // callers see one "no list" outcome whatever failed.
    try {
        HttpRequest request;
        request.url = url;
        request.timeout = kModelListTimeout;
        // The auth mode is derived from the models-list URL together with the key, not fixed per
        // provider.
        const RequestTarget target = resolveModelsListTarget(url, key);
        applyTargetAuth(request, key, target.authMode);
        HttpTransferControl control;
        control.totalTimeout = kModelListTimeout;
        // Caps the body at 8 * 1024 * 1024 = 8,388,608 bytes.
        control.maxBodyBytes = 8 * 1024 * 1024;
        const HttpResponse response = http.send(request, stop, control);
        // The stop check after send discards a reply that arrives after the thread was replaced,
        // even with status 200; any status other than exactly 200, including other 2xx codes,
        // counts as failure.
        if (stop.stop_requested() || response.status != 200)
            return std::nullopt;
        return response.body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Case-insensitive membership, so a current model "Model-A" counts as present when the list holds
// "model-a" and is not inserted twice.
bool listHas(const std::vector<std::string>& ids, const std::string& model) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return equalsIgnoringCase(id, model); });
}

} // namespace

// Picks the secret for a models-list request: empty when no credential or kKeyEmpty is selected, a
// pending secret typed but not yet saved when one exists for that name, else the stored secret or
// empty.
std::string PromptEditorForm::modelListKey(Side side) const {
    const std::string name = selectedCredentialName(side);
    if (name.empty() || name == kKeyEmpty)
        return {};
    if (const auto pending = pendingSecrets_.find(name); pending != pendingSecrets_.end())
        return pending->second;
    return storedCredentialSecret(name).value_or("");
}

// Fetches on a worker thread and applies the list through services_.post. replacePlaceholderModel
// lets a current "whisper-1" that the endpoint does not list be cleared so a preferred model is
// chosen instead.
void PromptEditorForm::fetchCustomTranscriptionModelsAndUpdateCombo(bool replacePlaceholderModel) {
    // Assigning an empty jthread requests stop on any earlier fetch and joins it before anything
    // else runs, so at most one transcription fetch is alive and an older one can never post over
    // a newer one.
    transcriptionModelsFetch_ = std::jthread();
    if (transProviderIndex() != kTranscriptionProviderCustom || !services_.http || !services_.post)
        return;
    const std::string base = text(kTranscriptionApiBase);
    const auto url = openAICompatibleModelsListURL(base);
    if (!url)
        return;
    const std::string key = modelListKey(Side::transcription);
    // The weak pointer lets the posted task detect that the form was destroyed before it ran.
    std::weak_ptr<bool> alive = alive_;
    transcriptionModelsFetch_ = std::jthread([this, alive, http = services_.http, post = services_.post, url = *url,
                                              key, base, replacePlaceholderModel](std::stop_token stop) {
        auto body = fetchModelList(*http, url, key, stop);
        if (!body || stop.stop_requested())
            return;
        // stop is copied into the posted task, so a fetch cancelled between posting and running
        // still has no effect.
        post([this, alive, stop, base, replacePlaceholderModel, body = std::move(*body)] {
            // An answer for a provider that is no longer custom, or for a base edited since the
            // request, would put another endpoint's list in the combo, so it is dropped.
            if (alive.expired() || stop.stop_requested() || transProviderIndex() != kTranscriptionProviderCustom ||
                text(kTranscriptionApiBase) != base)
                return;
            std::vector<std::string> ids = openAICompatibleModelIDs(body);
            // An empty or unparsable list leaves the combo untouched.
            if (ids.empty())
                return;
            FormField& combo = c_.textFields[std::string(kTranscriptionModel)];
            std::string current = trimmed(combo.text);
            // Example: current "whisper-1", ids ["a","b"], replacePlaceholderModel true: current
            // is cleared and filled below by preferredTranscriptionModel.
            if (replacePlaceholderModel && !listHas(ids, current) && equalsIgnoringCase(current, "whisper-1"))
                current.clear();
            // A model missing from the server list stays first, e.g. current "x", ids ["a","b"]
            // gives ["x","a","b"].
            if (!current.empty() && !listHas(ids, current))
                ids.insert(ids.begin(), current);
            combo.items = ids;
            combo.text = current;
            // Only with no surviving model: realtime models are preferred when the base equals the
            // one recorded from a realtime WebSocket URL, and the pick then re-syncs realtime,
            // turn detection and enabled state as a user pick would.
            if (current.empty()) {
                const bool preferRealtime = realtimeEndpointApiBase_ && *realtimeEndpointApiBase_ == base;
                if (const auto chosen = preferredTranscriptionModel(ids, preferRealtime)) {
                    combo.text = *chosen;
                    syncRealtimeTranscriptionForSelectedModel(*chosen, true);
                    normalizeRealtimeTurnDetectionForSelectedModel(*chosen, true);
                    updateFieldsEnabledState(*chosen);
                }
            }
            if (hooks_.changed)
                hooks_.changed();
        });
    });
}

void PromptEditorForm::fetchCustomModelsAndUpdateCombo() {
    // Same cancel-and-join as the transcription fetch.
    customModelsFetch_ = std::jthread();
    if (aiProviderIndex() != kAiProviderCustom || !services_.http || !services_.post)
        return;
    // The current model is captured before the fetch and reinserted by the posted task rather than
    // read again.
    const std::string current = trimmed(c_.textFields[std::string(kAiModel)].text);
    const std::string base = text(kAiApiBase);
    if (base.empty())
        return;
    const std::string url = base + (endsWith(base, "/") ? "" : "/") + "models";
    // The scheme test is case-insensitive; any other scheme starts no fetch.
    const std::string lowered = toLowerAscii(url);
    if (!startsWith(lowered, "http://") && !startsWith(lowered, "https://"))
        return; // the project's client speaks http and https only
    const std::string key = modelListKey(Side::aiPrompt);
    std::weak_ptr<bool> alive = alive_;
    customModelsFetch_ = std::jthread(
        [this, alive, http = services_.http, post = services_.post, url, key, base, current](std::stop_token stop) {
            auto body = fetchModelList(*http, url, key, stop);
            if (!body || stop.stop_requested())
                return;
            post([this, alive, stop, base, current, body = std::move(*body)] {
                // Like the transcription side: an answer for another provider or base changes nothing.
                if (alive.expired() || stop.stop_requested() || aiProviderIndex() != kAiProviderCustom ||
                    text(kAiApiBase) != base)
                    return;
                std::vector<std::string> ids;
                try {
                    const auto json = nlohmann::json::parse(body);
                    // The body must be an object with a "data" array; entries lacking a string
                    // "id" are skipped, while a wrong shape or parse error leaves the combo
                    // unchanged.
                    if (!json.is_object() || !json.contains("data") || !json["data"].is_array())
                        return;
                    for (const auto& entry : json["data"])
                        if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
                            ids.push_back(entry["id"].get<std::string>());
                } catch (const std::exception&) {
                    return;
                }
                // The current model is inserted before the empty check, so an empty server list
                // still gives a one-item combo when a model was set.
                if (!current.empty() && !listHas(ids, current))
                    ids.insert(ids.begin(), current);
                if (ids.empty())
                    return;
                FormField& combo = c_.textFields[std::string(kAiModel)];
                combo.items = ids;
                // With no current model the first listed id is selected.
                combo.text = current.empty() ? ids.front() : current;
                // Effort options are rebuilt for the newly selected model.
                updateReasoningEffortForSelectedModel(std::nullopt);
                if (hooks_.changed)
                    hooks_.changed();
            });
        });
}

} // namespace quillora
