/*
 * Converts, in place, the text of a parsed XHTML document found under elements whose lang names
 * the source variant, and retags those elements. The constructor parses once and keeps a
 * reserialization of the tree, which restore parses again to undo every conversion. convert
 * recurses from the root through convertElement, handing each child whether conversion is on. Text
 * nodes and a few descriptive attributes go through convertMarkupText, which keeps references
 * intact, while CDATA is converted directly.
 */
#include "conversion/chinese/html_converter.h"

#include "conversion/chinese/open_cc_error.h"
#include "util/text.h"

namespace quillora::chinese {

namespace {

// Turns the parser's XmlParseError into OpenCCError::xml, so the constructor and restore report
// one error type.
XmlDocument parsed(std::string_view xml) {
    try {
        return XmlDocument::parse(xml);
    } catch (const XmlParseError& error) {
        throw OpenCCError::xml(error.what());
    }
}

bool hasClassToken(const XmlNode& element, std::string_view token) {
    const std::string* classes = element.attribute("class");
    if (classes == nullptr)
        return false;
    // Tokens are split at each whitespace character, so a run of spaces yields empty tokens that
    // match nothing: "a  ignore-opencc" is checked as "a", "", then the match.
    std::size_t pos = 0;
    while (pos < classes->size()) {
        const std::size_t end = classes->find_first_of(" \t\n\r\f", pos);
        const std::size_t stop = end == std::string::npos ? classes->size() : end;
        if (std::string_view(*classes).substr(pos, stop - pos) == token)
            return true;
        pos = stop + 1;
    }
    return false;
}

bool isReferenceNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Converts markup text as written: the runs between entity and character references go through the
// converter, the references stay as they are, and what the conversion brings in is escaped.
std::string convertMarkupText(const Converter& converter, std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t runStart = 0;
    // A run the converter leaves unchanged is copied byte for byte. A changed run is escaped
    // whole, so a bare '&' already in it also becomes "&amp;".
    const auto flushRun = [&](std::size_t end) {
        const std::string_view run = raw.substr(runStart, end - runStart);
        const std::string converted = converter.convert(run);
        if (converted == run) {
            out += run;
            return;
        }
        for (const char c : converted) {
            if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '"') {
                out += "&quot;";
            } else {
                out += c;
            }
        }
    };
    // Only '&', one or more name characters and ';' form a reference. In "x&amp;y" the run "x" is
    // flushed, "&amp;" is copied, and scanning resumes at "y"; a lone "&" or "&b c" stays in the
    // run.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&')
            continue;
        std::size_t end = i + 1;
        while (end < raw.size() && isReferenceNameCharacter(raw[end]))
            ++end;
        if (end == i + 1 || end >= raw.size() || raw[end] != ';')
            continue;
        flushRun(i);
        out += raw.substr(i, end + 1 - i);
        runStart = end + 1;
        i = end;
    }
    flushRun(raw.size());
    return out;
}

bool attributeIs(const XmlNode& element, std::string_view name, std::string_view value) {
    const std::string* found = element.attribute(name);
    return found != nullptr && *found == value;
}

} // namespace

// originalXML_ reads document_, so it relies on document_ being declared first; it holds the
// parsed tree reserialized, not the raw input.
HtmlConverter::HtmlConverter(Converter converter, std::string_view xml, std::string fromLangTag, std::string toLangTag)
    : converter_(std::move(converter)), document_(parsed(xml)), originalXML_(document_.toString()),
      fromLangTag_(std::move(fromLangTag)), toLangTag_(std::move(toLangTag)) {}

void HtmlConverter::convert() {
    if (XmlNode* root = document_.rootElement())
        convertElement(*root, false);
}

void HtmlConverter::restore() {
    document_ = parsed(originalXML_);
}

std::string HtmlConverter::xmlString() const {
    return document_.toString();
}

void HtmlConverter::convertElement(XmlNode& element, bool parentMatched) const {
    // Returns before the lang check, so an ignored subtree is neither converted nor retagged.
    if (hasClassToken(element, "ignore-opencc"))
        return;
    bool matched = parentMatched;
    // A matching lang turns conversion on. Any other non-empty lang turns it off, even inside a
    // matched parent. An empty lang, or no lang at all, inherits the parent's state.
    if (const std::string* lang = element.attribute("lang")) {
        if (*lang == fromLangTag_) {
            element.setAttribute("lang", toLangTag_);
            matched = true;
        } else {
            matched = lang->empty() && parentMatched;
        }
    }
    if (matched) {
        const std::string name = toLowerAscii(element.name);
        // Compared case-insensitively, while meta, img and input below are compared as written.
        // Scripts and styles return after any lang retag, and their children are skipped.
        if (name == "script" || name == "style")
            return;
        const auto convertAttribute = [&](std::string_view attribute) {
            if (const std::string* value = element.attribute(attribute)) {
                element.setAttribute(attribute, convertMarkupText(converter_, *value));
            }
        };
        if (element.name == "meta" &&
            (attributeIs(element, "name", "description") || attributeIs(element, "name", "keywords"))) {
            convertAttribute("content");
        } else if (element.name == "img") {
            convertAttribute("alt");
        } else if (element.name == "input" && attributeIs(element, "type", "button")) {
            convertAttribute("value");
        }
    }
    for (XmlNode& child : element.children) {
        switch (child.kind) {
        case XmlNode::Kind::element:
            convertElement(child, matched);
            break;
        case XmlNode::Kind::text:
            if (matched)
                child.text = convertMarkupText(converter_, child.text);
            break;
        case XmlNode::Kind::cdata:
            if (matched)
                child.text = converter_.convert(child.text);
            break;
        case XmlNode::Kind::other:
            break;
        }
    }
}

} // namespace quillora::chinese
