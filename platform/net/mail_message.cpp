/*
 * Checks mail addresses and renders the header texts of a message. MessageHeaders puts the lines
 * together: address lists are folded, subject and mailer name go through EncodeSubject, and the
 * date and message ID come from the time passed in. It does not check addresses itself, so
 * CheckAddress must have passed each one first, as the SMTP client does. Attachment names are
 * rendered separately, one line for each MIME part.
 */
#include "platform/net/mail_message.h"

#include <random>

#include "platform/net/curl_easy.h"
#include "platform/net/net_error.h"
#include "platform/os/codepage1250.h"

namespace korvex::net::detail {
namespace {

// Three bytes become four characters; a remainder of one or two bytes is padded with "=". The
// single byte "M" (0x4D) gives the indexes 19 and 16, so "TQ==". The unsigned casts keep bytes
// above 0x7F from being sign-extended into the other bits.
std::string Base64(const std::string& Bytes) {
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    size_t I = 0;
    for (; I + 2 < Bytes.size(); I += 3) {
        const unsigned V = (unsigned char)Bytes[I] << 16 | (unsigned char)Bytes[I + 1] << 8 | (unsigned char)Bytes[I + 2];
        Out += Alphabet[V >> 18];
        Out += Alphabet[(V >> 12) & 63];
        Out += Alphabet[(V >> 6) & 63];
        Out += Alphabet[V & 63];
    }
    if (I < Bytes.size()) {
        unsigned V = (unsigned char)Bytes[I] << 16;
        if (I + 1 < Bytes.size()) V |= (unsigned char)Bytes[I + 1] << 8;
        Out += Alphabet[V >> 18];
        Out += Alphabet[(V >> 12) & 63];
        Out += I + 1 < Bytes.size() ? Alphabet[(V >> 6) & 63] : '=';
        Out += '=';
    }
    return Out;
}

// Header lines stay below 78 characters: items joined by ", " until the
// next would pass it, then on a folded line.
std::string FoldList(const std::string& Name, const std::vector<std::string>& Items, const std::string& Separator) {
    std::string Out = Name + ": ";
    size_t LineLength = Out.size();
    for (size_t I = 0; I < Items.size(); ++I) {
        const std::string Item = Items[I] + (I + 1 < Items.size() ? Separator : "");
        // The separator counts towards the length. After "To: " (4), an item of 40 makes 44;
        // another 40 would make 84, over 76, so it starts a new line at 1 + 40 = 41. The first
        // item never folds, however long it is.
        if (I > 0 && LineLength + Item.size() > 76) {
            while (!Out.empty() && Out.back() == ' ') Out.pop_back();
            Out += "\r\n ";
            LineLength = 1;
        }
        Out += Item;
        LineLength += Item.size();
    }
    while (!Out.empty() && Out.back() == ' ') Out.pop_back();
    return Out;
}

std::string DomainOf(const std::string& Address) {
    const size_t At = Address.find('@');
    return At == std::string::npos ? "localhost" : Address.substr(At + 1);
}

std::string DateHeader(std::time_t Now) {
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm Local {};
    localtime_r(&Now, &Local);
    const long Offset = Local.tm_gmtoff / 60;
    // The sign is printed on its own and the digits come from the absolute value: an offset of
    // -12600 seconds is -210 minutes and prints as -0330. Half an hour west keeps its minus this
    // way although its hour is 0.
    const long Minutes = Offset < 0 ? -Offset : Offset;
    char Text[64];
    std::snprintf(Text, sizeof Text, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[Local.tm_wday % 7],
                  Local.tm_mday, Months[Local.tm_mon % 12], Local.tm_year + 1900, Local.tm_hour, Local.tm_min,
                  Local.tm_sec, Offset < 0 ? '-' : '+', Minutes / 60, Minutes % 60);
    return Text;
}

}  // namespace

void CheckAddress(const std::string& What, const std::string& Address) {
    size_t Ats = 0;
    for (const unsigned char C : Address) {
        if (C < 0x20 || C == 0x7f || C == ' ' || C == '<' || C == '>' || C == ',')
            throw ENetError(What + ": the address \"" + Address + "\" holds a character an address cannot hold");
        if (C == '@') ++Ats;
    }
    // An empty address fails here with no "@" counted, which is what makes front and back below
    // valid to call.
    if (Ats != 1) throw ENetError(What + ": \"" + Address + "\" is not an address (one \"@\")");
    if (Address.front() == '@' || Address.back() == '@')
        throw ENetError(What + ": \"" + Address + "\" is not an address");
}

std::string EncodeSubject(const std::string& Subject) {
    std::string Clean;
    for (size_t I = 0; I < Subject.size(); ++I) {
        const unsigned char C = Subject[I];
        if (C == '\r' || C == '\n') {
            while (I + 1 < Subject.size() && (Subject[I + 1] == '\r' || Subject[I + 1] == '\n')) ++I;
            Clean += ' ';
        } else {
            Clean += (C < 0x20 || C == 0x7f) ? ' ' : char(C);
        }
    }
    // Long ASCII text is encoded as well, because only the encoded form is broken into folded
    // lines.
    if (os::IsAscii(Clean) && Clean.size() <= 900) return Clean;
    // Encoded words of at most 45 bytes, never splitting a UTF-8 letter.
    std::vector<std::string> Words;
    size_t Start = 0;
    while (Start < Clean.size()) {
        // A byte of the form 10xxxxxx continues a letter, so the cut moves back to the letter's
        // first byte: with a two-byte letter at offsets 44 and 45 the word ends at 44. Stopping at
        // Start + 1 keeps the loop advancing through a run of stray continuation bytes. 45 bytes
        // make 60 Base64 characters, 72 with the markers.
        size_t End = std::min(Clean.size(), Start + 45);
        while (End < Clean.size() && End > Start + 1 && (static_cast<unsigned char>(Clean[End]) & 0xC0) == 0x80) --End;
        Words.push_back("=?UTF-8?B?" + Base64(Clean.substr(Start, End - Start)) + "?=");
        Start = End;
    }
    std::string Out;
    // Decoders drop the white space between neighbouring encoded words, so the fold adds no blank
    // to the subject.
    for (size_t I = 0; I < Words.size(); ++I) Out += (I > 0 ? "\r\n " : "") + Words[I];
    return Out;
}

std::string AttachmentDisposition(const std::string& FileName) {
    // A control character also sends an ASCII name down the percent-encoded path, where a CR
    // becomes %0D and cannot break the header line. A blank becomes %20 there, while the quoted
    // form keeps it.
    bool Plain = os::IsAscii(FileName);
    for (const unsigned char C : FileName)
        if (C < 0x20 || C == 0x7f) Plain = false;
    if (Plain) {
        std::string Quoted;
        for (const char C : FileName) {
            if (C == '"' || C == '\\') Quoted += '\\';
            Quoted += C;
        }
        return "Content-Disposition: attachment; filename=\"" + Quoted + "\"";
    }
    static const char Hex[] = "0123456789ABCDEF";
    std::string Encoded;
    for (const unsigned char C : FileName) {
        if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '.' || C == '-' ||
            C == '_') {
            Encoded += char(C);
        } else {
            Encoded += '%';
            Encoded += Hex[C >> 4];
            Encoded += Hex[C & 15];
        }
    }
    return "Content-Disposition: attachment; filename*=UTF-8''" + Encoded;
}

std::vector<std::string> MessageHeaders(const TMailMessage& Message, const std::string& MailAgent, std::time_t Now) {
    std::vector<std::string> Headers;
    Headers.push_back("From: " + Message.From);
    Headers.push_back(FoldList("To", Message.Recipients, ", "));
    if (!Message.CCList.empty()) Headers.push_back(FoldList("Cc", Message.CCList, ", "));
    Headers.push_back("Subject: " + EncodeSubject(Message.Subject));
    Headers.push_back(DateHeader(Now));
    std::random_device Seed;
    std::mt19937_64 Random(Seed());
    char Id[40];
    // 16 hex digits, a dot, at most 20 characters for the time and the closing zero make 38, which
    // fits in Id.
    std::snprintf(Id, sizeof Id, "%016llx.%lld", static_cast<unsigned long long>(Random()), static_cast<long long>(Now));
    Headers.push_back(std::string("Message-ID: <") + Id + "@" + DomainOf(Message.From) + ">");
    Headers.push_back("MIME-Version: 1.0");
    // The mailer name gets the same cleaning as a subject; an empty one stays empty and its header
    // is left out.
    std::string Agent = EncodeSubject(MailAgent);
    if (!Agent.empty()) Headers.push_back("X-Mailer: " + Agent);
    return Headers;
}

}  // namespace korvex::net::detail
