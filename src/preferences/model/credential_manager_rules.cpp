/*
 * Holds the credential manager form's rules: list order and titles, name validation,
 * unsaved-change detection, and saving a draft to the CredentialStore. Built-in provider names are
 * reserved throughout, tested with BuiltinProviderCredential::forName. A rename of a custom
 * credential can go on to its prompt documents. matchingPromptOptionsForCredential finds the
 * documents whose key fields name it. rewritePromptReferences edits only the affected front-matter
 * value spans through renamingPromptCredentialLines, and writes a file only if the result parses
 * back to the expected draft.
 */
#include "preferences/model/credential_manager_rules.h"

#include "config/quillora_paths.h"
#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "prompts/user_prompt_document_draft.h"
#include "util/atomic_file.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <algorithm>
#include <array>

namespace quillora {

namespace {

// Gives the index of a built-in name in BuiltinProviderCredential::all(), which serves as the sort
// key; a custom name gives nullopt.
std::optional<std::size_t> builtinPosition(std::string_view name) {
    const auto row = BuiltinProviderCredential::forName(name);
    if (!row)
        return std::nullopt;
    const auto all = BuiltinProviderCredential::all();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), *row) - all.begin());
}

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would stop at it and test
    // only CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Any exception from readFile and any text that is not valid UTF-8 both give nullopt, so callers
// skip that file instead of failing.
std::optional<std::string> readText(const std::filesystem::path& file) {
    try {
        std::string text = readFile(file);
        if (isValidUtf8(text))
            return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The three fields of a prompt document that name credentials.
std::array<std::string*, 3> keyFields(UserPromptDocumentDraft& draft) {
    return {&draft.openaiApiKeyEnv, &draft.transcriptionApiKeyEnv, &draft.aiPromptApiKeyEnv};
}

bool isKeyNameField(FrontMatterField field) {
    return field == FrontMatterField::openaiApiKeyEnv || field == FrontMatterField::transcriptionApiKeyEnv ||
           field == FrontMatterField::aiPromptApiKeyEnv;
}

// One line of a document as written: its text and where its line break (LF, CR LF or a lone CR) begins.
struct RawLine {
    std::size_t begin;
    std::size_t end;
};

// Scanning starts at `from` so a byte order mark can be skipped, and begin and end exclude the
// break. CR LF counts as one break: "a\r\nb" gives {0,1} and {3,4}. A trailing break adds no empty
// last line, but "a\n\nb" gives an empty middle line {2,2}.
std::vector<RawLine> rawLines(std::string_view text, std::size_t from) {
    std::vector<RawLine> lines;
    std::size_t begin = from;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.push_back({begin, i});
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        begin = i + 1;
    }
    if (begin < text.size())
        lines.push_back({begin, text.size()});
    return lines;
}

// Where the value of a key-name line lies inside the line: after the first colon, white space trimmed and the
// enclosing quotes left out, as the parser reads it.
std::optional<std::pair<std::size_t, std::size_t>> keyNameValueSpan(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view after = line.substr(colon + 1);
    const std::string value = trimmed(after);
    if (value.empty())
        return std::nullopt;
    // Finds where the trimmed value starts in the line. Example: for `k: "AB"` the colon is at 1,
    // the value `"AB"` starts at 3 and ends at 7, and stripping the quotes leaves 4..6, the span
    // of AB.
    std::size_t begin = colon + 1 + after.find(value);
    std::size_t end = begin + value.size();
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    // Every leading and trailing quote of either kind is dropped, not only a matched pair.
    while (begin < end && isQuote(line[begin]))
        ++begin;
    while (end > begin && isQuote(line[end - 1]))
        --end;
    return std::pair(begin, end);
}

} // namespace

std::string CredentialDraft::name() const {
    return trimmed(nameText);
}
std::string CredentialDraft::secret() const {
    return trimmed(secretText);
}

std::vector<CredentialMetadata> credentialManagerOrder(std::vector<CredentialMetadata> credentials) {
    // stable_sort keeps the incoming order of names the comparator treats as equal, such as custom
    // names that differ only in case.
    std::stable_sort(credentials.begin(), credentials.end(),
                     [](const CredentialMetadata& a, const CredentialMetadata& b) {
                         const auto pa = builtinPosition(a.name);
                         const auto pb = builtinPosition(b.name);
                         if (pa && pb)
                             return *pa < *pb;
                         // When exactly one of the two is built-in, the built-in one sorts first.
                         if (pa || pb)
                             return pa.has_value();
                         return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
                     });
    return credentials;
}

std::string credentialListTitle(const CredentialMetadata& credential) {
    if (const auto row = BuiltinProviderCredential::forName(credential.name))
        return row->title;
    return credential.name;
}

std::optional<std::string> credentialNameValidationMessage(const CredentialStore& store,
                                                           const CredentialEditingMode& mode,
                                                           const CredentialDraft& draft, bool edited) {
    // A chosen built-in provider fixes the name, and with nothing selected there is no name to
    // judge, so neither case gets a message.
    if (draft.provider || mode.kind == CredentialEditingMode::noSelection)
        return std::nullopt;
    const std::string name = draft.name();
    // An untouched create form stays quiet; once the user has typed, an empty name is reported.
    if (mode.kind == CredentialEditingMode::creating && !edited && name.empty())
        return std::nullopt;
    if (name.empty())
        return "金鑰名稱不可為空白。";
    if (hasLineBreakOrNul(name))
        return "金鑰名稱不可包含換行或無效字元。";
    // Reserved names are refused in both modes; when creating, the message also points to the
    // provider picker.
    if (const auto row = BuiltinProviderCredential::forName(name)) {
        if (mode.kind == CredentialEditingMode::creating)
            return "「" + name + "」為內建提供者（" + row->title +
                   "）保留名稱，請於上方「AI 提供者」選取對應項目，或改用其他自訂名稱。";
        return "「" + name + "」為內建提供者（" + row->title + "）保留名稱，請改用其他自訂名稱。";
    }
    const std::string taken = "金鑰名稱「" + name + "」已存在，請使用其他名稱。";
    // A new name only has to be absent from the store.
    if (mode.kind == CredentialEditingMode::creating)
        return store.contains(name) ? std::optional(taken) : std::nullopt;
    // A rename is checked by the store with the untrimmed text. Any QuilloraError it throws
    // becomes the name-taken message, whatever its own text says.
    try {
        store.validateRenameName(mode.originalName, draft.nameText);
    } catch (const QuilloraError&) {
        return taken;
    }
    return std::nullopt;
}

bool credentialDraftHasUnsavedChanges(const CredentialEditingMode& mode, const CredentialDraft& draft,
                                      std::string_view originalSecret) {
    switch (mode.kind) {
    case CredentialEditingMode::noSelection:
        return false;
    case CredentialEditingMode::creating:
        // With a provider chosen, the name is not the user's to change, so only a typed secret
        // counts.
        if (draft.provider)
            return !draft.secret().empty();
        return !draft.secret().empty() || !draft.name().empty();
    case CredentialEditingMode::existing:
        // Both secrets are trimmed before comparing, so surrounding spaces alone never count as a
        // change.
        if (draft.secret() != trimmed(originalSecret))
            return true;
        // A built-in credential cannot be renamed, so for it only the secret matters.
        return !BuiltinProviderCredential::forName(mode.originalName) && draft.name() != trimmed(mode.originalName);
    }
    // Reached only for a Kind value outside the three enumerators.
    return false;
}

std::string currentEditingDisplayName(const CredentialEditingMode& mode, const CredentialDraft& draft) {
    switch (mode.kind) {
    case CredentialEditingMode::noSelection:
        return "金鑰";
    case CredentialEditingMode::creating:
        if (draft.provider)
            return draft.provider->title;
        return draft.name().empty() ? "新金鑰" : draft.name();
    case CredentialEditingMode::existing:
        if (const auto row = BuiltinProviderCredential::forName(mode.originalName))
            return row->title;
        return mode.originalName;
    }
    return {};
}

std::string
storeCredentialDraft(const CredentialStore& store, const CredentialEditingMode& mode, const CredentialDraft& draft,
                     std::string_view originalSecret, std::string_view originalProvider,
                     const std::function<void(const std::string&, const std::string&)>& updatePromptReferences) {
    const std::string name = draft.name();
    const std::string secret = draft.secret();
    // Each branch checks empty name, empty secret, reserved name and taken name in that order. The
    // first failure throws before the store is written.
    switch (mode.kind) {
    case CredentialEditingMode::noSelection:
        throw QuilloraError("請先選取既有金鑰或按下「+」新增。");
    case CredentialEditingMode::creating:
        if (draft.provider) {
            if (secret.empty())
                throw QuilloraError("金鑰內容不可為空白。");
            store.saveSecret(draft.provider->name, draft.provider->title, secret);
            return draft.provider->name;
        }
        if (name.empty())
            throw QuilloraError("金鑰名稱不可為空白。");
        if (secret.empty())
            throw QuilloraError("金鑰內容不可為空白。");
        if (BuiltinProviderCredential::forName(name))
            throw QuilloraError("「" + name + "」為內建提供者保留名稱，請直接選取對應的 AI 提供者或使用其他自訂名稱。");
        if (store.contains(name))
            throw QuilloraError("金鑰名稱已存在：" + name);
        // A custom credential is saved with "Custom" as its provider label.
        store.saveSecret(name, "Custom", secret);
        return name;
    case CredentialEditingMode::existing:
        break;
    }
    // An existing built-in credential keeps its own name, and its secret is written only when it
    // differs from originalSecret.
    if (const auto row = BuiltinProviderCredential::forName(mode.originalName)) {
        if (secret.empty())
            throw QuilloraError("金鑰內容不可為空白。");
        if (secret != originalSecret)
            store.saveSecret(row->name, row->title, secret);
        return row->name;
    }
    if (name.empty())
        throw QuilloraError("金鑰名稱不可為空白。");
    if (secret.empty())
        throw QuilloraError("金鑰內容不可為空白。");
    if (BuiltinProviderCredential::forName(name))
        throw QuilloraError("「" + name + "」為內建提供者保留名稱，請使用其他自訂名稱。");
    // validateRenameName checks the untrimmed text against the original and returns the name to
    // store. If it throws, nothing has been written yet.
    const std::string newName = store.validateRenameName(mode.originalName, draft.nameText);
    // A change of letter case alone goes to the store too, so the stored spelling follows what the list and
    // the prompt files will show.
    if (trimmed(mode.originalName) != newName)
        store.renameSecret(mode.originalName, newName);
    // The secret is saved under the name the rename just produced, keeping the original provider
    // label.
    if (secret != originalSecret)
        store.saveSecret(newName, originalProvider, secret);
    // References are updated last, only after both store steps have succeeded; an empty callback
    // skips this step.
    if (trimmed(mode.originalName) != newName && updatePromptReferences)
        updatePromptReferences(mode.originalName, newName);
    return newName;
}

std::vector<PromptOption> matchingPromptOptionsForCredential(const QuilloraPaths& paths, std::string_view name) {
    const std::string wanted = trimmed(name);
    // An empty name matches nothing, and the literal EMPTY is excluded as well.
    if (wanted.empty() || wanted == "EMPTY")
        return {};
    std::vector<PromptOption> matching;
    for (const auto& option : PromptStore(paths).promptOptions()) {
        const auto text = readText(option.path);
        if (!text)
            continue;
        try {
            auto draft = parseUserPromptDocumentDraft(*text);
            const auto fields = keyFields(draft);
            // A document matches if any of its three key fields, trimmed, equals the name ignoring
            // case.
            if (std::any_of(fields.begin(), fields.end(),
                            [&](const std::string* field) { return equalsIgnoringCase(trimmed(*field), wanted); }))
                matching.push_back(option);
        } catch (...) {
            // A document that does not parse is neither offered nor touched.
        }
    }
    return matching;
}

std::optional<std::string> renamingPromptCredentialLines(std::string_view document, std::string_view oldName,
                                                         std::string_view newName) {
    const std::string from = trimmed(oldName);
    const std::string to = trimmed(newName);
    if (from.empty() || to.empty())
        return std::nullopt;
    std::size_t start = 0;
    // A leading UTF-8 byte order mark is skipped while finding lines. Copying below starts at
    // offset 0, so the mark is kept in the output.
    if (document.starts_with("\xEF\xBB\xBF"))
        start = 3;
    const auto lines = rawLines(document, start);
    // The opening line, then the front matter up to the first later line that begins with "---".
    if (lines.size() < 3 || document.substr(lines[0].begin, lines[0].end - lines[0].begin) != "---" ||
        lines[0].end == document.size())
        return std::nullopt;
    std::string result;
    std::size_t copied = 0;
    bool closed = false;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = document.substr(lines[index].begin, lines[index].end - lines[index].begin);
        if (index >= 2 && line.starts_with("---")) {
            closed = true;
            break;
        }
        // The key is read from the space-trimmed line. Any line whose key is not one of the three
        // key-name fields is copied as it stands.
        const auto key = normalizedFrontMatterKey(trimmedSpaces(line));
        const auto field = key ? frontMatterFieldForKey(*key) : std::nullopt;
        if (!field || !isKeyNameField(*field))
            continue;
        const auto span = keyNameValueSpan(line);
        if (!span || !equalsIgnoringCase(trimmed(line.substr(span->first, span->second - span->first)), from))
            continue;
        // Copies everything since the last replacement up to the value's start, then appends the
        // new name. Example: for `k: "Old"` at document offset 40, the value span is 4..7, so
        // bytes up to 44 are copied, the new name is appended, and copying resumes at 47, which
        // keeps the closing quote.
        result.append(document.substr(copied, lines[index].begin + span->first - copied));
        result.append(to);
        copied = lines[index].begin + span->second;
    }
    // `copied` stays 0 only when nothing was replaced, because a replaced value never starts at
    // offset 0.
    if (!closed || copied == 0)
        return std::nullopt;
    result.append(document.substr(copied));
    return result;
}

std::vector<std::filesystem::path> rewritePromptReferences(const std::vector<PromptOption>& options,
                                                           std::string_view oldName, std::string_view newName) {
    const std::string from = trimmed(oldName);
    const std::string to = trimmed(newName);
    std::vector<std::filesystem::path> written;
    for (const auto& option : options) {
        try {
            const auto text = readText(option.path);
            if (!text)
                continue;
            auto draft = parseUserPromptDocumentDraft(*text);
            bool replaced = false;
            // All three fields are checked, so a name used in several fields is replaced in each.
            for (std::string* field : keyFields(draft)) {
                if (equalsIgnoringCase(trimmed(*field), from)) {
                    *field = to;
                    replaced = true;
                }
            }
            if (!replaced)
                continue;
            // Only the lines that name the key change; the rest of the user's file stays byte for byte. The
            // result must read back as the draft with the new name, or the file is left alone.
            const auto renamed = renamingPromptCredentialLines(*text, from, to);
            // The rewritten text must parse to the same draft as the field-level replacement. If
            // it does not, the line edit changed something else and the file is skipped.
            if (!renamed || parseUserPromptDocumentDraft(*renamed) != draft)
                continue;
            // The file is written only after that check, and only written files are reported.
            writeFileAtomically(option.path, *renamed);
            written.push_back(option.path);
        } catch (...) {
            // Left as it was; the rename of the credential itself stands.
        }
    }
    return written;
}

std::string promptReferenceQuestionText(std::string_view oldName, std::string_view newName,
                                        const std::vector<std::string>& fileNames) {
    std::string text = "偵測到以下使用者提示詞檔案使用了舊金鑰名稱「" + std::string(oldName) + "」：\n\n";
    // Each file name gets a bullet on its own line; an empty list adds nothing between the two
    // paragraphs.
    for (std::size_t i = 0; i < fileNames.size(); ++i)
        text += (i ? "\n• " : "• ") + fileNames[i];
    return text + "\n\n是否要將這些提示詞檔案中的金鑰名稱一併更新為「" + std::string(newName) + "」？";
}

} // namespace quillora
