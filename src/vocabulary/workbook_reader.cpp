/*
 * Reads the first worksheet of an .xlsx package into rows of cell text by streaming XML through
 * handler objects. readFirstWorksheet checks the input and unpacks the zip entries. It parses the
 * shared-string table into one packed SharedStrings buffer, then locates the sheet through
 * firstWorksheetData: first by the workbook's first sheet id and its relationship target, then by
 * fixed fallbacks. WorksheetHandler tracks element depth to find rows and cells, turns each cell
 * into text by its type and hands each finished row to the caller's sink. Text events and finished
 * cells are charged to a SheetTextBudget, which throws once the total would pass its limit.
 */
#include "vocabulary/custom_vocabulary_excel.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"
#include "vocabulary/xml_stream.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <ostream>

namespace quillora::CustomVocabularyExcel {

namespace {

// A decimal integer with an optional sign and nothing else; an overflowing number is no number.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // from_chars accepts a leading minus but not a plus, so a plus is dropped first. Surrounding
    // spaces are not accepted, and "12x" fails because the whole text must be consumed.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Text of the `t` descendants of an element, phonetic runs left out. Fed the events below one element.
class TextCollector {
public:
    // Outside any t, an rPh or phoneticPr opens a phonetic run whose whole subtree is ignored;
    // otherwise a t, or anything nested in a t, deepens the t count. For
    // <r><t>ab</t></r><rPh><t>x</t></rPh> only "ab" is collected. Elements such as r outside both
    // change neither counter, on start or on end.
    void start(std::string_view name) {
        if (tDepth_ == 0 && (name == "rPh" || name == "phoneticPr"))
            ++phoneticDepth_;
        else if (phoneticDepth_ > 0)
            ++phoneticDepth_;
        else if (name == "t" || tDepth_ > 0)
            ++tDepth_;
    }
    void end() {
        if (phoneticDepth_ > 0)
            --phoneticDepth_;
        else if (tDepth_ > 0)
            --tDepth_;
    }
    bool collecting() const { return tDepth_ > 0; }

private:
    int tDepth_ = 0;
    int phoneticDepth_ = 0;
};

class SharedStringsHandler final : public XmlStreamHandler {
public:
    explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
    // The root is depth 1, so each si directly under it starts a fresh item; deeper elements feed
    // the collector only while inside one.
    void startElement(std::string_view name, const Attributes&) override {
        ++depth_;
        if (depth_ == 2 && name == "si") {
            inItem_ = true;
            current_.clear();
            collector_ = {};
        } else if (inItem_) {
            collector_.start(name);
        }
    }
    void endElement(std::string_view) override {
        if (depth_ == 2 && inItem_) {
            // Each closing si appends one entry, empty ones included, so positions match the
            // indices that s cells refer to.
            out_.append(current_);
            inItem_ = false;
        } else if (inItem_) {
            collector_.end();
        }
        --depth_;
    }
    void text(std::string_view data) override {
        if (inItem_ && collector_.collecting())
            current_ += data;
    }

private:
    SharedStrings& out_;
    int depth_ = 0;
    bool inItem_ = false;
    std::string current_;
    TextCollector collector_;
};

class WorksheetHandler final : public XmlStreamHandler {
public:
    WorksheetHandler(const SharedStrings& sharedStrings, const RowSink& sink, SheetTextBudget& budget)
        : sharedStrings_(sharedStrings), sink_(sink), budget_(budget) {}

    void startElement(std::string_view name, const Attributes& attributes) override {
        ++depth_;
        // Only the first sheetData at depth 2 is read. Rows must sit directly in it at depth 3,
        // and cells directly in a row at depth 4.
        if (depth_ == 2 && name == "sheetData" && !seenSheetData_) {
            seenSheetData_ = inSheetData_ = true;
        } else if (inSheetData_ && depth_ == 3 && name == "row") {
            startRow(attributes);
        } else if (inRow_ && depth_ == 4 && name == "c") {
            startCell(attributes);
        } else if (inCell_ && depth_ >= 5) {
            if (depth_ == 5 && name == "v" && !seenV_)
                seenV_ = inV_ = true;
            if (depth_ == 5 && name == "is" && !seenIs_)
                seenIs_ = inIs_ = true;
            cellText_.start(name);
            if (inIs_)
                isText_.start(name);
        }
    }

    void endElement(std::string_view) override {
        if (inCell_ && depth_ >= 5) {
            cellText_.end();
            if (inIs_)
                isText_.end();
            // Leaving a direct child of c closes v and is. seenV_ and seenIs_ stay set, so a
            // second v or is in the same cell is ignored.
            if (depth_ == 5)
                inV_ = inIs_ = false;
        } else if (inCell_ && depth_ == 4) {
            endCell();
        } else if (inRow_ && depth_ == 3) {
            inRow_ = false;
            sink_(std::move(row_));
        } else if (inSheetData_ && depth_ == 2) {
            inSheetData_ = false;
        }
        --depth_;
    }

    void text(std::string_view data) override {
        if (!inCell_)
            return;
        if (inV_)
            vText_ += data;
        if (cellText_.collecting())
            cellAllText_ += data;
        if (inIs_ && isText_.collecting())
            isTextValue_ += data;
        // Charges nothing but checks the pending text, so a single oversized value is stopped
        // while it is still being read.
        budget(0);
    }

private:
    void startRow(const Attributes& attributes) {
        inRow_ = true;
        ++rowCounter_;
        row_ = {};
        bool found = false;
        const auto number = parseDecimal(attributeValue(attributes, "r", &found));
        // A missing or unparsable r falls back to the count of rows seen so far. A first row with
        // r="10" followed by one without r gives 10, then 2.
        row_.rowNumber = found && number ? *number : rowCounter_;
        nextColumn_ = 0;
    }

    void startCell(const Attributes& attributes) {
        inCell_ = true;
        seenV_ = inV_ = seenIs_ = inIs_ = false;
        vText_.clear();
        cellAllText_.clear();
        isTextValue_.clear();
        cellText_ = {};
        isText_ = {};
        type_ = std::string(attributeValue(attributes, "t"));
        bool found = false;
        const std::string_view reference = attributeValue(attributes, "r", &found);
        // A reference that names no column (past XFD, no letters) leaves the cell without a place, and so the
        // cells after it that give none: moving them to the next free column would put them under other headers.
        if (found) {
            const auto column = columnIndexFromCellReference(reference);
            column_ = column ? *column : kMaxColumns;
        } else {
            column_ = nextColumn_;
        }
        // r="C7" puts the cell in column 2, and a following cell without r goes to column 3.
        nextColumn_ = column_ + 1;
    }

    void endCell() {
        inCell_ = false;
        // Past the last column of the format a cell has no place in the row.
        if (column_ >= kMaxColumns)
            return;
        std::string value;
        // inlineStr prefers the first is, falling back to all t text in the cell. s looks up the
        // trimmed index and stays empty when the index is negative, unparsable or out of range. b
        // maps 1 and 0 to TRUE and FALSE and keeps other text trimmed. e gives empty. Any other
        // type, or none, takes the v text untrimmed.
        if (type_ == "inlineStr") {
            value = seenIs_ ? isTextValue_ : cellAllText_;
        } else if (type_ == "s") {
            const auto index = parseDecimal(trimmed(vText_));
            if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < sharedStrings_.size())
                value = sharedStrings_.at(static_cast<std::size_t>(*index));
        } else if (type_ == "b") {
            value = trimmed(vText_);
            if (value == "1")
                value = "TRUE";
            else if (value == "0")
                value = "FALSE";
        } else if (type_ != "e") {
            value = vText_;
        }
        // The value is charged while vText_ and cellAllText_ still hold the cell's raw text, which
        // counts as pending in the same check.
        budget(value.size());
        // row_.cells stays sorted by column with one entry per column. A second cell at B1
        // replaces the first one's value, and empty values are still stored.
        const auto at = std::lower_bound(row_.cells.begin(), row_.cells.end(), column_,
                                         [](const auto& cell, std::size_t column) { return cell.first < column; });
        if (at != row_.cells.end() && at->first == column_)
            at->second = std::move(value);
        else
            row_.cells.insert(at, {column_, std::move(value)});
    }

    // The text of the cell being read counts before it is made, so one huge cell stops the parse early.
    void budget(std::size_t added) { budget_.charge(added, vText_.size() + cellAllText_.size()); }

    const SharedStrings& sharedStrings_;
    const RowSink& sink_;
    SheetTextBudget& budget_;
    int depth_ = 0;
    bool seenSheetData_ = false, inSheetData_ = false, inRow_ = false, inCell_ = false;
    bool seenV_ = false, inV_ = false, seenIs_ = false, inIs_ = false;
    std::int64_t rowCounter_ = 0;
    std::size_t nextColumn_ = 0, column_ = 0;
    ParsedWorksheetRow row_;
    std::string type_, vText_, cellAllText_, isTextValue_;
    TextCollector cellText_, isText_;
};

// The first `sheet` of the workbook's `sheets`: its relationship id.
class WorkbookHandler final : public XmlStreamHandler {
public:
    void startElement(std::string_view name, const Attributes& attributes) override {
        ++depth_;
        // inSheets_ is set anew by each child of the root, so it holds only inside sheets and its
        // subtree.
        if (depth_ == 2)
            inSheets_ = name == "sheets";
        // Only the first sheet inside sheets is taken. A sheet without an id records an empty id,
        // which keeps later sheets from being taken and makes firstWorksheetData skip the
        // relationship lookup.
        if (depth_ == 3 && inSheets_ && name == "sheet" && !relationshipId) {
            bool found = false;
            const auto id = attributeValue(attributes, "id", &found);
            relationshipId = found ? std::optional<std::string>(id) : std::optional<std::string>("");
        }
    }
    void endElement(std::string_view) override { --depth_; }
    void text(std::string_view) override {}
    std::optional<std::string> relationshipId;

private:
    int depth_ = 0;
    bool inSheets_ = false;
};

class RelationshipsHandler final : public XmlStreamHandler {
public:
    explicit RelationshipsHandler(std::string id) : id_(std::move(id)) {}
    void startElement(std::string_view name, const Attributes& attributes) override {
        ++depth_;
        // Every Relationship with a matching Id is kept in document order; firstWorksheetData
        // tries each one in turn.
        if (depth_ == 2 && name == "Relationship" && attributeValue(attributes, "Id") == id_)
            targets.emplace_back(attributeValue(attributes, "Target"));
    }
    void endElement(std::string_view) override { --depth_; }
    void text(std::string_view) override {}
    std::vector<std::string> targets;

private:
    std::string id_;
    int depth_ = 0;
};

std::optional<std::string_view> entry(const XlsxZipArchive::Entries& entries, const std::string& name) {
    const auto it = entries.find(name);
    return it == entries.end() ? std::nullopt : std::optional<std::string_view>(it->second);
}

} // namespace

// Printer for test output, for example "row 3: [0]=a [1]=b".
void PrintTo(const ParsedWorksheetRow& row, std::ostream* out) {
    *out << "row " << row.rowNumber << ":";
    for (const auto& [column, text] : row.cells)
        *out << " [" << column << "]=" << text;
}

// Linear search over the cells; nullptr when the column holds no cell.
const std::string* ParsedWorksheetRow::cell(std::size_t column) const {
    for (const auto& [index, text] : cells)
        if (index == column)
            return &text;
    return nullptr;
}

// All strings share one buffer, and ends_ records where each one stops. Appending "ab", "" and "c"
// gives the text "abc" and ends 2, 2, 3.
void SharedStrings::append(std::string_view text) {
    text_ += text;
    ends_.push_back(text_.size());
}

// Requires index < size(). With the example above, at(1) is empty and at(2) is "c". The view
// points into text_, and a later append invalidates it.
std::string_view SharedStrings::at(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

// A package without a shared-string part gets an empty table, and s cells then read as empty.
// Parse errors from a present part propagate.
SharedStrings parseSharedStrings(std::optional<std::string_view> data) {
    SharedStrings out;
    if (!data)
        return out;
    SharedStringsHandler handler(out);
    parseXmlStream(*data, "xl/sharedStrings.xml", handler);
    return out;
}

std::optional<std::string_view> firstWorksheetData(const XlsxZipArchive::Entries& entries) {
    std::optional<std::string> relationshipId;
    // A workbook part that fails to parse leaves no id, which sends the search straight to the
    // fallbacks.
    if (const auto workbook = entry(entries, "xl/workbook.xml")) {
        WorkbookHandler handler;
        try {
            parseXmlStream(*workbook, "xl/workbook.xml", handler);
            relationshipId = handler.relationshipId;
        } catch (const std::exception&) {
            // The fallbacks below find the sheet of a package whose workbook part is damaged.
        }
    }
    const auto relationships = entry(entries, "xl/_rels/workbook.xml.rels");
    if (relationshipId && !relationshipId->empty() && relationships) {
        RelationshipsHandler handler(*relationshipId);
        try {
            parseXmlStream(*relationships, "xl/_rels/workbook.xml.rels", handler);
        } catch (const std::exception&) {
            // A damaged relationships part yields no targets rather than a partial list.
            handler.targets.clear();
        }
        for (const auto& target : handler.targets) {
            // Targets lose leading and trailing slashes and are put under xl/.
            // "worksheets/sheet2.xml" and "/xl/worksheets/sheet2.xml" both become
            // "xl/worksheets/sheet2.xml", and an all-slash target becomes "xl/", which names no
            // entry.
            const auto first = target.find_first_not_of('/');
            std::string name =
                first == std::string::npos ? "" : target.substr(first, target.find_last_not_of('/') - first + 1);
            if (!startsWith(name, "xl/"))
                name = "xl/" + name;
            if (const auto found = entry(entries, name))
                return found;
        }
    }
    // Without a usable relationship, sheet1.xml comes first, then the first worksheet part by
    // name. That order compares bytes, so sheet10.xml is chosen ahead of sheet2.xml.
    if (const auto sheet1 = entry(entries, "xl/worksheets/sheet1.xml"))
        return sheet1;
    for (const auto& [name, bytes] : entries) // std::map: plain ascending order
        if (startsWith(name, "xl/worksheets/") && endsWith(name, ".xml"))
            return std::string_view(bytes);
    return std::nullopt;
}

void SheetTextBudget::charge(std::size_t bytes, std::size_t pending) {
    // The first test keeps the subtraction in the second from wrapping. A charge passes only when
    // the new bytes plus the pending text fit in what is left, and used_ grows only after both
    // tests pass.
    if (bytes > kMaxSheetTextBytes - used_ || pending > kMaxSheetTextBytes - used_ - bytes)
        throw QuilloraError("工作表內容超過處理上限，請刪除不必要的工作表或內容後再試一次。");
    used_ += bytes;
}

// Rows reach the sink one at a time as each row element closes, so the whole sheet is never held
// here.
void forEachWorksheetRow(std::string_view data, const SharedStrings& sharedStrings, const RowSink& sink,
                         SheetTextBudget& budget) {
    WorksheetHandler handler(sharedStrings, sink, budget);
    parseXmlStream(data, "worksheet", handler);
}

std::vector<ParsedWorksheetRow> parseWorksheetRows(std::string_view data, const SharedStrings& sharedStrings) {
    std::vector<ParsedWorksheetRow> rows;
    SheetTextBudget budget;
    forEachWorksheetRow(
        data, sharedStrings, [&](ParsedWorksheetRow&& row) { rows.push_back(std::move(row)); }, budget);
    return rows;
}

void readFirstWorksheet(std::string_view workbook, const RowSink& sink, SheetTextBudget& budget) {
    // Empty input, then size, then unpacking are checked in that order; any unpacking failure
    // becomes the same QuilloraError.
    if (workbook.empty())
        throw QuilloraError("無法讀取這個 Excel 檔案。請確認檔案未損毀，或先匯出範本。");
    if (workbook.size() > kMaxWorkbookBytes)
        throw QuilloraError("檔案超過 5 MB，請刪除不必要的工作表或內容後再試一次。");
    XlsxZipArchive::Entries entries;
    try {
        entries = XlsxZipArchive::extractEntries(workbook);
    } catch (const std::exception&) {
        throw QuilloraError("無法讀取這個 Excel 檔案。請確認檔案為有效的 .xlsx 格式。");
    }
    // Shared strings are read before the sheet, since s cells need the complete table when each
    // cell ends.
    const SharedStrings sharedStrings = parseSharedStrings(entry(entries, "xl/sharedStrings.xml"));
    const auto sheet = firstWorksheetData(entries);
    if (!sheet)
        throw QuilloraError("Excel 檔案中找不到工作表。");
    forEachWorksheetRow(*sheet, sharedStrings, sink, budget);
}

std::optional<std::size_t> columnIndexFromCellReference(std::string_view reference) {
    // Reads the leading ASCII letters in base 26 with A as 1. "AB12" gives 1×26+2 = 28, stops at
    // '1' and returns 27; "A" returns 0.
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference.front())))
        return std::nullopt;
    std::size_t value = 0;
    for (const char c : reference) {
        if (!std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
            break;
        value = value * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 1);
        // Past XFD the reference names no column; stopping here also keeps the arithmetic from overflowing.
        if (value > kMaxColumns)
            return std::nullopt;
    }
    return value - 1;
}

std::string cleanCellText(std::string_view text) {
    // Strips any number of leading UTF-8 byte order marks, then surrounding whitespace as trimmed
    // defines it.
    while (startsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return trimmed(text);
}

std::vector<std::string> splitSources(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    const auto flush = [&] {
        std::string piece = trimmed(current);
        if (!piece.empty())
            out.push_back(std::move(piece));
        current.clear();
    };
    // Splits on ASCII comma, LF and CR, and on the three-byte UTF-8 fullwidth comma and
    // ideographic comma. Other bytes, including those of other multibyte characters, are copied
    // one by one. Pieces are trimmed and empty ones dropped, so "a, b，c" followed by CR, LF and a
    // comma gives a, b and c.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ',' || text[i] == '\n' || text[i] == '\r') {
            flush();
            ++i;
        } else if (text.substr(i, 3) == "，" || text.substr(i, 3) == "、") {
            flush();
            i += 3;
        } else {
            current.push_back(text[i++]);
        }
    }
    flush();
    return out;
}

} // namespace quillora::CustomVocabularyExcel
