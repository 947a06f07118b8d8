#pragma once

#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/credential_metadata.h"
#include "prompts/prompt_store.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class CredentialStore;
struct QuilloraPaths;

// What the credential manager's form edits: a stored credential, nothing, or a new one.
struct CredentialEditingMode {
    enum Kind { noSelection, existing, creating };
    Kind kind = noSelection;
    std::string originalName; // the stored name, for existing only

    static CredentialEditingMode editing(std::string name) { return {existing, std::move(name)}; }
    bool operator==(const CredentialEditingMode&) const = default;
};

// The form as the rules read it: the built-in provider chosen (none for "自訂"), the name field's text as typed
// and the visible secret field's text as typed.
struct CredentialDraft {
    std::optional<BuiltinProviderCredential> provider;
    std::string nameText;
    std::string secretText;

    std::string name() const;   // trimmed
    std::string secret() const; // trimmed
};

// Built-in credentials first in the table's order, then the others by localized case-insensitive name.
std::vector<CredentialMetadata> credentialManagerOrder(std::vector<CredentialMetadata> credentials);
// A built-in credential shows its provider's title, any other its name.
std::string credentialListTitle(const CredentialMetadata& credential);

// The inline message under the name, or none when the name is acceptable. `edited`: the user typed in the
// name field since the mode was applied.
std::optional<std::string> credentialNameValidationMessage(const CredentialStore& store,
                                                           const CredentialEditingMode& mode,
                                                           const CredentialDraft& draft, bool edited);

// Whether the form differs from what is stored.
bool credentialDraftHasUnsavedChanges(const CredentialEditingMode& mode, const CredentialDraft& draft,
                                      std::string_view originalSecret);
// The credential's name as the unsaved-changes question shows it.
std::string currentEditingDisplayName(const CredentialEditingMode& mode, const CredentialDraft& draft);

// Stores the draft by the rules of its mode and returns the saved name. A rename of a custom credential calls
// `updatePromptReferences(old, new)` before returning. Throws QuilloraError with the user's message; steps
// already done stay done.
std::string
storeCredentialDraft(const CredentialStore& store, const CredentialEditingMode& mode, const CredentialDraft& draft,
                     std::string_view originalSecret, std::string_view originalProvider,
                     const std::function<void(const std::string&, const std::string&)>& updatePromptReferences);

// The prompt documents whose key fields name the credential (trimmed, ignoring case); documents that cannot be
// read or parsed are left out.
std::vector<PromptOption> matchingPromptOptionsForCredential(const QuilloraPaths& paths, std::string_view name);
// The document with the value of each front-matter line that names a credential (any name of the three key-name
// fields) and names `oldName` (trimmed, ignoring case) replaced by the trimmed `newName`; every other byte as it
// was. Nothing when the document has no front matter or no such line.
std::optional<std::string> renamingPromptCredentialLines(std::string_view document, std::string_view oldName,
                                                         std::string_view newName);
// Replaces the old name by the new one in the matching key-name lines of each document whose key fields name it
// and writes it atomically; returns the files written. A document that fails at any step is left as it was.
std::vector<std::filesystem::path> rewritePromptReferences(const std::vector<PromptOption>& options,
                                                           std::string_view oldName, std::string_view newName);
// The question's informative text, listing the file names with bullets.
std::string promptReferenceQuestionText(std::string_view oldName, std::string_view newName,
                                        const std::vector<std::string>& fileNames);

} // namespace quillora
