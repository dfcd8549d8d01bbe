// The company-register library Drelisto.dll: its one export sends the search
// to the service and hands the reply back as UTF-16 text (lookup_abi.h).
// Nothing leaves it as an exception, and any failure leaves the result null.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <string>

#include "platform/lookup/lookup_abi.h"
#include "platform/lookup/register_query.h"
#include "platform/os/codepage1250.h"

#define LOOKUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace korvex::lookup;

// libcurl counts its starts and stops itself, so the host's own use of it
// goes on after the library is unloaded.
struct TCurlRuntime {
    TCurlRuntime() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~TCurlRuntime() { curl_global_cleanup(); }
} Runtime;

std::string Utf8Of(const char* Cp1250) { return Cp1250 != nullptr ? korvex::os::Cp1250ToUtf8(Cp1250) : std::string(); }

int Search(const char* Url, int Limit, const char* Naziv, const char* Naslov, const char* Davcna, char16_t** Result)
{
    if (Url == nullptr || *Url == '\0' || Result == nullptr || Limit < 0) return kLookupBadArguments;
    const TRegisterQuery Query{Utf8Of(Naziv), Utf8Of(Naslov), Utf8Of(Davcna)};
    const TRegisterReply Reply = PostRegisterQuery(korvex::os::Cp1250ToUtf8(Url), Query,
                                                   std::chrono::seconds(Limit > 0 ? Limit : kLookupDefaultSeconds));
    if (Reply.Status != kLookupOk) return Reply.Status;
    const auto Text = Utf8ToUtf16(Reply.Body);
    // A zero would end the text early on the caller's side.
    if (!Text || Text->find(u'\0') != std::u16string::npos) return kLookupNotUtf8;
    auto* Copy = static_cast<char16_t*>(std::malloc((Text->size() + 1) * sizeof(char16_t)));
    if (Copy == nullptr) return kLookupNoMemory;
    std::memcpy(Copy, Text->data(), Text->size() * sizeof(char16_t));
    Copy[Text->size()] = u'\0';
    *Result = Copy;
    return kLookupOk;
}

}  // namespace

LOOKUP_EXPORT void JavnaBaza_Izbiranje(const char* Url, int Limit, const char* Naziv, const char* Naslov, int, int,
                                       const char* Davcna, int, int* Status, char16_t** Result)
{
    if (Result != nullptr) *Result = nullptr;
    int Code = kLookupNoMemory;
    try {
        Code = Search(Url, Limit, Naziv, Naslov, Davcna, Result);
    } catch (const std::bad_alloc&) {
        Code = kLookupNoMemory;
    } catch (...) {
        Code = kLookupBadArguments;
    }
    if (Status != nullptr) *Status = Code;
}

// The export's type is the contract's.
static_assert(std::is_same_v<decltype(&JavnaBaza_Izbiranje), TJavnaBazaIzbiranje>);
