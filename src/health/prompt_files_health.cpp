/*
 * Checks each document of the prompt list before any live test. validateUserPromptFilesHealth
 * reads a document as UTF-8, passes the text to scanPromptFrontMatter for key findings and to the
 * draft parser, and turns the result into one HealthCheckPromptDiagnostic whose row the system
 * check later tests. A document that fails here keeps a failed row and carries no draft. Findings
 * within one document are joined with "；", and per-document lines are joined with newlines.
 */
#include "health/prompt_files_health.h"

#include "credentials/core/quillora_error.h"
#include "health/connection_test_error.h"
#include "health/joined_texts.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "util/uuid.h"

namespace quillora {

namespace {

// Trims only spaces and tabs, the whitespace a front-matter line can still carry once it has been
// split on newlines. An all-blank text gives an empty string.
std::string trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string readUtf8(const std::filesystem::path& path) {
    auto text = readFile(path);
    // Invalid UTF-8 is raised as an error, so the caller's catch marks the document unreadable
    // instead of scanning its bytes.
    if (!isValidUtf8(text))
        throw QuilloraError("檔案不是有效的 UTF-8 文字：" + path.string());
    return text;
}

} // namespace

FrontMatterFindings scanPromptFrontMatter(std::string_view document) {
    std::string text(document);
    // A leading three-byte marker is dropped and every line ending becomes "\n", so the front
    // matter can be required to open with exactly "---\n".
    if (startsWith(text, "\xEF\xBB\xBF"))
        text.erase(0, 3);
    text = replaceAll(replaceAll(std::move(text), "\r\n", "\n"), "\r", "\n");

    FrontMatterFindings findings;
    if (!startsWith(text, "---\n"))
        return findings;
    // The search starts at 4, just past the opening fence. A document without a closing "\n---"
    // has no findings. For "---\nkey: v\n---\n", close is 10 and the front matter is "key: v".
    const auto close = text.find("\n---", 4);
    if (close == std::string::npos)
        return findings;
    const auto frontMatter = std::string_view(text).substr(4, close - 4);

    for (const auto& rawLine : split(frontMatter, '\n')) {
        const auto line = trimmedSpacesAndTabs(rawLine);
        // Blank lines, comment lines and lines without a colon are skipped, so continuation lines
        // pass unchecked.
        if (line.empty() || startsWith(line, "#"))
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto key = trimmedSpacesAndTabs(std::string_view(line).substr(0, colon));
        // Keys are compared upper-cased with hyphens turned into underscores, so "api-key" and
        // "API_KEY" normalise alike. The message still quotes the key as written.
        const auto normalized = replaceAll(toUpperAscii(key), "-", "_");
        // A raw-key field is reported as an error only, never also as an unknown key.
        if (isAPIKeyFrontMatterKey(normalized))
            findings.errors.push_back("不能在 front matter 定義原始 API 金鑰：" + key);
        else if (!isPromptEditorKnownFrontMatterKey(normalized))
            findings.warnings.push_back("未知或廢棄的 YAML 欄位：" + key);
    }
    return findings;
}

PromptFilesHealth validateUserPromptFilesHealth(const PromptStore& prompts) {
    PromptFilesHealth result;
    std::vector<std::string> errorLines;
    std::vector<std::string> warningLines;
    const auto options = prompts.promptOptions();
    for (std::size_t index = 0; index < options.size(); ++index) {
        const auto& option = options[index];
        HealthCheckPromptDiagnostic diagnostic;
        diagnostic.option = option;
        diagnostic.index = index;
        auto& item = diagnostic.item;
        // Each row gets a fresh id on every run.
        item.id = makeUuid();
        item.name = option.displayName;

        std::string text;
        try {
            text = readUtf8(option.path);
        } catch (...) {
            item.status = HealthCheckStatus::failed;
            item.error = "提示詞檔案讀取失敗：" + redactedErrorDescription(std::current_exception());
            errorLines.push_back(option.displayName + ": 讀取失敗");
            result.ok = false;
            result.diagnostics.push_back(std::move(diagnostic));
            continue;
        }

        const auto findings = scanPromptFrontMatter(text);
        const auto fileErrors = joinedTexts(findings.errors, "；");
        const auto fileWarnings = joinedTexts(findings.warnings, "；");
        std::optional<UserPromptDocumentDraft> draft;
        // A parse failure only leaves the draft empty. It is reported below only if no
        // front-matter error already fails the row.
        try {
            draft = parseUserPromptDocumentDraft(text);
        } catch (...) {
        }

        // Warnings are recorded even when the row fails, so the warning lines can name failed
        // documents too.
        if (!fileWarnings.empty()) {
            item.warning = fileWarnings;
            warningLines.push_back(option.displayName + ": " + fileWarnings);
        }
        if (!findings.errors.empty()) {
            item.status = HealthCheckStatus::failed;
            item.error = fileErrors;
            errorLines.push_back(option.displayName + ": " + fileErrors);
        } else if (!draft) {
            item.status = HealthCheckStatus::failed;
            item.error = "提示詞 YAML 解析失敗";
            errorLines.push_back(option.displayName + ": 解析失敗");
        } else {
            // A document that passes stays pending, waiting for its live test, and only these rows
            // carry a draft.
            item.status = fileWarnings.empty() ? HealthCheckStatus::pending : HealthCheckStatus::warning;
            diagnostic.draft = std::move(draft);
        }
        if (item.status == HealthCheckStatus::failed)
            result.ok = false;
        result.diagnostics.push_back(std::move(diagnostic));
    }
    if (!errorLines.empty())
        result.error = joinedTexts(errorLines, "\n");
    if (!warningLines.empty())
        result.warning = joinedTexts(warningLines, "\n");
    return result;
}

} // namespace quillora
