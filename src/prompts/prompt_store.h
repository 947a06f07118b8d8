#pragma once

#include "config/prompt_context_snapshot.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "prompts/loaded_user_prompt.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Far above any prompt document (a synchronised one is at most 512 KiB); a larger file does not load.
inline constexpr std::size_t kMaxPromptDocumentBytes = 1024 * 1024;

// One entry of the prompt list.
struct PromptOption {
    std::string displayName; // "主提示詞", or the file name without extension and without "USER-"
    std::filesystem::path path;
    bool isDefault = false; // the main prompt USER.md
    bool selected = false;
    std::optional<std::string> customHotkey; // absent when unset or the document does not read
    bool operator==(const PromptOption&) const = default;
};

// The prompt documents of the configuration folder: USER.md, USER-<name>.md, the SYSTEM.md template and
// the selection file. Keeps no state besides its paths; every operation reads the files afresh, so edits
// made elsewhere count at the next call. Writes are atomic and owner-only. Safe to share between threads.
class PromptStore {
public:
    // `logger`, when given, hears of a read-only document whose repair stays in memory.
    explicit PromptStore(QuilloraPaths paths, std::shared_ptr<QuilloraLogger> logger = nullptr);

    const QuilloraPaths& paths() const { return paths_; }

    // Writes missing defaults, upgrades an older default SYSTEM.md and repairs older prompt documents; a
    // read-only document is repaired in memory only. Throws the file error of a write that fails.
    void ensureDefaults() const;

    // The selected document; USER.md unless the selection file names an existing USER-*.md. Never throws.
    std::filesystem::path selectedPromptPath() const;
    // Throws QuilloraError "Selected user prompt file name is invalid", or the file error.
    void selectPrompt(const PromptOption& option) const;
    // The main prompt first, then the additional prompts in file-browser order. Never throws.
    std::vector<PromptOption> promptOptions() const;
    // A byte-for-byte copy of USER.md under `fileName` (USER-<name>.md) in the configuration folder.
    std::filesystem::path createPromptFromMainTemplate(std::string_view fileName) const;
    // Throws the parse error of the first document that does not parse.
    bool anyPromptEnablesOpenApplication() const;
    // Only USER.md and USER-*.md of the configuration folder, symbolic links resolved.
    LoadedUserPrompt loadUserPrompt(const std::filesystem::path& at) const;
    LoadedUserPrompt loadSelectedUserPrompt() const;
    // "<name> (<path>)", the prompt name recorded with a run. Never throws.
    std::string selectedPromptDescription() const;
    // SYSTEM.md rendered with the context and the body of the prompt in use.
    std::string renderSystemPrompt(const PromptContextSnapshot& context,
                                   const std::optional<std::string>& userPrompt) const;

private:
    void ensureSystemPromptContextDefaults() const;
    void repairUserPromptDocumentsIfNeeded() const;
    std::vector<std::filesystem::path> additionalPromptEntries(bool anyExtensionCase) const;
    void writeRepair(const std::filesystem::path& file, const std::string& text) const;

    // The read-only documents already told of, shared by copies of the store.
    struct WarnedFiles {
        std::mutex mutex;
        std::set<std::string> files;
    };

    QuilloraPaths paths_;
    std::shared_ptr<QuilloraLogger> logger_;
    std::shared_ptr<WarnedFiles> warned_;
};

// The option a past run used, from its recorded prompt name: first by the file name at the end of a
// "<name> (<path>)" text, then by display name. Nothing for an absent or blank name.
std::optional<std::size_t> historyPromptOptionIndex(const std::vector<PromptOption>& options,
                                                    const std::optional<std::string>& promptName);

} // namespace quillora
