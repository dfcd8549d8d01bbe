// The evaluator against an independent oracle in Python (testdata/
// expr_oracle.py, standard library only): seeded cases of money, integer,
// float, text and date arithmetic, each given as the same exact texts to
// the script and to parse, verify and evaluate over the fake source.
//
// Departures, on purpose: float results agree within 2 units in the last
// place (the math functions compute in extended precision here); ROUND and
// TRUNC of floats follow the engine's own tie rule and are left to the
// function table; the text alphabet has no letter whose case partner is
// not one Windows-1250 letter.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/expr/testing/value_bytes.h"
#include "platform/os/peer_process_testsupport.h"

namespace rezezo {
namespace exp_oracle_test {
namespace {

using namespace korvex::testing;

// Checks the expression engine against a Python script on random cases in five families: money,
// integers, floats, texts and dates. For each case OracleCases builds a record, an expression over
// its fields and a tab-separated line that carries the same values as text. The test numbers these
// lines, sends them all to one run of the script, reads the answers back by number, then parses,
// verifies and evaluates each expression. Both sides come down to tagged texts such as "int:5",
// which Agree compares. The families share one seeded random engine, so the order of the calls and
// of the draws inside them decides which cases arise.
constexpr int CasesPerFamily = 300;

// The case generators address these fields by name, so a name used in an expression or a Put must
// exist here or among the default fields.
std::vector<TFieldDescriptor> OracleFields() {
    std::vector<TFieldDescriptor> Fields = TFakeColumnSource::DefaultFields();
    // The counter is raised before each use, so the added fields run from 101 for A4 to 116 for
    // TS1.
    std::int16_t Number = 100;
    for (std::string_view Name : {"A4", "B4"}) Fields.push_back(MakeField(++Number, Name, TypeBCD, 0, 0, 4));
    for (std::string_view Name : {"SI1", "SI2"}) Fields.push_back(MakeField(++Number, Name, TypeSmallInt));
    for (std::string_view Name : {"I1", "I2"}) Fields.push_back(MakeField(++Number, Name, TypeInteger));
    for (std::string_view Name : {"L1", "L2"}) Fields.push_back(MakeField(++Number, Name, TypeLargeInt));
    for (std::string_view Name : {"F1", "F2"}) Fields.push_back(MakeField(++Number, Name, TypeFloat));
    // A size of 40 leaves ample room, as the longest text the generator stores has 10 characters.
    for (std::string_view Name : {"T1", "T2", "T3"}) Fields.push_back(MakeField(++Number, Name, TypeString, 0, 40));
    for (std::string_view Name : {"D1", "D2"}) Fields.push_back(MakeField(++Number, Name, TypeDate));
    Fields.push_back(MakeField(++Number, "TS1", TypeTimestamp));
    return Fields;
}

// Texts travel to the script as lower-case hex, because blanks and Windows-1250 bytes could be
// damaged in a line of plain text. "a " becomes "6120", and an empty text becomes an empty field.
std::string Hex(std::string_view Bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Out;
    // The unsigned type matters: a byte such as E8 read as a negative char would index in front of
    // the digit table.
    for (unsigned char Byte : Bytes) {
        Out += Digits[Byte >> 4];
        Out += Digits[Byte & 15];
    }
    return Out;
}

std::string ShortestDouble(double Value) {
    // Without a format, to_chars writes the shortest text that reads back as the same double, so
    // the script computes with exactly our operand. 64 characters are more than such a text can
    // need.
    char Buffer[64];
    return std::string(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, Value).ptr);
}

// Units are ten-thousandths: -12345 gives "-1.2345".
std::string MoneyText(std::int64_t Units) {
    // Negating in unsigned arithmetic keeps the lowest 64-bit value from overflowing.
    const std::uint64_t Magnitude = Units < 0 ? 0 - static_cast<std::uint64_t>(Units) : static_cast<std::uint64_t>(Units);
    std::string Fraction = std::to_string(Magnitude % 10000);
    // Leading zeros of the fraction are lost in to_string and put back here: 50 units give
    // "0.0050", not "0.50".
    Fraction.insert(0, 4 - Fraction.size(), '0');
    // The sign is written apart from the quotient, since -5000 units have a whole part of 0, which
    // could not carry the minus of "-0.5000".
    return (Units < 0 ? "-" : "") + std::to_string(Magnitude / 10000) + "." + Fraction;
}

// One case: the record's values, the text we evaluate, the oracle's line.
struct TOracleCase {
    std::vector<std::uint8_t> Record;
    // Names record fields for the main operands, so they reach the evaluator as stored values;
    // only counts, places and the trim character are written as constants.
    std::string Expression;
    std::string OracleLine;  // family, operation, arguments; tab-separated
};

// Each family method appends CasesPerFamily cases to the list and draws from the same Random_. An
// added or removed draw therefore changes the cases that follow it, in later families too.
class OracleCases {
public:
    explicit OracleCases(TFakeColumnSource& Source) : Source_(Source) {}

    // A case's position here is the number under which its line is sent and its answer is looked
    // up.
    std::vector<TOracleCase> Cases;

    void Money() {
        static constexpr std::string_view Ops[] = {"+", "-", "*", "/", "ROUND", "TRUNC"};
        for (int Index = 0; Index < CasesPerFamily; ++Index) {
            // The six operations take turns, which gives each of them 50 of the 300 cases.
            const std::string_view Op = Ops[Index % 6];
            // A zero B at multiples of 11 brings in division by zero: index 33 falls on "/" (33 %
            // 6 = 3) and keeps its zero.
            std::int64_t A = MoneyUnits(), B = Index % 11 == 0 ? 0 : MoneyUnits();
            if (Index % 5 == 1) {
                // Exact ties: an odd count of units halved (/ 2 or * 0.5).
                A |= 1;
                // With A odd the exact result ends half a unit between two money values: 1.2345 /
                // 2 = 0.61725, which must be rounded at the fifth decimal. The other operations
                // keep the B already drawn.
                B = Op == "/" ? 20000 : Op == "*" ? 5000 : B;
            }
            TOracleCase Case{Source_.EmptyRecord(), {}, {}};
            Source_.Put(Case.Record, "A4", Bcd(A, 4));
            Source_.Put(Case.Record, "B4", Bcd(B, 4));
            if (Op == "ROUND" || Op == "TRUNC") {
                // Places run from 0 to 4, the full number of decimals A4 holds.
                const int Places = static_cast<int>(Random_() % 5);
                Case.Expression = std::string(Op) + "(A4 TO " + std::to_string(Places) + ")";
                Case.OracleLine = Line({"money", std::string(Op), MoneyText(A), std::to_string(Places)});
            } else {
                Case.Expression = "A4 " + std::string(Op) + " B4";
                Case.OracleLine = Line({"money", std::string(Op), MoneyText(A), MoneyText(B)});
            }
            Cases.push_back(std::move(Case));
        }
    }

    void Integers() {
        static constexpr std::string_view Ops[] = {"+", "-", "*", "MOD", "/"};
        for (int Index = 0; Index < CasesPerFamily; ++Index) {
            const std::string_view Op = Ops[Index % 5];
            // The width changes only after a full round of the five operations, so each operation
            // meets each width. Index 7 gives operation 2 and width 1, that is "I1 * I2".
            const int Width = Index / 5 % 3;  // smallint, integer, largeint
            const char* Names[3][2] = {{"SI1", "SI2"}, {"I1", "I2"}, {"L1", "L2"}};
            const int Bits[] = {16, 32, 64};
            // A zero B at multiples of 13 reaches both divisions: index 13 is a MOD on largeints,
            // index 39 a "/" on integers.
            std::int64_t A = IntegerOfWidth(Bits[Width]), B = Index % 13 == 0 ? 0 : IntegerOfWidth(Bits[Width]);
            TOracleCase Case{Source_.EmptyRecord(), {}, {}};
            for (int Side = 0; Side < 2; ++Side) {
                const std::int64_t Value = Side == 0 ? A : B;
                // The narrowing casts lose nothing, because IntegerOfWidth has already kept the
                // value within the column's bits.
                if (Width == 0) Source_.Put(Case.Record, Names[0][Side], I16(static_cast<std::int16_t>(Value)));
                if (Width == 1) Source_.Put(Case.Record, Names[1][Side], I32(static_cast<std::int32_t>(Value)));
                if (Width == 2) Source_.Put(Case.Record, Names[2][Side], I64(Value));
            }
            const std::string Left = Names[Width][0], Right = Names[Width][1];
            Case.Expression = Op == "MOD" ? "MOD(" + Left + ", " + Right + ")" : Left + " " + std::string(Op) + " " + Right;
            // The script is told 32 for smallint operands as well as for integers; only largeint
            // goes out as 64.
            Case.OracleLine = Line({"integer", std::string(Op), Width == 2 ? "64" : "32", std::to_string(A),
                                    std::to_string(B)});
            Cases.push_back(std::move(Case));
        }
    }

    void Floats() {
        static constexpr std::string_view Ops[] = {"+", "-", "*", "/", "SQRT", "EXP", "LOG", "LOG10", "POWER",
                                                   "SIN", "COS", "TAN", "ATAN", "ACOS", "ASIN", "ATAN2", "COT",
                                                   "DEGREES", "RADIANS", "SIGN", "ABS", "CEILING", "FLOOR"};
        constexpr int OpCount = sizeof Ops / sizeof Ops[0];
        for (int Index = 0; Index < CasesPerFamily; ++Index) {
            const std::string_view Op = Ops[Index % OpCount];
            // Both operands are drawn, stored and sent even for functions of one argument, so a
            // float line has the same four fields whatever the operation.
            const double X = FloatValue(), Y = FloatValue();
            TOracleCase Case{Source_.EmptyRecord(), {}, {}};
            Source_.Put(Case.Record, "F1", F64(X));
            Source_.Put(Case.Record, "F2", F64(Y));
            // The infix operators are exactly the names of one character; the others are written
            // as function calls.
            const bool Binary = Op.size() == 1;
            const bool TwoArguments = Op == "POWER" || Op == "ATAN2";
            Case.Expression = Binary ? "F1 " + std::string(Op) + " F2"
                                     : std::string(Op) + (TwoArguments ? "(F1, F2)" : "(F1)");
            Case.OracleLine = Line({"float", std::string(Op), ShortestDouble(X), ShortestDouble(Y)});
            Cases.push_back(std::move(Case));
        }
    }

    void Texts() {
        static constexpr std::string_view Ops[] = {"SUBSTRING", "LEFT", "RIGHT", "REPEAT", "REPLACE", "POS",
                                                   "OCCURS", "LTRIM", "RTRIM", "TRIM", "LENGTH", "CONCAT",
                                                   "+", "UPPER", "LOWER"};
        constexpr int OpCount = sizeof Ops / sizeof Ops[0];
        for (int Index = 0; Index < CasesPerFamily; ++Index) {
            const std::string_view Op = Ops[Index % OpCount];
            // The search text T2 has at most 2 characters, so that it is often found within the 10
            // of T1. Any of the three may come out empty.
            const std::string T1 = Word(10), T2 = Word(2), T3 = Word(3);
            TOracleCase Case{Source_.EmptyRecord(), {}, {}};
            Source_.PutText(Case.Record, "T1", T1);
            Source_.PutText(Case.Record, "T2", T2);
            Source_.PutText(Case.Record, "T3", T3);
            // Counts go from 0 to 12, past the longest T1, so starts and lengths beyond the end of
            // the text occur too.
            const std::string N = std::to_string(Random_() % 13), M = std::to_string(Random_() % 13);
            // The alphabet holds no quote, so the character can stand between quotes in the
            // expression without escaping.
            const std::string Trim(1, Alphabet[Random_() % Alphabet.size()]);
            std::vector<std::string> Args = {std::string(Op), Hex(T1)};
            if (Op == "SUBSTRING") {
                Case.Expression = "SUBSTRING(T1 FROM " + N + " FOR " + M + ")";
                Args.insert(Args.end(), {N, M});
            } else if (Op == "LEFT" || Op == "RIGHT" || Op == "REPEAT") {
                Case.Expression = std::string(Op) + "(T1 FOR " + N + ")";
                Args.push_back(N);
            } else if (Op == "REPLACE") {
                // The expression names the searched text last, while the script's line has it
                // first: T1, then T2 and T3.
                Case.Expression = "REPLACE(T2 WITH T3 IN T1)";
                Args.insert(Args.end(), {Hex(T2), Hex(T3)});
            } else if (Op == "POS" || Op == "OCCURS") {
                Case.Expression = std::string(Op) + "(T2 IN T1)";
                Args.push_back(Hex(T2));
            } else if (Op == "LTRIM" || Op == "RTRIM" || Op == "TRIM") {
                // LTRIM and RTRIM are names for the script only; the expression spells them as
                // TRIM with LEADING or TRAILING.
                const char* Where = Op == "LTRIM" ? "LEADING" : Op == "RTRIM" ? "TRAILING" : "BOTH";
                Case.Expression = "TRIM(" + std::string(Where) + " '" + Trim + "' FROM T1)";
                Args.push_back(Hex(Trim));
            } else if (Op == "CONCAT") {
                Case.Expression = "CONCAT(T1, T2)";
                Args.push_back(Hex(T2));
            } else if (Op == "+") {
                Case.Expression = "T1 + T2";
                Args.push_back(Hex(T2));
            } else {
                Case.Expression = std::string(Op) + "(T1)";
            }
            // The family goes in front last, which gives the order family, operation, T1 and then
            // the operation's own arguments.
            Args.insert(Args.begin(), "text");
            Case.OracleLine = Line(Args);
            Cases.push_back(std::move(Case));
        }
    }

    void Dates() {
        static constexpr std::string_view Parts[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR",
                                                     "HOUR", "MINUTE", "SECOND", "MSECOND"};
        static constexpr std::string_view Splits[] = {"YEARSFROMMSECS", "DAYSFROMMSECS", "HOURSFROMMSECS",
                                                      "MINSFROMMSECS", "SECSFROMMSECS", "MSECSFROMMSECS"};
        for (int Index = 0; Index < CasesPerFamily; ++Index) {
            // Day numbers start at 1, and the remainder plus one stays within MaxDayNumber.
            const std::int32_t Day = static_cast<std::int32_t>(1 + Random_() % MaxDayNumber);
            const std::int32_t Other = static_cast<std::int32_t>(1 + Random_() % MaxDayNumber);
            const std::int32_t Time = static_cast<std::int32_t>(Random_() % MSecsPerDay);
            // The span is centred on zero, so negative millisecond counts are split as well.
            const std::int64_t MSecs = static_cast<std::int64_t>(Random_() % 800'000'000'000'000) - 400'000'000'000'000;
            const std::int32_t Shift = static_cast<std::int32_t>(Random_() % 2001) - 1000;
            // Keeps date arithmetic inside the calendar: with a shift of at most 1000 days either
            // way, the lowest result is 1001 - 1000 = 1 and the highest is MaxDayNumber - 1.
            const std::int32_t Inner = std::clamp(Day, 1001, MaxDayNumber - 1001);
            TOracleCase Case{Source_.EmptyRecord(), {}, {}};
            // The arithmetic cases store Inner, and their line must send Inner too; the other
            // cases use the unclamped Day.
            Source_.Put(Case.Record, "D1", I32(Index % 4 == 3 ? Inner : Day));
            Source_.Put(Case.Record, "D2", I32(Other));
            Source_.Put(Case.Record, "I1", I32(Shift));
            Source_.Put(Case.Record, "L1", I64(MSecs));
            // A timestamp is the day number times the milliseconds of a day, plus the time.
            // Converting Day first does the product in double, where it cannot overflow 32 bits.
            Source_.Put(Case.Record, "TS1", F64(double(Day) * MSecsPerDay + Time));
            const std::string_view Part = Parts[Index % 10];
            switch (Index % 4) {
            case 0:
                Case.Expression = "EXTRACT(" + std::string(Part) + " FROM D1)";
                // -1 tells the script that a plain date has no time part.
                Case.OracleLine = Line({"date", "EXTRACT", std::string(Part), std::to_string(Day), "-1"});
                break;
            case 1:
                Case.Expression = "EXTRACT(" + std::string(Part) + " FROM TS1)";
                Case.OracleLine =
                    Line({"date", "EXTRACT", std::string(Part), std::to_string(Day), std::to_string(Time)});
                break;
            case 2: {
                // Within this branch Index % 4 is fixed, so Index / 4 serves as the running
                // number: indexes 2, 6 and 10 take splits 0, 1 and 2.
                const std::string_view Split = Splits[Index / 4 % 6];
                Case.Expression = std::string(Split) + "(L1)";
                Case.OracleLine = Line({"date", std::string(Split), std::to_string(MSecs)});
                break;
            }
            default: {
                const int Form = Index / 4 % 3;
                Case.Expression = Form == 0 ? "D1 + I1" : Form == 1 ? "D1 - I1" : "D1 - D2";
                // Date minus days and date minus date are written with the same operator but go to
                // the script under two names, as the second operand means a day count in one and a
                // day number in the other.
                Case.OracleLine = Line({"date", Form == 0 ? "DATE+" : Form == 1 ? "DATE-" : "DATE-DATE",
                                        std::to_string(Inner), std::to_string(Form == 2 ? Other : Shift)});
                break;
            }
            }
            Cases.push_back(std::move(Case));
        }
    }

private:
    static std::string Line(const std::vector<std::string>& Fields) {
        std::string Out;
        // A separator is added once Out has content, so the first field must not be empty; callers
        // pass the family name there. Later empty fields keep their tab, and the script still sees
        // their place.
        for (const std::string& Field : Fields) Out += (Out.empty() ? "" : "\t") + Field;
        return Out;
    }

    std::int64_t MoneyUnits() {
        // Drawing the number of digits first makes small amounts as frequent as large ones; a
        // plain draw below 10^16 would hardly ever give a few units. Products of two large amounts
        // can pass 64 bits.
        const int Digits = 1 + static_cast<int>(Random_() % 16);
        std::int64_t Limit = 1;
        for (int Digit = 0; Digit < Digits; ++Digit) Limit *= 10;
        const std::int64_t Units = static_cast<std::int64_t>(Random_() % static_cast<std::uint64_t>(Limit));
        return Random_() % 2 ? -Units : Units;
    }

    std::int64_t IntegerOfWidth(int Bits) {
        const std::uint64_t Raw = Random_();
        switch (Random_() % 4) {
        case 0: return static_cast<std::int64_t>(Raw % 21) - 10;  // small, for MOD and division
        case 1: {  // the extremes
            // For 16 bits Max is 32767, and its complement read as signed is -32768.
            const std::uint64_t Max = (std::uint64_t{1} << (Bits - 1)) - 1;
            return static_cast<std::int64_t>(Raw % 2 ? ~Max : Max);
        }
        // Moves the low bits to the top and back with the sign: for 16 bits a low half of FFFE
        // becomes -2. For 64 bits both shifts are by 0.
        default: return static_cast<std::int64_t>(Raw << (64 - Bits)) >> (64 - Bits);
        }
    }

    double FloatValue() {
        std::uniform_real_distribution<double> Unit(-1.0, 1.0);
        switch (Random_() % 6) {
        // Whole numbers from -3 to 3 hit the edges of the functions, such as LOG of 0, ACOS of 1
        // and division by 0. The cast to int comes before the subtraction, which would wrap in
        // unsigned arithmetic.
        case 0: return static_cast<double>(static_cast<int>(Random_() % 7) - 3);
        case 1: return Unit(Random_) * 10;
        case 2: return Unit(Random_) * 1e6;
        // Exponents from -300 to 300 drive products, quotients and powers out of the range of a
        // double.
        case 3: return Unit(Random_) * std::pow(10.0, static_cast<int>(Random_() % 601) - 300);
        case 4: return Unit(Random_);
        // Quarters from -50 to 49.75, which a double holds exactly.
        default: return static_cast<double>(static_cast<int>(Random_() % 400)) / 4 - 50;
        }
    }

    std::string Word(std::size_t MaxLength) {
        // The length is drawn first and may be 0; the blanks are only placeholders for the loop
        // below.
        std::string Out(Random_() % (MaxLength + 1), ' ');
        for (char& Ch : Out) Ch = Alphabet[Random_() % Alphabet.size()];
        return Out;
    }

    // a, b, x, blank, and čČšŠžŽ in Windows-1250.
    static inline const std::string Alphabet = "abx \xE8\xC8\x9A\x8A\x9E\x8E";
    // Not owned: the source must outlive the generator.
    TFakeColumnSource& Source_;
    // The fixed seed repeats the same cases on each run, so a reported failure can be found again.
    std::mt19937_64 Random_{20240229};
};

std::string OurResult(TExpToken& Tree) {
    // NULL is tested before the type, since a NULL node has no value worth comparing.
    if (Tree.IsNull) return "NULL";
    switch (Tree.DataType) {
    case TypeBCD: return "money:" + std::to_string(ReadCurrencyValue(Tree));
    // The whole-number types share one tag, so a result compares by value whichever width the
    // engine chose for it.
    case TypeSmallInt: case TypeWord: case TypeInteger: case TypeLargeInt:
        return "int:" + std::to_string(ReadIntegerFamilyValue(Tree));
    case TypeDate: return "int:" + std::to_string(ReadIntegerValue(Tree));
    case TypeFloat: return "float:" + ShortestDouble(ReadFloatValue(Tree));
    case TypeString: return "text:" + Hex(ReadTextValue(Tree));
    // A type with no rule here shows its code in the failure message instead of being read
    // wrongly.
    default: return "type:" + std::to_string(Tree.DataType);
    }
}

// Equal, or two floats within 2 units in the last place.
bool Agree(const std::string& Ours, const std::string& Theirs) {
    // Money, integers, texts, NULL and errors must match to the character; only floats get past
    // the next line.
    if (Ours == Theirs) return true;
    if (Ours.rfind("float:", 0) != 0 || Theirs.rfind("float:", 0) != 0) return false;
    const double A = std::stod(Ours.substr(6)), B = std::stod(Theirs.substr(6));
    // Across signs the distance of bit patterns means nothing; only 0 and -0 count as equal.
    if (std::signbit(A) != std::signbit(B)) return A == B;
    // The bits of non-negative doubles, read as integers, rise with the value, and neighbours
    // differ by 1, even across a power of two. With the sign cleared both numbers are
    // non-negative, so their difference cannot overflow.
    const auto Bits = [](double Value) { return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(std::fabs(Value))); };
    return std::abs(Bits(A) - Bits(B)) <= 2;
}

TEST(ExprOracleTest, EvaluationAgreesWithPython) {
    InstalledEngine Installed;
    StartEngineWithFunctions(Installed.engine(), TestFunctions());
    TFakeColumnSource Source(OracleFields());
    OracleCases Generator(Source);
    Generator.Money();
    Generator.Integers();
    Generator.Floats();
    Generator.Texts();
    Generator.Dates();

    std::string Input;
    for (std::size_t Index = 0; Index < Generator.Cases.size(); ++Index)
        Input += std::to_string(Index) + "\t" + Generator.Cases[Index].OracleLine + "\n";
    // Found beside this source file by its compile-time path, so the source tree must be present
    // when the test runs.
    const auto Script = std::filesystem::path(__FILE__).parent_path() / "testdata" / "expr_oracle.py";
    // One process answers all cases, within a limit of two minutes.
    const ProgramResult Oracle = RunProgram({"/usr/bin/python3", Script.string()}, std::chrono::seconds(120), Input);
    ASSERT_TRUE(Oracle.Ok()) << Oracle.Err;
    // Keyed by case number, so the order of the script's lines does not matter.
    std::map<std::size_t, std::string> Expected;
    std::istringstream Lines(Oracle.Out);
    for (std::string Line; std::getline(Lines, Line);) {
        const std::size_t Tab = Line.find('\t');
        Expected[std::stoul(Line.substr(0, Tab))] = Line.substr(Tab + 1);
    }
    // Lost answers stop the test here; otherwise the lookup below would insert empty texts and
    // report them as wrong results.
    ASSERT_EQ(Expected.size(), Generator.Cases.size());

    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    int Failures = 0;
    // Stops at 20 failures, so that one broken rule does not flood the log.
    for (std::size_t Index = 0; Index < Generator.Cases.size() && Failures < 20; ++Index) {
        TOracleCase& Case = Generator.Cases[Index];
        // Parsing and verifying stay outside the try: an exception here is no expected outcome of
        // a case and ends the test.
        TExpTreePtr Tree = VerifyExpressionText(Parser, Verifier, Source, Case.Expression, false);
        std::string Ours;
        try {
            // The result is left in the root node, where OurResult reads it.
            EvaluateOverSource(*Tree, Source, Case.Record, 1060);
            Ours = OurResult(*Tree);
        } catch (const EFloatingPointError& Error) {
            // Overflow is told from the other floating-point errors by its exact message, so a
            // change of that wording would turn these cases into "error:invalid".
            Ours = std::string(Error.what()) == "Floating point overflow" ? "error:overflow" : "error:invalid";
        } catch (const EConversionError&) {
            Ours = "error:conversion";
        }
        if (!Agree(Ours, Expected[Index])) {
            ++Failures;
            ADD_FAILURE() << Case.Expression << " with " << Case.OracleLine << ": ours " << Ours << ", Python "
                          << Expected[Index];
        }
    }
}

}  // namespace
}  // namespace exp_oracle_test
}  // namespace rezezo
