/*
 * Checks how a variant converts between kinds, by running one getter per table row and comparing
 * its answer as text. A helper turns a conversion error into text too, so results and failures
 * share one expected column. The table covers rounding, 32-bit limits, the decimal comma, and the
 * difference between an unassigned variant, which converts to zero, empty text or false, and Null,
 * which raises. A second test looks at arrays, the unsigned kinds and equality.
 */
#include "engine/dataset/base/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/values/date_time.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

// A getter's answer as text, or the text of the EConvertError it raised.
std::string VariantAnswer(const std::function<std::string()>& Get) {
    // Only EConvertError becomes text. Another exception type passes through and fails the test,
    // so a row cannot match on the wrong kind of error.
    try {
        return Get();
    } catch (const korvex::os::EConvertError& e) {
        return std::string("error: ") + e.what();
    }
}

// Each row pairs a value with the getter to call on it. The getters below return strings, which
// lets integer, currency, float and date answers share one expected type.
TEST(Variant, ConversionsFollowTheHeadersContract) {
    const TDateTime christmas = *TryEncodeDate(2024, 12, 25);
    struct Row {
        const char* what;
        TVariant value;
        std::function<std::string(const TVariant&)> get;
        std::string expected;
    };
    auto asInteger = [](const TVariant& v) { return std::to_string(v.AsInteger()); };
    auto asInt64 = [](const TVariant& v) { return std::to_string(v.AsInt64()); };
    auto asText = [](const TVariant& v) { return v.AsString(); };
    auto asBoolean = [](const TVariant& v) { return std::string(v.AsBoolean() ? "true" : "false"); };
    // The answer is a whole number of ten-thousandths, so 12.34 is expected as 123400 and true as
    // 10000.
    auto asCurrency = [](const TVariant& v) { return std::to_string(v.AsCurrency()); };
    // std::to_string writes a double with six decimals, hence "1.000000" for true.
    auto asFloat = [](const TVariant& v) { return std::to_string(v.AsFloat()); };
    // Compares with the exact encoded day. On a mismatch it returns the raw day number, so the
    // failure message shows what came back.
    auto asDate = [christmas](const TVariant& v) {
        return v.AsDateTime() == christmas ? std::string("christmas") : std::to_string(v.AsDateTime());
    };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, and Currency(25000), which is
    // 2.5, gives 2 as well. Date(1.75) is no tie and gives 2. The largest 32-bit integer is
    // 2147483647, so 5000000000 and 3e9 raise as Integer, while the former still fits Int64. The
    // "\x80\xFF" strings pass their length of 2 and hold bytes that are not valid UTF-8, so a text
    // conversion on the way would show.
    const Row rows[] = {
        {"integer as text", TVariant(7), asText, "7"},
        {"text as integer", TVariant("12"), asInteger, "12"},
        {"bad text as integer", TVariant("12a"), asInteger, "error: '12a' is not a valid integer value"},
        {"text beyond 32 bits", TVariant("5000000000"), asInteger,
         "error: '5000000000' is not a valid integer value"},
        {"text beyond 32 bits as Int64", TVariant("5000000000"), asInt64, "5000000000"},
        {"float as currency", TVariant(12.34), asCurrency, "123400"},
        {"single as currency", TVariant::Single(12.34f), asCurrency, "123400"},
        {"text with the decimal comma as currency", TVariant("12,34"), asCurrency, "123400"},
        {"currency as text, decimal comma", TVariant::Currency(123400), asText, "12,34"},
        {"float as text, decimal comma", TVariant(2.5), asText, "2,5"},
        {"float rounds half to even", TVariant(2.5), asInteger, "2"},
        {"float rounds half to even, odd", TVariant(3.5), asInteger, "4"},
        {"float beyond 32 bits", TVariant(3e9), asInteger, "error: '3000000000' is not a valid integer value"},
        {"date keeps its day count", TVariant::Date(christmas), asDate, "christmas"},
        {"date as text", TVariant::Date(christmas), asText, "25.12.2024"},
        {"text as date", TVariant("25.12.2024"), asDate, "christmas"},
        {"bad text as date", TVariant("32.13.2024"), asDate, "error: '32.13.2024' is not a valid date and time"},
        {"boolean as text", TVariant(true), asText, "True"},
        {"boolean as integer", TVariant(true), asInteger, "1"},
        {"boolean as float", TVariant(true), asFloat, "1.000000"},
        {"boolean as currency", TVariant(true), asCurrency, "10000"},
        {"currency as integer rounds half to even", TVariant::Currency(25000), asInteger, "2"},
        {"currency as boolean", TVariant::Currency(1), asBoolean, "true"},
        {"date as integer", TVariant::Date(1.75), asInteger, "2"},
        {"bytes as float", TVariant::Bytes("1"), asFloat,
         "error: Could not convert variant of type (Bytes) into type (Double)"},
        {"bytes as date", TVariant::Bytes("1"), asDate,
         "error: Could not convert variant of type (Bytes) into type (Date)"},
        {"bytes as text", TVariant::Bytes("ab"), asText, "ab"},
        {"text as boolean", TVariant("false"), asBoolean, "false"},
        {"number text as boolean", TVariant("2"), asBoolean, "true"},
        {"bad text as boolean", TVariant("maybe"), asBoolean, "error: 'maybe' is not a valid boolean value"},
        {"bad text as float", TVariant("1.2.3"), asFloat, "error: '1.2.3' is not a valid floating point value"},
        {"unassigned as integer", TVariant(), asInteger, "0"},
        {"unassigned as text", TVariant(), asText, ""},
        {"unassigned as boolean", TVariant(), asBoolean, "false"},
        {"Null as integer", TVariant::Null(), asInteger,
         "error: Could not convert variant of type (Null) into type (Integer)"},
        {"Null as text", TVariant::Null(), asText,
         "error: Could not convert variant of type (Null) into type (String)"},
        {"Null as boolean", TVariant::Null(), asBoolean,
         "error: Could not convert variant of type (Null) into type (Boolean)"},
        {"array as integer", TVariant::Array({TVariant(1)}), asInteger,
         "error: Could not convert variant of type (Array) into type (Integer)"},
        {"bytes stay bytes", TVariant::Bytes(std::string("\x80\xFF", 2)),
         [](const TVariant& v) { return v.AsBytes(); }, std::string("\x80\xFF", 2)},
    };
    // The lambda holds row by reference, which is fine because VariantAnswer calls it before the
    // loop moves on. row.what names the failing case.
    for (const Row& row : rows)
        EXPECT_EQ(VariantAnswer([&row] { return row.get(row.value); }), row.expected) << row.what;
}

TEST(Variant, KindsAndArrays) {
    // Mixes three kinds in one array, so each element has to keep its own kind, Null included.
    TVariant array = TVariant::Array({TVariant(1), TVariant("dva"), TVariant::Null()});
    ASSERT_TRUE(array.IsArray());
    // ASSERT stops the test here on a wrong count, before the indexing below could run past the
    // end.
    ASSERT_EQ(array.Elements().size(), 3u);
    EXPECT_EQ(array.Elements()[0], TVariant(1));
    EXPECT_EQ(array.Elements()[1].AsString(), "dva");
    EXPECT_TRUE(array.Elements()[2].IsNull());
    TVariant copy = array;
    EXPECT_EQ(copy, array);

    EXPECT_EQ(TVariant::Smallint(-5).VarType(), TVarType::varSmallint);
    // 65535 is the largest 16-bit unsigned value; read as signed it would come back as -1.
    EXPECT_EQ(TVariant::Word(65535).AsInteger(), 65535);
    // 4000000000 is above the signed 32-bit limit, so it is read through AsInt64.
    EXPECT_EQ(TVariant::LongWord(4000000000u).AsInt64(), 4000000000);
    EXPECT_TRUE(TVariant().IsEmpty());
    EXPECT_FALSE(TVariant(1) == TVariant::Int64(1));  // the kind counts
    EXPECT_THROW(TVariant(1).Elements(), korvex::os::EConvertError);
}

}  // namespace
}  // namespace rezezo::dataset
