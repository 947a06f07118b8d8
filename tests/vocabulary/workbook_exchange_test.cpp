// Workbooks from outside: a spreadsheet library as the peer, hostile packages, and mutated real workbooks.
#include "vocabulary/custom_vocabulary_excel.h"

#include "credentials/core/quillora_error.h"
#include "support/temp_dir.h"
#include "util/child_process.h"
#include "vocabulary/calc_workbook.h"
#include "vocabulary/zip_builder.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace quillora {
namespace {

namespace excel = CustomVocabularyExcel;
using Row = CustomVocabularyExcelRow;

// Debian's interpreter, which has the spreadsheet module; another python3 on PATH may not.
const std::filesystem::path kPython = "/usr/bin/python3";

// Prepends the peer script's path to the arguments and runs it under kPython. A non-zero exit is
// recorded as a test failure together with the peer's stderr, but stdout is still returned, so the
// caller goes on and parses whatever came back.
std::string peer(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{QUILLORA_XLSX_PEER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = runChildProcess(kPython, all, "", {});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardOutput;
}

// Returns an empty string when parseRows accepts the workbook and the QuilloraError message when
// it refuses it. Any other exception type escapes and fails the test, so a case can only pass with
// the exact user-facing message.
std::string errorOf(std::string_view workbook) {
    try {
        excel::parseRows(workbook);
        return "";
    } catch (const QuilloraError& e) {
        return e.message();
    }
}

TEST(WorkbookPeer, ReadsOurExportCellForCell) {
    test::TempDir dir;
    // Each value probes one hazard: "&" and "<" must be escaped in the sheet XML, leading and
    // trailing spaces must survive, a newline must stay inside one cell, and CJK text must keep
    // its encoding.
    const std::vector<Row> rows{{{"a&b", "<tag>"}, " leading"}, {{"line\nbreak"}, "中文詞彙"}, {{"x"}, "trail "}};
    const auto file = dir.write("export.xlsx", excel::writeWorkbookData(rows));
    const auto read = nlohmann::json::parse(peer({"read", file.string()}));
    EXPECT_EQ(read["title"], "自訂詞彙");
    // The peer sees the header row first, then each rule with its sources joined by a comma, so
    // {"a&b", "<tag>"} reads back as "a&b,<tag>".
    EXPECT_EQ(read["rows"], nlohmann::json::parse(R"([["常見錯詞來源", "正確詞彙"], ["a&b,<tag>", " leading"],
                                                      ["line\nbreak", "中文詞彙"], ["x", "trail "]])"));

    // An empty row list produces the template, which holds the header and then the template rows.
    // Column B of each row after the header must match templateRows() in order, which is why the
    // loop reads index i + 1.
    const auto templateFile = dir.write("template.xlsx", excel::writeWorkbookData({}));
    const auto templateRead = nlohmann::json::parse(peer({"read", templateFile.string()}));
    ASSERT_EQ(templateRead["rows"].size(), 6u);
    for (std::size_t i = 0; i < excel::templateRows().size(); ++i)
        EXPECT_EQ(templateRead["rows"][i + 1][1], excel::templateRows()[i].replacement);
}

TEST(WorkbookPeer, ItsWorkbooksImportFromAFileAndThroughAPipe) {
    test::TempDir dir;
    const auto file = dir / "peer.xlsx";
    // The peer writes its own fixture workbook to the given path. The same three rules are then
    // expected from a file and from a pipe.
    peer({"fixture", file.string()});
    const std::vector<Row> want{
        {{"Chat GPT", "恰特GPT"}, "ChatGPT"}, {{"Quilora", "Kilora"}, "Quillora"}, {{"2023"}, "2024"}};
    EXPECT_EQ(excel::parseRows(dir.read("peer.xlsx")), want);

    // Written to a pipe, every entry carries a data descriptor and zeros in its local header.
    const std::string streamed = peer({"fixture", "-"});
    // Guards the byte read below against an empty output.
    ASSERT_FALSE(streamed.empty());
    // Byte 6 is the low byte of the first local header's general-purpose flags. Bit 0x08 means the
    // CRC and sizes follow the data and are zero in the header, so the import cannot rely on
    // local-header sizes.
    EXPECT_EQ(static_cast<unsigned char>(streamed[6]) & 0x08, 0x08);
    EXPECT_EQ(excel::parseRows(streamed), want);
}

TEST(WorkbookPeer, ItsResaveOfOurExportGivesTheSameRules) {
    test::TempDir dir;
    const std::vector<Row> rows{{{"a", "b"}, "A & B"}, {{"c"}, " C"}};
    const auto ours = dir.write("ours.xlsx", excel::writeWorkbookData(rows));
    peer({"resave", ours.string(), (dir / "theirs.xlsx").string()});
    // After the peer's resave, the " C" replacement comes back as "C", while "A & B" keeps its
    // inner spaces and its ampersand.
    EXPECT_EQ(excel::parseRows(dir.read("theirs.xlsx")), (std::vector<Row>{{{"a", "b"}, "A & B"}, {{"c"}, "C"}}));
}

// Calc writes a rich run for every font-fallback piece of CJK text: 32,000 rows make shared strings of more
// than 20 MiB in a file of a few MB, an ordinary workbook that must import.
TEST(WorkbookCalc, RichRunSharedStringsOf32000RowsImport) {
    constexpr int kRows = 32000;
    const std::string workbook = test::calcWorkbook(kRows);
    // The package must fit under kMaxWorkbookBytes, so that only the decompressed size of the
    // shared strings is being tested.
    ASSERT_LE(workbook.size(), excel::kMaxWorkbookBytes);
    // 20u << 20 is 20 MiB. The uncompressed sharedStrings.xml is larger than that, even though the
    // package passed the size check above.
    ASSERT_GT(XlsxZipArchive::extractEntries(workbook).at("xl/sharedStrings.xml").size(), 20u << 20);

    const auto rows = excel::parseRows(workbook);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    // Samples the first row, one in the middle and the last row, and rebuilds each expected row
    // from the same calc helpers.
    for (const int i : {0, 12345, kRows - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i], (Row{excel::splitSources(test::calcSources(i)), test::calcTerm(i)}));
        EXPECT_EQ(rows[i].sources.size(), 3u);
    }
}

// Wraps the given row XML in a worksheet whose first row holds the two expected header cells as
// inline strings.
std::string sheetOf(const std::string& rows) {
    return "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>常見錯詞來源</t></is></c>"
           "<c r=\"B1\" t=\"inlineStr\"><is><t>正確詞彙</t></is></c></row>" +
           rows + "</sheetData></worksheet>";
}

TEST(WorkbookHostile, EachGivesAClearMessage) {
    // Every failure at the package level shares this one message: caps, overlapping entries,
    // declared sizes and bad names.
    const std::string zipMessage = "無法讀取這個 Excel 檔案。請確認檔案為有效的 .xlsx 格式。";
    const std::string sheet = sheetOf("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c>"
                                      "<c r=\"B2\" t=\"inlineStr\"><is><t>A</t></is></c></row>");
    // A single 1 MiB string followed by 3,000,000 empty items. The part is large, yet each empty
    // item adds no text of its own.
    std::string hugeShared = "<sst><si><t>" + std::string(1 << 20, 'w') + "</t></si>";
    for (int i = 0; i < 3000000; ++i)
        hugeShared += "<si/>";
    hugeShared += "</sst>";
    std::string sharedRows;
    // Rows 2 to 199 each point column A at shared string 0. That is 198 copies of the 1 MiB
    // string, about 198 MiB of cell text from a small package, so the text limit must stop it.
    for (int r = 2; r < 200; ++r)
        sharedRows +=
            "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    // The first term is long and every later row gives its source to another term: each conflict message
    // quotes the long term, so the messages would hold far more than the sheet's own text.
    std::string longTermShared = "<sst><si><t>" + std::string(1 << 20, 'T') + "</t></si><si><t>x</t></si>";
    // Shared string 0 is the long term, 1 is "x", and string r - 1 is "t" + r. Row 2 maps "x" to
    // the long term. Each row r from 3 on maps "x" to "t" + r, so every row after the first
    // conflicts with row 2.
    std::string conflictRows = "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>0</v></c></row>";
    for (int r = 3; r < 200; ++r) {
        const std::string n = std::to_string(r);
        longTermShared += "<si><t>t" + n + "</t></si>";
        conflictRows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>1</v></c><c r=\"B" + n + "\" t=\"s\"><v>" +
                        std::to_string(r - 1) + "</v></c></row>";
    }
    longTermShared += "</sst>";
    std::string farRows;
    // 99,998 rows, each with a single cell in column XFD, the last column. No cell lands under the
    // two headers, so no data row is found.
    for (int r = 2; r < 100000; ++r)
        farRows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>x</v></c></row>";
    // The expansion here is only 100 copies. The case checks that the DOCTYPE declaration itself
    // is refused.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]><worksheet><sheetData><row><c t="inlineStr"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>)";

    struct Case {
        const char* what;
        std::string workbook;
        std::string message;
    };
    // RawZipEntry fields are positional: {name, content, method, stored, declaredSize, crc, flags,
    // sharesDataOf}. A trailing 0 therefore points sheet2's central record at sheet1's local
    // header, and 0xFFFFFFFE declares an uncompressed size just under 4 GiB.
    const Case cases[] = {
        {"entry past the cap",
         test::buildZip(
             {{"xl/worksheets/sheet1.xml",
               sheetOf("<row><c><v>" + std::string(XlsxZipArchive::kMaxEntryBytes, '1') + "</v></c></row>")}}),
         zipMessage},
        {"entries sharing one stream",
         test::buildZip(
             {{"xl/worksheets/sheet1.xml", sheet}, {"xl/worksheets/sheet2.xml", sheet, 8, {}, {}, {}, 0, 0}}),
         zipMessage},
        {"4 GiB declared",
         test::buildZip({{"xl/worksheets/sheet1.xml", sheet, 8, test::rawDeflate(sheet), 0xFFFFFFFE}}), zipMessage},
        {"dot-dot name", test::buildZip({{"xl/worksheets/../../sheet1.xml", sheet}}), zipMessage},
        {"malformed XML", test::buildZip({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row></sheetData>"}}),
         "Excel 檔案的 worksheet 不是有效的 XML（第 1 行：mismatched tag）。"},
        {"DOCTYPE with nested entities", test::buildZip({{"xl/worksheets/sheet1.xml", laughs}}),
         "Excel 檔案的 worksheet 含有 DOCTYPE 宣告，無法讀取。"},
        {"shared strings repeated past the text limit",
         test::buildZip({{"xl/worksheets/sheet1.xml", sheetOf(sharedRows)}, {"xl/sharedStrings.xml", hugeShared}}),
         "工作表內容超過處理上限，請刪除不必要的工作表或內容後再試一次。"},
        {"shared strings past the cap",
         test::buildZip({{"xl/worksheets/sheet1.xml", sheet},
                         {"xl/sharedStrings.xml",
                          "<sst><si><t>" + std::string(XlsxZipArchive::kMaxEntryBytes, 's') + "</t></si></sst>"}}),
         zipMessage},
        {"conflict messages quoting a long term",
         test::buildZip(
             {{"xl/worksheets/sheet1.xml", sheetOf(conflictRows)}, {"xl/sharedStrings.xml", longTermShared}}),
         "工作表內容超過處理上限，請刪除不必要的工作表或內容後再試一次。"},
        // A reference past XFD names no column: its cell is dropped, never moved under the headers.
        {"cells past XFD",
         test::buildZip(
             {{"xl/worksheets/sheet1.xml", sheetOf("<row r=\"2\"><c r=\"XFE2\" t=\"inlineStr\"><is><t>a</t></is></c>"
                                                   "<c r=\"XFF2\" t=\"inlineStr\"><is><t>A</t></is></c></row>")}}),
         "找不到可轉換的資料列，請至少填寫一組詞彙。"},
        {"cells at XFD", test::buildZip({{"xl/worksheets/sheet1.xml", sheetOf(farRows)}}),
         "找不到可轉換的資料列，請至少填寫一組詞彙。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each hostile package fits under the workbook cap, so its rejection must come from the
        // inner limit the case names.
        ASSERT_LE(test.workbook.size(), excel::kMaxWorkbookBytes);
        EXPECT_EQ(errorOf(test.workbook), test.message);
    }
}

// Real workbooks with seeded damage give rows or a clear error, never a crash or another failure.
TEST(WorkbookHostile, SeededMutationsOfRealWorkbooks) {
    test::TempDir dir;
    peer({"fixture", (dir / "peer.xlsx").string()});
    // There are three originals: the peer's fixture, a two-rule export and the empty template.
    const std::vector<std::string> originals{dir.read("peer.xlsx"),
                                             excel::writeWorkbookData({{{"a", "b"}, "A"}, {{"c"}, "C"}}),
                                             excel::writeWorkbookData({})};
    // A fixed seed makes every run produce the same 400 candidates, so a failure can be
    // reproduced.
    std::mt19937 random(20261214);
    const auto mutate = [&](std::string bytes) {
        // Each candidate gets one to four edits.
        const int edits = 1 + static_cast<int>(random() % 4);
        // The empty check matters because a truncation at 0 would otherwise make the next random()
        // % bytes.size() divide by zero.
        for (int i = 0; i < edits && !bytes.empty(); ++i) {
            const std::size_t at = random() % bytes.size();
            // The four edit kinds are: overwrite a byte, erase 1 to 16 bytes, insert 1 to 8 copies
            // of one byte, or truncate at the position.
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.erase(at, 1 + random() % 16);
                break;
            case 2:
                bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random())));
                break;
            default:
                bytes.resize(at);
                break;
            }
        }
        return bytes;
    };
    int rejected = 0;
    // Even rounds damage the raw package bytes. Odd rounds damage only the sheet, shared-strings
    // and workbook parts, then repack them as stored entries with fresh CRCs, so the damage gets
    // past the ZIP checks.
    for (int round = 0; round < 400; ++round) {
        const std::string& original = originals[round % originals.size()];
        std::string candidate;
        if (round % 2 == 0) {
            candidate = mutate(original);
        } else {
            // Damage inside the parts, packed again with good CRCs, reaches the XML readers.
            std::vector<std::pair<std::string, std::string>> parts;
            for (auto& [name, bytes] : XlsxZipArchive::extractEntries(original))
                parts.emplace_back(name, name.ends_with("sheet1.xml") || name.ends_with("sharedStrings.xml") ||
                                                 name.ends_with("workbook.xml")
                                             ? mutate(bytes)
                                             : bytes);
            candidate = XlsxZipArchive::createStoreArchive(parts);
        }
        // Both parsed rows and a QuilloraError with a message count as a pass. Any other exception
        // fails the test.
        try {
            excel::parseRows(candidate);
        } catch (const QuilloraError& e) {
            EXPECT_FALSE(e.message().empty());
            ++rejected;
        }
    }
    // More than 100 of the 400 rounds must be rejected, which shows the edits actually reach the
    // parsers.
    EXPECT_GT(rejected, 100);
}

} // namespace
} // namespace quillora
