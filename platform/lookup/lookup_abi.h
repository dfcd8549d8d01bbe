// The contract between the company-register library Drelisto.dll and the
// program that loads it: one C export of ten arguments, and how its reply
// travels. Both sides include this header and nothing else of each other.
//
// Arguments, in order:
//   1 Url     the service's http URL, zero-terminated Windows-1250
//   2 Limit   the reply's time limit in seconds; 0 is the library's own
//   3 Naziv   the name searched for, zero-terminated Windows-1250
//   4 Naslov  the address searched for, zero-terminated Windows-1250
//   5, 6      0
//   7 Davcna  the tax number searched for, zero-terminated Windows-1250
//   8         0
//   9 Status  set to kLookupOk, or to the failure's code (may be null)
//  10 Result  null before the call; gets the reply as UTF-16 text ending in
//             a zero, allocated with malloc by the library and released
//             with free by the caller; stays null on any failure
// A null text counts as empty.
#pragma once

#include <cstddef>

extern "C" {
using TJavnaBazaIzbiranje = void (*)(const char* Url, int Limit, const char* Naziv, const char* Naslov, int, int,
                                     const char* Davcna, int, int* Status, char16_t** Result);
}

namespace korvex::lookup {

inline constexpr const char* kLookupFileName = "Drelisto.dll";
inline constexpr const char* kLookupExport = "JavnaBaza_Izbiranje";

// The most of a reply that the library takes, in bytes on the wire.
inline constexpr std::size_t kLookupReplyCap = std::size_t{4} << 20;
// The library's own limits when argument 2 is 0.
inline constexpr int kLookupDefaultSeconds = 20;
inline constexpr int kLookupConnectSeconds = 5;

// The codes of argument 9.
enum : int {
    kLookupOk = 0,
    kLookupBadArguments = 1,  // no URL, or no place for the result
    kLookupNoConnection = 2,  // refused, unreachable, or the time ran out
    kLookupHttpError = 3,     // a status other than 2xx (redirects included)
    kLookupTooLarge = 4,      // more than kLookupReplyCap bytes
    kLookupNotUtf8 = 5,       // the reply is not well-formed UTF-8
    kLookupNoMemory = 6,
};

}  // namespace korvex::lookup
