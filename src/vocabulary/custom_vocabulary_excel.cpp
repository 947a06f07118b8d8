/*
 * Converts between vocabulary workbooks and the literal rules of a draft. parseRows streams the
 * first worksheet into RowCollector, which finds the two header columns and groups sources under
 * terms by canonical form. The collector gathers every row error, and finish reports them
 * together. importExcelRows merges those rows into one stage's literal rules and moves contested
 * sources to the sheet's term. exportExcelRows flattens all stages back into one row per term.
 */
#include "vocabulary/custom_vocabulary_excel.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/canonical_equivalence.h"
#include "util/text.h"
#include "util/uuid.h"

#include <algorithm>
#include <map>
#include <set>

namespace quillora::CustomVocabularyExcel {

namespace {

// A row is blank when every cell cleans to empty. Such rows are skipped, even before the header.
bool isBlankRow(const ParsedWorksheetRow& row) {
    for (const auto& [column, text] : row.cells)
        if (!cleanCellText(text).empty())
            return false;
    return true;
}

// A missing column or cell reads as empty.
std::string cleanedCell(const ParsedWorksheetRow& row, std::optional<std::size_t> column) {
    const std::string* text = column ? row.cell(*column) : nullptr;
    return text ? cleanCellText(*text) : std::string();
}

std::string cornerQuoted(std::string_view text) {
    return "「" + std::string(text) + "」";
}

// Reads the vocabulary sheet one row at a time; texts compare under canonical equivalence. Every text it keeps
// is charged to the sheet's budget, so a sheet repeating a long shared string cannot multiply it here.
class RowCollector {
public:
    RowCollector(SheetTextBudget& budget, std::stop_token stop) : budget_(budget), stop_(std::move(stop)) {}

    // Checks for cancellation before each row.
    void add(ParsedWorksheetRow&& row) {
        throwIfStopped(stop_);
        if (isBlankRow(row))
            return;
        sawAnyRow_ = true;
        // The first non-blank row is taken as the header.
        if (!headerSeen_) {
            header(row);
            return;
        }
        const std::string number = std::to_string(row.rowNumber);
        const std::string sourcesText = cleanedCell(row, sourcesColumn_);
        const std::string term = cleanedCell(row, replacementColumn_);
        // A row empty in both columns is skipped, even if other columns hold text.
        if (sourcesText.empty() && term.empty())
            return;
        if (sourcesText.empty())
            return addError("第 " + number + " 列：" + cornerQuoted(kSourcesHeader) + "不可留白。");
        if (term.empty())
            return addError("第 " + number + " 列：" + cornerQuoted(kReplacementHeader) + "不可留白。");
        const auto sources = splitSources(sourcesText);
        if (sources.empty())
            return addError("第 " + number + " 列：至少需要填寫一個常見錯詞。");

        std::string termKey = canonicalForm(term);
        const auto known = termIndex_.find(termKey);
        // A new term is kept only once a source of this row goes to it.
        const std::size_t index = known == termIndex_.end() ? terms_.size() : known->second;
        Term fresh;
        Term& entry = known == termIndex_.end() ? fresh : terms_[index];
        bool contributed = false;
        for (const auto& source : sources) {
            std::string key = canonicalForm(source);
            const auto claim = claims_.find(key);
            // A source owned by another term is an error, but the row's other sources still go on.
            // A source repeated for the same term, in this row or an earlier one, is merged
            // silently.
            if (claim != claims_.end() && claim->second.term != index) {
                const Claim& first = claim->second;
                addError("第 " + number + " 列：" + cornerQuoted(source) + "已在第 " + std::to_string(first.row) +
                         " 列對應到" + cornerQuoted(first.spelling.empty() ? terms_[first.term].text : first.spelling) +
                         "，不可再對應到" + cornerQuoted(term) + "。");
                continue;
            }
            // keys holds canonical forms, so a source written in another normalisation form counts
            // as a duplicate and the first spelling is kept.
            if (!entry.keys.contains(key)) {
                budget_.charge(source.size() + key.size());
                entry.sources.push_back(source);
                entry.keys.insert(key);
            }
            if (claim == claims_.end()) {
                // The term as this row writes it, where it differs from the term's first spelling.
                std::string spelling = known != termIndex_.end() && term != entry.text ? term : std::string();
                budget_.charge(key.size() + spelling.size());
                claims_.emplace(std::move(key), Claim{index, row.rowNumber, std::move(spelling)});
            }
            contributed = true;
        }
        // If every source of the row clashed, no claim points to the fresh index. The unpushed
        // term is then dropped and the row is not counted.
        if (!contributed)
            return;
        if (known == termIndex_.end()) {
            budget_.charge(term.size() + termKey.size());
            fresh.text = term;
            terms_.push_back(std::move(fresh));
            termIndex_.emplace(std::move(termKey), index);
        }
        // Counts rows that contributed at least one source.
        ++accepted_;
    }

    // Checks in order: no non-blank row at all, then all row errors joined by newlines, then a
    // sheet with no usable row.
    std::vector<CustomVocabularyExcelRow> finish() const {
        if (!sawAnyRow_)
            throw QuilloraError("工作表是空白的，請先匯出範本並填寫詞彙對照內容。");
        if (!errors_.empty()) {
            std::string message;
            for (const auto& error : errors_)
                message += (message.empty() ? "" : "\n") + error;
            throw QuilloraError(message);
        }
        if (accepted_ == 0)
            throw QuilloraError("找不到可轉換的資料列，請至少填寫一組詞彙。");
        std::vector<CustomVocabularyExcelRow> rows;
        // Terms come out in order of first acceptance, each with its sources in order of first
        // appearance.
        for (const auto& term : terms_)
            if (!term.sources.empty())
                rows.push_back({term.sources, term.text});
        return rows;
    }

private:
    struct Term {
        std::string text;
        std::vector<std::string> sources;
        std::set<std::string> keys;
    };
    // Which term (by index) first took a source, in which row, and how that row wrote the term when it wrote
    // it differently (in another normalisation form).
    struct Claim {
        std::size_t term;
        std::int64_t row;
        std::string spelling;
    };

    void addError(std::string message) {
        // Messages quote the sheet's texts, and the final alert joins them: count both copies.
        budget_.charge(2 * message.size() + 1);
        errors_.push_back(std::move(message));
    }

    // Takes the first column holding each exact header text. A missing header throws at once
    // rather than being collected.
    void header(const ParsedWorksheetRow& row) {
        headerSeen_ = true;
        for (const auto& [column, text] : row.cells) {
            const std::string cleaned = cleanCellText(text);
            if (!sourcesColumn_ && cleaned == kSourcesHeader)
                sourcesColumn_ = column;
            if (!replacementColumn_ && cleaned == kReplacementHeader)
                replacementColumn_ = column;
        }
        if (!sourcesColumn_ || !replacementColumn_)
            throw QuilloraError("欄位名稱不正確，第一列必須包含" + cornerQuoted(kSourcesHeader) + "與" +
                                cornerQuoted(kReplacementHeader) + "。");
    }

    SheetTextBudget& budget_;
    std::stop_token stop_;
    bool sawAnyRow_ = false;
    bool headerSeen_ = false;
    std::optional<std::size_t> sourcesColumn_, replacementColumn_;
    std::vector<Term> terms_; // in order of first acceptance
    // Maps the canonical form of a term to its index in terms_.
    std::map<std::string, std::size_t> termIndex_;
    // Maps the canonical form of a source to the claim of the term that first took it.
    std::map<std::string, Claim> claims_;
    std::vector<std::string> errors_;
    std::size_t accepted_ = 0;
};

} // namespace

// Reads at most one byte past kMaxWorkbookBytes, so an oversized file can be told apart from one
// exactly at the limit without reading all of it. The reader's error codes become user messages,
// and any other code gets a generic one.
std::string readWorkbookFile(const std::filesystem::path& file) {
    try {
        return readFileHead(file, kMaxWorkbookBytes + 1);
    } catch (const std::filesystem::filesystem_error& failure) {
        const std::string name = cornerQuoted(file.filename().string());
        const auto code = failure.code();
        // The reader refuses anything but a regular file (a FIFO, a device, a folder) with EINVAL.
        if (code == std::errc::invalid_argument || code == std::errc::is_a_directory)
            throw QuilloraError(name + "不是一般檔案，無法當成 Excel 檔案讀取。");
        if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
            throw QuilloraError("找不到檔案" + name + "。");
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
            throw QuilloraError("沒有讀取檔案" + name + "的權限。");
        throw QuilloraError("無法讀取檔案" + name + "。");
    }
}

// The reader and the collector charge one shared budget, so texts kept by either count together.
std::vector<CustomVocabularyExcelRow> parseRows(std::string_view workbook, std::stop_token stop) {
    SheetTextBudget budget;
    RowCollector collector(budget, std::move(stop));
    readFirstWorksheet(
        workbook, [&](ParsedWorksheetRow&& row) { collector.add(std::move(row)); }, budget);
    return collector.finish();
}

std::vector<std::string> importExcelData(CustomVocabularyDocumentDraft& draft, std::string_view workbook,
                                         CustomVocabularyStage stage) {
    // Parses the whole workbook first, so a parse error throws before the draft is touched.
    return importExcelRows(draft, parseRows(workbook), stage);
}

std::vector<std::string> importExcelRows(CustomVocabularyDocumentDraft& draft,
                                         const std::vector<CustomVocabularyExcelRow>& rows,
                                         CustomVocabularyStage stage) {
    // Which term the sheet gives each source to.
    std::map<std::string, std::string> owner;
    std::set<std::string> importedTerms;
    // owner keeps the first term named for each canonical source, because emplace does not
    // overwrite.
    for (const auto& row : rows) {
        const std::string term = canonicalForm(row.replacement);
        importedTerms.insert(term);
        for (const auto& source : row.sources)
            owner.emplace(canonicalForm(source), term);
    }

    // Every rule loses the sources the sheet gives to another term, its own term's rule included: two rules
    // sharing a source could never be saved.
    std::vector<CustomVocabularyLiteralRule> rules;
    std::map<std::string, std::size_t> ruleOfTerm;
    for (const auto& rule : draft.stage(stage).literals) {
        const std::string ruleTerm = canonicalForm(rule.replacement);
        CustomVocabularyLiteralRule kept = rule;
        kept.sources.clear();
        for (const auto& source : rule.sources) {
            // Existing sources are trimmed before lookup, so " x" in a rule matches "x" in the
            // sheet.
            const auto claim = owner.find(canonicalForm(trimmed(source)));
            if (claim == owner.end() || claim->second == ruleTerm)
                kept.sources.push_back(source);
        }
        // A rule left without sources is dropped unless the sheet brings its term; in that case
        // the rule is kept with its id. Example: rule "A" with x and y, plus a sheet row B with y,
        // leaves A with x and gives B a new rule holding y.
        if (kept.sources.empty() && !importedTerms.contains(ruleTerm))
            continue;
        // Only the first existing rule of a term receives the sheet's sources.
        ruleOfTerm.emplace(ruleTerm, rules.size());
        rules.push_back(std::move(kept));
    }

    std::vector<std::string> ids;
    for (const auto& row : rows) {
        const std::string term = canonicalForm(row.replacement);
        const auto found = ruleOfTerm.find(term);
        if (found == ruleOfTerm.end()) {
            ruleOfTerm.emplace(term, rules.size());
            // A term new to the stage gets a rule with a fresh UUID and the row's sources as
            // given.
            rules.push_back({makeUuid(), row.replacement, row.sources});
            ids.push_back(rules.back().id);
            continue;
        }
        CustomVocabularyLiteralRule& rule = rules[found->second];
        // Existing sources come first, then the sheet's. Each is trimmed, and blanks and canonical
        // duplicates are dropped: {"x"} plus {"x ", "y"} gives {"x", "y"}.
        std::vector<std::string> merged;
        std::set<std::string> seen;
        const std::vector<std::string>* lists[] = {&rule.sources, &row.sources};
        for (const auto* list : lists) {
            for (const auto& source : *list) {
                std::string clean = trimmed(source);
                if (!clean.empty() && seen.insert(canonicalForm(clean)).second)
                    merged.push_back(std::move(clean));
            }
        }
        rule.sources = std::move(merged);
        // Returns one id per sheet row, in row order, whether the rule is new or reused.
        ids.push_back(rule.id);
    }
    // Replaces the stage's literal list as a whole; regex rules and other stages are untouched.
    draft.stage(stage).literals = std::move(rules);
    return ids;
}

// Merges all stages into one row per canonical trimmed term, spelt as its first rule with a source
// wrote it. A source is exported only under the first rule, in stage order, that lists it, so the
// sheet never gives one source to two terms. Rules and terms left with no sources are omitted.
std::vector<CustomVocabularyExcelRow> exportExcelRows(const CustomVocabularyDocumentDraft& draft) {
    struct Term {
        CustomVocabularyExcelRow row;
        std::set<std::string> keys;
    };
    std::map<std::string, Term> byTerm;
    std::vector<std::string> order;
    std::set<std::string> used;
    for (const auto stage : kCustomVocabularyStages) {
        for (const auto& rule : draft.stage(stage).literals) {
            const std::string term = trimmed(rule.replacement);
            if (term.empty())
                continue;
            const std::string key = canonicalForm(term);
            const auto existing = byTerm.find(key);
            // Works on a copy and writes it back only when the term has sources, so a term whose
            // rules contribute nothing never enters order.
            Term entry = existing == byTerm.end() ? Term{{{}, term}, {}} : existing->second;
            for (const auto& raw : rule.sources) {
                std::string source = trimmed(raw);
                if (source.empty())
                    continue;
                const std::string sourceKey = canonicalForm(source);
                if (entry.keys.contains(sourceKey) || !used.insert(sourceKey).second)
                    continue;
                entry.keys.insert(sourceKey);
                entry.row.sources.push_back(std::move(source));
            }
            if (entry.row.sources.empty())
                continue;
            if (existing == byTerm.end())
                order.push_back(key);
            byTerm[key] = std::move(entry);
        }
    }
    std::vector<CustomVocabularyExcelRow> rows;
    // Rows follow the order in which terms first gained a source.
    for (const auto& key : order)
        rows.push_back(byTerm.at(key).row);
    return rows;
}

} // namespace quillora::CustomVocabularyExcel
