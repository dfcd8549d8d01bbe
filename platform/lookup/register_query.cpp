/*
 * Sends one search as a form POST and converts a reply from UTF-8 to UTF-16. PostRegisterQuery
 * builds the form with AppendField, sets the limits and lets libcurl feed the reply to Collect,
 * which gathers it in a TCollected on the stack. The outcome is then folded into one status code,
 * and the body is handed over only on success. Utf8ToUtf16 is a separate step for the caller, so
 * the body is still unchecked bytes when it is returned.
 */
#include "platform/lookup/register_query.h"

#include <curl/curl.h>

#include <memory>

#include "platform/lookup/lookup_abi.h"

namespace korvex::lookup {
namespace {

// Lets unique_ptr clean the handle up on every early return.
struct TCurlDeleter {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};

// What Collect shares with PostRegisterQuery; TooLarge tells a reply cut off at the cap from other
// write errors.
struct TCollected {
    std::string Body;
    bool TooLarge = false;
};

// The body never grows past the cap, so the subtraction cannot wrap. With 4194300 bytes held, a
// piece of 4 still fits and one of 5 ends the transfer; nothing of the refused piece is kept.
size_t Collect(char* Data, size_t Size, size_t Count, void* State)
{
    auto& Collected = *static_cast<TCollected*>(State);
    const size_t Bytes = Size * Count;
    if (Bytes > kLookupReplyCap - Collected.Body.size()) {
        Collected.TooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    Collected.Body.append(Data, Bytes);
    return Bytes;
}

// Appends one name=value pair, with "&" before all but the first. Escaping turns Čebelarstvo into
// %C4%8Cebelarstvo and also covers "&" and "=", so a value cannot split the form. An empty value
// still sends its name. The escaped text belongs to libcurl and goes back through curl_free.
bool AppendField(CURL* Handle, std::string& Form, const char* Name, const std::string& Value)
{
    char* Escaped = curl_easy_escape(Handle, Value.data(), static_cast<int>(Value.size()));
    if (Escaped == nullptr) return false;
    if (!Form.empty()) Form += '&';
    Form += Name;
    Form += '=';
    Form += Escaped;
    curl_free(Escaped);
    return true;
}

}  // namespace

TRegisterReply PostRegisterQuery(const std::string& Url, const TRegisterQuery& Query, std::chrono::seconds Limit)
{
    TRegisterReply Reply;
    std::unique_ptr<CURL, TCurlDeleter> Handle(curl_easy_init());
    CURL* C = Handle.get();
    if (C == nullptr) {
        Reply.Status = kLookupNoMemory;
        return Reply;
    }
    std::string Form;
    if (!AppendField(C, Form, "naziv", Query.Naziv) || !AppendField(C, Form, "naslov", Query.Naslov) ||
        !AppendField(C, Form, "davcna", Query.Davcna)) {
        Reply.Status = kLookupNoMemory;
        return Reply;
    }
    // Both limits are in milliseconds: 20 seconds give 20000 in all and 5000 to connect, 1 second
    // gives 1000 for both. Zero would mean no total limit to libcurl; Search turns it into the
    // default first.
    const long Total = static_cast<long>(Limit.count()) * 1000;
    const long Connect = std::min<long>(Total, kLookupConnectSeconds * 1000L);
    TCollected Collected;
    // The chain stops at the first option refused. libcurl does not copy CURLOPT_POSTFIELDS, so
    // Form must stay unchanged until the transfer ends. CURLOPT_MAXFILESIZE_LARGE refuses a reply
    // by its declared length, while Collect catches one that declares none. CURLOPT_NOSIGNAL keeps
    // timeouts from raising signals in the host process.
    const bool Ready = curl_easy_setopt(C, CURLOPT_URL, Url.c_str()) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_POST, 1L) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Form.size())) ==
                           CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_POSTFIELDS, Form.data()) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLookupReplyCap)) ==
                           CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, Collect) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_WRITEDATA, &Collected) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, Connect) == CURLE_OK &&
                       curl_easy_setopt(C, CURLOPT_TIMEOUT_MS, Total) == CURLE_OK;
    if (!Ready) {
        Reply.Status = kLookupBadArguments;
        return Reply;
    }
    const CURLcode Result = curl_easy_perform(C);
    long Code = 0;
    curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Code);
    // The size is tested first because stopping in Collect makes libcurl report a write error,
    // which would otherwise end up as kLookupNoConnection. A redirect, not being followed, counts
    // as a finished transfer and falls to the status test.
    if (Collected.TooLarge || Result == CURLE_FILESIZE_EXCEEDED) {
        Reply.Status = kLookupTooLarge;
    } else if (Result == CURLE_UNSUPPORTED_PROTOCOL || Result == CURLE_URL_MALFORMAT) {
        Reply.Status = kLookupBadArguments;
    } else if (Result != CURLE_OK) {
        Reply.Status = kLookupNoConnection;
    } else if (Code < 200 || Code > 299) {
        Reply.Status = kLookupHttpError;
    } else {
        Reply.Status = kLookupOk;
        Reply.Body = std::move(Collected.Body);
    }
    return Reply;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view Utf8)
{
    std::u16string Text;
    // UTF-16 never needs more units than UTF-8 has bytes, so the text does not grow again.
    Text.reserve(Utf8.size());
    size_t At = 0;
    while (At < Utf8.size()) {
        const auto Lead = static_cast<unsigned char>(Utf8[At]);
        int Length = 0;
        char32_t Point = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form.
        char32_t Least = 0;
        if (Lead < 0x80) {
            Length = 1;
            Point = Lead;
        } else if (Lead >= 0xC2 && Lead <= 0xDF) {
            Length = 2;
            Point = Lead & 0x1F;
            Least = 0x80;
        } else if (Lead >= 0xE0 && Lead <= 0xEF) {
            Length = 3;
            Point = Lead & 0x0F;
            Least = 0x800;
        } else if (Lead >= 0xF0 && Lead <= 0xF4) {
            Length = 4;
            Point = Lead & 0x07;
            Least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (static_cast<size_t>(Length) > Utf8.size() - At) return std::nullopt;
        for (int I = 1; I < Length; ++I) {
            const auto Next = static_cast<unsigned char>(Utf8[At + static_cast<size_t>(I)]);
            if ((Next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: for Č, C4 8C, the lead leaves 4 and 8C adds
            // 0C, which gives 0x10C.
            Point = (Point << 6) | (Next & 0x3F);
        }
        if (Point < Least || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF)) return std::nullopt;
        if (Point >= 0x10000) {
            // Splits the remaining 20 bits into two halves: U+1F600 leaves 0xF600, which becomes
            // D83D and DE00.
            Point -= 0x10000;
            Text += static_cast<char16_t>(0xD800 + (Point >> 10));
            Text += static_cast<char16_t>(0xDC00 + (Point & 0x3FF));
        } else {
            Text += static_cast<char16_t>(Point);
        }
        At += static_cast<size_t>(Length);
    }
    return Text;
}

}  // namespace korvex::lookup
