#include "vocabulary/xml_stream.h"

#include "credentials/core/quillora_error.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <string>

namespace quillora {

namespace {

// Elements and attributes are told apart by local name alone, so the prefix is simply dropped; resolving
// namespaces would cost a third of the parse of a large sheet and change nothing the readers see.
std::string_view localName(const XML_Char* name) {
    const std::string_view full(name);
    const auto mark = full.rfind(':');
    return mark == std::string_view::npos ? full : full.substr(mark + 1);
}

struct Context {
    XML_Parser parser;
    XmlStreamHandler& handler;
    std::exception_ptr failure;
    bool doctype = false;
    XmlStreamHandler::Attributes attributes{};
};

// No exception may cross expat: the first one stops the parser and is rethrown after it returns.
template <typename Call> void guarded(void* data, Call&& call) {
    auto* context = static_cast<Context*>(data);
    if (context->failure)
        return;
    try {
        call(*context);
    } catch (...) {
        context->failure = std::current_exception();
        XML_StopParser(context->parser, XML_FALSE);
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    guarded(data, [&](Context& context) {
        // One list for the whole parse: a large sheet starts millions of elements.
        auto& list = context.attributes;
        list.clear();
        for (int i = 0; attributes[i] != nullptr; i += 2)
            list.emplace_back(localName(attributes[i]), attributes[i + 1]);
        context.handler.startElement(localName(name), list);
    });
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    guarded(data, [&](Context& context) { context.handler.endElement(localName(name)); });
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    guarded(data,
            [&](Context& context) { context.handler.text(std::string_view(text, static_cast<std::size_t>(length))); });
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* context = static_cast<Context*>(data);
    context->doctype = true;
    XML_StopParser(context->parser, XML_FALSE);
}

} // namespace

void parseXmlStream(std::string_view data, std::string_view partName, XmlStreamHandler& handler) {
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser)
        throw QuilloraError("無法建立 XML 解析器。");
    Context context{parser.get(), handler, nullptr};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces: expat takes an int length.
    constexpr std::size_t kPiece = 1 << 20;
    bool ok = true;
    do {
        const std::size_t length = std::min(kPiece, data.size());
        const bool last = length == data.size();
        ok = XML_Parse(parser.get(), data.data(), static_cast<int>(length), last ? XML_TRUE : XML_FALSE) ==
             XML_STATUS_OK;
        data.remove_prefix(length);
    } while (ok && !data.empty());
    if (context.failure)
        std::rethrow_exception(context.failure);
    if (context.doctype)
        throw QuilloraError("Excel 檔案的 " + std::string(partName) + " 含有 DOCTYPE 宣告，無法讀取。");
    if (!ok) {
        const XML_Error code = XML_GetErrorCode(parser.get());
        throw QuilloraError("Excel 檔案的 " + std::string(partName) + " 不是有效的 XML（第 " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + " 行：" + XML_ErrorString(code) +
                            "）。");
    }
}

std::string_view attributeValue(const XmlStreamHandler::Attributes& attributes, std::string_view name, bool* found) {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            if (found)
                *found = true;
            return value;
        }
    }
    if (found)
        *found = false;
    return {};
}

} // namespace quillora
