// The library side of the company-register lookup: the search sent to the
// configured service as a form POST over libcurl, and the reply checked and
// turned into the UTF-16 text that the library hands back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::lookup {

// The three search texts, UTF-8.
struct TRegisterQuery {
    std::string Naziv;
    std::string Naslov;
    std::string Davcna;
};

struct TRegisterReply {
    int Status = 0;    // a code of lookup_abi.h
    std::string Body;  // the reply's bytes when Status is kLookupOk
};

// POSTs the texts as the form fields naziv, naslov and davcna to Url (http
// or https), following no redirect, within Limit in all (the connection
// within the shorter of Limit and the connect limit). A reply over the cap
// is cut off as it arrives.
TRegisterReply PostRegisterQuery(const std::string& Url, const TRegisterQuery& Query, std::chrono::seconds Limit);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) as UTF-16; nullopt for anything else.
std::optional<std::u16string> Utf8ToUtf16(std::string_view Utf8);

}  // namespace korvex::lookup
