/*
 * Parses forgiving XML into a tree of XmlNode and writes it back. A Parser walks the input once
 * with a cursor, choosing a reader by what follows each "<", and keeps a stack of open elements
 * whose bottom entry gathers the top level; finished nodes are appended to the element on top, and
 * an element is appended to its parent when it closes. Errors go through `fail`, which turns the
 * cursor into a line and column. Writing recurses over the finished tree and emits stored text
 * verbatim, rebuilding only the tags.
 */
#include "conversion/chinese/xml_document.h"

#include "util/text.h"

#include <algorithm>

namespace quillora::chinese {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || byte >= 0x80;
}

// An attribute value as written, in double quotes unless it holds one.
void appendAttributeValue(std::string& out, std::string_view value) {
    if (value.find('"') == std::string_view::npos) {
        out += '"';
        out += value;
        out += '"';
    } else if (value.find('\'') == std::string_view::npos) {
        out += '\'';
        out += value;
        out += '\'';
    } else {
        out += '"';
        out += replaceAll(std::string(value), "\"", "&quot;");
        out += '"';
    }
}

// Text and other markup are written exactly as stored, without escaping, because reading kept them
// as written.
void write(std::string& out, const XmlNode& node) {
    switch (node.kind) {
    case XmlNode::Kind::text:
        out += node.text;
        return;
    case XmlNode::Kind::cdata:
        out += "<![CDATA[";
        out += node.text;
        out += "]]>";
        return;
    case XmlNode::Kind::other:
        out += node.text;
        return;
    case XmlNode::Kind::element:
        break;
    }
    out += '<';
    out += node.name;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        out += '=';
        appendAttributeValue(out, value);
    }
    // An element read as <p></p> is not self-closing, so it gets an explicit end tag again even
    // without children.
    if (node.children.empty() && node.selfClosing) {
        out += "/>";
        return;
    }
    out += '>';
    for (const XmlNode& child : node.children)
        write(out, child);
    out += "</";
    out += node.name;
    out += '>';
}

class Parser {
public:
    // The empty node at open_[0] is never written itself; `run` hands out only its children.
    explicit Parser(std::string_view xml) : xml_(xml) { open_.emplace_back(); }

    XmlDocument run() {
        // The order of the tests matters: "<!--" and "<![CDATA[" must be tried before the general
        // "<!", and a start tag needs a name-start byte after "<".
        while (pos_ < xml_.size()) {
            if (xml_[pos_] != '<') {
                readText(pos_);
            } else if (startsWith("<!--")) {
                appendOther("<!--", "-->", "comment");
            } else if (startsWith("<![CDATA[")) {
                readCData();
            } else if (startsWith("<!")) {
                readDeclaration();
            } else if (startsWith("<?")) {
                appendOther("<?", "?>", "processing instruction");
            } else if (startsWith("</")) {
                readEndTag();
            } else if (pos_ + 1 < xml_.size() && isNameStart(xml_[pos_ + 1])) {
                readStartTag();
            } else {
                // A "<" that opens no markup, as in "a < b" written by hand, is text.
                readText(pos_ + 1);
            }
        }
        // Closes whatever is still open so each element lands in its parent and the root in
        // open_[0].
        closeFrom(1);
        if (!rootSeen_)
            fail("the document has no root element");
        XmlDocument document;
        document.nodes = std::move(open_.front().children);
        return document;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        const std::size_t at = std::min(pos_, xml_.size());
        const std::string_view before = xml_.substr(0, at);
        const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t column = at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        throw XmlParseError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
    }

    bool startsWith(std::string_view text) const { return xml_.substr(pos_, text.size()) == text; }

    bool atTopLevel() const { return open_.size() == 1; }

    void append(XmlNode node) { open_.back().children.push_back(std::move(node)); }

    // Closes the open elements from position `index` of the stack up, each into its parent.
    void closeFrom(std::size_t index) {
        while (open_.size() > index) {
            XmlNode node = std::move(open_.back());
            open_.pop_back();
            append(std::move(node));
        }
    }

    // Text from pos_ up to the next "<" found at or after `searchFrom`.
    void readText(std::size_t searchFrom) {
        std::size_t end = xml_.find('<', searchFrom);
        if (end == std::string_view::npos)
            end = xml_.size();
        const std::string_view raw = xml_.substr(pos_, end - pos_);
        // Only whitespace may stand outside the root element.
        if (atTopLevel()) {
            if (!std::all_of(raw.begin(), raw.end(), isSpace))
                fail("text outside the root element");
        }
        XmlNode node{XmlNode::Kind::text, {}, {}, std::string(raw), {}, false};
        pos_ = end;
        // Keeps one text node between two pieces of markup, also where a literal "<" split the text.
        XmlNode& parent = open_.back();
        // For "a < b", "a " is read first and "< b" second; the merge yields one text node "a <
        // b".
        if (!parent.children.empty() && parent.children.back().kind == XmlNode::Kind::text) {
            parent.children.back().text += node.text;
        } else {
            append(std::move(node));
        }
    }

    void appendOther(std::string_view open, std::string_view close, const char* what) {
        // The search starts after the opening marker, so "<!-->" is not closed by its own dashes.
        const std::size_t end = xml_.find(close, pos_ + open.size());
        if (end == std::string_view::npos)
            fail(std::string("unterminated ") + what);
        append(XmlNode{
            XmlNode::Kind::other, {}, {}, std::string(xml_.substr(pos_, end + close.size() - pos_)), {}, false});
        pos_ = end + close.size();
    }

    void readCData() {
        // CDATA counts as text, which the top level does not allow.
        if (atTopLevel())
            fail("text outside the root element");
        constexpr std::string_view open = "<![CDATA[";
        const std::size_t end = xml_.find("]]>", pos_ + open.size());
        if (end == std::string_view::npos)
            fail("unterminated CDATA section");
        const std::size_t begin = pos_ + open.size();
        append(XmlNode{XmlNode::Kind::cdata, {}, {}, std::string(xml_.substr(begin, end - begin)), {}, false});
        // Skips the three bytes of "]]>".
        pos_ = end + 3;
    }

    // <!DOCTYPE ...> and other declarations, with an internal subset in brackets and quoted literals.
    void readDeclaration() {
        int depth = 0;
        char quote = 0;
        // A ">" inside quotes or inside the bracketed internal subset does not end the
        // declaration; an unmatched "]" leaves the depth at zero.
        for (std::size_t i = pos_ + 2; i < xml_.size(); ++i) {
            const char c = xml_[i];
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                depth = std::max(0, depth - 1);
            } else if (c == '>' && depth == 0) {
                append(XmlNode{XmlNode::Kind::other, {}, {}, std::string(xml_.substr(pos_, i + 1 - pos_)), {}, false});
                pos_ = i + 1;
                return;
            }
        }
        fail("unterminated declaration");
    }

    // Stops at space, "/", ">" or "="; may return an empty name when the cursor is already at one
    // of them.
    std::string_view readName() {
        const std::size_t begin = pos_;
        while (pos_ < xml_.size() && !isSpace(xml_[pos_]) && xml_[pos_] != '/' && xml_[pos_] != '>' &&
               xml_[pos_] != '=') {
            ++pos_;
        }
        return xml_.substr(begin, pos_ - begin);
    }

    void skipSpace() {
        while (pos_ < xml_.size() && isSpace(xml_[pos_]))
            ++pos_;
    }

    void readStartTag() {
        ++pos_;
        XmlNode node;
        node.name = std::string(readName());
        while (true) {
            skipSpace();
            if (pos_ >= xml_.size())
                fail("unterminated start tag <" + node.name + ">");
            if (startsWith("/>")) {
                node.selfClosing = true;
                pos_ += 2;
                break;
            }
            if (xml_[pos_] == '>') {
                ++pos_;
                break;
            }
            const std::string name(readName());
            if (name.empty()) {
                ++pos_; // a stray "/" or "=" inside the tag
                continue;
            }
            // An attribute without "=" keeps an empty value and is written back as name="".
            std::string value;
            skipSpace();
            if (pos_ < xml_.size() && xml_[pos_] == '=') {
                ++pos_;
                skipSpace();
                if (pos_ < xml_.size() && (xml_[pos_] == '"' || xml_[pos_] == '\'')) {
                    const std::size_t end = xml_.find(xml_[pos_], pos_ + 1);
                    if (end == std::string_view::npos)
                        fail("unterminated attribute value of " + name);
                    value = std::string(xml_.substr(pos_ + 1, end - pos_ - 1));
                    pos_ = end + 1;
                } else {
                    // An unquoted value runs to the next whitespace or ">".
                    const std::size_t begin = pos_;
                    while (pos_ < xml_.size() && !isSpace(xml_[pos_]) && xml_[pos_] != '>')
                        ++pos_;
                    value = std::string(xml_.substr(begin, pos_ - begin));
                }
            }
            // When a name repeats, the first value is kept and later ones are dropped.
            if (node.attribute(name) == nullptr)
                node.attributes.emplace_back(name, std::move(value));
        }
        // A root element counts once it has been read, whether or not it is self-closing.
        if (atTopLevel()) {
            if (rootSeen_)
                fail("more than one root element");
            rootSeen_ = true;
        }
        if (node.selfClosing) {
            append(std::move(node));
        } else {
            open_.push_back(std::move(node));
        }
    }

    // Anything between the name and ">" is skipped.
    void readEndTag() {
        pos_ += 2;
        const std::string_view name = readName();
        const std::size_t close = xml_.find('>', pos_);
        if (close == std::string_view::npos)
            fail("unterminated end tag </" + std::string(name) + ">");
        pos_ = close + 1;
        // Finds the innermost open element with that name and closes it with all elements opened
        // inside it; an end tag that matches none is dropped. Index 0, the top level, is never
        // closed here.
        for (std::size_t index = open_.size() - 1; index >= 1; --index) {
            if (open_[index].name == name) {
                closeFrom(index);
                return;
            }
        }
    }

    std::string_view xml_;
    std::size_t pos_ = 0;
    // open_[0] gathers the top level; the rest are the elements open at pos_, innermost last.
    std::vector<XmlNode> open_;
    bool rootSeen_ = false;
};

// Returns the first element among the nodes; a parsed document has exactly one at its top level,
// so that is the root, while a document built by hand may have none.
XmlNode* findRoot(std::vector<XmlNode>& nodes) {
    for (XmlNode& node : nodes) {
        if (node.kind == XmlNode::Kind::element)
            return &node;
    }
    return nullptr;
}

} // namespace

// Linear search returning the first attribute with that name, or nullptr.
const std::string* XmlNode::attribute(std::string_view attributeName) const {
    for (const auto& [name, value] : attributes) {
        if (name == attributeName)
            return &value;
    }
    return nullptr;
}

// Replaces the value of the first attribute with that name, keeping its place; a new name is
// appended last.
void XmlNode::setAttribute(std::string_view attributeName, std::string value) {
    for (auto& [name, current] : attributes) {
        if (name == attributeName) {
            current = std::move(value);
            return;
        }
    }
    attributes.emplace_back(std::string(attributeName), std::move(value));
}

XmlDocument XmlDocument::parse(std::string_view xml) {
    return Parser(xml).run();
}

std::string XmlDocument::toString() const {
    std::string out;
    for (const XmlNode& node : nodes)
        write(out, node);
    return out;
}

XmlNode* XmlDocument::rootElement() {
    return findRoot(nodes);
}

} // namespace quillora::chinese
