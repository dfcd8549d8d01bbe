// One libcurl easy handle and the connection it keeps from one command to
// the next, shared by the FTP, POP3 and SMTP clients. Not a public layer:
// the clients are.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace korvex::net {

// Bytes moved so far in the running transfer.
using TWorkEvent = std::function<void(std::int64_t BytesSoFar)>;

namespace detail {

class TCurlEasy {
public:
    TCurlEasy() = default;
    ~TCurlEasy();
    TCurlEasy(const TCurlEasy&) = delete;
    TCurlEasy& operator=(const TCurlEasy&) = delete;

    // Clears the options of the previous request (the open connection stays)
    // and sets those every request shares. Throws ENetError when no handle
    // can be made.
    CURL* Begin(const std::string& Host, int Port, const std::string& Username, const std::string& Password,
                std::chrono::milliseconds ConnectTimeout, std::chrono::milliseconds Stall);
    // Runs the request. With a work event, reports the bytes of the transfer
    // (uploaded when Upload) as they grow. Throws ENetError named after
    // Operation; an exception of the event itself is passed on as it is.
    void Perform(const std::string& Operation, const TWorkEvent* Work = nullptr, bool Upload = false);
    // Sends the final count when the transfer did not already end on it, so
    // the last event carries the full size (an empty file gets its one 0).
    void FinishWork(const std::string& Operation, std::int64_t Total);

    // Ends the connection (with the protocol's goodbye) and frees the handle.
    void Close();
    bool Open() const { return Handle != nullptr; }
    // True while a work event runs; the clients refuse other calls then.
    bool InEvent() const { return EventDepth > 0; }
    // From inside a work event: stop the transfer at its next progress call.
    void RequestAbort() { AbortRequested = true; }
    bool AbortWasRequested() const { return AbortRequested; }
    const std::string& LastReply() const { return Reply; }
    [[noreturn]] void Fail(const std::string& Operation, CURLcode Code) const;

private:
    static size_t OnHeader(char* Data, size_t Size, size_t Count, void* Self);
    static int OnProgress(void* Self, curl_off_t DlTotal, curl_off_t DlNow, curl_off_t UlTotal, curl_off_t UlNow);
    bool Report(std::int64_t Bytes);

    CURL* Handle = nullptr;
    std::string Host;
    int Port = 0;
    std::string Reply;  // the server's last reply line of this request
    char ErrorText[CURL_ERROR_SIZE] = {};
    const TWorkEvent* Work = nullptr;
    bool Upload = false;
    std::int64_t Reported = -1;
    int EventDepth = 0;
    bool AbortRequested = false;
    std::exception_ptr EventFailure;
    // libcurl's own low-speed check averages over seconds; this one ends a
    // transfer once no byte has moved for the stall limit.
    std::chrono::milliseconds StallLimit{0};
    std::chrono::steady_clock::time_point LastMoved;
    curl_off_t LastBytes = -1;
    bool Stalled = false;
};

// Whether Text may travel in a command or header line: no control characters.
bool IsLineSafe(const std::string& Text);

}  // namespace detail
}  // namespace korvex::net
