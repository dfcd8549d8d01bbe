/*
 * Checks the QR digits against fixed examples and against the answers of a separate Python script
 * that gets the same marks and payloads. OracleMarks supplies the marks, HexOfBytes makes them fit
 * for a line of text, and AskOracle runs the script once for a whole batch, so a test collects its
 * requests first and then matches the answers by position. Other tests pin the rounding of dates
 * and the exact messages for refused texts.
 */
#include "app/sales/qr_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "engine/core/values/conversion_errors.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::sales {
namespace {

using rezezo::EConversionError;
using rezezo::TDateTime;

// Marks travel to the script as the hex of their bytes, because some hold spaces, a zero byte or a
// byte beyond ASCII. The loop variable is unsigned so that 0xC8 gives the indexes 12 and 8 rather
// than a negative one.
std::string HexOfBytes(std::string_view Bytes) {
    static const char* Digits = "0123456789abcdef";
    std::string Hex;
    for (unsigned char C : Bytes) {
        Hex += Digits[C >> 4];
        Hex += Digits[C & 15];
    }
    return Hex;
}

// The marks of the oracle table: edge cases, then 1,000 seeded ones.
std::vector<std::string> OracleMarks() {
    // The two marks that begin with 2f05 differ by one and stand on either side of the limit: the
    // first is 39 nines, the second is 10 to the power of 39 and needs a fortieth digit. The mark
    // with a zero byte is given its length, 5, or it would end after "ab".
    std::vector<std::string> Marks = {
        "000000000000000000000000000000ff",
        std::string(31, '0') + "1",
        std::string(32, '0'),
        "5ad1d2b3c4e5f60718293a4b5c6d7e8f",
        "abcdef0123456789abcdef0123456789",
        "ABCDEF0123456789ABCDEF0123456789",
        "AbCdEf0123456789aBcDeF0123456789",
        "1" + std::string(30, 'f'),
        "0" + std::string(32, 'e'),
        "2f050fe938943acc45f65567fffffffff",
        "2f050fe938943acc45f65568000000000",
        std::string(40, 'f'),
        "",
        "ERR",
        "ERR:x",
        " ff",
        "ff ",
        "+ff",
        "f_f",
        "0x1f",
        "g",
        std::string("ab\0cd", 5),
        "ab\xC8" "cd",
    };
    // The standard fixes the sequence of this generator and no library distribution is used, so
    // the seed gives the same marks everywhere.
    std::mt19937 Rng(1107);
    const std::string Alphabet = "0123456789abcdefABCDEF";
    for (int I = 0; I < 1000; ++I) {
        // Lengths run from 0 to 40, so the draw covers empty marks, marks of the usual 32 digits
        // and marks too long to fit.
        std::string Mark(Rng() % 41, '0');
        for (char& C : Mark) C = Alphabet[Rng() % Alphabet.size()];
        Marks.push_back(Mark);
    }
    return Marks;
}

// Runs the Python oracle once over all lines; one answer per line.
std::vector<std::string> AskOracle(const std::vector<std::string>& Lines) {
    testing::TempDir Dir;
    {
        // The inner scope closes the stream, which puts the lines on disk before the script reads
        // them.
        std::ofstream In(Dir.path() / "input.txt");
        for (const std::string& Line : Lines) In << Line << '\n';
    }
    // The script is looked up beside this source file, so the source tree must be present where
    // the test runs.
    const auto Script = std::filesystem::path(__FILE__).parent_path() / "testing" / "qr_oracle.py";
    const testing::ProgramResult Result =
        testing::RunProgram({"/usr/bin/python3", Script.string(), Dir.file("input.txt")}, std::chrono::seconds(60));
    EXPECT_TRUE(Result.Ok()) << Result.Err;
    std::vector<std::string> Answers;
    std::istringstream Out(Result.Out);
    for (std::string Line; std::getline(Out, Line);) Answers.push_back(Line);
    return Answers;
}

// The parts must form a real date and time, because both results are dereferenced without a test.
TDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int MS = 0) {
    return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Y, M, D), *rezezo::TryEncodeTime(H, N, S, MS));
}

TEST(QrPayload, ExamplesOfTheFiscalLayout) {
    EXPECT_EQ(ZOIDec("ff"), std::string(36, '0') + "255");
    EXPECT_EQ(ZOIDec(std::string(32, 'f')), "340282366920938463463374607431768211455");
    EXPECT_EQ(ZOIDec(std::string(32, 'F')), ZOIDec(std::string(32, 'f')));
    EXPECT_EQ(OblikujDatumQRKode(At(2016, 3, 7, 9, 5, 3)), "160307090503");
    // The zeros add nothing, 1+2+...+8 = 36 and the date's digits add up to 34; the sum 70 gives
    // the check digit 0.
    EXPECT_EQ(QRKoda(std::string(39, '0'), "12345678", "160307090503").back(), '0');
    EXPECT_EQ(QRKoda(ZOIDec(""), "12345678", "160307090503"),
              "000000000000000000000000000000000000000123456781603070905030");
    // The mark's digits add up to 165 here, and 165+70 = 235 gives the check digit 5.
    EXPECT_EQ(QRKoda(ZOIDec(std::string(32, 'f')), "12345678", "160307090503"),
              "340282366920938463463374607431768211455123456781603070905035");
}

TEST(QrPayload, MarksAndCheckDigitsAgreeWithTheOracle) {
    const std::vector<std::string> Marks = OracleMarks();
    std::mt19937 Rng(5955);
    auto Digits = [&Rng](std::size_t Count) {
        std::string Text(Count, '0');
        for (char& C : Text) C = static_cast<char>('0' + Rng() % 10);
        return Text;
    };
    std::vector<std::string> Lines;
    std::vector<std::string> Payloads;
    for (const std::string& Mark : Marks) Lines.push_back("Z " + HexOfBytes(Mark));
    for (const std::string& Mark : Marks) {
        // The language does not fix which of the two random texts is drawn first. That does no
        // harm, as the script judges the payload that was really built.
        Payloads.push_back(QRKoda(ZOIDec(Mark), Digits(8), Digits(12)));
        Lines.push_back("C " + Payloads.back().substr(0, 59));
    }
    const std::vector<std::string> Answers = AskOracle(Lines);
    ASSERT_EQ(Answers.size(), Lines.size());
    for (std::size_t I = 0; I < Marks.size(); ++I)
        EXPECT_EQ(ZOIDec(Marks[I]), Answers[I]) << "mark hex " << HexOfBytes(Marks[I]);
    for (std::size_t I = 0; I < Payloads.size(); ++I) {
        ASSERT_EQ(Payloads[I].size(), 60u);
        EXPECT_EQ(Payloads[I].substr(59), Answers[Marks.size() + I]) << Payloads[I];
    }
    // The bounds of the 39 digits, spelled out as well.
    EXPECT_EQ(ZOIDec("2f050fe938943acc45f65567fffffffff"), std::string(39, '9'));
    EXPECT_EQ(ZOIDec("2f050fe938943acc45f65568000000000"), std::string(39, '0'));
}

TEST(QrPayload, DateTextsRoundToTheMillisecond) {
    // Day 0 is 30 December 1899, and in -1.25 the whole part counts days back while the fraction
    // still runs forward: 29 December, 06:00. Adding 499.6 ms to a full second stays within it,
    // but 0.6 ms after .999 rounds up to the next second, and in the last row to the next day.
    const struct {
        TDateTime Value;
        const char* Text;
    } Cases[] = {
        {0.0, "991230000000"},
        {-1.25, "991229060000"},
        {At(2000, 1, 2, 3, 4, 5), "000102030405"},
        {At(2009, 12, 31, 23, 59, 59), "091231235959"},
        {At(2016, 3, 7, 9, 5, 3) + 0.4996 / 86400000.0 * 1000, "160307090503"},
        {At(2016, 3, 7, 9, 5, 3, 999) + 0.6 / 86400000.0, "160307090504"},
        {At(2016, 3, 7, 23, 59, 59, 999) + 0.6 / 86400000.0, "160308000000"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(OblikujDatumQRKode(Case.Value), Case.Text) << Case.Value;
    for (TDateTime Bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          At(9999, 12, 31) + 1.0})
        EXPECT_THROW(OblikujDatumQRKode(Bad), EConversionError) << Bad;
}

TEST(QrPayload, RefusesTextsThatCannotMakeSixtyDigits) {
    const std::string Mark(39, '1');
    // Rows with a bad character have the right length and rows with a bad length hold digits only,
    // so each message has one cause. The empty tax number passes the digit check, having no
    // characters, and fails on its length.
    const struct {
        std::string ZOI, Tax, Date;
        const char* Message;
    } Cases[] = {
        {Mark, "1234567A", "160307090503", "'A' is not a valid integer value"},
        {Mark, "1234567", "160307090503", "'1234567' is not an 8-digit tax number"},
        {Mark, "", "160307090503", "'' is not an 8-digit tax number"},
        {Mark, "123456789", "160307090503", "'123456789' is not an 8-digit tax number"},
        {Mark, " 1234567", "160307090503", "' ' is not a valid integer value"},
        {std::string(38, '1'), "12345678", "160307090503",
         "'11111111111111111111111111111111111111' is not a 39-digit protective mark"},
        {Mark, "12345678", "16030709050", "'16030709050' is not a 12-digit date and time"},
    };
    for (const auto& Case : Cases) {
        try {
            QRKoda(Case.ZOI, Case.Tax, Case.Date);
            // Reached when nothing was thrown; it records the failure and lets the remaining rows
            // run.
            ADD_FAILURE() << "no error for " << Case.Message;
        } catch (const EConversionError& E) {
            EXPECT_STREQ(E.what(), Case.Message);
        }
    }
}

TEST(QrPayload, AsTheReceiptCallsItWithStoredValues) {
    const std::string Mark = "5ad1d2b3c4e5f60718293a4b5c6d7e8f";
    const std::string Payload = QRKoda(ZOIDec(Mark), "12345678", OblikujDatumQRKode(At(2026, 12, 12, 8, 30, 0)));
    const std::vector<std::string> Answers = AskOracle({"Z " + HexOfBytes(Mark), "C " + Payload.substr(0, 59)});
    ASSERT_EQ(Answers.size(), 2u);
    EXPECT_EQ(Payload, Answers[0] + "12345678" + "261212083000" + Answers[1]);
    for (const char* Stored : {"ERR", ""}) {
        const std::string Empty = QRKoda(ZOIDec(Stored), "12345678", OblikujDatumQRKode(0.0));
        // 1+2+...+8 = 36, 9+9+1+2+3 = 24: the check digit is 0.
        EXPECT_EQ(Empty, std::string(39, '0') + "12345678" + "991230000000" + "0") << Stored;
    }
}

}  // namespace
}  // namespace korvex::sales
