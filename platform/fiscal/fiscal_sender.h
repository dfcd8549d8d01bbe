// Sending signed requests to the fiscal verification service over HTTPS,
// with the taxpayer's certificate as client certificate, and reading the
// service's reply into the short texts the callers parse.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/fiscal/fiscal_certificate.h"

namespace korvex::fiscal {

enum class TRequestKind { Invoice, BusinessPremise, Echo };

struct TSendLimits {
    std::chrono::milliseconds Connect{5000};
    // The whole exchange, connection included.
    std::chrono::milliseconds Total{10000};
};

// At most this much of a reply is read; a longer one is unreadable.
inline constexpr size_t kMaxReplyBytes = 1 << 20;

// Posts the request unchanged and returns, on success:
//   Invoice          "EOR:  " <EOR> CR LF "DATUM:" <date-time> CR LF "MSID:" <message id>
//   BusinessPremise  "OK"
//   Echo             the echoed text
// and an "ERR:" text otherwise. A request that already is an "ERR:" text
// (a failed signing passed on) comes back as it stands, and nothing is sent.
std::string SendRequest(TRequestKind Kind, std::string_view Request, std::string_view Endpoint,
                        const TFiscalCertificate& Certificate, const TSendLimits& Limits);

// As the callers pass it: the path and password in Windows-1250.
std::string SendRequest(TRequestKind Kind, std::string_view Request, std::string_view Endpoint,
                        const char* PathCp1250, const char* PasswordCp1250, const TSendLimits& Limits);

// The connection test: sends an unsigned fu:EchoRequest with the text
// (Windows-1250) and returns the echo, or "Povezava na FURS ne deluje!",
// CR LF and the reason.
std::string SendEcho(std::string_view TextCp1250, std::string_view Endpoint, const char* PathCp1250,
                     const char* PasswordCp1250, const TSendLimits& Limits);

// The SOAP envelope of an echo request.
std::string EchoRequest(std::string_view TextUtf8);

}  // namespace korvex::fiscal
