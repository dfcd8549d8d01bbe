// Signed requests: the caller's bare fu:Invoice or fu:BusinessPremise,
// wrapped in a SOAP envelope with a message header and signed with an
// enveloped XML signature of the taxpayer's certificate.
#pragma once

#include <string>
#include <string_view>

#include "platform/fiscal/fiscal_certificate.h"

namespace korvex::fiscal {

enum class TDocumentKind { Invoice, BusinessPremise };

// The request as UTF-8 text, or an "ERR:" text: the document is empty, not
// well-formed or not of the kind expected, or it cannot be signed.
std::string SignRequest(TDocumentKind Kind, std::string_view DocumentUtf8, const TFiscalCertificate& Certificate);

// As the callers pass it: the path and password in Windows-1250.
std::string SignRequest(TDocumentKind Kind, std::string_view DocumentUtf8, const char* PathCp1250,
                        const char* PasswordCp1250);

// A random version-4 UUID, 36 characters.
std::string NewMessageId();

}  // namespace korvex::fiscal
