/*
 * Drives one print job through its states, each of which tells what is open and so what must be
 * undone. BeginDoc climbs as far as it can and stays at the step that failed, bytes are accepted
 * in state 3, and EndDoc or AbortDoc leads back to 0 from any state.
 */
#include "app/sales/raw_printer.h"

namespace korvex::sales {

TRAWPrinter::~TRAWPrinter()
{
    if (FState > 0)
        AbortDoc();
}

bool TRAWPrinter::BeginDoc()
{
    // Each step tests the state anew, so a second call resumes where the first one failed. From
    // state 1 the printer is not opened again, and a PrinterName changed meanwhile has no effect
    // until the state is back at 0.
    if (FState == 0) {
        if (PrinterName.empty())
            UseDefaultPrinter();
        if (!PrinterName.empty() && Job.Open(PrinterName))
            FState = 1;
    }
    if (FState == 1 && Job.Create(DocumentTitle))
        FState = 2;
    if (FState == 2 && Job.StartDocument()) {
        FState = 3;
        Written = 0;
    }
    return FState == 3;
}

std::size_t TRAWPrinter::WriteBuffer(const void* Buffer, std::size_t Count)
{
    if (FState != 3)
        return 0;
    const std::size_t Accepted = Job.Write(Buffer, Count);
    Written += Accepted;
    return Accepted;
}

bool TRAWPrinter::WriteString(std::string_view Bytes)
{
    return WriteBuffer(Bytes.data(), Bytes.size()) == Bytes.size();
}

bool TRAWPrinter::EndDoc()
{
    bool Finished = true;
    if (FState == 3) {
        // An empty raw document would wait in the queue for ever.
        if (Written == 0)
            Job.Cancel();
        else if (!Job.Finish()) {
            Job.Cancel();
            Finished = false;
        }
        FState = 2;
    } else if (FState == 2) {
        // The job was created but its document never started.
        Job.Cancel();
        Finished = false;
    }
    Job.Close();
    FState = 0;
    return Finished;
}

bool TRAWPrinter::AbortDoc()
{
    if (FState > 1)
        Job.Cancel();
    Job.Close();
    FState = 0;
    return true;
}

bool TRAWPrinter::UseDefaultPrinter()
{
    const std::string Name = print::DefaultPrinterName();
    if (Name.empty())
        return false;
    PrinterName = Name;
    return true;
}

}  // namespace korvex::sales
