/*
 * Checks that HtmlConverter, given a three-row custom dictionary, converts only text marked as
 * written in the source language and retags that language as the target. converted() builds a
 * converter, calls convert() and returns xmlString(), so each expectation is the whole serialized
 * document. Calling xmlString() right after construction shows how hand-written markup was read
 * and repaired, and restore() returns to that form. Input that cannot be read throws an
 * OpenCCError of kind xml.
 */
#include "conversion/chinese/html_converter.h"

#include "conversion/chinese/open_cc.h"
#include "conversion/chinese/open_cc_error.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora::chinese {
namespace {

// Rows are a tab-separated source and target, one per line; 和 maps to markup characters so a test
// can see converted text escaped on output.
Converter hanConverter() {
    return OpenCC::customConverter(Dict::raw("汉\t漢\n语\t語\n和\t&<\""));
}

std::string converted(const std::string& xml) {
    HtmlConverter converter(hanConverter(), xml, "zh-CN", "zh-TW");
    converter.convert();
    return converter.xmlString();
}

TEST(HtmlConverter, ConvertsWhatIsWrittenInTheSourceLanguage) {
    const std::string document =
        "<?xml version=\"1.0\"?>\n"
        "<html lang=\"zh-CN\"><head><meta name=\"description\" content=\"汉语\"/><meta name=\"author\" content=\"汉\"/>"
        "<script>var s = \"汉\";</script><STYLE>/* 汉 */</STYLE></head>\n"
        "<body><p>汉语 &amp; &#x6C49; 汉</p><p lang=\"en\">汉<b>汉</b></p><p lang=\"\">汉</p>"
        "<div class=\"note ignore-opencc\">汉<span lang=\"zh-CN\">汉</span></div>"
        "<img alt=\"汉\" src=\"汉.png\"/><input type=\"button\" value=\"汉\"/><input type=\"text\" value=\"汉\"/>"
        "<![CDATA[汉]]><!-- 汉 --><i>和</i></body></html>\n";
    // These parts stay as they are: the author meta, script, style, lang="en" and its children,
    // the ignore-opencc div even around a zh-CN span, src, a text input's value, the comment and
    // the character reference. These parts convert: the description meta, alt, a button's value,
    // CDATA and an empty lang.
    EXPECT_EQ(
        converted(document),
        "<?xml version=\"1.0\"?>\n"
        "<html lang=\"zh-TW\"><head><meta name=\"description\" content=\"漢語\"/><meta name=\"author\" content=\"汉\"/>"
        "<script>var s = \"汉\";</script><STYLE>/* 汉 */</STYLE></head>\n"
        "<body><p>漢語 &amp; &#x6C49; 漢</p><p lang=\"en\">汉<b>汉</b></p><p lang=\"\">漢</p>"
        "<div class=\"note ignore-opencc\">汉<span lang=\"zh-CN\">汉</span></div>"
        "<img alt=\"漢\" src=\"汉.png\"/><input type=\"button\" value=\"漢\"/><input type=\"text\" value=\"汉\"/>"
        "<![CDATA[漢]]><!-- 汉 --><i>&amp;&lt;&quot;</i></body></html>\n");
}

TEST(HtmlConverter, OnlyElementsTaggedWithTheSourceLanguageAndTheirContent) {
    // The tagged p and its empty-lang child convert; the text outside it and the untagged sibling
    // stay.
    EXPECT_EQ(converted("<div>汉<p lang=\"zh-CN\">汉<span lang=\"\">汉</span></p><p>汉</p></div>"),
              "<div>汉<p lang=\"zh-TW\">漢<span lang=\"\">漢</span></p><p>汉</p></div>");
    // An empty lang inherits nothing from an unmatched parent.
    EXPECT_EQ(converted("<div lang=\"\">汉</div>"), "<div lang=\"\">汉</div>");
}

TEST(HtmlConverter, RestoreGivesBackTheDocumentAsFirstRead) {
    const std::string document =
        "<!DOCTYPE html [<!ENTITY x \"y\">]>\n<html lang='zh-CN'>\n  <p>汉语 &nbsp; a & b</p>\n</html>";
    HtmlConverter converter(hanConverter(), document, "zh-CN", "zh-TW");
    const std::string asRead = converter.xmlString();
    // Reading alone turns single quotes into double quotes but keeps &nbsp; and the bare & as
    // written.
    EXPECT_EQ(asRead,
              "<!DOCTYPE html [<!ENTITY x \"y\">]>\n<html lang=\"zh-CN\">\n  <p>汉语 &nbsp; a & b</p>\n</html>");
    converter.convert();
    EXPECT_EQ(converter.xmlString(),
              "<!DOCTYPE html [<!ENTITY x \"y\">]>\n<html lang=\"zh-TW\">\n  <p>漢語 &nbsp; a & b</p>\n</html>");
    converter.restore();
    EXPECT_EQ(converter.xmlString(), asRead);
}

TEST(HtmlConverter, ReadsMarkupWrittenByHand) {
    struct Case {
        std::string xml;
        std::string asRead;
    };
    // Unclosed elements close at the end, a mismatched end tag closes what it crosses, a stray one
    // is dropped, and bare attributes gain ="".
    const Case cases[] = {
        {"<p>unclosed <b>bold", "<p>unclosed <b>bold</b></p>"},
        {"<div><p><b>x</p>y</q></div>", "<div><p><b>x</b></p>y</div>"},
        {"<p>1 < 2</p>", "<p>1 < 2</p>"},
        {"<input checked value=a'b disabled=\"\">", "<input checked=\"\" value=\"a'b\" disabled=\"\"></input>"},
        {"<a title='say \"hi\"'/>", "<a title='say \"hi\"'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(HtmlConverter(hanConverter(), c.xml, "zh-CN", "zh-TW").xmlString(), c.asRead);
    }
    // An empty string, text without an element, two roots, an open comment and an open attribute
    // value each fail to read.
    for (const std::string xml : {"", "just text", "<a></a><b></b>", "<p>x<!-- open", "<p title=\"open>x</p>"}) {
        SCOPED_TRACE(xml);
        try {
            HtmlConverter(hanConverter(), xml, "zh-CN", "zh-TW");
            ADD_FAILURE() << "read";
        } catch (const OpenCCError& error) {
            EXPECT_EQ(error.kind(), OpenCCError::Kind::xml);
            EXPECT_EQ(std::string(error.what()).rfind("XML error: line ", 0), 0u) << error.what();
        }
    }
}

} // namespace
} // namespace quillora::chinese
