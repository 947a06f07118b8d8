/*
 * Converts between this computer's configuration files and the documents that are synced. Settings
 * are flattened into a map from JSON Pointer paths to canonical JSON texts. This lets local-only
 * paths be removed before sending and restored from this computer before applying. Prompt
 * documents lose direct-input credential names on the way out and get this computer's back on the
 * way in. defaults and snapshot build whole sets from the installed resources or the configuration
 * folder and pass them through validate; targetFile maps a document name to its file.
 */
#include "account/student_sync_documents.h"

#include "config/app_config_json.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/quillora_error.h"
#include "prompts/user_prompt_document_draft.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/atomic_file.h"
#include "util/icu_text.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <array>
#include <system_error>

namespace quillora::StudentSyncDocuments {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kNotAnObject = "偏好設定必須為 JSON 物件。";

// JSON Pointer escaping: '~' must become "~0" before '/' becomes "~1", or the '~' of each new "~1"
// would be escaped again. For example "a/b~c" becomes "a~1b~0c".
std::string escapePathPiece(std::string_view name) {
    return replaceAll(replaceAll(std::string(name), "~", "~0"), "/", "~1");
}

std::string unescapePathPiece(std::string_view piece) {
    // Decodes in the reverse order: "~1" first, so "~01" yields the name "~1"; decoding "~0" first
    // would turn it into "/".
    return replaceAll(replaceAll(std::string(piece), "~1", "/"), "~0", "~");
}

// Recurses one piece per level; an empty piece list inserts nothing. Any member on the way that is
// not an object is replaced by one.
void insert(json& object, const std::vector<std::string>& pieces, std::size_t index, json value) {
    if (index >= pieces.size())
        return;
    if (index + 1 == pieces.size()) {
        object[pieces[index]] = std::move(value);
        return;
    }
    json& member = object[pieces[index]];
    if (!member.is_object())
        member = json::object();
    insert(member, pieces, index + 1, std::move(value));
}

FlattenedSettings withoutLocalOnly(FlattenedSettings fields) {
    // Only exact paths are erased.
    for (const auto& path : localOnlyPreferencePaths())
        fields.erase(path);
    return fields;
}

json parseSettingsObject(std::string_view text) {
    json parsed = parseJson(text);
    // Any JSON value other than an object, such as an array or a string, is refused.
    if (!parsed.is_object())
        throw QuilloraError(kNotAnObject);
    return parsed;
}

bool isPromptDocumentName(std::string_view name) {
    return name == kUserPromptName || (startsWith(name, "USER-") && endsWith(name, ".md"));
}

// The three credential-name fields of a prompt document, each with the API base it belongs to.
struct CredentialField {
    // Pointers to members, so one loop can read or write the same field pair of any draft.
    std::string UserPromptDocumentDraft::*base;
    std::string UserPromptDocumentDraft::*keyName;
};
constexpr std::array<CredentialField, 3> kCredentialFields{{
    {&UserPromptDocumentDraft::openaiApiBase, &UserPromptDocumentDraft::openaiApiKeyEnv},
    {&UserPromptDocumentDraft::transcriptionApiBase, &UserPromptDocumentDraft::transcriptionApiKeyEnv},
    {&UserPromptDocumentDraft::aiPromptApiBase, &UserPromptDocumentDraft::aiPromptApiKeyEnv},
}};

// Any parse failure gives none, which leads the callers to return the text unchanged.
std::optional<UserPromptDocumentDraft> draftOf(std::string_view text) {
    try {
        return parseUserPromptDocumentDraft(text);
    } catch (...) {
        return std::nullopt;
    }
}

// Empties the direct-input credential names; true when one was emptied.
bool dropDirectInputNames(UserPromptDocumentDraft& draft) {
    bool changed = false;
    for (const auto& field : kCredentialFields) {
        if (BuiltinProviderCredential::isDirectInputCredentialName(draft.*field.keyName)) {
            (draft.*field.keyName).clear();
            changed = true;
        }
    }
    return changed;
}

// If serialising fails, the original text is kept, direct-input names included.
std::string serializedOr(const UserPromptDocumentDraft& draft, const std::string& fallback) {
    try {
        return serializeUserPromptDocumentDraft(draft);
    } catch (...) {
        return fallback;
    }
}

// A document of the configuration folder, read without following a link at its name. One byte past the
// document limit is enough for validation to refuse an oversized file.
std::string readDocument(const fs::path& file, std::string_view name) {
    std::string text = readFileHead(file, kMaxDocumentBytes + 1, FinalLink::refuse);
    // An oversized text is returned without the UTF-8 check, since the head read may end inside a
    // character.
    if (text.size() <= kMaxDocumentBytes && !isValidUtf8(text))
        throw QuilloraError("同步檔案不是有效的 UTF-8 文字：" + std::string(name));
    return text;
}

} // namespace

const std::set<std::string, std::less<>>& localOnlyPreferencePaths() {
    // Built once, on the first call. portablePreferences and applicablePreferences use it to take
    // these paths from this computer or the cloud document instead of the other side.
    static const std::set<std::string, std::less<>> paths{
        "/Input/AudioInputDeviceId",
        "/Audio/InputDevice",
        "/Input/RecordingHotkey",
        "/Input/LongRecordingHotkey",
        "/Input/ResultPasteHotkey",
        "/Update/ManifestUrl",
        "/OutputConversion/DeterministicReplacementFile",
        "/Transcription/Engine",
        "/OpenAI/ApiBase",
        "/OpenAI/CredentialName",
        "/Transcription/ApiBase",
        "/Transcription/CredentialName",
        "/Transcription/Model",
        "/Transcription/Realtime/Enabled",
        "/AiPrompt/ApiBase",
        "/AiPrompt/CredentialName",
        "/AiPrompt/Model",
        "/AiPrompt/ModelEffort",
    };
    return paths;
}

FlattenedSettings configFields(const AppConfig& config) {
    // The configuration is encoded and then flattened, so local and cloud settings can be compared
    // path by path.
    const json encoded = encodeAppConfig(config);
    if (!encoded.is_object())
        throw QuilloraError(kNotAnObject);
    return flatten(encoded);
}

FlattenedSettings flatten(const json& object, std::string_view prefix) {
    FlattenedSettings out;
    // Input that is not an object gives an empty map.
    if (!object.is_object())
        return out;
    for (const auto& [name, value] : object.items()) {
        std::string path = std::string(prefix) + "/" + escapePathPiece(name);
        // Only non-empty objects are descended into; an empty object, an array or a scalar becomes
        // one entry. For example {"A":{"B":1},"C":{}} gives "/A/B" with "1" and "/C" with "{}".
        if (value.is_object() && !value.empty()) {
            for (auto& [innerPath, text] : flatten(value, path))
                out[innerPath] = std::move(text);
        } else {
            out[std::move(path)] = canonicalJSON(value);
        }
    }
    return out;
}

json unflatten(const FlattenedSettings& fields) {
    json result = json::object();
    // std::map iterates in ascending order, so a path that prefixes a longer one is applied first and then
    // replaced by the object the longer path needs.
    for (const auto& [path, text] : fields) {
        std::vector<std::string> pieces;
        // The leading '/' of every path makes an empty first piece, which is dropped here.
        for (auto& piece : split(path, '/')) {
            if (!piece.empty())
                pieces.push_back(unescapePathPiece(piece));
        }
        // A text that is not JSON throws out of unflatten.
        json value = parseJson(text);
        insert(result, pieces, 0, std::move(value));
    }
    return result;
}

std::string canonicalJSON(const json& value) {
    std::string text = toJsonText(value, kCanonicalJson);
    // When the writer's output is not valid UTF-8, it is converted through ICU Unicode and back,
    // and that result is used instead.
    if (!isValidUtf8(text))
        text = fromUnicode(toUnicode(text));
    return text;
}

std::string portablePreferences(const AppConfig& config, const std::optional<std::string>& carryFrom) {
    // This computer's own local-only values are dropped and the cloud's are put back, so sending
    // never changes the local-only settings held in the cloud.
    FlattenedSettings fields = withoutLocalOnly(configFields(config));
    std::optional<json> cloud;
    if (carryFrom) {
        // Cloud text that is not JSON, or not an object, carries nothing over.
        cloud = parseJsonIfValid(*carryFrom);
        if (cloud && cloud->is_object()) {
            for (auto& [path, text] : flatten(*cloud)) {
                if (localOnlyPreferencePaths().contains(path))
                    fields[path] = std::move(text);
            }
        }
    }
    std::string result = canonicalJSON(unflatten(fields));
    if (cloud && cloud->is_object()) {
        try {
            // Returning the cloud text unchanged when it means the same keeps the bytes identical.
            // The text comparisons of the merge then see no change.
            if (canonicalJSON(*cloud) == result)
                return *carryFrom;
        } catch (...) {
            // A cloud text that cannot be written canonically simply differs.
        }
    }
    return result;
}

AppConfig applicablePreferences(std::string_view document, const AppConfig& local) {
    // A cloud document that is not an object throws. Its local-only paths are discarded before
    // this computer's are added.
    FlattenedSettings merged = withoutLocalOnly(flatten(parseSettingsObject(document)));
    for (auto& [path, text] : configFields(local)) {
        if (localOnlyPreferencePaths().contains(path))
            merged[path] = std::move(text);
    }
    // The merged paths are written and parsed again, so decodeAppConfig gets one plain JSON
    // object.
    return decodeAppConfig(parseJson(canonicalJSON(unflatten(merged))));
}

std::string portablePromptDocument(const std::string& text) {
    auto draft = draftOf(text);
    // Returns the text unchanged, byte for byte, when it does not parse or holds no direct-input
    // name; only otherwise is it serialised again.
    if (!draft || !dropDirectInputNames(*draft))
        return text;
    return serializedOr(*draft, text);
}

std::string applicablePromptDocument(const std::string& text, const std::optional<std::string>& localContent) {
    auto draft = draftOf(text);
    if (!draft)
        return text;
    bool changed = dropDirectInputNames(*draft);
    if (localContent) {
        if (const auto local = draftOf(*localContent)) {
            for (const auto& field : kCredentialFields) {
                const std::string& localName = (*local).*field.keyName;
                // A name is restored only when three things hold: the incoming name is blank after
                // trimming, the local name is direct-input, and both drafts name the same trimmed
                // API base. For example an empty openaiApiKeyEnv with equal openaiApiBase takes
                // the local openaiApiKeyEnv.
                if (trimmed((*draft).*field.keyName).empty() &&
                    BuiltinProviderCredential::isDirectInputCredentialName(localName) &&
                    trimmed((*draft).*field.base) == trimmed((*local).*field.base)) {
                    (*draft).*field.keyName = localName;
                    changed = true;
                }
            }
        }
    }
    // Serialised only when something changed; otherwise the incoming text comes back unchanged.
    return changed ? serializedOr(*draft, text) : text;
}

StudentDocumentSet defaults(const QuilloraPaths& paths) {
    AppConfig config;
    try {
        // A missing or unreadable bundled settings file gives the default configuration instead of
        // failing.
        config = decodeAppConfig(parseJson(readFile(paths.bundleSettings)));
    } catch (...) {
        config = AppConfig();
    }
    StudentDocumentSet set;
    // The settings document leaves out local-only paths, like one sent from this computer.
    set.emplace(kSettingsName, canonicalJSON(unflatten(withoutLocalOnly(configFields(config)))));
    const fs::path resources = paths.bundleSettings.parent_path();
    for (const std::string_view name : {kUserPromptName, kSystemPromptName, kVocabularyName}) {
        // The installed tree keeps the prompt documents in a "prompts" folder beside the settings.
        for (const fs::path& folder : {resources, resources / "prompts"}) {
            try {
                std::string text = readFile(folder / name);
                if (isValidUtf8(text))
                    set.emplace(name, std::move(text));
                // The first folder that reads wins. A file that reads but is not UTF-8 leaves the
                // document out without trying the second folder.
                break;
            } catch (...) {
                // A resource left out of the installation is left out of the set.
            }
        }
    }
    validate(set);
    return set;
}

StudentLocalSnapshot snapshot(const QuilloraPaths& paths, const std::optional<std::string>& remotePreferences,
                              const LocalSettingsLoader& loadLocalSettings) {
    StudentLocalSnapshot out;
    // The settings document comes from the loaded configuration, not from the folder listing, and
    // carries the cloud's local-only values.
    out.documents.emplace(kSettingsName, portablePreferences(loadLocalSettings(), remotePreferences));

    // Without an error code, the listing throws when the folder cannot be read.
    for (const auto& entry : fs::directory_iterator(paths.localDir)) {
        const std::string name = entry.path().filename().string();
        // The settings file is skipped because its document was already added above; emplace would
        // not replace it anyway.
        if (name == kSettingsName || !isAllowedName(name) || contains(name, "/"))
            continue;
        const fs::file_status status = entry.symlink_status();
        // A link or folder at a document's name is no deletion of the document: it is kept out of the
        // merge and never written.
        if (fs::is_symlink(status) || !fs::is_regular_file(status)) {
            out.withheld.names.insert(name);
            continue;
        }
        std::string text = readDocument(entry.path(), name);
        // Oversized prompt text is left as read, for validate to refuse.
        if (isPromptDocumentName(name) && text.size() <= kMaxDocumentBytes)
            text = portablePromptDocument(text);
        out.documents.emplace(name, std::move(text));
    }

    const fs::path conflicts = paths.localDir / kConflictFolder;
    std::error_code error;
    // An inspection error gives a status that does not exist, so conflict copies are then simply
    // absent.
    const fs::file_status folderStatus = fs::symlink_status(conflicts, error);
    if (fs::exists(folderStatus)) {
        // Anything there but a directory withholds every conflict copy. That includes a link to a
        // directory, since symlink_status does not follow it.
        if (!fs::is_directory(folderStatus)) {
            out.withheld.allConflictCopies = true;
        } else {
            for (const auto& entry : fs::directory_iterator(conflicts)) {
                // Files in the folder get the conflicts/ prefix, the reverse of targetFile.
                const std::string name = std::string(kConflictPrefix) + entry.path().filename().string();
                if (!isAllowedName(name))
                    continue;
                const fs::file_status status = entry.symlink_status();
                if (fs::is_symlink(status) || !fs::is_regular_file(status)) {
                    out.withheld.names.insert(name);
                    continue;
                }
                out.documents.emplace(name, readDocument(entry.path(), name));
            }
        }
    }

    validate(out.documents);
    return out;
}

fs::path targetFile(std::string_view name, const QuilloraPaths& paths) {
    if (name == kSettingsName)
        return paths.localSettings;
    if (startsWith(name, kConflictPrefix))
        return paths.localDir / kConflictFolder / std::string(name.substr(kConflictPrefix.size()));
    return paths.localDir / std::string(name);
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes add nothing, so each lead byte counts one code point; the count holds
        // for valid UTF-8.
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte
        // Lead bytes from 0xF0 start four-byte sequences, which need a surrogate pair. For example
        // "aé" plus one emoji is 1 + 2 + 4 bytes but 1 + 1 + 2 = 4 units.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace quillora::StudentSyncDocuments
