// The key pop-ups, the direct key input with its pending keys, and the keys a test runs with.
#include "prompt-editor/form/prompt_editor_form.h"

#include "config/quillora_logger.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/secret_resolution.h"
#include "credentials/credential_store.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompt-editor/form/prompt_editor_tables.h"
#include "prompts/user_prompt_document_parser.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/base64.h"
#include "util/sha256.h"
#include "util/text.h"

#include <cctype>

namespace quillora {

using namespace prompt_editor_keys;
using Side = PromptEditorProviderList;

namespace {

bool usable(const std::optional<std::string>& key) {
    return key && !isBlank(*key);
}

} // namespace

// Each of the five side-selectors picks the transcription member for Side::transcription and the
// AI-correction member for every other side, so a new side value would silently share the AI
// controls.
FormPopup& PromptEditorForm::keyPopup(Side side) {
    return side == Side::transcription ? c_.transApiKey : c_.aiApiKey;
}
const FormPopup& PromptEditorForm::keyPopup(Side side) const {
    return side == Side::transcription ? c_.transApiKey : c_.aiApiKey;
}
DirectKeyInput& PromptEditorForm::directKey(Side side) {
    return side == Side::transcription ? c_.transDirectKey : c_.aiDirectKey;
}
const DirectKeyInput& PromptEditorForm::directKey(Side side) const {
    return side == Side::transcription ? c_.transDirectKey : c_.aiDirectKey;
}
int PromptEditorForm::providerIndex(Side side) const {
    return side == Side::transcription ? transProviderIndex() : aiProviderIndex();
}
std::string PromptEditorForm::sideApiBaseText(Side side) const {
    return text(side == Side::transcription ? kTranscriptionApiBase : kAiApiBase);
}
// Per side, the credential name chosen for each provider index, so switching providers and back
// restores the earlier choice; an empty string stands for the app's key.
std::map<int, std::string>& PromptEditorForm::keyCache(Side side) {
    return side == Side::transcription ? cachedTranscriptionKeys_ : cachedAiKeys_;
}

std::optional<std::string> PromptEditorForm::slugForProvider(Side side, int providerIdx) const {
    return side == Side::transcription ? promptEditorTranscriptionProviderSlug(providerIdx)
                                       : promptEditorAiPromptProviderSlug(providerIdx);
}

// Index 0 takes its provider from the local settings: the side's own API base, else the OpenAI
// base, is mapped to a provider index. If the settings don't load, or the base maps back to 0,
// there is no built-in key.
std::optional<BuiltinProviderCredential> PromptEditorForm::builtinCredential(Side side) const {
    int index = providerIndex(side);
    if (index == 0) {
        const auto settings = loadLocalSettings();
        if (!settings)
            return std::nullopt;
        const std::string base =
            firstNonEmpty({side == Side::transcription ? settings->transcription.apiBase : settings->aiPrompt.apiBase,
                           settings->openAi.apiBase});
        index = side == Side::transcription ? promptEditorTranscriptionProviderIndex(base)
                                            : promptEditorAiPromptProviderIndex(base);
    }
    if (index == 0)
        return std::nullopt;
    // A provider index without a slug has no built-in key either.
    const auto slug = slugForProvider(side, index);
    if (!slug)
        return std::nullopt;
    return BuiltinProviderCredential::forSlug(slug);
}

// ----- The key pop-up -----

void PromptEditorForm::populateApiKeyPopup(Side side, const std::optional<std::string>& selectedName, bool keepMode) {
    // With keepMode false the direct-or-pop-up decision and the direct field's name and text are
    // redone first; toggleCredentialMode and renameCredentialReferences pass true so the mode they
    // set is not flipped back.
    if (!keepMode)
        configureCredentialInput(side, selectedName);
    const auto builtin = builtinCredential(side);
    std::vector<CredentialMetadata> stored;
    if (services_.credentialStore)
        stored = services_.credentialStore->list();
    std::vector<std::string> names;
    // Only stored credentials the built-in key's filter admits for this provider are listed, by
    // name.
    for (const auto& credential : BuiltinProviderCredential::filterCredentialsForDropdown(
             stored, builtin ? std::optional<std::string>(builtin->name) : std::nullopt))
        names.push_back(credential.name);
    // The built-in key name is listed first even when nothing is stored under it, unless a stored
    // name already matches it ignoring case.
    if (builtin && !isBlank(builtin->name) && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
            return equalsIgnoringCase(n, trimmed(builtin->name));
        }))
        names.insert(names.begin(), trimmed(builtin->name));

    std::vector<FormPopupItem> list;
    for (const auto& name : names)
        list.push_back({name, std::nullopt});
    // Named entries fill indices 0..n-1 with no value; the fixed entries after the separator carry
    // a sentinel value, which is how selectedCredentialName tells them apart.
    if (!names.empty())
        list.push_back({{}, std::nullopt, true});
    list.push_back({"沿用應用程式金鑰", std::string(kKeyNone)});
    list.push_back({"不用設定金鑰", std::string(kKeyEmpty)});
    list.push_back({"新增金鑰...", std::string(kKeyAdd)});
    list.push_back({"管理金鑰...", std::string(kKeyManage)});
    FormPopup& popup = keyPopup(side);
    popup.setItems(std::move(list));

    // Selection: kKeyEmpty picks the no-key entry; a name equal to a listed one after trimming and
    // lowercasing selects that index (names {"A","B"} with "b" gives 1); an empty or unlisted name
    // falls back to the app-key entry.
    const std::string wanted = trimmed(selectedName.value_or(""));
    if (wanted == kKeyEmpty) {
        popup.selectValue(kKeyEmpty);
        return;
    }
    if (!wanted.empty()) {
        const std::string lowered = toLowerUnicode(wanted);
        for (std::size_t index = 0; index < names.size(); ++index) {
            if (toLowerUnicode(trimmed(names[index])) == lowered) {
                popup.selected = static_cast<int>(index);
                return;
            }
        }
    }
    popup.selectValue(kKeyNone);
}

// The name a side's key input stands for: a direct key name, kKeyEmpty for no key, or empty for
// the app's key.
std::string PromptEditorForm::selectedCredentialName(Side side) const {
    const DirectKeyInput& input = directKey(side);
    // In direct mode, typed text keeps the direct name. With an empty field the name survives only
    // if it is the draft's loaded name, else the loaded name is used unless it is kKeyEmpty.
    if (input.directMode) {
        const std::string name = trimmed(input.name.value_or(""));
        if (!isBlank(input.text))
            return name;
        const std::string loaded = trimmed(side == Side::transcription ? draftBackingDocument_.transcriptionApiKeyEnv
                                                                       : draftBackingDocument_.aiPromptApiKeyEnv);
        if (!name.empty() && equalsIgnoringCase(name, loaded))
            return name;
        if (!loaded.empty() && loaded != kKeyEmpty)
            return loaded;
        return {};
    }
    const FormPopupItem* item = keyPopup(side).selectedItem();
    if (!item || item->separator)
        return {};
    // The no-key entry yields kKeyEmpty; every other sentinel entry yields empty. A named entry
    // yields its trimmed title.
    if (item->value)
        return *item->value == kKeyEmpty ? std::string(kKeyEmpty) : std::string();
    return trimmed(item->title);
}

void PromptEditorForm::userChoseApiKeyItem(Side side, int index) {
    FormPopup& popup = keyPopup(side);
    popup.selected = index;
    const FormPopupItem* item = popup.selectedItem();
    if (!item)
        return;
    // Add and manage only open the manager; the caches and the remembered choice stay as they
    // were.
    if (item->value == kKeyAdd || item->value == kKeyManage) {
        if (hooks_.openCredentialManager)
            hooks_.openCredentialManager(side, item->value == kKeyAdd);
        return;
    }
    // The choice is cached for the current provider and remembered on disk. Model lists depend on
    // the key, so they are refetched: always for transcription, and for AI correction only on the
    // custom provider.
    const std::string name = selectedCredentialName(side);
    const int providerIdx = providerIndex(side);
    keyCache(side)[providerIdx] = name;
    rememberProviderCredentialChoice(side, providerIdx, name);
    if (side == Side::transcription) {
        fetchCustomTranscriptionModelsAndUpdateCombo(true);
    } else if (providerIdx == kAiProviderCustom) {
        fetchCustomModelsAndUpdateCombo();
    }
}

void PromptEditorForm::rememberProviderCredentialChoice(Side side, int providerIdx, const std::string& name) {
    // Direct-input names are not remembered; a provider without a slug has nothing to remember
    // under, and a failed write is only logged.
    if (BuiltinProviderCredential::isDirectInputCredentialName(name))
        return;
    const auto slug = slugForProvider(side, providerIdx);
    if (!slug)
        return;
    try {
        rememberProviderCredential(services_.paths, *slug, name);
    } catch (const std::exception& error) {
        if (services_.logger)
            services_.logger->warn(std::string("Failed to remember provider credential choice. ") + error.what());
    }
}

std::optional<std::string> PromptEditorForm::recalledProviderCredential(Side side, int providerIdx) const {
    const auto slug = slugForProvider(side, providerIdx);
    if (!slug)
        return std::nullopt;
    const auto memory = ProviderCredentialMemory::load(services_.paths);
    const auto entry = memory.providers.find(*slug);
    if (entry == memory.providers.end())
        return std::nullopt;
    // An empty or no-key memory is returned as is. Any other name must be allowed for the provider
    // and present in the store (compared ignoring case), and the remembered spelling is returned.
    if (entry->second.empty() || entry->second == kKeyEmpty)
        return entry->second;
    const auto row = BuiltinProviderCredential::forSlug(slug);
    if (!BuiltinProviderCredential::isCredentialAllowedForProvider(
            entry->second, row ? std::optional<std::string>(row->name) : std::nullopt))
        return std::nullopt;
    if (!services_.credentialStore)
        return std::nullopt;
    for (const auto& credential : services_.credentialStore->list())
        if (equalsIgnoringCase(credential.name, entry->second))
            return entry->second;
    return std::nullopt;
}

// ----- Direct key input -----

BuiltinProviderCredential PromptEditorForm::directCredential(Side side) const {
    // A known provider uses its built-in key. Otherwise a name is derived from the SHA-256 of the
    // file name, a newline and the side's API base: base64url-encoded, with only its first 24
    // letters and digits kept. The same file and base give the same name, and a new base gives a
    // new one.
    if (auto builtin = builtinCredential(side))
        return *builtin;
    const std::string file = services_.promptFile.filename().string();
    const std::string digest = base64URLEncoded(sha256Of(file + "\n" + sideApiBaseText(side)));
    std::string kept;
    for (const char ch : digest)
        if (std::isalnum(static_cast<unsigned char>(ch)) && kept.size() < 24)
            kept.push_back(ch);
    return {"custom", "自訂提供者",
            "CUSTOM_" + kept + "_" + (side == Side::transcription ? "TRANSCRIPTION" : "AIPROMPT") + "_API_KEY"};
}

void PromptEditorForm::configureCredentialInput(Side side, const std::optional<std::string>& selectedName) {
    const int index = providerIndex(side);
    std::string name = trimmed(selectedName.value_or(""));
    const auto builtin = builtinCredential(side);
    // With no name given on the settings-driven provider, the settings' side credential name is
    // used, else the OpenAI one.
    if (name.empty() && index == 0)
        if (const auto settings = loadLocalSettings())
            name = firstNonEmpty({side == Side::transcription ? settings->transcription.credentialName
                                                              : settings->aiPrompt.credentialName,
                                  settings->openAi.credentialName});
    const std::string base = sideApiBaseText(side);
    const auto pending = pendingSecrets_.find(name);
    // A named key counts as missing when the store doesn't hold it, it doesn't resolve, and no
    // non-blank pending key exists; such a name opens in direct mode so the user can type it.
    const bool missing = !name.empty() && name != kKeyEmpty &&
                         !(services_.credentialStore && services_.credentialStore->contains(name)) &&
                         !usable(storedCredentialSecret(name)) &&
                         (pending == pendingSecrets_.end() || isBlank(pending->second));
    // A custom API base on a provider with no built-in key and no chosen name also opens in direct
    // mode.
    const bool customBaseWithoutName = index != 0 && !builtin && name.empty() && !base.empty();
    const bool direct = BuiltinProviderCredential::shouldUseDirectInput(
                            builtin ? std::optional<std::string>(builtin->slug) : std::nullopt, name) ||
                        customBaseWithoutName || missing;
    DirectKeyInput& input = directKey(side);
    input.directMode = direct;
    // The direct field's name: a direct-input name as given, else the built-in key's name (even in
    // pop-up mode), else the derived name when direct, else none.
    if (BuiltinProviderCredential::isDirectInputCredentialName(name))
        input.name = name;
    else if (builtin)
        input.name = builtin->name;
    else if (direct)
        input.name = directCredential(side).name;
    else
        input.name.reset();
    // The field shows the pending key first, then the stored secret, else nothing; without a name
    // it is cleared.
    if (!input.name) {
        input.text.clear();
    } else if (const auto typed = pendingSecrets_.find(*input.name); typed != pendingSecrets_.end()) {
        input.text = typed->second;
    } else {
        input.text = storedCredentialSecret(*input.name).value_or("");
    }
    input.modeButtonTitle = std::string(direct ? kModeButtonToManaged : kModeButtonToDirect);
}

std::string PromptEditorForm::defaultManagedCredentialName(Side side) const {
    // The built-in key's trimmed name, else the first stored credential the unfiltered dropdown
    // offers, else empty (the app's key).
    if (const auto builtin = builtinCredential(side); builtin && !isBlank(builtin->name))
        return trimmed(builtin->name);
    if (services_.credentialStore) {
        const auto offered =
            BuiltinProviderCredential::filterCredentialsForDropdown(services_.credentialStore->list(), std::nullopt);
        if (!offered.empty())
            return offered.front().name;
    }
    return {};
}

void PromptEditorForm::toggleCredentialMode(Side side) {
    DirectKeyInput& input = directKey(side);
    // Leaving direct mode drops the key typed under the direct name so it isn't saved. The pop-up
    // is refilled with keepMode true and the cache follows the new choice.
    if (input.directMode) {
        if (input.name)
            removePendingSecret(*input.name);
        input.directMode = false;
        const std::string name = defaultManagedCredentialName(side);
        populateApiKeyPopup(side, name, true);
        keyCache(side)[providerIndex(side)] = name;
        input.modeButtonTitle = std::string(kModeButtonToDirect);
        if (hooks_.focusKeyInput)
            hooks_.focusKeyInput(side, false);
        return;
    }
    // Entering direct mode always uses the built-in or derived name and shows its pending or
    // stored key.
    const auto credential = directCredential(side);
    input.directMode = true;
    input.name = credential.name;
    if (const auto typed = pendingSecrets_.find(credential.name); typed != pendingSecrets_.end())
        input.text = typed->second;
    else
        input.text = storedCredentialSecret(credential.name).value_or("");
    input.modeButtonTitle = std::string(kModeButtonToManaged);
    if (hooks_.focusKeyInput)
        hooks_.focusKeyInput(side, true);
}

void PromptEditorForm::useManagedCredentialInput(Side side) {
    DirectKeyInput& input = directKey(side);
    // Nothing is refilled or dropped here, so the direct name, its text and pending keys survive
    // for a later toggle.
    input.directMode = false;
    input.modeButtonTitle = std::string(kModeButtonToDirect);
}

void PromptEditorForm::focusDirectKeyInput(Side side) {
    DirectKeyInput& input = directKey(side);
    // Toggling into direct mode already asks for the focus, so the hook is called directly only
    // when the field is already shown.
    if (!input.directMode)
        toggleCredentialMode(side);
    else if (hooks_.focusKeyInput)
        hooks_.focusKeyInput(side, true);
}

std::optional<std::string> PromptEditorForm::cachedKey(Side side, int providerIdx) const {
    const auto& cache = side == Side::transcription ? cachedTranscriptionKeys_ : cachedAiKeys_;
    const auto entry = cache.find(providerIdx);
    // Absent means no choice was cached for that provider; a cached empty string is a real choice
    // and currentKeyChoice prefers it over the pop-up.
    return entry == cache.end() ? std::nullopt : std::optional<std::string>(entry->second);
}

void PromptEditorForm::setCachedKey(Side side, int providerIdx, const std::string& name) {
    keyCache(side)[providerIdx] = name;
}

std::string PromptEditorForm::currentKeyChoice(Side side) const {
    return cachedKey(side, providerIndex(side)).value_or(selectedCredentialName(side));
}

std::optional<std::string> PromptEditorForm::missingBuiltinCredentialName(Side side) const {
    const auto builtin = builtinCredential(side);
    if (!builtin)
        return std::nullopt;
    // A pending key for the built-in name, matched ignoring case, counts when non-blank; the
    // stored lookup uses the name as written.
    for (const auto& [name, key] : pendingSecrets_)
        if (equalsIgnoringCase(name, builtin->name) && !isBlank(key))
            return std::nullopt;
    if (usable(storedCredentialSecret(builtin->name)))
        return std::nullopt;
    return builtin->name;
}

void PromptEditorForm::renameCredentialReferences(const std::string& oldName, const std::string& newName) {
    // Pending keys under both names are dropped.
    removePendingSecret(oldName);
    removePendingSecret(newName);
    // Values are compared trimmed and ignoring case against oldName as given.
    const auto renamed = [&](std::string& value) {
        if (equalsIgnoringCase(trimmed(value), oldName))
            value = newName;
    };
    renamed(draftBackingDocument_.openaiApiKeyEnv);
    renamed(draftBackingDocument_.transcriptionApiKeyEnv);
    renamed(draftBackingDocument_.aiPromptApiKeyEnv);
    // The caches are renamed before currentKeyChoice reads them below; renaming `choice` also
    // covers a name that came from the pop-up.
    for (auto* cache : {&cachedTranscriptionKeys_, &cachedAiKeys_})
        for (auto& [index, name] : *cache)
            renamed(name);
    for (const auto side : {Side::transcription, Side::aiPrompt}) {
        std::string choice = currentKeyChoice(side);
        renamed(choice);
        populateApiKeyPopup(side, choice, true);
    }
}

void PromptEditorForm::setBaselines(std::string sourceDocument, std::string serializedDraft) {
    loadedSourceDocument_ = std::move(sourceDocument);
    loadedSerializedDraft_ = std::move(serializedDraft);
}

void PromptEditorForm::setDirectKeyVisibility(Side side, bool visible, bool directFieldHadFocus) {
    DirectKeyInput& input = directKey(side);
    // The plain and masked fields are twins; when the direct field had the focus it is asked for
    // again so typing goes on in the twin now shown.
    input.plainVisible = visible;
    if (input.directMode && directFieldHadFocus && hooks_.focusKeyInput)
        hooks_.focusKeyInput(side, true);
}

void PromptEditorForm::userEditedDirectKey(Side side, std::string_view typed) {
    DirectKeyInput& input = directKey(side);
    // The field keeps the untrimmed text, but the pending key is trimmed: "  abc " shows as typed
    // and is stored as "abc". A blank entry removes the pending key, and with no name nothing is
    // stored.
    input.text = std::string(typed);
    if (!input.name)
        return;
    const std::string key = trimmed(typed);
    if (key.empty())
        pendingSecrets_.erase(*input.name);
    else
        pendingSecrets_[*input.name] = key;
}

void PromptEditorForm::removePendingSecret(std::string_view name) {
    // Only the trimmed name is erased; map lookups are exact, so a differently cased name stays.
    pendingSecrets_.erase(trimmed(name));
}

// ----- Keys for a run -----

std::optional<std::string> PromptEditorForm::storedCredentialSecret(const std::string& name) const {
    // The store answers when there is one; otherwise the name is resolved through the environment
    // and the secret lookups.
    try {
        if (services_.credentialStore)
            return services_.credentialStore->getSecret(name);
        if (auto resolved = resolveAPIKeySecret(name, services_.environment, services_.secrets.lookups))
            return resolved->value;
    } catch (const std::exception&) {
        // An unreachable secret store shows as no key; saving reports it.
    }
    return std::nullopt;
}

std::optional<std::string> PromptEditorForm::lookupSecret(const std::string& name) const {
    // A non-blank pending key wins over the stored one.
    if (const auto pending = pendingSecrets_.find(name); pending != pendingSecrets_.end() && !isBlank(pending->second))
        return pending->second;
    return storedCredentialSecret(name);
}

bool PromptEditorForm::ensureDraftSecrets(const UserPromptDocumentDraft& draft, PromptAPIKeyOperation operation) {
    // An operation whose draft names no credential needs no key.
    const auto name = draft.apiKeyCredentialName(operation);
    if (!name)
        return true;
    if (usable(lookupSecret(*name)))
        return true;
    // The hook is told the name and operation so the window can show where to enter it; false is
    // returned even when the hook is empty.
    if (hooks_.openCredentialManagerForMissingKey)
        hooks_.openCredentialManagerForMissingKey(*name, operation);
    return false;
}

AppConfig PromptEditorForm::buildRuntimeConfigFromDraft(const UserPromptDocumentDraft& draft) const {
    // The settings are loaded anew on each call, and a load error propagates.
    AppConfig config = AppConfig::load(services_.paths, services_.environment, services_.secrets);
    // The draft goes through the serializer and parser so its overrides apply as a saved
    // document's would, with keys resolved by lookupSecret.
    const LoadedUserPrompt parsed = parseUserPromptDocument(serializeUserPromptDocumentDraft(draft));
    parsed.overrides.apply(config, [this](const std::string& name) { return lookupSecret(name); });
    return config;
}

} // namespace quillora
