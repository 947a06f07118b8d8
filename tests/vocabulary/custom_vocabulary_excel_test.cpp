/*
 * Exercises the custom-vocabulary Excel reader and writer by building worksheet XML as plain
 * strings, wrapping it in a stored ZIP archive and passing it to parseRows, parseWorksheetRows or
 * firstWorksheetData. The checks cover where each cell lands, how the header row is found and how
 * row errors are collected. importExcelData is tested merging sheet rows into one stage's literals
 * without touching anything else in the draft. exportExcelRows and writeWorkbookData are tested on
 * the way out, with the written archive read back and walked header by header. The helpers build
 * on each other in order: cell, row, sheet, workbook.
 */
#include "vocabulary/custom_vocabulary_excel.h"

#include "credentials/core/quillora_error.h"
#include "support/failure_of.h"
#include "vocabulary/zip_builder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace excel = CustomVocabularyExcel;
using Row = CustomVocabularyExcelRow;

// Wraps already-built row markup in a worksheet with the SpreadsheetML namespace; the row strings
// are inserted verbatim.
std::string sheetXml(const std::string& rows) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

// The text goes in unescaped, so callers must only pass text free of XML special characters.
std::string inlineCell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A row of inline-string cells in columns A, B, ...
std::string row(int number, const std::vector<std::string>& cells) {
    // Column letters come from the position in the vector, so {"", "A"} writes only a B cell and a
    // blank entry leaves its column absent; 'A' + i only covers up to 26 columns.
    std::string out = "<row r=\"" + std::to_string(number) + "\">";
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (!cells[i].empty())
            out += inlineCell(std::string(1, static_cast<char>('A' + i)) + std::to_string(number), cells[i]);
    return out + "</row>";
}

std::string workbookWith(const std::string& sheet, const std::optional<std::string>& sharedStrings = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> parts{{"xl/worksheets/sheet1.xml", sheet}};
    if (sharedStrings)
        parts.emplace_back("xl/sharedStrings.xml", *sharedStrings);
    return XlsxZipArchive::createStoreArchive(parts);
}

// Row 1 always holds the two header names, and data row i goes to sheet row i + 2, so the first
// data row is row 2, as in the error messages below.
std::string vocabulary(const std::vector<std::vector<std::string>>& rows) {
    std::string body = row(1, {"常見錯詞來源", "正確詞彙"});
    for (std::size_t i = 0; i < rows.size(); ++i)
        body += row(static_cast<int>(i + 2), rows[i]);
    return workbookWith(sheetXml(body));
}

// Skips the ZIP layer and parses worksheet XML directly against the given shared-string table.
std::vector<excel::ParsedWorksheetRow> rowsOf(const std::string& rows, const excel::SharedStrings& shared = {}) {
    return excel::parseWorksheetRows(sheetXml(rows), shared);
}

TEST(WorkbookReader, CellsAndRows) {
    // Rich-text runs are concatenated and the rPh phonetic run is left out, so entry 1 reads
    // "Rich!"; the stray <x/> is not an entry, which leaves 3.
    excel::SharedStrings shared = excel::parseSharedStrings(
        R"(<sst xmlns="x"><si><t>plain</t></si><si><r><t>Ri</t></r><r><t>ch</t></r><rPh><t>よみ</t></rPh><r><t>!</t></r></si><x/><si><t xml:space="preserve"> sp </t></si></sst>)");
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared.at(1), "Rich!");
    const auto rows = rowsOf(
        R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>)"
        R"(<row r="7"><c r="A7" t="s"><v> 1 </v></c><c r="C7" t="b"><v>1</v></c></row>)"
        R"(<row r="x"><c r="B3" t="e"><v>#DIV/0!</v></c><c t="n"><v>0012</v></c></row>)"
        R"(<row><c t="s"><v>9</v></c><c t="s"><v>99999999999999999999</v></c><c t="b"><v>0</v></c></row>)"
        R"(<row><c r="XFD1"><v>last</v></c><c r="XFE1"><v>past</v></c><c r="ZZZZZZZZ1"><v>far</v></c></row>)"
        R"(<row><c r="XFE1"><v>past</v></c><c><v>after</v></c><c r="B1"><v>b</v></c><c r="1A"><v>bad</v></c></row>)"
        R"(<row><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c><c t="inlineStr"><t>bare</t></c></row>)",
        shared);
    using Cells = std::vector<std::pair<std::size_t, std::string>>;
    // A row with a usable r attribute takes that number, and any other row takes its 1-based
    // position in the sheet, so duplicates such as the two 7s are kept.
    ASSERT_EQ(rows.size(), 7u);
    // With no r on the row or its cells, the row is position 1 and the cells fill columns 0, 1, 2
    // in order.
    EXPECT_EQ(rows[0], (excel::ParsedWorksheetRow{1, Cells{{0, "1"}, {1, "2"}, {2, "3"}}}));
    // The shared index " 1 " is trimmed before lookup and yields entry 1; t="b" turns 1 into TRUE;
    // C7 puts that cell at column 2 and leaves column 1 absent.
    EXPECT_EQ(rows[1], (excel::ParsedWorksheetRow{7, Cells{{0, "Rich!"}, {2, "TRUE"}}}));
    // r="x" is not a number, so the row falls back to position 3; the error cell keeps its column
    // with empty text, and the next unreferenced cell takes column 2 with "0012" kept as written.
    EXPECT_EQ(rows[2], (excel::ParsedWorksheetRow{3, Cells{{1, ""}, {2, "0012"}}}));
    // Index 9 is past the table and the 20-digit index fits no integer, and both give empty text
    // rather than a failure; 0 under t="b" gives FALSE.
    EXPECT_EQ(rows[3], (excel::ParsedWorksheetRow{4, Cells{{0, ""}, {1, ""}, {2, "FALSE"}}}));
    // Past XFD a reference names no column; the cells after the last column have no place.
    EXPECT_EQ(rows[4], (excel::ParsedWorksheetRow{5, Cells{{16383, "last"}}}));
    // A reference that names no column drops its cell, and the cells after it that give no reference: none of
    // them moves to the first free column.
    EXPECT_EQ(rows[5], (excel::ParsedWorksheetRow{6, Cells{{1, "b"}}}));
    // Inline runs join into "inline"; a <t> placed directly under an inlineStr cell, with no <is>
    // wrapper, is read too.
    EXPECT_EQ(rows[6], (excel::ParsedWorksheetRow{7, Cells{{0, "inline"}, {1, "bare"}}}));
}

TEST(WorkbookReader, ColumnReferencesCleaningAndSplitting) {
    EXPECT_EQ(excel::columnIndexFromCellReference("B7"), 1u);
    // Letters count in bijective base 26 whatever their case, and the result is zero-based: aa is
    // 1*26 + 1 - 1 = 26.
    EXPECT_EQ(excel::columnIndexFromCellReference("aa3"), 26u);
    EXPECT_EQ(excel::columnIndexFromCellReference("A"), 0u);
    // XFD is the last valid index, 16383; XFE and any longer run of letters, even one long enough
    // to overflow, give nullopt.
    EXPECT_EQ(excel::columnIndexFromCellReference("XFD9"), 16383u);
    EXPECT_EQ(excel::columnIndexFromCellReference("XFE9"), std::nullopt);
    EXPECT_EQ(excel::columnIndexFromCellReference("ZZZZZZZZZZZZZZZZZZ1"), std::nullopt);
    EXPECT_EQ(excel::columnIndexFromCellReference("1A"), std::nullopt);
    // The repeated leading marker bytes and the surrounding whitespace, newline included, are all
    // stripped.
    EXPECT_EQ(excel::cleanCellText("\xEF\xBB\xBF\xEF\xBB\xBF 常見錯詞來源 \n"), "常見錯詞來源");
    // Sources split on ASCII and full-width commas, the ideographic comma and line breaks; each
    // piece is trimmed and empty pieces are dropped, while a semicolon or an inner space stays
    // inside a source.
    EXPECT_EQ(excel::splitSources(" a , b，c 、d\r\ne;f g,,\t"),
              (std::vector<std::string>{"a", "b", "c", "d", "e;f g"}));
    // Consecutive separators never produce an empty source.
    EXPECT_EQ(excel::splitSources("x,,y"), (std::vector<std::string>{"x", "y"}));
}

TEST(WorkbookReader, FindsTheFirstWorksheet) {
    const std::string workbook =
        R"(<workbook xmlns:r="rel"><sheets><sheet name="A" r:id="rId7"/><sheet r:id="rId1"/></sheets></workbook>)";
    const auto rels = [](const std::string& target) {
        return R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Target=")" +
               target + R"("/></Relationships>)";
    };
    // workbook.xml lists rId7 first, and each spelling of its target (rooted, relative to xl/,
    // already prefixed with xl/ and carrying a trailing slash) must resolve to sheet2.
    for (const std::string target :
         {"/xl/worksheets/sheet2.xml", "worksheets/sheet2.xml", "xl/worksheets/sheet2.xml/"}) {
        SCOPED_TRACE(target);
        const XlsxZipArchive::Entries entries{{"xl/workbook.xml", workbook},
                                              {"xl/_rels/workbook.xml.rels", rels(target)},
                                              {"xl/worksheets/sheet1.xml", "one"},
                                              {"xl/worksheets/sheet2.xml", "two"}};
        EXPECT_EQ(excel::firstWorksheetData(entries), "two");
    }
    // An unparseable workbook.xml falls back to sheet1.xml instead of failing.
    EXPECT_EQ(excel::firstWorksheetData({{"xl/workbook.xml", "<broken"}, {"xl/worksheets/sheet1.xml", "one"}}), "one");
    // With no workbook.xml, sheet10 wins over sheet2, which is the lexicographically first name
    // rather than the lowest number.
    EXPECT_EQ(excel::firstWorksheetData({{"xl/worksheets/sheet2.xml", "two"}, {"xl/worksheets/sheet10.xml", "ten"}}),
              "ten");
    // An archive with no worksheet part gives nullopt rather than throwing.
    EXPECT_EQ(excel::firstWorksheetData({{"xl/styles.xml", "x"}}), std::nullopt);
}

TEST(WorkbookReader, FileLevelFailures) {
    struct Case {
        const char* what;
        std::string workbook;
        std::string message;
    };
    // The size limit is checked before any ZIP parsing: exactly kMaxWorkbookBytes of junk passes
    // it and fails as "not a zip", while one byte more fails on size; an empty input gets its own
    // message.
    const Case cases[] = {
        {"empty", "", "無法讀取這個 Excel 檔案。請確認檔案未損毀，或先匯出範本。"},
        {"over 5 MiB", std::string(excel::kMaxWorkbookBytes + 1, 'x'),
         "檔案超過 5 MB，請刪除不必要的工作表或內容後再試一次。"},
        {"not a zip", std::string(excel::kMaxWorkbookBytes, 'x'),
         "無法讀取這個 Excel 檔案。請確認檔案為有效的 .xlsx 格式。"},
        {"no worksheet", XlsxZipArchive::createStoreArchive({{"xl/workbook.xml", "<workbook/>"}}),
         "Excel 檔案中找不到工作表。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // failureOf returns the thrown error's message, or "(no failure)" when nothing throws, as
        // the cases below expect.
        EXPECT_EQ(test::failureOf([&] { excel::parseRows(test.workbook); }), test.message);
    }
}

TEST(VocabularySheet, RowValidation) {
    struct Case {
        const char* what;
        std::string workbook;
        std::vector<Row> rows;
        std::string error;
    };
    // The header is found on row 3 in columns B and C despite the marker bytes and spaces; column
    // A's "x" is ignored, row 4 is the data and the empty row 5 is skipped.
    const std::string headerOnRow3 = workbookWith(
        sheetXml(row(3, {"x", "\xEF\xBB\xBF 常見錯詞來源 ", "正確詞彙"}) + row(4, {"", "a，b", "A"}) + row(5, {})));
    // Rows sharing a term merge their sources in sheet order with each source kept once, and
    // canonically equal spellings collapse to the first one seen; every faulty row adds its own
    // line, so parsing does not stop at the first error.
    const Case cases[] = {
        {"header on row 3", headerOnRow3, {{{"a", "b"}, "A"}}, "(no failure)"},
        {"merged terms, repeated source, skipped empty row",
         vocabulary({{"a, b", "A"}, {"", ""}, {"b、c", "A"}, {"x", "X"}}),
         {{{"a", "b", "c"}, "A"}, {{"x"}, "X"}},
         "(no failure)"},
        {"canonically equal sources",
         vocabulary({{"e\xCC\x81", "A"}, {"\xC3\xA9", "A"}}),
         {{{"e\xCC\x81"}, "A"}},
         "(no failure)"},
        {"blank sheet",
         workbookWith(sheetXml(row(1, {" ", ""}))),
         {},
         "工作表是空白的，請先匯出範本並填寫詞彙對照內容。"},
        {"header only", vocabulary({}), {}, "找不到可轉換的資料列，請至少填寫一組詞彙。"},
        {"partial header",
         workbookWith(sheetXml(row(1, {"常見錯詞", "正確詞彙"}) + row(2, {"a", "A"}))),
         {},
         "欄位名稱不正確，第一列必須包含「常見錯詞來源」與「正確詞彙」。"},
        {"three faulty rows",
         vocabulary({{"", "A"}, {"a", ""}, {" ， 、", "B"}}),
         {},
         "第 2 列：「常見錯詞來源」不可留白。\n第 3 列：「正確詞彙」不可留白。\n第 4 列：至少需要填寫一個常見錯詞。"},
        {"source under two terms",
         vocabulary({{"a", "A"}, {"b, a", "B"}}),
         {},
         "第 3 列：「a」已在第 2 列對應到「A」，不可再對應到「B」。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Row> rows;
        // When parseRows throws, the assignment never happens, so every failing case expects an
        // empty row list.
        EXPECT_EQ(test::failureOf([&] { rows = excel::parseRows(test.workbook); }), test.error);
        EXPECT_EQ(rows, test.rows);
    }
}

// Builds a literal rule from its id, replacement and sources, in that order.
CustomVocabularyLiteralRule literal(std::string id, std::string replacement, std::vector<std::string> sources) {
    return {std::move(id), std::move(replacement), std::move(sources)};
}

TEST(VocabularySheet, ImportMergesIntoOneStage) {
    CustomVocabularyDocumentDraft draft;
    draft.transcription.literals = {literal("x", "X", {"a", "b"}), literal("y", "Y", {" y1 ", "q"}),
                                    literal("z", "Z", {"only"}), literal("w", "W", {"q2", "c"})};
    draft.transcription.regex = {{"r", "p", "R"}};
    draft.finalOutput.literals = {literal("f", "F", {"a"})};
    // The copy is used to prove that import leaves regex rules, the other stage and a rejected
    // import untouched.
    const CustomVocabularyDocumentDraft before = draft;

    const auto ids = excel::importExcelData(draft, vocabulary({{"a, new", "N"}, {"y1, y2, only", "Y"}, {"c", "Y"}}),
                                            CustomVocabularyStage::transcription);
    // One id per distinct term in the sheet: N, plus Y, whose two rows merge.
    ASSERT_EQ(ids.size(), 2u);
    const auto& literals = draft.transcription.literals;
    // X loses "a"; Y keeps its id and place and gains its sheet sources trimmed, once; Z's only source went
    // to Y, so Z is gone; W loses "c", which the sheet gives to Y.
    ASSERT_EQ(literals.size(), 4u);
    EXPECT_EQ(literals[0], literal("x", "X", {"b"}));
    EXPECT_EQ(literals[1], literal("y", "Y", {"y1", "q", "y2", "only", "c"}));
    EXPECT_EQ(literals[2], literal("w", "W", {"q2"}));
    // The new rule for N is appended after the kept rules with a generated id, so only its content
    // is checked.
    EXPECT_EQ(literals[3].replacement, "N");
    EXPECT_EQ(literals[3].sources, (std::vector<std::string>{"a", "new"}));
    // Ids follow sheet order: N's new id first, then the reused "y".
    EXPECT_EQ(ids, (std::vector<std::string>{literals[3].id, "y"}));
    EXPECT_EQ(draft.transcription.regex, before.transcription.regex);
    EXPECT_EQ(draft.finalOutput, before.finalOutput);
    // The merged draft can be serialized, which shows no source was left claimed by two rules.
    EXPECT_NO_THROW(draft.serializedData());

    // A rejected sheet leaves the draft as it was.
    CustomVocabularyDocumentDraft untouched = before;
    EXPECT_NE(test::failureOf([&] {
                  excel::importExcelData(untouched, vocabulary({{"a", ""}}), CustomVocabularyStage::transcription);
              }),
              "(no failure)");
    // The whole sheet is validated before anything in the draft changes, so a single bad row
    // leaves the draft equal to its copy.
    EXPECT_EQ(untouched, before);
}

TEST(VocabularySheet, ImportedTermsRuleLosesASourceTheSheetGivesElsewhere) {
    // Y already has "a", but the sheet gives "a" to X and Y only "b": kept, the draft could never be saved.
    CustomVocabularyDocumentDraft draft;
    draft.transcription.literals = {literal("y", "Y", {"a"})};
    // Y keeps its id and first place but ends up with only the sheet's "b"; X is appended holding
    // "a".
    excel::importExcelData(draft, vocabulary({{"a", "X"}, {"b", "Y"}}), CustomVocabularyStage::transcription);
    ASSERT_EQ(draft.transcription.literals.size(), 2u);
    EXPECT_EQ(draft.transcription.literals[0], literal("y", "Y", {"b"}));
    EXPECT_EQ(draft.transcription.literals[1].sources, std::vector<std::string>{"a"});
    EXPECT_NO_THROW(draft.serializedData());
}

TEST(VocabularySheet, ExportGroupsTrimsAndRoundTrips) {
    CustomVocabularyDocumentDraft draft;
    draft.transcription.literals = {literal("1", " ChatGPT ", {" chat gpt", "", "a,b"}), literal("2", "", {"um"}),
                                    literal("3", "Shared", {"s"})};
    draft.finalOutput.literals = {literal("4", "ChatGPT", {"chat gpt", "恰特"}), literal("5", "Other", {"s"}),
                                  literal("6", "Blank", {"  "})};
    draft.finalOutput.regex = {{"r", "x", "y"}};
    const auto rows = excel::exportExcelRows(draft);
    // Replacements are trimmed and equal terms from both stages merge into one row with their
    // sources deduplicated; empty replacements, blank sources and regex rules give no row, and
    // "Other" drops out because its only source "s" already went to Shared.
    const std::vector<Row> want{{{"chat gpt", "a,b", "恰特"}, "ChatGPT"}, {{"s"}, "Shared"}};
    EXPECT_EQ(rows, want);

    CustomVocabularyDocumentDraft imported;
    // The exported rows are written to a workbook and imported back into the transcription stage.
    excel::importExcelData(imported, excel::writeWorkbookData(rows), CustomVocabularyStage::transcription);
    ASSERT_EQ(imported.transcription.literals.size(), 2u);
    // A source holding a separator comes back split.
    EXPECT_EQ(imported.transcription.literals[0].sources, (std::vector<std::string>{"chat gpt", "a", "b", "恰特"}));
    EXPECT_EQ(imported.transcription.literals[1].replacement, "Shared");

    CustomVocabularyDocumentDraft regexOnly;
    regexOnly.transcription.regex = {{"r", "x", "y"}};
    // A draft with only regex rules exports no rows at all.
    EXPECT_TRUE(excel::exportExcelRows(regexOnly).empty());
}

TEST(WorkbookWriter, PartsCellsAndTemplate) {
    // Cells are written as t="str" with a <v> value, not as inline strings.
    EXPECT_EQ(excel::makeStringCellXML("A1", "常見錯詞來源"), R"(<c r="A1" t="str"><v>常見錯詞來源</v></c>)");
    // All five XML special characters are escaped as entities.
    EXPECT_EQ(excel::makeStringCellXML("B2", "a&<b>\"'"),
              R"(<c r="B2" t="str"><v>a&amp;&lt;b&gt;&quot;&apos;</v></c>)");
    // Leading or trailing whitespace, or any line break, requires xml:space="preserve" so the
    // spacing survives a reader.
    for (const std::string spaced : {" lead", "trail\t", "line\nbreak", "cr\rx"})
        EXPECT_NE(excel::makeStringCellXML("A2", spaced).find("<v xml:space=\"preserve\">"), std::string::npos)
            << spaced;
    // An inner space alone does not need preserve.
    EXPECT_EQ(excel::makeStringCellXML("A2", "in side").find("preserve"), std::string::npos);
    // Characters XML 1.0 forbids are left out; tab, LF and CR stay.
    EXPECT_EQ(excel::xmlEscape(std::string("a\x01"
                                           "b\x1F\tc\n\r\xEF\xBF\xBE"
                                           "d",
                                           12)),
              "ab\tc\n\rd");

    // The extracted names come back in sorted order, unlike the archive's own entry order checked
    // further down.
    const auto entries = XlsxZipArchive::extractEntries(excel::writeWorkbookData({}));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                               "docProps/core.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                               "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    const std::string& sheet = entries.at("xl/worksheets/sheet1.xml");
    EXPECT_TRUE(sheet.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "));
    // Writing no rows produces the template: its rows read back equal to templateRows, and the
    // sheet spans A1:B6.
    EXPECT_NE(sheet.find("<dimension ref=\"A1:B6\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<ignoredError numberStoredAsText=\"1\" sqref=\"A1:B6\"/>"), std::string::npos);
    EXPECT_EQ(excel::parseRows(excel::writeWorkbookData({})), excel::templateRows());

    // The archive's entries are in the order of the parts.
    const std::string archive = excel::writeWorkbookData({{{"a", "b"}, "c"}});
    std::vector<std::string> order;
    const auto le = [&](std::size_t at, int bytes) {
        std::size_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value * 256 + static_cast<unsigned char>(archive[at + i]);
        return value;
    };
    // The walk stops at the first signature that is not a local header, which is where the central
    // directory begins.
    for (std::size_t at = 0; archive.compare(at, 4, "PK\x03\x04") == 0;) {
        EXPECT_EQ(le(at + 8, 2), 0u); // stored
        order.push_back(archive.substr(at + 30, le(at + 26, 2)));
        at += 30 + le(at + 26, 2) + le(at + 18, 4);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                               "docProps/core.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                               "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
    // "a,b" is written as a single cell exactly as given; it is only split into separate sources
    // on import.
    EXPECT_NE(archive.find(R"(<row r="2"><c r="A2" t="str"><v>a,b</v></c><c r="B2" t="str"><v>c</v></c></row>)"),
              std::string::npos);
}

} // namespace
} // namespace quillora
