// The protective mark of a bill: the MD5 of the RSA-SHA256 signature
// (PKCS#1 v1.5) of the source text, as 32 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "platform/fiscal/fiscal_certificate.h"

namespace korvex::fiscal {

// The source bytes are signed exactly as given. Returns "ERR" when the
// signature cannot be made.
std::string ProtectedMark(std::string_view Source, const TFiscalCertificate& Certificate);

// As the callers pass it: the path and password in Windows-1250. "ERR" for
// any certificate that cannot be used.
std::string ProtectedMark(std::string_view Source, const char* PathCp1250, const char* PasswordCp1250);

}  // namespace korvex::fiscal
