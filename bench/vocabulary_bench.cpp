// The vocabulary page at scale: workbook exchange of 20,000 rules, and the work of one keystroke with 20,000
// literal and 200 regex rules.
#include "bench/temp_folder.h"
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
