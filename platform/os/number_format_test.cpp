/*
 * Checks mask formatting, precision-based formatting and parsing of decimal-comma text, first
 * against hand-written tables and then against a Python script. The last test writes one request
 * line per case and stores the formatter's own answer in the same step, so request, answer and
 * script output share one index. It needs python3 and the script path in KORVEX_NUMBER_ORACLE.
 */
#include "platform/os/number_format.h"
#include "platform/os/peer_process_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace korvex::os {
namespace {

// Rounding can carry into a new group, as 999.995 becomes "1.000,00". The minus sign depends on
// the rounded result: -0.004 shows "0,00", but -0.005 keeps its sign as "-0,01". Digits beyond the
// mask's places are never cut, so "x0x" gives "x123x" for 123.
TEST(NumberFormatMask, DigitsGroupingAndRoundingHalfAwayFromZero) {
    const struct {
        const char* Mask;
        double Value;
        const char* Text;
    } Cases[] = {
        {"###,##0.00", 0, "0,00"},
        {"###,##0.00", 1234567.891, "1.234.567,89"},
        {"###,##0.00", -1234.5, "-1.234,50"},
        {"###,##0.00", 2.675, "2,68"},
        {"###,##0.00", 1.005, "1,01"},
        {"###,##0.00", 0.285, "0,29"},
        {"###,##0.00", -0.004, "0,00"},
        {"###,##0.00", -0.005, "-0,01"},
        {"###,##0.00", 999.995, "1.000,00"},
        {"###,##.00", 0, ",00"},
        {"###,##.00", 0.5, ",50"},
        {"###,##0.00#", 1234.5, "1.234,50"},
        {"###,##0.00#", 1.2345, "1,235"},
        {"###,##0.00##", 1234.5, "1.234,50"},
        {"0.00", 1234567.891, "1234567,89"},
        {"0.###", 1, "1"},
        {"0.###", 1.25, "1,25"},
        {"000", 7, "007"},
        {"#,##0", 1234567.5, "1.234.568"},
        {"0.00 EUR", -2.5, "-2,50 EUR"},
        {"x0x", 123, "x123x"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(FormatFloat(Case.Mask, Case.Value), Case.Text) << Case.Mask << " of " << Case.Value;
}

// With Precision 6, the last significant digit of 1234567.891 is the tens, coarser than two
// decimals, so it becomes 1234570 and the decimals show as zeros. With Precision 15 the hundredths
// are coarser and decide instead.
TEST(NumberFormatFloatToStrF, CoarserOfPrecisionAndDigitsWins) {
    const struct {
        double Value;
        TFloatFormat Format;
        int Precision, Digits;
        const char* Text;
    } Cases[] = {
        {7.7868, ffNumber, 6, 2, "7,79"},
        {1234567.891, ffNumber, 6, 2, "1.234.570,00"},
        {1234567.891, ffNumber, 15, 2, "1.234.567,89"},
        {-1234567.891, ffFixed, 15, 2, "-1234567,89"},
        {12.5, ffFixed, 15, 2, "12,50"},
        {0, ffFixed, 15, 3, "0,000"},
        {1, ffFixed, 15, 2, "1,00"},
        {-0.001, ffFixed, 15, 2, "0,00"},
        {2.675, ffFixed, 15, 2, "2,68"},
        {0.1, ffGeneral, 15, 0, "0,1"},
        {123.456, ffGeneral, 15, 0, "123,456"},
        {-1e20, ffGeneral, 15, 0, "-1E20"},
        {0.00001, ffGeneral, 15, 0, "1E-5"},
        {std::numeric_limits<double>::quiet_NaN(), ffFixed, 15, 2, "NAN"},
        {-std::numeric_limits<double>::infinity(), ffNumber, 15, 2, "-INF"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(FloatToStrF(Case.Value, Case.Format, Case.Precision, Case.Digits), Case.Text) << Case.Value;
}

TEST(NumberFormatTextToFloat, DecimalCommaOnly) {
    const struct {
        const char* Text;
        double Value;
    } Good[] = {{"1,00", 1}, {"-12,5", -12.5}, {" 3 ", 3}, {",5", 0.5}, {"+7", 7}, {"0,000", 0}};
    for (const auto& Case : Good) {
        // No row expects -99, so a call that returns true without storing a number still fails
        // below.
        double Value = -99;
        EXPECT_TRUE(TextToFloat(Case.Text, Value)) << Case.Text;
        // Exact comparison works because every value in the table, such as -12.5 or 0.5, has an
        // exact binary form.
        EXPECT_EQ(Value, Case.Value) << Case.Text;
    }
    // Several of these start with a valid number, such as "1,2,3" and "12a", so accepting a prefix
    // or storing it early would fail.
    for (const char* Text : {"", "-", ",", "1,2,3", "1.5", "1.000,00", "12a", "1e5", "--1", "1 2"}) {
        double Value = -99;
        EXPECT_FALSE(TextToFloat(Text, Value)) << Text;
        EXPECT_EQ(Value, -99) << Text;
    }
}


// Every mask and number form of the layouts, on the values where rounding
// and signs go wrong, against Python's decimal module.
TEST(NumberFormatOracle, LayoutMasksAndAmountFormsMatchDecimalRounding)
{
    const char* const Masks[] = {"###,##0.00", "###,##.00", "###,##0.00#", "###,##0.00##", "###,##0",
                                 "###,##0.0",  "###,##0.000", "###,##0.0000"};
    const double Values[] = {0, -1234.5, -0.004, -0.4, -0.00004, 2.675, 1.005, 0.285, -0.285, 1234567.891, 999.995};
    struct Number {
        double Value;
        int Precision;
    };
    // Precisions 9 and 10 straddle the switch for 1234567.891: seven integer digits plus two
    // decimals make nine, so from 10 on Digits sets the place.
    const Number Numbers[] = {{7.7868, 6}, {1234567.891, 6}, {1234567.891, 9}, {1234567.891, 10}, {1234567.891, 15},
                              {-2.675, 10}, {0.285, 6}, {0, 6}, {-0.004, 15}, {9.4999, 2}};
    std::ostringstream Input;
    // Seventeen significant digits let Python read back the identical double; the default six
    // would send 1234567.891 as 1.23457e+06.
    Input.precision(17);
    std::vector<std::string> Got;
    for (const char* Mask : Masks)
        for (double Value : Values) {
            Input << "M\t" << Mask << "\t" << Value << "\n";
            Got.push_back(FormatFloat(Mask, Value));
        }
    for (const Number& N : Numbers) {
        // The trailing 2 must equal the Digits argument of the call below.
        Input << "F\t" << N.Value << "\t" << N.Precision << "\t2\n";
        Got.push_back(FloatToStrF(N.Value, ffNumber, N.Precision, 2));
    }
    const auto Oracle = korvex::testing::RunProgram({"python3", KORVEX_NUMBER_ORACLE}, std::chrono::seconds(30), Input.str());
    ASSERT_TRUE(Oracle.Ok()) << Oracle.Err;
    std::istringstream Lines(Oracle.Out);
    std::vector<std::string> Expected;
    for (std::string Line; std::getline(Lines, Line);)
        Expected.push_back(Line);
    // Stops here on a mismatch, since the indexing below relies on equal lengths.
    ASSERT_EQ(Expected.size(), Got.size());
    std::istringstream Cases(Input.str());
    std::string Case;
    for (std::size_t I = 0; I < Got.size() && std::getline(Cases, Case); ++I)
        EXPECT_EQ(Got[I], Expected[I]) << Case;
    // A few of them by hand, so the oracle is checked too.
    EXPECT_EQ(Expected[0], "0,00");
    EXPECT_EQ(Expected[5], "2,68");
    EXPECT_EQ(Expected[6], "1,01");
    // Each mask covers eleven values, so index 11 is the second mask applied to 0.
    EXPECT_EQ(Expected[11], ",00");
    // The ten Numbers rows come last, so this is the first of them; adding rows shifts these
    // indices.
    EXPECT_EQ(Expected[Got.size() - 10], "7,79");
    EXPECT_EQ(Expected[Got.size() - 9], "1.234.570,00");
}

}  // namespace
}  // namespace korvex::os
