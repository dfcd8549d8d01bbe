/*
 * Prepares fiscal documents for the tests and checks XML elements against the schema.
 * CallerDocument turns a fixture into the text a caller would pass, BareDocumentSchemaErrors wraps
 * such a text so that it parses and hands its element to SchemaErrors, and ElementOutline flattens
 * a subtree into text that two documents can be compared by. Problems with a fixture throw, while
 * schema findings are returned as text.
 */
#include "platform/fiscal/testing/fiscal_test_documents.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fiscal/fiscal_xml.h"
#include "platform/os/codepage1250.h"

namespace korvex::fiscal::testing {
namespace {

const std::string kTestData = KORVEX_FISCAL_TESTDATA;

// libxml2 calls this printf-style, with Context being the std::string given at registration. Text
// is appended, so several messages add up; one call contributes at most 1023 characters.
void CollectError(void* Context, const char* Format, ...) {
    va_list Args;
    va_start(Args, Format);
    char Buffer[1024];
    vsnprintf(Buffer, sizeof Buffer, Format, Args);
    va_end(Args);
    *static_cast<std::string*>(Context) += Buffer;
}

}  // namespace

std::string CallerDocument(const std::string& Name) {
    std::ifstream In(kTestData + "/" + Name, std::ios::binary);
    if (!In) throw std::runtime_error("no fixture " + Name);
    std::string Ansi;
    // getline drops the LF and the loop adds CR LF, also after a last line that had none: "a\nb"
    // becomes "a\r\nb\r\n".
    for (std::string Line; std::getline(In, Line);) {
        // The detour through Windows-1250 rejects fixtures with characters a caller could not have
        // sent.
        auto Converted = os::Utf8ToCp1250(Line);
        if (!Converted) throw std::runtime_error("fixture " + Name + " is not Windows-1250 text");
        Ansi += *Converted + "\r\n";
    }
    return os::Cp1250ToUtf8(Ansi);
}

std::string ElementOutline(const xmlNode* Node) {
    std::string Result;
    if (Node == nullptr || Node->type != XML_ELEMENT_NODE) return Result;
    Result += (Node->ns != nullptr ? reinterpret_cast<const char*>(Node->ns->href) : "") + std::string("|") +
              reinterpret_cast<const char*>(Node->name);
    // Text is printed for elements without child elements; the indentation between children thus
    // stays out of the outline.
    bool Leaf = true;
    for (const xmlNode* Child = Node->children; Child != nullptr; Child = Child->next)
        if (Child->type == XML_ELEMENT_NODE) Leaf = false;
    if (Leaf) Result += "=" + NodeText(Node);
    Result += "\n";
    for (const xmlNode* Child = Node->children; Child != nullptr; Child = Child->next) Result += ElementOutline(Child);
    return Result;
}

std::string SchemaErrors(xmlNode* Element) {
    std::string Errors;
    xmlSchemaParserCtxtPtr ParserCtxt = xmlSchemaNewParserCtxt((kTestData + "/fiscal_documents.xsd").c_str());
    // Parser and validator messages, warnings included, collect in the same string.
    xmlSchemaSetParserErrors(ParserCtxt, CollectError, CollectError, &Errors);
    xmlSchemaPtr Schema = xmlSchemaParse(ParserCtxt);
    xmlSchemaFreeParserCtxt(ParserCtxt);
    if (Schema == nullptr) return "schema does not parse: " + Errors;
    xmlSchemaValidCtxtPtr Ctxt = xmlSchemaNewValidCtxt(Schema);
    xmlSchemaSetValidErrors(Ctxt, CollectError, CollectError, &Errors);
    int Result = xmlSchemaValidateOneElement(Ctxt, Element);
    xmlSchemaFreeValidCtxt(Ctxt);
    xmlSchemaFree(Schema);
    // An empty result means valid, so a failure that produced no message needs a text of its own,
    // such as "invalid (-1)".
    if (Result != 0 && Errors.empty()) Errors = "invalid (" + std::to_string(Result) + ")";
    return Errors;
}

std::string BareDocumentSchemaErrors(const std::string& DocumentUtf8) {
    std::string Error;
    // The wrapper declares the fu prefix, without which the bare document's names would have no
    // namespace and not match the schema.
    TXmlDocPtr Doc = ParseXml(std::string("<w xmlns:fu=\"") + kFuNamespace + "\">" + DocumentUtf8 + "</w>", Error);
    if (!Doc) return "not well-formed: " + Error;
    // Line breaks before the document become text nodes under the wrapper, so the first element is
    // searched for.
    xmlNode* Element = xmlDocGetRootElement(Doc.get())->children;
    while (Element != nullptr && Element->type != XML_ELEMENT_NODE) Element = Element->next;
    if (Element == nullptr) return "no element";
    return SchemaErrors(Element);
}

}  // namespace korvex::fiscal::testing
