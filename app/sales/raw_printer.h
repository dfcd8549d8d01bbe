// Sends bytes to a printer as they stand, without a driver's rendering: the
// cash-drawer pulse. No operation throws; each reports success.
#pragma once

#include "platform/print/cups_printers.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex::sales {

class TRAWPrinter {
public:
    TRAWPrinter() = default;
    ~TRAWPrinter();  // aborts an open job
    TRAWPrinter(const TRAWPrinter&) = delete;
    TRAWPrinter& operator=(const TRAWPrinter&) = delete;

    // The printer to use; empty means the default printer.
    std::string PrinterName;
    // The job's title in the spooler.
    std::string DocumentTitle;

    // 0 closed, 1 printer open, 2 job created, 3 document started.
    int State() const { return FState; }

    // Opens the printer and starts a job and its document; true in state 3.
    bool BeginDoc();
    // The count of bytes the spooler accepted: Count, or 0 outside state 3.
    std::size_t WriteBuffer(const void* Buffer, std::size_t Count);
    // Whether all bytes were written; the codes may hold zero bytes.
    bool WriteString(std::string_view Bytes);
    // Finishes the document and closes, cancelling what could not be
    // finished: always ends in state 0. A document that got no bytes is
    // cancelled, so the printer gets nothing, and that counts as success.
    // False when a started document was not finished.
    bool EndDoc();
    // Cancels the job and closes; true in state 0.
    bool AbortDoc();
    // Takes the default printer's name into PrinterName; false when there is
    // none.
    bool UseDefaultPrinter();

private:
    print::TRawJob Job;
    int FState = 0;
    std::size_t Written = 0;  // bytes of the current document
};

}  // namespace korvex::sales
