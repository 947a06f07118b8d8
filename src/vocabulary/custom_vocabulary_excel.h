#pragma once

#include "conversion/custom_vocabulary_document_draft.h"
#include "vocabulary/xlsx_zip_archive.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// One vocabulary row of a workbook: the misheard `sources` and the `replacement` that corrects them.
struct CustomVocabularyExcelRow {
    std::vector<std::string> sources;
    std::string replacement;
    bool operator==(const CustomVocabularyExcelRow&) const = default;
};

// Vocabulary workbooks (.xlsx): reading the first worksheet, the vocabulary sheet's rules, and writing a
// workbook. No Qt; XML is read as a stream, so no tree of a hostile part is ever built.
namespace CustomVocabularyExcel {

inline constexpr std::string_view kSourcesHeader = "常見錯詞來源";
inline constexpr std::string_view kReplacementHeader = "正確詞彙";
inline constexpr std::string_view kSheetName = "自訂詞彙";
inline constexpr std::size_t kMaxWorkbookBytes = 5 * 1024 * 1024;
// The sheet format's own last column, XFD.
inline constexpr std::size_t kMaxColumns = 16384;
// Cell text made from shared strings, which many cells may repeat, is bounded in all: the text the reader
// hands on and every copy that reading the vocabulary keeps of it.
inline constexpr std::size_t kMaxSheetTextBytes = 64 * 1024 * 1024;

// The bytes of sheet text made and kept so far, against kMaxSheetTextBytes.
class SheetTextBudget {
public:
    // Adds `bytes`; throws QuilloraError when they, and `pending` bytes about to be made, pass the limit.
    void charge(std::size_t bytes, std::size_t pending = 0);
    std::size_t used() const { return used_; }

private:
    std::size_t used_ = 0;
};

// One row element of a worksheet. Only cells present in the file are kept, in column order.
struct ParsedWorksheetRow {
    std::int64_t rowNumber = 0;
    std::vector<std::pair<std::size_t, std::string>> cells;
    // The text at a column; empty where the row has no cell.
    const std::string* cell(std::size_t column) const;
    bool operator==(const ParsedWorksheetRow&) const = default;
};
void PrintTo(const ParsedWorksheetRow& row, std::ostream* out);

// The shared-string table: one text per `si`, held in one buffer.
class SharedStrings {
public:
    void append(std::string_view text);
    std::size_t size() const { return ends_.size(); }
    std::string_view at(std::size_t index) const;

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

using RowSink = std::function<void(ParsedWorksheetRow&&)>;

SharedStrings parseSharedStrings(std::optional<std::string_view> data);
// The first worksheet part by the workbook's sheet list and relationships, else sheet1.xml, else the first
// worksheet name in plain order; none when the package has no worksheet.
std::optional<std::string_view> firstWorksheetData(const XlsxZipArchive::Entries& entries);
// Every row element of the worksheet, in document order, handed over one at a time. The cell text made is
// charged to `budget`.
void forEachWorksheetRow(std::string_view data, const SharedStrings& sharedStrings, const RowSink& sink,
                         SheetTextBudget& budget);
std::vector<ParsedWorksheetRow> parseWorksheetRows(std::string_view data, const SharedStrings& sharedStrings);
// The rows of the first worksheet of a workbook file's bytes. Throws QuilloraError.
void readFirstWorksheet(std::string_view workbook, const RowSink& sink, SheetTextBudget& budget);

// Zero-based column of a reference such as "B7"; none past XFD or without leading letters. A cell whose
// reference gives none has no place in its row and is dropped, never moved to another column.
std::optional<std::size_t> columnIndexFromCellReference(std::string_view reference);
std::string cleanCellText(std::string_view text);
std::vector<std::string> splitSources(std::string_view text);

// The bytes of a workbook file chosen for import: at most one byte past kMaxWorkbookBytes (enough to refuse it),
// never waiting on a FIFO or reading a device. Throws QuilloraError saying in the window's language why the
// file cannot be read.
std::string readWorkbookFile(const std::filesystem::path& file);

// The vocabulary rows of a workbook, one per distinct term in sheet order. Throws QuilloraError listing every
// faulty row. A stop of `stop` ends the reading with CancellationError.
std::vector<CustomVocabularyExcelRow> parseRows(std::string_view workbook, std::stop_token stop = {});
// Merges the workbook's rows into one stage's literal rules; the ids touched, one per row. On failure the
// draft is unchanged.
std::vector<std::string> importExcelData(CustomVocabularyDocumentDraft& draft, std::string_view workbook,
                                         CustomVocabularyStage stage);
// The same for rows that parseRows already read (so the reading can run away from the draft's thread).
std::vector<std::string> importExcelRows(CustomVocabularyDocumentDraft& draft,
                                         const std::vector<CustomVocabularyExcelRow>& rows,
                                         CustomVocabularyStage stage);
std::vector<CustomVocabularyExcelRow> exportExcelRows(const CustomVocabularyDocumentDraft& draft);

const std::vector<CustomVocabularyExcelRow>& templateRows();
// The .xlsx bytes of the vocabulary sheet; the template rows when `rows` is empty.
std::string writeWorkbookData(const std::vector<CustomVocabularyExcelRow>& rows);
std::string makeStringCellXML(std::string_view reference, std::string_view value);
// The five markup characters as entities; characters XML 1.0 forbids are left out (tab, LF and CR stay).
std::string xmlEscape(std::string_view text);

} // namespace CustomVocabularyExcel
} // namespace quillora
