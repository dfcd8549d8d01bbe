/*
 * Drives libcurl to prove a POP3 login and to send MIME messages over SMTP. The state of each
 * client is its TCurlEasy: Connect drops the old connection, logs in and sends NOOP, and Send
 * insists on finding a connection open. Send checks the whole message before it touches the
 * network, then builds envelope, headers and MIME tree as locals that curl only points to. A
 * Disconnect made from a progress event becomes an abort request that Send completes.
 */
#include "platform/net/mail_clients.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

namespace korvex::net {
namespace {

// The host is pasted into a URL, so characters that would shift its parts are refused: an "@"
// would turn the text before it into a user name, a "/" would start the path.
void CheckServer(const std::string& Operation, const std::string& Host, int Port) {
    if (Host.empty() || Port <= 0 || Port > 65535) throw ENetError(Operation + ": no server given");
    if (!detail::IsLineSafe(Host) || Host.find_first_of(" /?#@") != std::string::npos)
        throw ENetError(Operation + ": \"" + Host + "\" is not a host name");
}

std::string Url(const char* Scheme, const std::string& Host, int Port) {
    return std::string(Scheme) + "://" + Host + ":" + std::to_string(Port) + "/";
}

struct TSlistFree {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistFree>;

// curl_slist_append returns null on failure and leaves the list as it was, so List stays the owner
// until the new head is known. A list that was not empty keeps its head, so without release the
// reset would free the very list it should hold.
void Append(TSlist& List, const std::string& Line) {
    curl_slist* Longer = curl_slist_append(List.get(), Line.c_str());
    if (Longer == nullptr) throw ENetError("out of memory");
    List.release();
    List.reset(Longer);
}

// A fresh connection: greeting, login, then NOOP as the command that proves
// the login. The connection stays open for what follows.
void ProveLogin(detail::TCurlEasy& Easy, const std::string& Operation, const std::function<CURL*()>& Begin) {
    // Closing first forces a real login with the present fields instead of reusing a connection
    // made under earlier ones.
    Easy.Close();
    try {
        CURL* Handle = Begin();
        // Left to itself curl would issue LIST for POP3 or HELP for SMTP. NOBODY matters for POP3:
        // without it curl would wait for the lone dot that ends a multi-line reply, which NOOP
        // never brings.
        curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, "NOOP");
        curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
        Easy.Perform(Operation);
    } catch (...) {
        Easy.Close();
        throw;
    }
}

}  // namespace

void TPop3Client::Connect() {
    const std::string Operation = "POP3 Connect to " + Host + ":" + std::to_string(Port);
    CheckServer(Operation, Host, Port);
    // POP3 sends the name and password as command lines, so a line break in either would end the
    // command and start another.
    if (!detail::IsLineSafe(Username) || !detail::IsLineSafe(Password))
        throw ENetError(Operation + ": control character in the login");
    ProveLogin(Easy, Operation, [&] {
        CURL* Handle = Easy.Begin(Host, Port, Username, Password, ConnectTimeout, StallLimit);
        curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "pop3");
        curl_easy_setopt(Handle, CURLOPT_URL, Url("pop3", Host, Port).c_str());
        return Handle;
    });
}

CURL* TSmtpClient::Begin() {
    CURL* Handle = Easy.Begin(Host, Port, Username, Password, ConnectTimeout, StallLimit);
    curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(Handle, CURLOPT_URL, Url("smtp", Host, Port).c_str());
    if (!Username.empty()) curl_easy_setopt(Handle, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    return Handle;
}

void TSmtpClient::Connect() {
    const std::string Operation = "SMTP Connect to " + Host + ":" + std::to_string(Port);
    if (Easy.InEvent()) throw ENetError(Operation + ": not allowed inside a progress event");
    CheckServer(Operation, Host, Port);
    ProveLogin(Easy, Operation, [&] { return Begin(); });
}

// A progress event runs inside the transfer that uses this handle, so the close is only requested
// here; the catch block in Send carries it out once the transfer has thrown.
void TSmtpClient::Disconnect() {
    if (Easy.InEvent()) {
        Easy.RequestAbort();
        return;
    }
    Easy.Close();
}

void TSmtpClient::Send(const TMailMessage& Message) {
    const std::string Operation = "SMTP Send";
    if (Easy.InEvent()) throw ENetError(Operation + ": not allowed inside a progress event");
    CheckServer(Operation, Host, Port);
    // Addresses later go unescaped into the envelope and the header lines, so each must pass
    // before anything is built. Coming before the Open check, a bad address is reported even on a
    // client that never connected.
    detail::CheckAddress(Operation, Message.From);
    if (Message.Recipients.empty() && Message.CCList.empty()) throw ENetError(Operation + ": no recipient");
    for (const std::string& Address : Message.Recipients) detail::CheckAddress(Operation, Address);
    for (const std::string& Address : Message.CCList) detail::CheckAddress(Operation, Address);
    // curl reads the files only while sending, so a missing file, a directory or an unreadable
    // file is caught here, before the server hears of the message.
    for (const std::string& Path : Message.Attachments) {
        struct stat St {};
        if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || ::access(Path.c_str(), R_OK) != 0)
            throw ENetError(Operation + ": cannot read the attachment \"" + Path + "\"");
    }
    if (!Easy.Open()) throw ENetError(Operation + ": not connected");

    try {
        CURL* Handle = Begin();
        // Curl keeps pointers to these lists, not copies. Locals die in reverse order, so the
        // lists and Mime, declared before Unbind, are still alive when it clears the handle.
        TSlist Envelope, Headers;
        for (const std::string& Address : Message.Recipients) Append(Envelope, "<" + Address + ">");
        for (const std::string& Address : Message.CCList) Append(Envelope, "<" + Address + ">");
        for (const std::string& Header : detail::MessageHeaders(Message, MailAgent, std::time(nullptr)))
            Append(Headers, Header);

        std::unique_ptr<curl_mime, decltype(&curl_mime_free)> Mime(curl_mime_init(Handle), &curl_mime_free);
        if (Mime == nullptr) throw ENetError(Operation + ": out of memory");
        std::string Body;
        for (const std::string& Line : Message.Body) Body += Line + "\r\n";
        curl_mimepart* Text = curl_mime_addpart(Mime.get());
        if (Text == nullptr || curl_mime_data(Text, Body.data(), Body.size()) != CURLE_OK ||
            curl_mime_type(Text, "text/plain; charset=UTF-8") != CURLE_OK ||
            curl_mime_encoder(Text, "quoted-printable") != CURLE_OK)
            throw ENetError(Operation + ": cannot build the message");
        for (const std::string& Path : Message.Attachments) {
            curl_mimepart* Part = curl_mime_addpart(Mime.get());
            TSlist PartHeaders;
            Append(PartHeaders, detail::AttachmentDisposition(std::filesystem::path(Path).filename().string()));
            // curl_mime_filedata also gives the part a file name of its own; clearing it leaves
            // the naming to the Content-Disposition line built above.
            if (Part == nullptr || curl_mime_filedata(Part, Path.c_str()) != CURLE_OK ||
                curl_mime_filename(Part, nullptr) != CURLE_OK ||
                curl_mime_type(Part, "application/octet-stream") != CURLE_OK ||
                curl_mime_encoder(Part, "base64") != CURLE_OK ||
                curl_mime_headers(Part, PartHeaders.get(), 1) != CURLE_OK)
                throw ENetError(Operation + ": cannot attach \"" + Path + "\"");
            PartHeaders.release();  // the part owns them now
        }

        // The handle must let go of the lists and the MIME tree before they
        // are freed, whichever way this ends.
        struct TUnbind {
            CURL* Handle;
            // On a throw this runs during unwinding, before the catch block below, so a Close
            // there finds the handle already rid of these pointers.
            ~TUnbind() {
                curl_easy_setopt(Handle, CURLOPT_MIMEPOST, nullptr);
                curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, nullptr);
                curl_easy_setopt(Handle, CURLOPT_MAIL_RCPT, nullptr);
            }
        } Unbind{Handle};
        curl_easy_setopt(Handle, CURLOPT_MAIL_FROM, ("<" + Message.From + ">").c_str());
        curl_easy_setopt(Handle, CURLOPT_MAIL_RCPT, Envelope.get());
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, Headers.get());
        curl_easy_setopt(Handle, CURLOPT_MIMEPOST, Mime.get());
        curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);
        Easy.Perform(Operation, &OnWork, true);
        // What went out, counting the dots SMTP adds at line starts.
        curl_off_t Sent = 0;
        curl_easy_getinfo(Handle, CURLINFO_SIZE_UPLOAD_T, &Sent);
        Easy.FinishWork(Operation, Sent);
    } catch (...) {
        // Finishes what Disconnect asked for from inside an event. After any other failure nothing
        // is closed here.
        if (Easy.AbortWasRequested()) Easy.Close();
        throw;
    }
}

}  // namespace korvex::net
