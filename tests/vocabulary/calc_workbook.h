#pragma once

#include "vocabulary/zip_builder.h"

#include <string>

namespace quillora::test {

// A run of Calc's rich text: Calc gives every piece of text the font that draws it, so mixed CJK and Latin
// text becomes one run per piece.
inline std::string calcRun(const std::string& text, bool cjk) {
    return std::string("<r><rPr><sz val=\"10\"/><rFont val=\"") + (cjk ? "Noto Sans CJK TC" : "Liberation Sans") +
           "\"/><family val=\"2\"/>" + (cjk ? "<charset val=\"1\"/>" : "") + "</rPr><t xml:space=\"preserve\">" + text +
           "</t></r>";
}

// The misheard forms and the term of vocabulary row `i` of calcWorkbook.
inline std::string calcSources(int i) {
    return "誤寫" + std::to_string(i) + "，source " + std::to_string(i) + "、錯字" + std::to_string(i);
}
inline std::string calcTerm(int i) {
    return "詞彙" + std::to_string(i) + " v" + std::to_string(i);
}

// A vocabulary workbook as LibreOffice Calc saves CJK text: the header and `rows` rows, every text a rich-run
// shared string, Calc's row attributes, its workbook and relationship parts, every entry deflated.
inline std::string calcWorkbook(int rows) {
    const std::string count = std::to_string(2 * rows + 2);
    std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
                         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                         count + "\" uniqueCount=\"" + count + "\">";
    shared += "<si>" + calcRun("常見錯詞來源", true) + "</si><si>" + calcRun("正確詞彙", true) + "</si>";
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
                        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
    const auto row = [](int r, int a, int b) {
        const std::string n = std::to_string(r);
        return "<row r=\"" + n +
               "\" customFormat=\"false\" ht=\"12.8\" hidden=\"false\" customHeight=\"false\" outlineLevel=\"0\" "
               "collapsed=\"false\"><c r=\"A" +
               n + "\" s=\"0\" t=\"s\"><v>" + std::to_string(a) + "</v></c><c r=\"B" + n + "\" s=\"0\" t=\"s\"><v>" +
               std::to_string(b) + "</v></c></row>";
    };
    sheet += row(1, 0, 1);
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        shared += "<si>" + calcRun("誤寫" + n + "，", true) + calcRun("source " + n, false) +
                  calcRun("、錯字" + n, true) + "</si><si>" + calcRun("詞彙" + n, true) + calcRun(" v" + n, false) +
                  "</si>";
        sheet += row(i + 2, 2 + 2 * i, 3 + 2 * i);
    }
    shared += "</sst>";
    sheet += "</sheetData></worksheet>";
    const std::string workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
        "name=\"工作表1\" sheetId=\"1\" state=\"visible\" r:id=\"rId2\"/></sheets></workbook>";
    const std::string relationships =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    return buildZip({{"xl/workbook.xml", workbook},
                     {"xl/_rels/workbook.xml.rels", relationships},
                     {"xl/sharedStrings.xml", shared},
                     {"xl/worksheets/sheet1.xml", sheet}});
}

} // namespace quillora::test
