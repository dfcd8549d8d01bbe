// A mail message as the mail window composes it, and the header texts that
// the SMTP client renders from it. Texts are UTF-8; no CR or LF of any field
// ever reaches a header line or an SMTP command.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korvex::net {

struct TMailMessage {
    std::string From;
    std::vector<std::string> Recipients;  // To; the caller splits a comma list
    std::vector<std::string> CCList;
    std::string Subject;
    std::vector<std::string> Body;         // lines
    std::vector<std::string> Attachments;  // file paths; sent under bare names
};

namespace detail {

// Raises ENetError for an address that holds a control character, a blank,
// "<", ">" or ",", or that has not exactly one "@".
void CheckAddress(const std::string& What, const std::string& Address);
// The subject as it stands when it is plain ASCII, else as RFC 2047 encoded
// words; runs of CR and LF become one blank, other control characters blanks.
std::string EncodeSubject(const std::string& Subject);
// The Content-Disposition line of an attachment: filename="…" for an ASCII
// name, RFC 2231 filename*=UTF-8''… for any other.
std::string AttachmentDisposition(const std::string& FileName);
// From, To, Cc, Subject, Date, Message-ID, MIME-Version and X-Mailer, each a
// whole header (folded lines joined by CR LF and a blank).
std::vector<std::string> MessageHeaders(const TMailMessage& Message, const std::string& MailAgent,
                                        std::time_t Now);

}  // namespace detail
}  // namespace korvex::net
