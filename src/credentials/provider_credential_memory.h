#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillora {

struct QuilloraPaths;

// Which of the prompt editor's two provider lists a position belongs to.
enum class PromptEditorProviderList { transcription, aiPrompt };

// The managed credential last chosen for each provider in the prompt editor, kept in
// provider-credential-memory.json in the configuration folder: {"providers": {slug: name}}.
struct ProviderCredentialMemory {
    std::map<std::string, std::string> providers; // slug -> credential name, trimmed (possibly empty)
    bool operator==(const ProviderCredentialMemory&) const = default;

    static constexpr const char* kFileName = "provider-credential-memory.json";
    static std::filesystem::path location(const QuilloraPaths& paths);
    // A missing, unreadable or undecodable file (no "providers" object of texts) reads as empty. Never throws.
    static ProviderCredentialMemory load(const QuilloraPaths& paths);
};

// The slug of a 1-based position in the editor's transcription / AI prompt provider list; none for a
// position without one.
std::optional<std::string> promptEditorTranscriptionProviderSlug(int providerIdx);
std::optional<std::string> promptEditorAiPromptProviderSlug(int providerIdx);

// Remembers the choice; an empty slug does nothing. Throws the file error when writing fails.
void rememberProviderCredential(const QuilloraPaths& paths, const std::string& providerSlug,
                                const std::string& credentialName);
// Writes the memory atomically, pretty-printed with sorted keys, into the existing configuration folder.
void saveProviderCredentialMemory(const QuilloraPaths& paths, const ProviderCredentialMemory& memory);

} // namespace quillora
