/*
 * Wraps libxml2 so that callers hand in text and get back either an owned document or an error
 * message. The lookups then walk that document's nodes by namespace and local name. Their node
 * pointers belong to the document, so they are valid no longer than the TXmlDocPtr that holds it.
 * EscapeXmlText serves the opposite direction, when plain text is put into markup.
 */
#include "platform/fiscal/fiscal_xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>

namespace korvex::fiscal {

TXmlDocPtr ParseXml(std::string_view Text, std::string& Error) {
    // libxml2 takes the length as an int, so a larger size must be refused before the cast below.
    if (Text.size() > static_cast<size_t>(INT_MAX)) {
        Error = "document too large";
        return nullptr;
    }
    xmlParserCtxtPtr Ctxt = xmlNewParserCtxt();
    if (Ctxt == nullptr) {
        Error = "out of memory";
        return nullptr;
    }
    // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay unexpanded
    // and nothing outside the text is read.
    TXmlDocPtr Doc(xmlCtxtReadMemory(Ctxt, Text.data(), static_cast<int>(Text.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!Doc || !Ctxt->wellFormed) {
        // Last points into the context, so its message and line are copied before
        // xmlFreeParserCtxt.
        const xmlError* Last = xmlCtxtGetLastError(Ctxt);
        Error = Last != nullptr && Last->message != nullptr ? Last->message : "not well-formed";
        while (!Error.empty() && (Error.back() == '\n' || Error.back() == ' ')) Error.pop_back();
        if (Last != nullptr && Last->line > 0) Error += ", line " + std::to_string(Last->line);
        Doc.reset();
    }
    xmlFreeParserCtxt(Ctxt);
    return Doc;
}

// Compares the namespace URI, so the prefix used in the text does not matter; an element without a
// namespace does not match.
bool IsElement(const xmlNode* Node, const char* Namespace, const char* Name) {
    return Node != nullptr && Node->type == XML_ELEMENT_NODE && Node->ns != nullptr && Node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(Node->ns->href), Namespace) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(Node->name), Name) == 0;
}

xmlNode* ChildElement(const xmlNode* Parent, const char* Namespace, const char* Name) {
    if (Parent == nullptr) return nullptr;
    for (xmlNode* Child = Parent->children; Child != nullptr; Child = Child->next)
        if (IsElement(Child, Namespace, Name)) return Child;
    return nullptr;
}

std::string NodeText(const xmlNode* Node) {
    if (Node == nullptr) return {};
    xmlChar* Content = xmlNodeGetContent(Node);
    std::string Result = Content != nullptr ? reinterpret_cast<const char*>(Content) : "";
    xmlFree(Content);
    return Result;
}

std::string EscapeXmlText(std::string_view Text) {
    std::string Result;
    Result.reserve(Text.size());
    for (char C : Text) {
        switch (C) {
            case '&': Result += "&amp;"; break;
            case '<': Result += "&lt;"; break;
            case '>': Result += "&gt;"; break;
            // A parser turns a literal CR LF into LF, while a character reference survives:
            // "a\r\nb" is written as "a&#13;\nb".
            case '\r': Result += "&#13;"; break;
            default: Result += C;
        }
    }
    return Result;
}

}  // namespace korvex::fiscal
