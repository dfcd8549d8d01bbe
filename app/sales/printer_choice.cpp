/*
 * Two independent linear searches: one matches a model name against a fixed table of drawer codes,
 * the other matches a printer name against the list CUPS gives at the time of the call, and both
 * report a miss through the return value.
 */
#include "app/sales/printer_choice.h"

#include "platform/print/cups_printers.h"

#include <array>
#include <utility>

namespace korvex::sales {

namespace {

using namespace std::string_view_literals;

// The sv suffix takes each length from the literal, so a code holding zero bytes stays whole; read
// as a C string it would end at the first one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> DrawerCodes{{
    {"STAR SP-200", "\x00\x07"sv},
    {"STAR TSP-600", "\x00\x07"sv},
    {"STAR TSP", "\x00\x07"sv},
    {"STAR SP-300", "\x07"sv},
    {"EPSON TM-300-1", "\x1B\x70\x01\x32\xC8"sv},
    {"EPSON TM-300-0", "\x1B\x70\x00\x32\xC8"sv},
    {"PRP", "\x1B\x70\x00\x32\xC8"sv},
    {"EPSON TM-930", "\x1B\x70\x70\x00\x19\xFA"sv},
    {"POSIFLEX", "\x1B\x70\x30\x1E\x1E"sv},
    {"SAMSUNG", "\x1B\x70\x30\x1E\x1E"sv},
    {"RONGTA", "\x1B\x70\x30\x1E\x1E"sv},
    {"PARTNER", "\x1B\x70\x30\x1E\x1E"sv},
    {"OKI", "\x1B\x78\x01"sv},
}};

}  // namespace

std::string EscKodaPredal(std::string_view Model)
{
    for (const auto& [Name, Code] : DrawerCodes)
        if (Name == Model)
            return std::string(Code);
    return {};
}

int IndeksPrinterja(std::string_view Name)
{
    if (Name.empty())
        return -1;
    const std::vector<std::string> Names = print::PrinterNames();
    for (std::size_t I = 0; I < Names.size(); ++I)
        if (print::SamePrinterName(Names[I], Name))
            return static_cast<int>(I);
    return -1;
}

}  // namespace korvex::sales
