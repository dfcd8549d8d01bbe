// Fiscal documents for the tests, written as the callers write them, and
// the checks made on them: the schema and an outline to compare elements.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace korvex::fiscal::testing {

// The fixture testdata/<Name>, line by line in Windows-1250 with CR LF after
// every line, converted to UTF-8: the text the callers hand to the library.
std::string CallerDocument(const std::string& Name);

// The elements of a subtree, one line each: namespace, name and, for a leaf,
// its text.
std::string ElementOutline(const xmlNode* Node);

// "" when the element validates against testdata/fiscal_documents.xsd,
// libxml2's messages otherwise.
std::string SchemaErrors(xmlNode* Element);
// The same for a bare document text as the callers write it (the fu prefix
// undeclared).
std::string BareDocumentSchemaErrors(const std::string& DocumentUtf8);

}  // namespace korvex::fiscal::testing
