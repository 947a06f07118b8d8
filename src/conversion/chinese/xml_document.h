#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::chinese {

// One node of an XmlDocument. Everything is kept as written, entity and character references included:
// attribute values (without their quotes, in document order), character data, the content of CDATA sections,
// and the whole of other markup (comments, processing instructions, declarations).
struct XmlNode {
    enum class Kind { element, text, cdata, other };

    Kind kind = Kind::element;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<XmlNode> children;
    // Written as <name/> when it has no children.
    bool selfClosing = false;

    const std::string* attribute(std::string_view attributeName) const;
    void setAttribute(std::string_view attributeName, std::string value);
};

class XmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A small XML document model, enough for converting the text of (X)HTML documents. Reading is forgiving
// the way markup written by hand needs: a bare "&" or "<" is text, an attribute may go unquoted or without a
// value, an end tag closes any elements left open inside it, a stray end tag is dropped, and elements still
// open at the end are closed. Writing gives back what was read, byte for byte, apart from the quotes and
// spacing of attributes and the end tags that reading supplied.
class XmlDocument {
public:
    // Throws XmlParseError for a document without a root element or with markup that cannot be read.
    static XmlDocument parse(std::string_view xml);

    std::string toString() const;
    XmlNode* rootElement();

    // The top level: what precedes the root element, the root element, what follows it.
    std::vector<XmlNode> nodes;
};

} // namespace quillora::chinese
