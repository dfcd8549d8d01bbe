// The system's printers and raw print jobs, on CUPS. Every call opens its
// own connection to the one print server this layer is set to, so a test can
// point the whole program at a private server. Failures come back as values:
// the components above report booleans and never throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct _http_s http_t;

namespace korvex::print {

// The print server: a host name, "host:port" or the path of a local socket.
// Empty means libcups's own default (its client configuration).
void SetPrintServer(const std::string& Server);
std::string PrintServer();

// Whether two printer names are the same to CUPS: equal but for ASCII case.
bool SamePrinterName(std::string_view A, std::string_view B);

// The printer names in the order of the CUPS destination list; empty when
// the server cannot be reached.
std::vector<std::string> PrinterNames();
// The server's default printer, or empty when it has none or cannot be
// reached.
std::string DefaultPrinterName();

// One raw job: connect and find the printer, create the job, start its one
// raw document, write, then finish or cancel, and close. Each step answers
// whether it succeeded; a step out of order fails without side effects.
class TRawJob {
public:
    TRawJob() = default;
    ~TRawJob();  // cancels a job that is still open, then closes
    TRawJob(const TRawJob&) = delete;
    TRawJob& operator=(const TRawJob&) = delete;

    // Connects to the print server and looks the printer up among its
    // destinations, without regard to case as CUPS compares queue names.
    bool Open(const std::string& PrinterName);
    bool Create(const std::string& Title);
    bool StartDocument();
    // The count of bytes the server accepted: Count or 0.
    std::size_t Write(const void* Buffer, std::size_t Count);
    bool Finish();
    bool Cancel();
    void Close();

    bool IsOpen() const { return Http != nullptr; }
    int JobId() const { return Job; }
    // The printer's name as the server spells it.
    const std::string& Printer() const { return Name; }

private:
    http_t* Http = nullptr;
    std::string Name;
    int Job = 0;
    bool DocumentOpen = false;
};

}  // namespace korvex::print
