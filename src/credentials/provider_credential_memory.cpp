/*
 * Stores and reads the map from prompt-editor provider slug to the credential name last chosen for
 * it, in a JSON file under the local directory. The two slug tables translate a 1-based list
 * position into a slug. rememberProviderCredential loads the current file, changes one entry and
 * writes the whole map back atomically, so each write starts from a fresh read.
 */
#include "credentials/provider_credential_memory.h"

#include "config/quillora_paths.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <array>
#include <span>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

std::optional<std::string> slugAt(std::span<const char* const> table, int position) {
    // Positions are 1-based: position 1 reads table[0]. Zero, negative numbers and positions past
    // the end give none, and so does a null entry; the AI prompt list gives none for position 11.
    if (position < 1 || position > static_cast<int>(table.size())) return std::nullopt;
    const char* slug = table[static_cast<std::size_t>(position - 1)];
    if (slug == nullptr) return std::nullopt;
    return std::string(slug);
}

} // namespace

std::filesystem::path ProviderCredentialMemory::location(const QuilloraPaths& paths) { return paths.localDir / kFileName; }

ProviderCredentialMemory ProviderCredentialMemory::load(const QuilloraPaths& paths) {
    ProviderCredentialMemory memory;
    try {
        const auto path = location(paths);
        // A missing file gives an empty memory without any read being attempted.
        if (!std::filesystem::exists(path)) return memory;
        // A slug and a name per provider: a larger file is no memory of ours.
        const auto parsed = parseJsonIfValid(readFile(path, 64 * 1024));
        if (!parsed || !parsed->is_object())
            return memory;
        const auto& root = *parsed;
        const auto providers = root.find("providers");
        if (providers == root.end() || !providers->is_object()) return memory;
        for (const auto& [slug, name] : providers->items()) {
            // One non-string value discards the whole file, including entries already copied,
            // instead of keeping a partial map.
            if (!name.is_string()) return {};
            memory.providers[slug] = name.get<std::string>();
        }
    } catch (const std::exception&) {
        // Read and JSON errors also give an empty memory, which is why load never throws.
        return {};
    }
    return memory;
}

std::optional<std::string> promptEditorTranscriptionProviderSlug(int providerIdx) {
    static constexpr std::array<const char*, 9> kSlugs{"openai", "gemini", "groq",  "openrouter", "norvale",
                                                       "azure-speech", "mistral", "meta", "custom"};
    return slugAt(kSlugs, providerIdx);
}

std::optional<std::string> promptEditorAiPromptProviderSlug(int providerIdx) {
    // Position 11 is the on-device model, which takes no credential.
    static constexpr std::array<const char*, 12> kSlugs{"openai", "groq",     "anthropic", "gemini",
                                                        "deepseek", "openrouter", "norvale", "mistral",
                                                        "meta",   "cerebras", nullptr,     "custom"};
    return slugAt(kSlugs, providerIdx);
}

void rememberProviderCredential(const QuilloraPaths& paths, const std::string& providerSlug,
                                const std::string& credentialName) {
    if (providerSlug.empty()) return;
    auto memory = ProviderCredentialMemory::load(paths);
    // The name is trimmed, and an empty name is still stored, replacing the earlier choice.
    memory.providers[providerSlug] = trimmed(credentialName);
    saveProviderCredentialMemory(paths, memory);
}

void saveProviderCredentialMemory(const QuilloraPaths& paths, const ProviderCredentialMemory& memory) {
    // A std::map serializes as a JSON object, so the keys come out in sorted order.
    const nlohmann::json root{{"providers", memory.providers}};
    writeFileAtomically(ProviderCredentialMemory::location(paths), toJsonText(root, kPrettyJson));
}

} // namespace quillora
