// The percent reports of long table operations (index builds, optimise,
// copy, and later verify, repair, upgrade, import and export). After record
// n of Total the percent n / Total x 100 is reported when it has grown by
// at least the session's step since the last report; the run ends with 100
// unless that was the last value reported. With no records the one report
// is 100.
#pragma once

#include <cstdint>
#include <string>

namespace rezezo {

class TDataCursor;

class TPercentProgress {
public:
    // Nearest rounds half to even; index builds truncate.
    enum class TRounding : std::uint8_t { Nearest, Truncate };

    // Reports through the cursor's percent callback.
    TPercentProgress(TDataCursor& Cursor, std::uint32_t Total, TRounding Rounding = TRounding::Nearest);
    // Reports through the cursor's progress callback, each with Text.
    TPercentProgress(TDataCursor& Cursor, std::string Text, std::uint32_t Total,
                     TRounding Rounding = TRounding::Nearest);
    TPercentProgress(const TPercentProgress&) = delete;
    TPercentProgress& operator=(const TPercentProgress&) = delete;

    // After record N (from 1) of Total.
    void Record(std::uint32_t N);
    // 100 unless it was the last value reported.
    void Finish();
    std::int32_t LastReported() const { return Reported; }

    // N of Total in percent, 0..100: a count past Total (the table grew
    // meanwhile) stays at 100, and so does any count of an empty total.
    static std::int32_t Percent(std::uint32_t N, std::uint32_t Total, TRounding Rounding);

private:
    TDataCursor& Cursor;
    std::string Text;
    bool WithText = false;
    std::uint32_t Total = 0;
    TRounding Rounding;
    std::int32_t Step = 100;
    std::int32_t Reported = 0;

    void Report(std::int32_t Percent);
};

}  // namespace rezezo
