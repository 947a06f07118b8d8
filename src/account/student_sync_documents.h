#pragma once

#include "account/student_sync_records.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The stateless operations on synchronised document sets: reading this computer's set, the portable and
// applicable forms of settings and prompt documents, the three-way merge with conflict copies, the gate every
// set passes, and writing a set back with a backup. No Qt; nothing here keeps state between calls.
namespace quillora::StudentSyncDocuments {

// Sync document names.
inline constexpr std::string_view kSettingsName = "appsettings.json";
inline constexpr std::string_view kSystemPromptName = "SYSTEM.md";
inline constexpr std::string_view kUserPromptName = "USER.md";
inline constexpr std::string_view kVocabularyName = "global_replacements.json";
inline constexpr std::string_view kConflictPrefix = "conflicts/";
// Folders of the configuration folder.
inline constexpr std::string_view kConflictFolder = "sync-conflicts";
inline constexpr std::string_view kBackupFolder = "account-sync-backups";

// Limits of one set.
inline constexpr std::size_t kMaxDocuments = 200;
inline constexpr std::size_t kMaxTotalBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxDocumentBytes = 512 * 1024;
inline constexpr std::size_t kMaxNameUnits = 180;
inline constexpr std::size_t kMaxStemUnits = 120;
inline constexpr std::size_t kKeptBackups = 50;
inline constexpr std::size_t kMaxBackupsPrunedPerCall = 1000;

// Settings flattened to JSON Pointer paths, each with the canonical JSON text of one value.
using FlattenedSettings = std::map<std::string, std::string>;

// How the caller loads the user's settings without the environment layer (AppConfig::loadLocalSettings with
// the process's environment and secret access).
using LocalSettingsLoader = std::function<AppConfig()>;

// --- Documents and settings flattening ---

// The settings paths that belong to this computer and are never sent to nor taken from the cloud.
const std::set<std::string, std::less<>>& localOnlyPreferencePaths();

FlattenedSettings configFields(const AppConfig& config);
FlattenedSettings flatten(const nlohmann::json& object, std::string_view prefix = {});
nlohmann::json unflatten(const FlattenedSettings& fields);
// Two-space indent, sorted members, " : ", "\/", fragments allowed, no final line feed, valid UTF-8.
std::string canonicalJSON(const nlohmann::json& value);

// The "appsettings.json" document of this computer. `carryFrom` is the cloud's document when there is one:
// its local-only values pass through, and it is returned byte for byte when it means the same.
std::string portablePreferences(const AppConfig& config, const std::optional<std::string>& carryFrom);
// The settings to store here: the cloud's portable values with this computer's local-only ones.
AppConfig applicablePreferences(std::string_view document, const AppConfig& local);
// Direct-input credential names removed; the text unchanged when nothing is removed or it does not parse.
std::string portablePromptDocument(const std::string& text);
// The same, keeping this computer's direct-input credential name where both sides use the same API base.
std::string applicablePromptDocument(const std::string& text, const std::optional<std::string>& localContent);

// The set of a fresh installation, from the resource folder of `paths.bundleSettings`.
StudentDocumentSet defaults(const QuilloraPaths& paths);
// This computer's set. Names held by a symbolic link or a file that is not regular are withheld, not absent.
StudentLocalSnapshot snapshot(const QuilloraPaths& paths, const std::optional<std::string>& remotePreferences,
                              const LocalSettingsLoader& loadLocalSettings);

// --- Merge ---

// Three-way merge where this computer wins every conflict and the other side is kept as a conflict copy.
// Withheld names pass the cloud's entry through untouched. `timeZoneId` names the zone of the copies' dates
// (empty: this computer's zone).
StudentSyncMerge merge(const StudentDocumentSet& base, const StudentDocumentSet& local,
                       const StudentDocumentSet& remote, std::chrono::system_clock::time_point now,
                       const StudentWithheldNames& withheld = {}, std::string_view timeZoneId = {});
inline constexpr std::string_view kCloudLabel = "雲端版本";
inline constexpr std::string_view kLocalLabel = "本機版本";
std::string conflictName(std::string_view name, std::string_view content, std::string_view label,
                         std::chrono::system_clock::time_point date, std::string_view timeZoneId = {});
std::string conflictSummary(std::vector<std::string> messages);

// --- Validation ---

// Throws QuilloraError (or the JSON reader's, the rule compiler's, the settings decoder's or the prompt
// parser's error) on the first problem of the set.
void validate(const StudentDocumentSet& documents);
bool isAllowedName(std::string_view name);
bool isSafeBasename(std::string_view stem);
bool isWindowsReservedDeviceName(std::string_view text);
bool containsSecretField(const nlohmann::json& value);
bool containsCredentialInJSON(const nlohmann::json& value);
bool isSecretFieldName(std::string_view name);
// Whether the API-key, bearer-credential pattern occurs anywhere in the text (case-insensitive).
bool matchesCredentialPattern(std::string_view text);
void validatePromptSecrets(std::string_view text);
void rejectKnownCredentials(const StudentDocumentSet& documents, const std::vector<std::string>& credentials);

// --- Apply and backups ---

// Writes what differs between `documents` and `replacing` into the configuration folder, after one backup of
// `replacing`; never through a symbolic link, never a withheld name. True when a file was written or removed.
bool apply(const StudentDocumentSet& documents, const StudentDocumentSet& replacing, const QuilloraPaths& paths,
           const LocalSettingsLoader& loadLocalSettings, const StudentWithheldNames& withheld = {});
// Deletes the oldest backups beyond the newest 50, at most 1000 a call; the number deleted. Never throws.
std::size_t pruneBackups(const QuilloraPaths& paths);

// The file a document name lives in on this computer.
std::filesystem::path targetFile(std::string_view name, const QuilloraPaths& paths);
// Length in UTF-16 code units, the unit of every name limit.
std::size_t utf16Length(std::string_view text);

} // namespace quillora::StudentSyncDocuments
