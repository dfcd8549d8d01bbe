/*
 * Asks a CUPS server for its printers and sends it raw jobs, over connections that all come from
 * one connect helper. That helper reads the shared server setting anew each time, so a change
 * takes effect at the next connection and not on one already open. The two name queries connect,
 * ask and close within one call. A raw job keeps its connection from Open to Close, and its
 * connection, job id and document flag decide which step is allowed next.
 */
#include "platform/print/cups_printers.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace korvex::print {

namespace {

// Guards ServerSetting, which any thread may set or read.
std::mutex ServerLock;
std::string ServerSetting;

http_t* ConnectToServer()
{
    std::string Server = PrintServer();
    int Port = ippPort();
    if (Server.empty()) {
        Server = cupsServer();
    } else if (Server[0] != '/') {
        // "host:port"; a bare IPv6 address keeps its colons.
        const std::size_t Colon = Server.rfind(':');
        // "printhost:8631" becomes host "printhost" and port 8631. "::1" has more than one colon,
        // so it stays whole and the default port applies, as it does for "printhost:" with nothing
        // after the colon.
        if (Colon != std::string::npos && Colon + 1 < Server.size() && Server.find(':') == Colon &&
            Server.find_first_not_of("0123456789", Colon + 1) == std::string::npos) {
            Port = std::atoi(Server.c_str() + Colon + 1);
            Server.resize(Colon);
        }
    }
    // Blocking mode, with at most 5000 ms to connect. The 30 seconds set below are for a server
    // that stops answering later.
    http_t* Http = httpConnect2(Server.c_str(), Port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (Http != nullptr)
        httpSetTimeout(Http, 30.0, nullptr, nullptr);
    return Http;
}

// libcups keeps the last status per thread and each request overwrites it, so this has to be asked
// right after the request it is about.
bool IppOk() { return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// The printer names the server knows, sorted as libcups sorts its
// destination list.
std::vector<std::string> QueryPrinterNames(http_t* Http)
{
    std::vector<std::string> Names;
    ipp_t* Request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const Wanted[] = {"printer-name"};
    ippAddStrings(Request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, Wanted);
    // cupsDoRequest frees Request whatever the outcome, so only the response is deleted here.
    ipp_t* Response = cupsDoRequest(Http, Request, "/");
    if (Response == nullptr)
        return Names;
    // cupsAddDest inserts in sorted order, does not add a name twice and may move the array, which
    // is why it takes the pointer's address and returns the new count.
    cups_dest_t* Dests = nullptr;
    int Count = 0;
    for (ipp_attribute_t* Attr = ippFirstAttribute(Response); Attr != nullptr; Attr = ippNextAttribute(Response)) {
        const char* AttrName = ippGetName(Attr);
        if (AttrName != nullptr && std::string_view(AttrName) == "printer-name" &&
            ippGetValueTag(Attr) == IPP_TAG_NAME) {
            const char* Value = ippGetString(Attr, 0, nullptr);
            if (Value != nullptr && *Value != '\0')
                Count = cupsAddDest(Value, nullptr, Count, &Dests);
        }
    }
    ippDelete(Response);
    for (int I = 0; I < Count; ++I)
        Names.emplace_back(Dests[I].name);
    cupsFreeDests(Count, Dests);
    return Names;
}

}  // namespace

bool SamePrinterName(std::string_view A, std::string_view B)
{
    // Folds A to Z by hand, so the locale has no say and bytes above ASCII must match exactly.
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [&](char X, char Y) {
               return Lower(X) == Lower(Y);
           });
}

void SetPrintServer(const std::string& Server)
{
    std::lock_guard Lock(ServerLock);
    ServerSetting = Server;
}

std::string PrintServer()
{
    std::lock_guard Lock(ServerLock);
    // Returns a copy made under the lock, so the caller's string is not affected by a later
    // change.
    return ServerSetting;
}

std::vector<std::string> PrinterNames()
{
    http_t* Http = ConnectToServer();
    if (Http == nullptr)
        return {};
    std::vector<std::string> Names = QueryPrinterNames(Http);
    httpClose(Http);
    return Names;
}

std::string DefaultPrinterName()
{
    http_t* Http = ConnectToServer();
    if (Http == nullptr)
        return {};
    std::string Name;
    ipp_t* Request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    static const char* const Wanted[] = {"printer-name"};
    ippAddStrings(Request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, Wanted);
    if (ipp_t* Response = cupsDoRequest(Http, Request, "/")) {
        // A response can arrive and still carry an error status, as when the server has no default
        // printer; the name then stays empty.
        if (IppOk()) {
            ipp_attribute_t* Attr = ippFindAttribute(Response, "printer-name", IPP_TAG_NAME);
            if (Attr != nullptr && ippGetString(Attr, 0, nullptr) != nullptr)
                Name = ippGetString(Attr, 0, nullptr);
        }
        ippDelete(Response);
    }
    httpClose(Http);
    return Name;
}

TRawJob::~TRawJob()
{
    // Cancel comes first because it needs the printer's name, which Close clears. A job finished
    // with success has id 0 and is left alone.
    if (Job != 0)
        Cancel();
    Close();
}

bool TRawJob::Open(const std::string& PrinterName)
{
    if (Http != nullptr || PrinterName.empty())
        return false;
    Http = ConnectToServer();
    if (Http == nullptr)
        return false;
    for (const std::string& Known : QueryPrinterNames(Http)) {
        if (SamePrinterName(Known, PrinterName)) {
            // Later requests use the server's spelling, not the caller's.
            Name = Known;
            return true;
        }
    }
    // Dropping the connection puts the object back in its starting state, so Open can be tried
    // again.
    Close();
    return false;
}

bool TRawJob::Create(const std::string& Title)
{
    if (Http == nullptr || Job != 0)
        return false;
    // cupsCreateJob returns 0 on failure, the same value that stands for no job here.
    Job = cupsCreateJob(Http, Name.c_str(), Title.c_str(), 0, nullptr);
    return Job != 0;
}

bool TRawJob::StartDocument()
{
    if (Http == nullptr || Job == 0 || DocumentOpen)
        return false;
    // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means the server is
    // ready for the data.
    DocumentOpen = cupsStartDocument(Http, Name.c_str(), Job, nullptr, CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    return DocumentOpen;
}

std::size_t TRawJob::Write(const void* Buffer, std::size_t Count)
{
    if (!DocumentOpen || Buffer == nullptr || Count == 0)
        return 0;
    return cupsWriteRequestData(Http, static_cast<const char*>(Buffer), Count) == HTTP_STATUS_CONTINUE ? Count : 0;
}

bool TRawJob::Finish()
{
    if (!DocumentOpen)
        return false;
    // Cleared whatever the outcome, as the document cannot take more data. If finishing fails, Job
    // keeps its id, so Cancel or the destructor can still remove the job.
    DocumentOpen = false;
    const bool Done = cupsFinishDocument(Http, Name.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (Done)
        Job = 0;
    return Done;
}

bool TRawJob::Cancel()
{
    if (Http == nullptr || Job == 0)
        return false;
    if (DocumentOpen) {
        // The connection is in the middle of sending the document: drop it,
        // so the server discards what it got, and cancel over a new one.
        DocumentOpen = false;
        httpClose(Http);
        Http = ConnectToServer();
        if (Http == nullptr) {
            Job = 0;
            return false;
        }
    }
    const bool Done = cupsCancelJob2(Http, Name.c_str(), Job, 0) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    // Forgotten even when the server refused, so the destructor does not try a second time.
    Job = 0;
    return Done;
}

// Sends no cancel: a caller who wants an unfinished job gone calls Cancel first, because the id is
// lost here. Calling it twice does no harm.
void TRawJob::Close()
{
    if (Http != nullptr)
        httpClose(Http);
    Http = nullptr;
    Name.clear();
    Job = 0;
    DocumentOpen = false;
}

}  // namespace korvex::print
