/*
 * Drives one reusable libcurl handle for mail and file transfers and turns its failures into
 * exceptions. Begin resets the state and returns the handle for the request's own options; Perform
 * then runs it, and FinishWork reports the final count. During the transfer OnHeader keeps the
 * last reply line, while OnProgress watches for stalls and aborts and reports progress through
 * Report. The callbacks leave their findings in members, from which Perform picks the error to
 * throw.
 */
#include "platform/net/curl_easy.h"

#include <algorithm>
#include <mutex>

#include "platform/net/net_error.h"

namespace korvex::net::detail {
namespace {

// If the start fails, the exception leaves the flag unset and the next call tries again.
void GlobalInit() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw ENetError("libcurl cannot be initialised");
    });
}

// A reply that reports a failure: 4xx and 5xx of FTP and SMTP, "-ERR" of POP3.
bool IsFailureReply(const std::string& Line) {
    return (!Line.empty() && (Line[0] == '4' || Line[0] == '5')) || Line.rfind("-ERR", 0) == 0;
}

// Runs an event and counts the depth, so that calls from inside it are known.
struct TEventScope {
    explicit TEventScope(int& Depth) : Depth(Depth) { ++Depth; }
    ~TEventScope() { --Depth; }
    int& Depth;
};

// Claims all bytes as taken; a smaller count would make libcurl end the transfer with a write
// error.
size_t DiscardBody(char*, size_t Size, size_t Count, void*) { return Size * Count; }

}  // namespace

TCurlEasy::~TCurlEasy() { Close(); }

// Can be repeated: the handle is set to null, and the next Begin makes a new one.
void TCurlEasy::Close() {
    if (Handle != nullptr) curl_easy_cleanup(Handle);
    Handle = nullptr;
    AbortRequested = false;
}

CURL* TCurlEasy::Begin(const std::string& HostName, int PortNumber, const std::string& Username,
                       const std::string& Password, std::chrono::milliseconds ConnectTimeout,
                       std::chrono::milliseconds Stall) {
    GlobalInit();
    if (Handle == nullptr) {
        Handle = curl_easy_init();
        if (Handle == nullptr) throw ENetError("libcurl cannot make a handle");
    } else {
        // The reset also drops every option, so all of them are set again below on each Begin.
        curl_easy_reset(Handle);  // keeps the open connection
    }
    Host = HostName;
    Port = PortNumber;
    Reply.clear();
    ErrorText[0] = '\0';
    Work = nullptr;
    // Below zero, so that a first report of 0 bytes still reaches the event.
    Reported = -1;
    EventFailure = nullptr;
    AbortRequested = false;

    StallLimit = Stall;
    LastMoved = std::chrono::steady_clock::now();
    // Below zero, so that the first progress call counts as movement and restarts the stall clock.
    LastBytes = -1;
    Stalled = false;
    // This option takes whole seconds, so the limit is rounded up and is at least 1: 1500 ms
    // become 2, and 0 becomes 1.
    const long StallSeconds = std::max<long>(1, long((Stall.count() + 999) / 1000));
    curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorText);
    curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout.count()));
    // A command whose answer does not come in the stall limit fails too.
    curl_easy_setopt(Handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, StallSeconds);
    if (!Username.empty()) {
        curl_easy_setopt(Handle, CURLOPT_USERNAME, Username.c_str());
        curl_easy_setopt(Handle, CURLOPT_PASSWORD, Password.c_str());
    }
    // Pingpong protocols hand every reply line to the header callback.
    curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, &TCurlEasy::OnHeader);
    curl_easy_setopt(Handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(Handle, CURLOPT_XFERINFOFUNCTION, &TCurlEasy::OnProgress);
    curl_easy_setopt(Handle, CURLOPT_XFERINFODATA, this);
    // Without this libcurl never calls OnProgress, and stalls, aborts and events would go
    // unnoticed.
    curl_easy_setopt(Handle, CURLOPT_NOPROGRESS, 0L);
    // Whatever a request does not collect is dropped, never printed.
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &DiscardBody);
    return Handle;
}

// Data has no terminating zero, so the length is taken from the arguments. Line ends are stripped
// and blank lines ignored, so Reply stays at the last line with text.
size_t TCurlEasy::OnHeader(char* Data, size_t Size, size_t Count, void* Self) {
    auto* This = static_cast<TCurlEasy*>(Self);
    std::string Line(Data, Size * Count);
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
    if (!Line.empty()) This->Reply = std::move(Line);
    return Size * Count;
}

// A result other than 0 makes libcurl end the transfer. Bytes of both directions count as
// movement, but the event hears only of the direction that Perform was told.
int TCurlEasy::OnProgress(void* Self, curl_off_t, curl_off_t DlNow, curl_off_t, curl_off_t UlNow) {
    auto* This = static_cast<TCurlEasy*>(Self);
    if (This->AbortRequested) return 1;
    const auto Now = std::chrono::steady_clock::now();
    if (DlNow + UlNow != This->LastBytes) {
        This->LastBytes = DlNow + UlNow;
        This->LastMoved = Now;
    } else if (Now - This->LastMoved > This->StallLimit) {
        This->Stalled = true;
        return 1;
    }
    if (!This->Report(This->Upload ? UlNow : DlNow)) return 1;
    // Asked again because the event just run may have requested the abort itself.
    return This->AbortRequested ? 1 : 0;
}

// False when the event raised: the transfer stops and Perform passes it on.
bool TCurlEasy::Report(std::int64_t Bytes) {
    // The event sees only growing counts; a repeated or smaller one is passed over as success.
    if (Work == nullptr || !*Work || Bytes <= Reported) return true;
    Reported = Bytes;
    TEventScope Scope(EventDepth);
    // An exception must not pass through libcurl's C code, so it is kept here until Perform or
    // FinishWork can throw it again.
    try {
        (*Work)(Bytes);
    } catch (...) {
        EventFailure = std::current_exception();
        return false;
    }
    return true;
}

// Only the pointer to the event is kept, and FinishWork uses it too, so the event must live until
// then.
void TCurlEasy::Perform(const std::string& Operation, const TWorkEvent* WorkEvent, bool IsUpload) {
    Work = WorkEvent;
    Upload = IsUpload;
    const CURLcode Code = curl_easy_perform(Handle);
    // Comes first because the abort that follows a failed event would otherwise be reported as an
    // error of libcurl. Stalled and AbortRequested likewise tell apart stops that share one
    // libcurl code.
    if (EventFailure) std::rethrow_exception(EventFailure);
    if (Code != CURLE_OK) {
        if (Stalled)
            throw ENetError(Operation + ": nothing moved for " + std::to_string(StallLimit.count()) + " ms, " +
                            Host + ":" + std::to_string(Port));
        if (AbortRequested) throw ENetError(Operation + ": disconnected during the transfer");
        Fail(Operation, Code);
    }
}

// Brings the event up to Total if the last progress call fell short: after 900 of 1000 it runs
// once more, after 1000 it does not.
void TCurlEasy::FinishWork(const std::string& Operation, std::int64_t Total) {
    if (!Report(Total)) std::rethrow_exception(EventFailure);
    if (AbortRequested) throw ENetError(Operation + ": disconnected during the transfer");
}

// Always throws. The server's own refusal is preferred to libcurl's text, which names only the
// kind of failure.
void TCurlEasy::Fail(const std::string& Operation, CURLcode Code) const {
    if (IsFailureReply(Reply)) throw ENetError(Operation + ": " + Reply);
    std::string Message = Operation + ": " + curl_easy_strerror(Code);
    if (ErrorText[0] != '\0') Message += std::string(" (") + ErrorText + ")";
    throw ENetError(Message + ", " + Host + ":" + std::to_string(Port));
}

// Refuses control characters, as a CR or LF inside a text would end the command line early. The
// unsigned type matters: where char is signed, bytes from 0x80 up would be negative and fail the
// first test. An empty text passes.
bool IsLineSafe(const std::string& Text) {
    for (const unsigned char C : Text)
        if (C < 0x20 || C == 0x7f) return false;
    return true;
}

}  // namespace korvex::net::detail
