// libxml2 helpers shared by the signer and the reply reader: parsing with
// network access, entity substitution and DTD loading off, and lookups by
// namespace and local name.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace korvex::fiscal {

inline constexpr const char* kFuNamespace = "http://www.fu.gov.si/";
inline constexpr const char* kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

struct TXmlDocFree {
    void operator()(xmlDoc* Doc) const { xmlFreeDoc(Doc); }
};
using TXmlDocPtr = std::unique_ptr<xmlDoc, TXmlDocFree>;

// Parses UTF-8 text; on failure returns nullptr with libxml2's message.
TXmlDocPtr ParseXml(std::string_view Text, std::string& Error);

bool IsElement(const xmlNode* Node, const char* Namespace, const char* Name);
// The first child element with that name, or nullptr.
xmlNode* ChildElement(const xmlNode* Parent, const char* Namespace, const char* Name);
// The concatenated text content of a node ("" for nullptr).
std::string NodeText(const xmlNode* Node);
// Escapes text for an element's content.
std::string EscapeXmlText(std::string_view Text);

}  // namespace korvex::fiscal
