/*
 * Runs each period function over a table of todays and compares both ends of the result, then
 * checks the heading's text. Each row sets its own local clock through TUraObdobja, and the
 * function gets its day from LocalNow() under that clock.
 */
#include "app/backoffice/obdobje.h"

#include <gtest/gtest.h>

#include "engine/core/values/date_time.h"

namespace korvex::backoffice {
namespace {

// Today from the local clock, at a late hour, as the buttons' callers read it.
class TUraObdobja {
public:
    // Keeps the clock that SetLocalClock returns, for the destructor. The lambda copies the day's
    // numbers, as it is called after the constructor has ended. At 23:59:30 a time rounded up
    // would show as the next day.
    explicit TUraObdobja(int Year, int Month, int Day)
        : Old_(rezezo::SetLocalClock([=] {
              return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, Day),
                                             *rezezo::TryEncodeTime(23, 59, 30, 0));
          }))
    {
    }
    ~TUraObdobja() { rezezo::SetLocalClock(Old_); }

private:
    rezezo::TLocalClock Old_;
};

// The rows lie where the day arithmetic turns: 30 days before 30 March is 28 February in 2026 but
// 29 February in 2024, and 10 January goes back into December of the year before.
TEST(Obdobje, ButtonsGiveWholeDays)
{
    using TGumb = TObdobje (*)(rezezo::TDateTime);
    const struct {
        const char* Gumb;
        TGumb Obdobje;
        QDate Danes;
        QDate Od;
        QDate Do;
    } Cases[] = {
        {"Pretekli mesec", ObdobjePretekliMesec, {2026, 3, 31}, {2026, 3, 1}, {2026, 3, 31}},
        {"Pretekli mesec", ObdobjePretekliMesec, {2026, 3, 30}, {2026, 2, 1}, {2026, 2, 28}},
        {"Pretekli mesec", ObdobjePretekliMesec, {2024, 3, 30}, {2024, 2, 1}, {2024, 2, 29}},
        {"Pretekli mesec", ObdobjePretekliMesec, {2026, 3, 15}, {2026, 2, 1}, {2026, 2, 28}},
        {"Pretekli mesec", ObdobjePretekliMesec, {2026, 1, 10}, {2025, 12, 1}, {2025, 12, 31}},
        {"Danes", ObdobjeDanes, {2026, 1, 1}, {2026, 1, 1}, {2026, 1, 1}},
        {"Včeraj", ObdobjeVceraj, {2026, 1, 1}, {2025, 12, 31}, {2025, 12, 31}},
        {"Včeraj", ObdobjeVceraj, {2024, 3, 1}, {2024, 2, 29}, {2024, 2, 29}},
        {"Mesec", ObdobjeMesec, {2026, 3, 1}, {2026, 3, 1}, {2026, 3, 1}},
        {"Mesec", ObdobjeMesec, {2026, 2, 28}, {2026, 2, 1}, {2026, 2, 28}},
    };
    for (const auto& Case : Cases) {
        // Lives for one pass of the loop, so the old clock is back before the next row sets its
        // own.
        TUraObdobja Ura(Case.Danes.year(), Case.Danes.month(), Case.Danes.day());
        const TObdobje Obdobje = Case.Obdobje(rezezo::LocalNow());
        const std::string Row = std::string(Case.Gumb) + " " + Case.Danes.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(Obdobje.Od, Case.Od) << Row;
        EXPECT_EQ(Obdobje.Do, Case.Do) << Row;
    }
    // The two headings also check the leading zeros, as in 09.01.2026.
    EXPECT_EQ(NaslovObdobja({2026, 3, 1}, {2026, 3, 31}), "Obdobje od 01.03.2026 do 31.03.2026");
    EXPECT_EQ(NaslovObdobja({2025, 12, 31}, {2026, 1, 9}), "Obdobje od 31.12.2025 do 09.01.2026");
}

}  // namespace
}  // namespace korvex::backoffice
