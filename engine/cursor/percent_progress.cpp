/*
 * Turns record counts into percent reports on a cursor. Record works out the percent in integers
 * and passes it to Report once it has grown by the step; Finish adds the closing 100 if it is
 * missing. The step is read once, in the constructor.
 */
#include "engine/cursor/percent_progress.h"

#include <utility>

#include "engine/cursor/data_cursor.h"

namespace rezezo {

TPercentProgress::TPercentProgress(TDataCursor& Cursor, std::uint32_t Total, TRounding Rounding)
    : Cursor(Cursor), Total(Total), Rounding(Rounding), Step(Cursor.GetProgressStep()) {}

TPercentProgress::TPercentProgress(TDataCursor& Cursor, std::string Text, std::uint32_t Total, TRounding Rounding)
    : Cursor(Cursor), Text(std::move(Text)), WithText(true), Total(Total), Rounding(Rounding),
      Step(Cursor.GetProgressStep()) {}

std::int32_t TPercentProgress::Percent(std::uint32_t N, std::uint32_t Total, TRounding Rounding) {
    if (Total == 0 || N >= Total) return 100;
    // Widened first: a count above 42,949,672 times 100 no longer fits in 32 bits.
    const std::uint64_t Scaled = std::uint64_t{N} * 100;
    std::uint64_t Quotient = Scaled / Total;
    const std::uint64_t Remainder = Scaled % Total;
    if (Rounding == TRounding::Nearest) {
        const std::uint64_t Twice = Remainder * 2;
        // Doubling the remainder avoids fractions. 3 of 8 gives 37 remainder 4, a tie on an odd
        // quotient, so 38; 1 of 8 gives 12 remainder 4 and stays 12.
        if (Twice > Total || (Twice == Total && (Quotient & 1) != 0)) ++Quotient;
    }
    return static_cast<std::int32_t>(Quotient);
}

void TPercentProgress::Record(std::uint32_t N) {
    const std::int32_t P = Percent(N, Total, Rounding);
    if (P >= Reported + Step) Report(P);
}

void TPercentProgress::Finish() {
    if (Reported != 100) Report(100);
}

void TPercentProgress::Report(std::int32_t P) {
    Reported = P;
    if (WithText)
        Cursor.DoProgress(Text, P);
    else
        Cursor.DoPercent(P);
}

}  // namespace rezezo
