// The vocabulary page at scale: workbook exchange of 20,000 rules, and the work of one keystroke with 20,000
// literal and 200 regex rules.
#include "bench/temp_folder.h"
#include "credentials/core/quillora_error.h"
#include "vocabulary/calc_workbook.h"
#include "vocabulary/custom_vocabulary_editor_state.h"
#include "vocabulary/custom_vocabulary_excel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quillora;

std::string term(int i) {
    return "詞彙" + std::to_string(i);
}

// A workbook as a spreadsheet program saves it: every text in the shared-string table, deflated.
std::string sharedStringsWorkbook(int rows) {
    std::string shared = "<sst>";
    std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
    shared += "<si><t>常見錯詞來源</t></si><si><t>正確詞彙</t></si>";
    for (int i = 0; i < rows; ++i) {
        const std::string r = std::to_string(i + 2);
        shared += "<si><t>source " + std::to_string(i) + "，alt " + std::to_string(i) + "</t></si><si><t>" + term(i) +
                  "</t></si>";
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(2 + 2 * i) +
                 "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(3 + 2 * i) + "</v></c></row>";
    }
    shared += "</sst>";
    sheet += "</sheetData></worksheet>";
    return XlsxZipArchive::createStoreArchive({{"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", shared}});
}

CustomVocabularyDocumentDraft largeDraft() {
    CustomVocabularyDocumentDraft draft;
    for (int i = 0; i < 20000; ++i)
        draft.transcription.literals.push_back({std::to_string(i), term(i), {"source " + std::to_string(i)}});
    for (int i = 0; i < 200; ++i)
        draft.transcription.regex.push_back({"r" + std::to_string(i), "pattern" + std::to_string(i) + "\\d+", "x"});
    return draft;
}

void BM_VocabularyImport20000Rows(benchmark::State& state) {
    const std::string workbook = sharedStringsWorkbook(20000);
    CustomVocabularyDocumentDraft stage = largeDraft();
    for (auto _ : state) {
        CustomVocabularyDocumentDraft draft = stage;
        benchmark::DoNotOptimize(
            CustomVocabularyExcel::importExcelData(draft, workbook, CustomVocabularyStage::transcription));
    }
}
BENCHMARK(BM_VocabularyImport20000Rows)->Unit(benchmark::kMillisecond);

// The whole import of a Calc workbook of 20,000 rows (17.4 MB of XML): reading the package, parsing
// the sheet and merging into a stage that already holds 20,000 rules. Calc's shared strings for it are
// about 13.4 MB.
void BM_VocabularyImportCalcWorkbook20000Rows(benchmark::State& state) {
    const std::string workbook = test::calcWorkbook(20000);
    std::size_t xml = 0;
    const auto entries = XlsxZipArchive::extractEntries(workbook);
    for (const auto& [name, bytes] : entries)
        xml += bytes.size();
    CustomVocabularyDocumentDraft stage = largeDraft();
    for (auto _ : state) {
        state.PauseTiming();
        CustomVocabularyDocumentDraft draft = stage;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            CustomVocabularyExcel::importExcelData(draft, workbook, CustomVocabularyStage::transcription));
    }
    state.counters["xml_MB"] = static_cast<double>(xml) / 1e6;
    state.counters["shared_MB"] = static_cast<double>(entries.at("xl/sharedStrings.xml").size()) / 1e6;
    state.counters["file_MB"] = static_cast<double>(workbook.size()) / 1e6;
}
BENCHMARK(BM_VocabularyImportCalcWorkbook20000Rows)->Unit(benchmark::kMillisecond);

// Its steps apart: the package, the sheet's rows, the rows read as vocabulary (which includes the first two),
// and the merge.
void BM_VocabularyCalcWorkbookRead(benchmark::State& state) {
    const std::string workbook = test::calcWorkbook(20000);
    for (auto _ : state)
        benchmark::DoNotOptimize(XlsxZipArchive::extractEntries(workbook));
}
BENCHMARK(BM_VocabularyCalcWorkbookRead)->Unit(benchmark::kMillisecond);

void BM_VocabularyCalcWorkbookParse(benchmark::State& state) {
    const auto entries = XlsxZipArchive::extractEntries(test::calcWorkbook(20000));
    for (auto _ : state) {
        const auto shared = CustomVocabularyExcel::parseSharedStrings(entries.at("xl/sharedStrings.xml"));
        benchmark::DoNotOptimize(
            CustomVocabularyExcel::parseWorksheetRows(entries.at("xl/worksheets/sheet1.xml"), shared));
    }
}
BENCHMARK(BM_VocabularyCalcWorkbookParse)->Unit(benchmark::kMillisecond);

// The rows of the sheet as vocabulary (the header, the checks, one rule per term), then merged into the stage.
void BM_VocabularyCalcWorkbookRules(benchmark::State& state) {
    const std::string workbook = test::calcWorkbook(20000);
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomVocabularyExcel::parseRows(workbook));
}
BENCHMARK(BM_VocabularyCalcWorkbookRules)->Unit(benchmark::kMillisecond);

void BM_VocabularyCalcWorkbookMerge(benchmark::State& state) {
    const auto rows = CustomVocabularyExcel::parseRows(test::calcWorkbook(20000));
    const CustomVocabularyDocumentDraft stage = largeDraft();
    for (auto _ : state) {
        state.PauseTiming();
        CustomVocabularyDocumentDraft draft = stage;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            CustomVocabularyExcel::importExcelRows(draft, rows, CustomVocabularyStage::transcription));
    }
}
BENCHMARK(BM_VocabularyCalcWorkbookMerge)->Unit(benchmark::kMillisecond);

// A hostile workbook of about 1.6 MB: one 10 KB shared string is the term of 60,000 rows. The import must end
// with the sheet-text limit, quickly and in bounded memory.
void BM_VocabularyImportRepeatedSharedString(benchmark::State& state) {
    std::string term;
    for (int i = 0; term.size() < 10000; ++i)
        term += "詞" + std::to_string(i * 7919 % 10007);
    std::string shared = "<sst><si><t>常見錯詞來源</t></si><si><t>正確詞彙</t></si><si><t>" + term + "</t></si></sst>";
    std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                        "t=\"s\"><v>1</v></c></row>";
    for (int r = 2; r < 60000; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>s" + n + "</t></is></c><c r=\"B" + n +
                 "\" t=\"s\"><v>2</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    const std::string workbook =
        test::buildZip({{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", sheet}});
    for (auto _ : state) {
        try {
            CustomVocabularyExcel::parseRows(workbook);
            state.SkipWithError("the workbook was accepted");
        } catch (const QuilloraError&) {
        }
    }
    state.counters["file_MB"] = static_cast<double>(workbook.size()) / 1e6;
}
BENCHMARK(BM_VocabularyImportRepeatedSharedString)->Unit(benchmark::kMillisecond);

void BM_VocabularyExport20000Rules(benchmark::State& state) {
    const CustomVocabularyDocumentDraft draft = largeDraft();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CustomVocabularyExcel::writeWorkbookData(CustomVocabularyExcel::exportExcelRows(draft)));
}
BENCHMARK(BM_VocabularyExport20000Rules)->Unit(benchmark::kMillisecond);

// A rule file of 20,000 literal and 200 regex rules in a folder of its own.
struct LargeRuleFile {
    LargeRuleFile() { std::ofstream(file) << largeDraft().serializedData(); }
    bench::TempFolder folder;
    fs::path file = folder.path / "global_replacements.json";
};

OutputConversionOptions traditionalChinese() {
    OutputConversionOptions options;
    options.enabled = true;
    options.chinese = ChineseOutputConversion::traditional;
    return options;
}

std::string longText() {
    std::string text;
    while (text.size() < 10000)
        text += "source 12 说的话 pattern7 42 ";
    return text.substr(0, 10000);
}

void BM_VocabularyPreviewKeystroke(benchmark::State& state) {
    LargeRuleFile rules;
    CustomVocabularyEditorState editor(rules.file, traditionalChinese());
    const std::string text = longText();
    editor.preview(text, CustomVocabularyStage::transcription);
    for (auto _ : state)
        benchmark::DoNotOptimize(editor.preview(text, CustomVocabularyStage::transcription));
}
BENCHMARK(BM_VocabularyPreviewKeystroke)->Unit(benchmark::kMillisecond);

// A keystroke in a rule field: the edit, the rule list, the dirty state and a preview over the changed draft.
void BM_VocabularyRuleFieldKeystroke(benchmark::State& state) {
    LargeRuleFile rules;
    CustomVocabularyEditorState editor(rules.file, traditionalChinese());
    const std::string text = longText();
    const std::string id = editor.draft().transcription.literals[100].id;
    int n = 0;
    for (auto _ : state) {
        editor.commitLiteral(CustomVocabularyStage::transcription, id, "edited " + std::to_string(n++), "typed source");
        benchmark::DoNotOptimize(
            editor.displayedRules(CustomVocabularyStage::transcription, CustomVocabularyRuleKind::literal, ""));
        benchmark::DoNotOptimize(editor.hasUnsavedChanges());
        benchmark::DoNotOptimize(editor.preview(text, CustomVocabularyStage::transcription));
    }
}
BENCHMARK(BM_VocabularyRuleFieldKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
