/*
 * Holds one dictionary as owned text, a view of static text, or an entry list, and parses
 * dictionary text into source and target pairs. Parsing walks the text once. It cuts at line feeds
 * and bars, trims each piece of ASCII and Unicode space separators at both ends, and splits it at
 * the first tab or space.
 */
#include "conversion/chinese/dict.h"

#include <unicode/uchar.h>

namespace quillora::chinese {

namespace {

// Blanks that an entry is trimmed of: tab and the space separators; line breaks are kept.
// Returns the byte length of the blank at `pos`, 0 when there is none.
std::size_t blankLengthAt(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 == ' ' || b0 == '\t')
        return 1;
    // Other ASCII bytes, including line feed and carriage return, are not blanks.
    if (b0 < 0x80)
        return 0;
    // Every space separator outside ASCII is U+00A0, U+1680, U+2000..U+200A, U+202F, U+205F or U+3000.
    if (b0 == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0xA0)
        return 2;
    // Three-byte sequences with these lead bytes are decoded and checked with ICU. For U+3000 the
    // bytes E3 80 80 give (3 << 12) | 0 | 0 = 0x3000, a space separator, so 3 is returned.
    if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && pos + 2 < text.size() &&
        (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
        const char32_t cp =
            (char32_t(b0 & 0x0F) << 12) | (char32_t(text[pos + 1] & 0x3F) << 6) | char32_t(text[pos + 2] & 0x3F);
        if (u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR)
            return 3;
    }
    return 0;
}

// Finds a blank ending exactly at `end`. For U+3000 the one- and two-byte tries start on
// continuation bytes and give 0, and the three-byte try gives 3.
std::size_t blankLengthBefore(std::string_view text, std::size_t end) {
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (end >= length && blankLengthAt(text, end - length) == length)
            return length;
    }
    return 0;
}

} // namespace

Dict Dict::raw(std::string text) {
    // Held by a shared pointer, so copies of the Dict share one text.
    return Dict(std::make_shared<const std::string>(std::move(text)));
}

Dict Dict::compiledIn(std::string_view text) {
    return Dict(text);
}

Dict Dict::entries(std::vector<DictEntry> entries) {
    return Dict(std::move(entries));
}

bool Dict::isRaw() const {
    return !std::holds_alternative<std::vector<DictEntry>>(storage_);
}

std::string_view Dict::rawText() const {
    if (const auto* owned = std::get_if<std::shared_ptr<const std::string>>(&storage_))
        return **owned;
    if (const auto* view = std::get_if<std::string_view>(&storage_))
        return *view;
    return {};
}

const std::vector<DictEntry>& Dict::entryList() const {
    static const std::vector<DictEntry> kNone;
    const auto* list = std::get_if<std::vector<DictEntry>>(&storage_);
    // Text dicts get a static empty list, so the returned reference never dangles.
    return list != nullptr ? *list : kNone;
}

void forEachDictionaryTextEntry(std::string_view text,
                                void (*visit)(void* context, std::string_view source, std::string_view target),
                                void* context) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        // A bar ends an entry just as a line feed does, so neither can appear inside a source or a
        // target.
        while (end < text.size() && text[end] != '\n' && text[end] != '|')
            ++end;
        std::size_t begin = pos;
        std::size_t stop = end;
        // Steps past the separator; a text with no final separator still ends the loop.
        pos = end + 1;
        while (begin < stop) {
            const std::size_t blank = blankLengthAt(text, begin);
            if (blank == 0)
                break;
            begin += blank;
        }
        while (stop > begin) {
            const std::size_t blank = blankLengthBefore(text, stop);
            if (blank == 0)
                break;
            stop -= blank;
        }
        const std::string_view entry = text.substr(begin, stop - begin);
        if (entry.empty())
            continue;
        // A tab is preferred. For "a b" followed by a tab and "c", the source is "a b" and the
        // target is "c". The target keeps any later blanks.
        std::size_t separator = entry.find('\t');
        if (separator == std::string_view::npos)
            separator = entry.find(' ');
        if (separator == std::string_view::npos)
            continue;
        visit(context, entry.substr(0, separator), entry.substr(separator + 1));
    }
}

} // namespace quillora::chinese
