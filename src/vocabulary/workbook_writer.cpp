/*
 * Writes a minimal one-sheet .xlsx package from vocabulary rows and supplies the XML text helpers
 * it uses. writeWorkbookData builds eight fixed parts as strings, each with the XML declaration in
 * front, and packs them with XlsxZipArchive::createStoreArchive; only the worksheet depends on the
 * rows. The parts refer to one another by fixed names and ids. The package relationships point
 * rId1 at xl/workbook.xml, whose single sheet points rId1 through xl/_rels/workbook.xml.rels at
 * worksheets/sheet1.xml, the path the reader's firstWorksheetData tries first. Every cell value
 * goes through makeStringCellXML and xmlEscape, which escape markup characters and drop characters
 * XML cannot hold.
 */
#include "vocabulary/custom_vocabulary_excel.h"

#include "util/icu_text.h"
#include "util/text.h"

namespace quillora::CustomVocabularyExcel {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The characters XML 1.0 allows. Tab, LF and CR pass; other C0 controls, surrogates, U+FFFE and
// U+FFFF do not, and xmlEscape drops them.
bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string part(std::string_view body) {
    return std::string(kDeclaration) + std::string(body);
}

// Gives a content type for every part writeWorkbookData packs: .rels and the two docProps parts
// share nothing but extension rules, while workbook, worksheet, styles and properties get
// overrides by name.
std::string contentTypes() {
    return part(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "</Types>");
}

std::string packageRelationships() {
    return part("<Relationships xmlns=\"" + std::string(kPackageRelationshipsNamespace) +
                "\">"
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                "Target=\"docProps/core.xml\"/>"
                "<Relationship Id=\"rId3\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
                "Target=\"docProps/app.xml\"/>"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"xl/workbook.xml\"/>"
                "</Relationships>");
}

// The heading pair declares one worksheet, and TitlesOfParts names it with the same kSheetName
// that workbookPart uses.
std::string appProperties() {
    return part("<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                "<Application>Quillora</Application>"
                "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
                "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
                "<vt:variant><vt:i4>1</vt:i4></vt:variant>"
                "</vt:vector></HeadingPairs>"
                "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>" +
                xmlEscape(kSheetName) + "</vt:lpstr></vt:vector></TitlesOfParts></Properties>");
}

// Carries the namespaces but no properties.
std::string coreProperties() {
    return part("<cp:coreProperties "
                "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>");
}

// The sheet's r:id of rId1 is the worksheet relationship in workbookRelationships.
std::string workbookPart() {
    return part("<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                std::string(kRelationshipsNamespace) +
                "\"><workbookPr codeName=\"ThisWorkbook\"/><sheets><sheet name=\"" + xmlEscape(kSheetName) +
                "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
}

std::string workbookRelationships() {
    return part("<Relationships xmlns=\"" + std::string(kPackageRelationshipsNamespace) +
                "\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>"
                "</Relationships>");
}

// Cells written by makeStringCellXML carry no s attribute, so they all use the single cell format
// at index 0.
std::string styles() {
    return part("<styleSheet xmlns=\"" + std::string(kMainNamespace) +
                "\">"
                "<fonts count=\"1\"><font><sz val=\"12\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                "applyNumberFormat=\"1\"/></cellXfs>"
                "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                "<dxfs count=\"0\"/>"
                "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
                "defaultPivotStyle=\"PivotStyleMedium4\"/>"
                "</styleSheet>");
}

std::string worksheet(const std::vector<CustomVocabularyExcelRow>& rows) {
    // Row 1 is the header, so n data rows end at row n+1; the five template rows give A1:B6.
    const std::string dimension = "A1:B" + std::to_string(rows.size() + 1);
    std::string sheetData = "<row r=\"1\">" + makeStringCellXML("A1", kSourcesHeader) +
                            makeStringCellXML("B1", kReplacementHeader) + "</row>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string number = std::to_string(i + 2);
        std::string sources;
        // Sources are joined with a plain comma, one of the separators splitSources reads back;
        // "Chat GPT" and "恰特GPT" are written as "Chat GPT,恰特GPT".
        for (const auto& source : rows[i].sources)
            sources += (sources.empty() ? "" : ",") + source;
        sheetData += "<row r=\"" + number + "\">" + makeStringCellXML("A" + number, sources) +
                     makeStringCellXML("B" + number, rows[i].replacement) + "</row>";
    }
    // ignoredErrors covers the same range as dimension, so digit-only text in either column shows
    // no number-stored-as-text warning.
    return part("<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                std::string(kRelationshipsNamespace) + "\"><dimension ref=\"" + dimension +
                "\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
                "<cols><col min=\"1\" max=\"1\" width=\"34.83203125\" customWidth=\"1\"/>"
                "<col min=\"2\" max=\"2\" width=\"28.83203125\" customWidth=\"1\"/></cols>"
                "<sheetData>" +
                sheetData + "</sheetData><ignoredErrors><ignoredError numberStoredAsText=\"1\" sqref=\"" + dimension +
                "\"/></ignoredErrors></worksheet>");
}

} // namespace

const std::vector<CustomVocabularyExcelRow>& templateRows() {
    // Built once on first use and returned by reference for the rest of the program.
    static const std::vector<CustomVocabularyExcelRow> rows{
        {{"Chat GPT", "恰特GPT"}, "ChatGPT"},
        {{"Quilora", "Kilora", "Quill Laura"}, "Quillora"},
        {{"台北101", "臺北一零一", "台北一零一"}, "臺北 101"},
        {{"機器學系"}, "機器學習"},
        {{"程式馬"}, "程式碼"},
    };
    return rows;
}

std::string writeWorkbookData(const std::vector<CustomVocabularyExcelRow>& rows) {
    // An empty list writes the template rows instead of a header-only sheet.
    const auto& written = rows.empty() ? templateRows() : rows;
    return XlsxZipArchive::createStoreArchive({
        {"[Content_Types].xml", contentTypes()},
        {"_rels/.rels", packageRelationships()},
        {"docProps/app.xml", appProperties()},
        {"docProps/core.xml", coreProperties()},
        {"xl/workbook.xml", workbookPart()},
        {"xl/_rels/workbook.xml.rels", workbookRelationships()},
        {"xl/styles.xml", styles()},
        {"xl/worksheets/sheet1.xml", worksheet(written)},
    });
}

std::string makeStringCellXML(std::string_view reference, std::string_view value) {
    // Invalid UTF-8 decodes to an empty string here, which turns preservation off; xmlEscape still
    // writes such text with replacement characters.
    const auto scalars = decodeUtf8(value).value_or(std::u32string());
    // xml:space="preserve" is added when the text starts or ends with whitespace or holds a CR or
    // LF, so readers keep " a" and a two-line value as written. The str type keeps the text in v,
    // which the reader's fallback branch returns untrimmed.
    const bool preserve =
        !scalars.empty() && (isWhitespaceOrNewline(scalars.front()) || isWhitespaceOrNewline(scalars.back()) ||
                             value.find('\n') != std::string_view::npos || value.find('\r') != std::string_view::npos);
    return "<c r=\"" + std::string(reference) + "\" t=\"str\"><v" + (preserve ? " xml:space=\"preserve\"" : "") + ">" +
           xmlEscape(value) + "</v></c>";
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Invalid UTF-8 cannot stand in an XML part; such bytes are written as U+FFFD.
    const auto scalars = decodeUtf8(text);
    // Invalid input is converted through toUnicode and fromUnicode, and the result is escaped by a
    // second call.
    if (!scalars)
        return xmlEscape(fromUnicode(toUnicode(text)));
    // All five predefined entities are escaped, so the result fits both element text and quoted
    // attribute values. "a<b&" followed by a control character becomes "a&lt;b&amp;".
    for (const char32_t c : *scalars) {
        switch (c) {
        case U'"':
            out += "&quot;";
            break;
        case U'&':
            out += "&amp;";
            break;
        case U'\'':
            out += "&apos;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        default:
            if (isXmlCharacter(c))
                out += encodeUtf8(c);
        }
    }
    return out;
}

} // namespace quillora::CustomVocabularyExcel
