// The texts the fiscal-service library returns to its callers, in UTF-8.
// The callers show whatever follows "ERR:" to the cashier.
#pragma once

#include <string_view>

namespace korvex::fiscal {

inline constexpr std::string_view kErrorPrefix = "ERR:";
// The protective mark of a certificate that cannot be used; the callers
// store the same value when the library cannot be loaded.
inline constexpr std::string_view kMarkError = "ERR";

inline constexpr std::string_view kConnectFailed = "ERR:Povezava s strežnikom FURS ni uspela (";
inline constexpr std::string_view kSecureConnectFailed = "ERR:Varna povezava s strežnikom FURS ni uspela (";
inline constexpr std::string_view kNoAnswer = "ERR:Strežnik FURS ni odgovoril v ";
inline constexpr std::string_view kHttpStatus = "ERR:Strežnik FURS je vrnil HTTP ";
inline constexpr std::string_view kUnreadableReply = "ERR:Odgovor strežnika FURS ni berljiv";
inline constexpr std::string_view kCertificateFailed = "ERR:Digitalnega potrdila ni mogoče odpreti (";
inline constexpr std::string_view kInvalidDocument = "ERR:Dokument ni veljaven (";

inline constexpr std::string_view kEchoFailed = "Povezava na FURS ne deluje!";
inline constexpr std::string_view kPremiseAccepted = "OK";

}  // namespace korvex::fiscal
