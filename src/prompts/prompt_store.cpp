#include "prompts/prompt_store.h"

#include "credentials/core/quillora_error.h"
#include "prompts/default_prompt_documents.h"
#include "prompts/prompt_document_repair.h"
#include "prompts/system_prompt_renderer.h"
#include "prompts/user_prompt_document_draft.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/atomic_file.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainPromptDisplayName = "主提示詞";
constexpr std::string_view kAdditionalPromptPrefix = "USER-";
constexpr std::string_view kPromptExtension = ".md";

bool isAdditionalPromptFileName(std::string_view name) {
    return name.starts_with(kAdditionalPromptPrefix) && name.ends_with(kPromptExtension) &&
           name.find('\0') == std::string_view::npos;
}

// The selection file holds one file name.
constexpr std::size_t kMaxPromptSelectionBytes = 4096;

// Reads a document as UTF-8 text; bytes that are not UTF-8 fail like an unreadable file, naming the path. A file
// over the bound fails too, before it is read: no prompt comes near it.
std::string readUtf8File(const fs::path& path, std::size_t maxBytes = kMaxPromptDocumentBytes) {
    auto text = readFile(path, maxBytes);
    if (!isValidUtf8(text)) {
        throw fs::filesystem_error("file is not UTF-8 text", path,
                                   std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return text;
}

std::optional<std::string> readUtf8FileIfPossible(const fs::path& path,
                                                  std::size_t maxBytes = kMaxPromptDocumentBytes) {
    try {
        return readUtf8File(path, maxBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Whether anything is where a default would be written, a link that points nowhere included: writing through it
// would create a file wherever it names.
bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Where a rewrite of a document goes: the target of a symbolic link, so that a linked document stays linked.
fs::path writeTarget(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        auto target = fs::canonical(path, error);
        if (!error) return target;
    }
    return path;
}

// The location with every symbolic link resolved, as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    auto result = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : result;
}

std::string displayNameOf(const fs::path& path) {
    return replaceAll(path.stem().string(), kAdditionalPromptPrefix, "");
}

std::optional<std::string> customHotkeyOf(const fs::path& path) {
    const auto text = readUtf8FileIfPossible(path);
    if (!text) return std::nullopt;
    try {
        return parseUserPromptDocument(*text).overrides.customHotkey;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PromptStore::PromptStore(QuilloraPaths paths, std::shared_ptr<QuilloraLogger> logger)
    : paths_(std::move(paths)), logger_(std::move(logger)), warned_(std::make_shared<WarnedFiles>()) {}

void PromptStore::writeRepair(const fs::path& file, const std::string& text) const {
    // A document its owner made read-only keeps that choice: the repair lives in memory, where every load
    // repeats it, and the log says so once.
    if (isReadOnlyFile(file)) {
        std::lock_guard lock(warned_->mutex);
        if (logger_ && warned_->files.insert(file.string()).second)
            logger_->warn("Prompt document is read-only; its repair is kept in memory and the file is left as it is: " +
                          file.string());
        return;
    }
    writeFileAtomically(writeTarget(file), text);
}

std::vector<fs::path> PromptStore::additionalPromptEntries(bool anyExtensionCase) const {
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator it(paths_.localDir, error);
    if (error) return entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {};
        const auto name = it->path().filename().string();
        // Names that are not UTF-8 cannot be shown or selected; such files are no prompts here.
        if (!name.starts_with(kAdditionalPromptPrefix) || !isValidUtf8(name)) continue;
        const auto extension = it->path().extension().string();
        const bool isMarkdown = anyExtensionCase ? toLowerAscii(extension) == kPromptExtension
                                                 : extension == kPromptExtension;
        if (isMarkdown) entries.push_back(it->path());
    }
    return entries;
}

void PromptStore::ensureDefaults() const {
    createOwnerOnlyDirectories(paths_.localDir);
    if (pathExists(paths_.systemPrompt)) {
        ensureSystemPromptContextDefaults();
    } else if (!entryExists(paths_.systemPrompt)) {
        writeFileAtomically(paths_.systemPrompt, kDefaultSystemPromptTemplate);
    }
    if (!entryExists(paths_.userPrompt))
        writeFileAtomically(paths_.userPrompt, kDefaultUserPrompt);
    repairUserPromptDocumentsIfNeeded();
}

void PromptStore::ensureSystemPromptContextDefaults() const {
    const auto text = readUtf8File(paths_.systemPrompt);
    const auto upgraded = upgradedSystemPromptTemplate(text);
    if (upgraded != text)
        writeRepair(paths_.systemPrompt, upgraded);
}

void PromptStore::repairUserPromptDocumentsIfNeeded() const {
    std::vector<fs::path> candidates{paths_.userPrompt};
    const auto folder = resolved(paths_.localDir);
    for (auto& entry : additionalPromptEntries(true)) {
        // A linked additional prompt is only a prompt of this folder when its target is in it.
        if (resolved(entry).parent_path() != folder) continue;
        candidates.push_back(std::move(entry));
    }
    for (const auto& candidate : candidates) {
        const auto text = readUtf8FileIfPossible(candidate);
        if (!text) continue;
        const auto repaired = repairUserPromptDocument(*text);
        if (repaired != *text)
            writeRepair(candidate, repaired);
    }
}

fs::path PromptStore::selectedPromptPath() const {
    const auto text = readUtf8FileIfPossible(paths_.userPromptSelection, kMaxPromptSelectionBytes);
    if (!text) return paths_.userPrompt;
    const auto name = trimmed(*text);
    if (!name.starts_with(kAdditionalPromptPrefix) || !name.ends_with(kPromptExtension)) return paths_.userPrompt;
    // Only the last component counts: the selected document always lies in the configuration folder.
    const auto slash = name.rfind('/');
    const auto fileName = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!isAdditionalPromptFileName(fileName)) return paths_.userPrompt;
    auto candidate = paths_.localDir / fileName;
    return pathExists(candidate) ? candidate : paths_.userPrompt;
}

void PromptStore::selectPrompt(const PromptOption& option) const {
    if (option.isDefault) {
        if (pathExists(paths_.userPromptSelection)) fs::remove(paths_.userPromptSelection);
        return;
    }
    const auto name = option.path.filename().string();
    if (!isAdditionalPromptFileName(name)) throw QuilloraError("Selected user prompt file name is invalid");
    writeFileAtomically(paths_.userPromptSelection, name);
}

std::vector<PromptOption> PromptStore::promptOptions() const {
    const auto selected = selectedPromptPath().string();
    std::vector<PromptOption> options;
    options.push_back({std::string(kMainPromptDisplayName), paths_.userPrompt, true, paths_.userPrompt.string() == selected,
                       customHotkeyOf(paths_.userPrompt)});
    auto entries = additionalPromptEntries(false);
    std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return localizedStandardCompare(a.filename().string(), b.filename().string()) < 0;
    });
    for (const auto& entry : entries) {
        options.push_back({displayNameOf(entry), entry, false, entry.string() == selected, customHotkeyOf(entry)});
    }
    return options;
}

fs::path PromptStore::createPromptFromMainTemplate(std::string_view fileName) const {
    const bool valid = isAdditionalPromptFileName(fileName) && fileName.find('/') == std::string_view::npos;
    if (!valid) throw QuilloraError("新提示詞檔名無效");
    ensureDefaults();
    const auto target = paths_.localDir / std::string(fileName);
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        throw QuilloraError("提示詞檔案已存在：" + std::string(fileName));
    }
    const auto bytes = readFile(paths_.userPrompt, kMaxPromptDocumentBytes);
    if (!isValidUtf8(bytes)) throw QuilloraError("主提示詞不是有效的 UTF-8 文字檔案");
    parseUserPromptDocumentDraft(bytes);
    writeFileAtomically(target, bytes);
    return target;
}

bool PromptStore::anyPromptEnablesOpenApplication() const {
    ensureDefaults();
    std::vector<fs::path> candidates{paths_.userPrompt};
    for (auto& entry : additionalPromptEntries(false)) candidates.push_back(std::move(entry));
    for (const auto& candidate : candidates) {
        const auto text = readUtf8FileIfPossible(candidate).value_or("");
        if (parseUserPromptDocument(text).overrides.enabledTools.openApplication) return true;
    }
    return false;
}

LoadedUserPrompt PromptStore::loadUserPrompt(const fs::path& at) const {
    ensureDefaults();
    // The system cuts a path at a NUL byte, so such a path would name another file than the one checked.
    const bool hasNul = at.native().find('\0') != std::string::npos;
    const auto location = resolved(at);
    const bool isMainPrompt = !hasNul && location == resolved(paths_.userPrompt);
    const bool inFolder = !hasNul && isAdditionalPromptFileName(location.filename().string()) &&
                          location.parent_path() == resolved(paths_.localDir);
    if (!isMainPrompt && !inFolder) throw QuilloraError("提示詞檔案不在 Quillora 設定資料夾中：" + at.string());
    const auto text = readUtf8FileIfPossible(location);
    if (!text) throw QuilloraError("找不到或無法讀取提示詞檔案：" + at.string());
    return parseUserPromptDocument(*text);
}

LoadedUserPrompt PromptStore::loadSelectedUserPrompt() const {
    ensureDefaults();
    // An unreadable selected prompt must not silently dictate without the user's settings and instructions.
    const auto selected = selectedPromptPath();
    const auto text = readUtf8FileIfPossible(selected);
    if (!text) throw QuilloraError("找不到或無法讀取提示詞檔案：" + selected.string());
    return parseUserPromptDocument(*text);
}

std::string PromptStore::selectedPromptDescription() const {
    const auto selected = selectedPromptPath();
    const auto name =
        selected.string() == paths_.userPrompt.string() ? std::string(kMainPromptDisplayName) : displayNameOf(selected);
    return name + " (" + selected.string() + ")";
}

std::string PromptStore::renderSystemPrompt(const PromptContextSnapshot& context,
                                            const std::optional<std::string>& userPrompt) const {
    ensureDefaults();
    // The upgrade again: a read-only template was upgraded in memory only.
    const auto templateText = upgradedSystemPromptTemplate(readUtf8File(paths_.systemPrompt));
    if (isBlank(templateText)) {
        throw QuilloraError("AI prompt correction system prompt file is empty: " + paths_.systemPrompt.string());
    }
    return renderSystemPromptTemplate(templateText, userPrompt, context);
}

std::optional<std::size_t> historyPromptOptionIndex(const std::vector<PromptOption>& options,
                                                    const std::optional<std::string>& promptName) {
    if (!promptName) return std::nullopt;
    const auto name = trimmed(*promptName);
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (name.ends_with("/" + options[i].path.filename().string() + ")")) return i;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].displayName == name) return i;
    }
    return std::nullopt;
}

} // namespace quillora
