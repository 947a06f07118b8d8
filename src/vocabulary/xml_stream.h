#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// What a streaming XML reader hands on: element names are local names (the namespace dropped), attributes
// are (local name, value) pairs.
class XmlStreamHandler {
public:
    using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;
    virtual ~XmlStreamHandler() = default;
    virtual void startElement(std::string_view localName, const Attributes& attributes) = 0;
    virtual void endElement(std::string_view localName) = 0;
    virtual void text(std::string_view data) = 0;
};

// Parses a whole part from memory. A DOCTYPE is refused before any declaration in it is read, so no entity
// can be defined. Throws QuilloraError naming `partName` for malformed XML or a DOCTYPE; an exception of a
// handler stops the parse and is rethrown.
void parseXmlStream(std::string_view data, std::string_view partName, XmlStreamHandler& handler);

// The value of the first attribute with that local name.
std::string_view attributeValue(const XmlStreamHandler::Attributes& attributes, std::string_view localName,
                                bool* found = nullptr);

} // namespace quillora
