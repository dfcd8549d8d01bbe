/*
 * Takes one request to the service over HTTPS and turns whatever happens into a short text.
 * SendRequest hands back an ERR: text untouched, then checks document, address and runtime before
 * Exchange opens a connection. Callbacks from libcurl and OpenSSL fill a TExchange while
 * curl_easy_perform runs, and Exchange then judges the outcome in a fixed order: time-out,
 * oversized reply, certificate set-up, other transport failures, SOAP fault, HTTP status, and last
 * the reply's contents. SendEcho goes the same way and puts its own first line before a failure.
 */
#include "platform/fiscal/fiscal_sender.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/fiscal/fiscal_runtime.h"
#include "platform/fiscal/fiscal_texts.h"
#include "platform/fiscal/fiscal_xml.h"
#include "platform/os/codepage1250.h"

namespace korvex::fiscal {
namespace {

struct TCurlFree {
    void operator()(CURL* Curl) const { curl_easy_cleanup(Curl); }
};
struct TSlistFree {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

// What one exchange collects from libcurl's callbacks.
struct TExchange {
    // Borrowed from the caller of Exchange, which blocks until the transfer is over, so the
    // certificate outlives its use here.
    const TFiscalCertificate* Certificate = nullptr;
    std::string Reply;
    // This flag and the next record that a callback stopped the transfer itself; libcurl's result
    // code would show just a general write or certificate error.
    bool ReplyTooLong = false;
    bool ContextFailed = false;
    // Our ClientHello went out: from here on a refusal is the secure
    // connection's failure, not the network's.
    bool HandshakeStarted = false;
    // A fatal TLS alert from the server: under TLS 1.3 a refused client
    // certificate arrives this way, at the first read after the handshake.
    bool FatalAlertReceived = false;
    std::string AlertText;
};

// The info callback has no user pointer; one exchange runs at a time on a
// thread, so the thread's current exchange is enough.
thread_local TExchange* CurrentExchange = nullptr;

// libcurl delivers a reply in pieces and gives up the transfer when fewer bytes are reported as
// taken than were handed over, so returning 0 stops an oversized one. A reply of exactly 1,048,576
// bytes still fits.
size_t CollectReply(char* Data, size_t Size, size_t Count, void* User) {
    auto* Exchange = static_cast<TExchange*>(User);
    size_t Bytes = Size * Count;
    if (Exchange->Reply.size() + Bytes > kMaxReplyBytes) {
        Exchange->ReplyTooLong = true;
        return 0;
    }
    Exchange->Reply.append(Data, Bytes);
    return Bytes;
}

void NoteHandshake(const SSL*, int Where, int Value) {
    // Null outside curl_easy_perform; there is then no exchange to note anything for.
    if (CurrentExchange == nullptr) return;
    if ((Where & SSL_CB_HANDSHAKE_START) != 0) CurrentExchange->HandshakeStarted = true;
    // Value holds the alert's level above its description: 0x0230 shifted right by 8 gives 2, the
    // fatal level. The first fatal alert is kept, and later ones do not replace its text.
    if ((Where & SSL_CB_READ_ALERT) != 0 && (Value >> 8) == SSL3_AL_FATAL && !CurrentExchange->FatalAlertReceived) {
        CurrentExchange->FatalAlertReceived = true;
        CurrentExchange->AlertText = SSL_alert_desc_string_long(Value);
    }
}

// Client certificate and key, and the certificate's CA certificates as
// trusted beside the system's store.
CURLcode PrepareContext(CURL*, void* SslCtx, void* User) {
    auto* Exchange = static_cast<TExchange*>(User);
    auto* Ctx = static_cast<SSL_CTX*>(SslCtx);
    const TFiscalCertificate& Certificate = *Exchange->Certificate;
    // The steps stop at the first failure. The last one checks that the private key belongs to the
    // certificate just set.
    bool Ok = SSL_CTX_use_certificate(Ctx, Certificate.Certificate()) == 1 &&
              SSL_CTX_use_PrivateKey(Ctx, Certificate.Key()) == 1 && SSL_CTX_check_private_key(Ctx) == 1;
    X509_STORE* Store = SSL_CTX_get_cert_store(Ctx);
    for (const auto& Ca : Certificate.CaCertificates()) {
        if (!Ok) break;
        // Each CA certificate goes to two places: the store that judges the server, and the chain
        // sent along with our own certificate. Both calls take their own reference, so the
        // TFiscalCertificate keeps its copy.
        Ok = Store != nullptr && X509_STORE_add_cert(Store, Ca.get()) == 1 &&
             SSL_CTX_add1_chain_cert(Ctx, Ca.get()) == 1;
    }
    // libcurl runs PrepareContext before it sets up the connection's SSL object, which inherits
    // the callback and so reports the handshake from its start.
    SSL_CTX_set_info_callback(Ctx, NoteHandshake);
    if (!Ok) {
        Exchange->ContextFailed = true;
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && Text.substr(0, Prefix.size()) == Prefix;
}

bool IsHttpsUrl(std::string_view Url) {
    if (Url.size() < 9) return false;
    std::string Scheme;
    for (char C : Url.substr(0, 8)) Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Scheme == "https://";
}

// Text of nothing but blanks becomes empty, so a blank element counts as an empty one for the
// callers below.
std::string Trimmed(std::string Text) {
    size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos) return {};
    size_t Last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(First, Last - First + 1);
}

bool IsUuid(std::string_view Text) {
    if (Text.size() != 36) return false;
    for (size_t I = 0; I < Text.size(); ++I) {
        // The dashes of the 8-4-4-4-12 form: "xxxxxxxx-" puts the first at index 8, and the next
        // follow at 13, 18 and 23. Hex digits may be of either case.
        bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
        if (Dash ? Text[I] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
    }
    return true;
}

// A line break inside the date-time would add a line to a reply that callers split into three.
// Bytes of 0x80 and above pass, as the cast keeps them from counting as negative.
bool IsPlainLine(std::string_view Text) {
    if (Text.empty()) return false;
    for (char C : Text)
        if (static_cast<unsigned char>(C) < 0x20) return false;
    return true;
}

std::string Unreadable() { return std::string(kUnreadableReply); }

// "ERR:" code and message of a fu:Error, or "" when there is none.
std::string ServiceError(const xmlNode* Response) {
    const xmlNode* Error = ChildElement(Response, kFuNamespace, "Error");
    if (Error == nullptr) return {};
    std::string Code = Trimmed(NodeText(ChildElement(Error, kFuNamespace, "ErrorCode")));
    std::string Message = Trimmed(NodeText(ChildElement(Error, kFuNamespace, "ErrorMessage")));
    // The space goes in only between two non-empty parts, so "S002" alone gives "ERR:S002". An
    // Error element with neither part still yields "ERR:", which is not empty and therefore counts
    // as an error in ReadReply.
    std::string Text = std::string(kErrorPrefix) + Code;
    if (!Code.empty() && !Message.empty()) Text += " ";
    return Text + Message;
}

std::string ReadReply(TRequestKind Kind, const xmlNode* Body) {
    // Indexed by TRequestKind, so the order must follow the enum: Invoice, BusinessPremise, Echo.
    // The same holds for kActions in Exchange.
    static constexpr const char* kNames[] = {"InvoiceResponse", "BusinessPremiseResponse", "EchoResponse"};
    const xmlNode* Response = ChildElement(Body, kFuNamespace, kNames[static_cast<int>(Kind)]);
    if (Response == nullptr) return Unreadable();
    // Looked for before anything else in the response: a premise response is accepted on its mere
    // presence, and would report "OK" even with an error inside.
    std::string Error = ServiceError(Response);
    if (!Error.empty()) return Error;
    // Returned untrimmed, so the caller can compare it with the text it sent.
    if (Kind == TRequestKind::Echo) return NodeText(Response);
    if (Kind == TRequestKind::BusinessPremise) return std::string(kPremiseAccepted);

    const xmlNode* Header = ChildElement(Response, kFuNamespace, "Header");
    std::string Eor = Trimmed(NodeText(ChildElement(Response, kFuNamespace, "UniqueInvoiceID")));
    std::string MessageId = Trimmed(NodeText(ChildElement(Header, kFuNamespace, "MessageID")));
    std::string DateTime = Trimmed(NodeText(ChildElement(Header, kFuNamespace, "DateTime")));
    // The callers store the EOR and the message id in columns of 40 and 36
    // characters, cut from fixed positions of the three lines: anything but
    // two UUIDs would be stored cut or partial.
    if (!IsUuid(Eor) || !IsUuid(MessageId) || !IsPlainLine(DateTime)) return Unreadable();
    // The two spaces after "EOR:" bring that label to six characters, the same as "DATUM:";
    // "MSID:" has five. Callers cut at these positions, so the labels cannot change width.
    return "EOR:  " + Eor + "\r\nDATUM:" + DateTime + "\r\nMSID:" + MessageId;
}

// The constant ends with an open parenthesis, which is closed here after the detail.
std::string ConnectFailed(const std::string& Detail) { return std::string(kConnectFailed) + Detail + ")"; }
std::string SecureFailed(const std::string& Detail) { return std::string(kSecureConnectFailed) + Detail + ")"; }

// Codes listed here give the secure-connection text, and others fall through to the plain
// connection text. Exchange asks this after the alert and reset checks, which catch TLS refusals
// that arrive under a general send or receive code.
bool IsTlsFailure(CURLcode Code) {
    switch (Code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// Under TLS 1.3 the client's half of the handshake is done before the
// server has judged the client's certificate. A server that refuses it
// sends its alert and closes at once, with our request unread: the reset
// often overtakes the alert, and the first write or read after the
// handshake fails with a reset instead. Before the first byte of a reply
// that is the server refusing the secure connection; an orderly close
// without a reply stays a connection failure.
bool ResetAfterHandshake(const TExchange& State, CURLcode Code, long OsErrno, long ReplyHeaderBytes) {
    // Once a byte of the reply has come in, the server had accepted the connection, and a later
    // reset is an ordinary network failure.
    if (!State.HandshakeStarted || ReplyHeaderBytes > 0 || !State.Reply.empty()) return false;
    if (Code != CURLE_SEND_ERROR && Code != CURLE_RECV_ERROR) return false;
    return OsErrno == ECONNRESET || OsErrno == EPIPE || OsErrno == ENOTCONN;
}

// Rounds up, so a limit is not shown as shorter than it was: 1500 ms gives 2 and 1000 ms gives 1.
long Seconds(std::chrono::milliseconds Limit) { return static_cast<long>((Limit.count() + 999) / 1000); }

std::string Exchange(TRequestKind Kind, std::string_view Request, std::string_view Endpoint,
                     const TFiscalCertificate& Certificate, const TSendLimits& Limits) {
    static constexpr const char* kActions[] = {"SOAPAction: /invoices", "SOAPAction: /invoices/register",
                                               "SOAPAction: /echo"};
    std::unique_ptr<CURL, TCurlFree> Curl(curl_easy_init());
    if (!Curl) return ConnectFailed("libcurl");
    std::unique_ptr<curl_slist, TSlistFree> Headers;
    // The bare "Expect:" removes the header libcurl may add to larger posts, which would have it
    // wait for a 100 Continue before sending the body.
    for (const char* Header : {"Content-Type: text/xml; charset=UTF-8", kActions[static_cast<int>(Kind)], "Expect:"}) {
        curl_slist* List = curl_slist_append(Headers.get(), Header);
        if (List == nullptr) return ConnectFailed("libcurl");
        // The append returns the head of the list, which from the second header on is the pointer
        // already owned. Without the release, reset would free the list it is about to keep. A
        // failed append leaves the old list with its owner.
        Headers.release();
        Headers.reset(List);
    }
    // The view need not end in a null character, and libcurl expects a C string.
    std::string Url(Endpoint);
    TExchange State;
    State.Certificate = &Certificate;
    char ErrorText[CURL_ERROR_SIZE] = {};
    CURL* C = Curl.get();
    // One refused option ends the call before anything is sent. The body is not copied by libcurl,
    // so Request must stay alive through the transfer, and its size is given because a view may
    // lack a terminator. Redirects are not followed: a 302 ends up as an HTTP status text. No
    // signals are used for time-outs, since the code runs inside a host process.
    bool Ok = curl_easy_setopt(C, CURLOPT_URL, Url.c_str()) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              // The service is reached directly, never through a proxy of the environment.
              curl_easy_setopt(C, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              // A cached store would keep one certificate's CA certificates for the next.
              curl_easy_setopt(C, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_SSL_CTX_FUNCTION, PrepareContext) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_SSL_CTX_DATA, &State) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_HTTPHEADER, Headers.get()) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.size())) ==
                  CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_POSTFIELDS, Request.data()) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, CollectReply) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_WRITEDATA, &State) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_ERRORBUFFER, ErrorText) == CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.Connect.count())) ==
                  CURLE_OK &&
              curl_easy_setopt(C, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.Total.count())) == CURLE_OK;
    if (!Ok) return ConnectFailed("libcurl");

    // Set just around the blocking call, whose callbacks run on this thread. Clearing it
    // afterwards keeps NoteHandshake from reaching a State that no longer exists.
    CurrentExchange = &State;
    CURLcode Code = curl_easy_perform(C);
    CurrentExchange = nullptr;
    // The buffer starts out empty, so an empty one means libcurl left no detail and the code's
    // general description is used.
    std::string Detail = ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Code);

    if (Code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t Connected = 0;
        curl_easy_getinfo(C, CURLINFO_CONNECT_TIME_T, &Connected);
        // A connect time of zero means no TCP connection came about. With limits of 5 s and 10 s
        // the text then names 5 s; once connected it names 10 s.
        long Limit = Connected == 0 && Limits.Connect < Limits.Total ? Seconds(Limits.Connect) : Seconds(Limits.Total);
        return std::string(kNoAnswer) + std::to_string(Limit) + " s";
    }
    // These two flags are read ahead of Code because they know the cause that Code only hints at.
    if (State.ReplyTooLong) return Unreadable();
    if (State.ContextFailed) return SecureFailed("odjemalčevo potrdilo");
    if (Code != CURLE_OK) {
        if (State.FatalAlertReceived) {
            // libcurl names the alert only when it is what the read failed on.
            if (Detail.find("alert") == std::string::npos) Detail += "; TLS alert: " + State.AlertText;
            return SecureFailed(Detail);
        }
        long OsErrno = 0;
        curl_easy_getinfo(C, CURLINFO_OS_ERRNO, &OsErrno);
        long ReplyHeaderBytes = 0;
        curl_easy_getinfo(C, CURLINFO_HEADER_SIZE, &ReplyHeaderBytes);
        if (ResetAfterHandshake(State, Code, OsErrno, ReplyHeaderBytes))
            return SecureFailed("connection reset after the TLS handshake: " + Detail);
        if (IsTlsFailure(Code)) return SecureFailed(Detail);
        return ConnectFailed(Detail);
    }

    long Status = 0;
    curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Status);
    std::string ParseError;
    // Parsed before the status is looked at, because a SOAP fault normally comes with HTTP 500 and
    // its own text says more than the number. The document owns the nodes used below and has to
    // outlive them.
    TXmlDocPtr Reply = ParseXml(State.Reply, ParseError);
    xmlNode* Envelope = Reply ? xmlDocGetRootElement(Reply.get()) : nullptr;
    xmlNode* Body = IsElement(Envelope, kSoapNamespace, "Envelope") ? ChildElement(Envelope, kSoapNamespace, "Body")
                                                                    : nullptr;
    if (xmlNode* Fault = ChildElement(Body, kSoapNamespace, "Fault")) {
        // SOAP 1.1 fault children are unqualified.
        std::string FaultCode, FaultText;
        for (xmlNode* Child = Fault->children; Child != nullptr; Child = Child->next) {
            // Line breaks and indentation between the elements are nodes too, and are passed over.
            if (Child->type != XML_ELEMENT_NODE) continue;
            std::string_view Name = reinterpret_cast<const char*>(Child->name);
            if (Name == "faultcode") FaultCode = Trimmed(NodeText(Child));
            if (Name == "faultstring") FaultText = Trimmed(NodeText(Child));
        }
        std::string Text = std::string(kErrorPrefix) + FaultCode;
        if (!FaultCode.empty() && !FaultText.empty()) Text += " ";
        return Text + FaultText;
    }
    // Comes before the body check, so an error page that is no envelope is reported by its status,
    // such as 404, and not as unreadable.
    if (Status != 200) return std::string(kHttpStatus) + std::to_string(Status);
    if (Body == nullptr) return Unreadable();
    return ReadReply(Kind, Body);
}

// The request must be a SOAP envelope holding the request element of its
// kind; the echo request is our own.
std::string CheckRequest(TRequestKind Kind, std::string_view Request) {
    if (Kind == TRequestKind::Echo) return {};
    // Caught ahead of the parser to give the caller a plain reason.
    if (Request.empty()) return std::string(kInvalidDocument) + "prazen zahtevek)";
    std::string Error;
    TXmlDocPtr Doc = ParseXml(Request, Error);
    if (!Doc) return std::string(kInvalidDocument) + Error + ")";
    xmlNode* Envelope = xmlDocGetRootElement(Doc.get());
    // Checks the envelope and the element's name, not the contents or the signature. That is
    // enough to stop a premise request sent as an invoice.
    const char* Name = Kind == TRequestKind::Invoice ? "InvoiceRequest" : "BusinessPremiseRequest";
    if (!IsElement(Envelope, kSoapNamespace, "Envelope") ||
        ChildElement(ChildElement(Envelope, kSoapNamespace, "Body"), kFuNamespace, Name) == nullptr)
        return std::string(kInvalidDocument) + "pričakovan zahtevek fu:" + Name + ")";
    return {};
}

}  // namespace

std::string EchoRequest(std::string_view TextUtf8) {
    // Escaping keeps an ampersand or angle bracket in the caller's text from breaking the
    // envelope.
    return std::string("<soapenv:Envelope xmlns:soapenv=\"") + kSoapNamespace + "\" xmlns:fu=\"" + kFuNamespace +
           "\"><soapenv:Body><fu:EchoRequest>" + EscapeXmlText(TextUtf8) +
           "</fu:EchoRequest></soapenv:Body></soapenv:Envelope>";
}

std::string SendRequest(TRequestKind Kind, std::string_view Request, std::string_view Endpoint,
                        const TFiscalCertificate& Certificate, const TSendLimits& Limits) {
    if (StartsWith(Request, kErrorPrefix)) return std::string(Request);
    if (std::string Invalid = CheckRequest(Kind, Request); !Invalid.empty()) return Invalid;
    if (!IsHttpsUrl(Endpoint)) return ConnectFailed("naslov ni https: " + std::string(Endpoint));
    if (!TFiscalRuntime::Started()) return ConnectFailed("libcurl ni zagnan");
    return Exchange(Kind, Request, Endpoint, Certificate, Limits);
}

std::string SendRequest(TRequestKind Kind, std::string_view Request, std::string_view Endpoint,
                        const char* PathCp1250, const char* PasswordCp1250, const TSendLimits& Limits) {
    // Tested here as well as in the other overload: otherwise a certificate that fails to load
    // would hide the signing error being passed on.
    if (StartsWith(Request, kErrorPrefix)) return std::string(Request);
    std::string Path;
    auto Certificate = LoadCallerCertificate(PathCp1250, PasswordCp1250, &Path);
    if (!Certificate) return std::string(kCertificateFailed) + Path + ")";
    return SendRequest(Kind, Request, Endpoint, *Certificate, Limits);
}

std::string SendEcho(std::string_view TextCp1250, std::string_view Endpoint, const char* PathCp1250,
                     const char* PasswordCp1250, const TSendLimits& Limits) {
    // The envelope is a temporary that lives until the whole expression ends, which covers the
    // blocking send that holds a view of it.
    std::string Reply = SendRequest(TRequestKind::Echo, EchoRequest(os::Cp1250ToUtf8(TextCp1250)), Endpoint,
                                    PathCp1250, PasswordCp1250, Limits);
    if (!StartsWith(Reply, kErrorPrefix)) return Reply;
    // The failure gets its own first line, so the "ERR:" prefix is cut off: "ERR:x" leaves "x" on
    // the second line.
    return std::string(kEchoFailed) + "\r\n" + Reply.substr(kErrorPrefix.size());
}

}  // namespace korvex::fiscal
