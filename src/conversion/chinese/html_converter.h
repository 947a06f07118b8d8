#pragma once

#include "conversion/chinese/converter.h"
#include "conversion/chinese/xml_document.h"

#include <string>
#include <string_view>

namespace quillora::chinese {

// Converts the text of an (X)HTML document that is written in one language variant, marked by `lang`
// attributes, and retags it. Elements whose class holds the token "ignore-opencc" are left alone, and so are
// scripts and styles. Used by one thread at a time.
class HtmlConverter {
public:
    // Throws OpenCCError (xml) when the document cannot be read.
    HtmlConverter(Converter converter, std::string_view xml, std::string fromLangTag, std::string toLangTag);

    // Converts the document in place: the text and the descriptive attributes of every element written in
    // `fromLangTag`, whose tag becomes `toLangTag`.
    void convert();
    // Puts back the document as it was first read, undoing every conversion. Throws OpenCCError (xml).
    void restore();
    std::string xmlString() const;

private:
    void convertElement(XmlNode& element, bool parentMatched) const;

    Converter converter_;
    XmlDocument document_;
    std::string originalXML_;
    std::string fromLangTag_;
    std::string toLangTag_;
};

} // namespace quillora::chinese
