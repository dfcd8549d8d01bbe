/*
 * These tests run TDataCursor's record preparation on tables created through the cursor fixture. A
 * test opens a cursor on a small definition, allocates a record of the cursor's current size,
 * writes stored bytes straight into it by field name, calls one preparation method and reads the
 * bytes back. Expected values are worked out from the storage format: a flag byte, then the value.
 * Tests of computed fields first extend the cursor's field list and bind expressions, and must
 * allocate their reading records after that, since the record grows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/testing/fake_column_source.h"

namespace record_preparation_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TCursorFixture;
using rezezo::TDataCursor;
using rezezo::TFieldDescriptor;
using rezezo::TRecord;
using rezezo::TTableDefinition;

// CursorField under a short name, for the tables of fields below.
TFieldDescriptor Field(std::int16_t Number, const std::string& Name, std::uint8_t Type, std::uint8_t SubType = 0,
                       std::uint16_t Size = 0, std::uint8_t Decimals = 0) {
    return CursorField(Number, Name, Type, SubType, Size, Decimals);
}

// Wraps a field list into a table definition with one unnamed index on field 1, so each list
// passed in needs a field of that number.
TTableDefinition DefinitionOf(std::vector<TFieldDescriptor> Fields) {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = std::move(Fields);
    D.Indexes[0] = CursorIndex("", {1});
    return D;
}

// Reads and writes of stored values in a record buffer, by field name.
class PreparedRecords : public TCursorFixture, public ::testing::Test {
protected:
    TDataCursor& OpenOn(const std::string& Name, TTableDefinition D) {
        Create(Name, std::move(D));
        TDataCursor& C = NewCursor(Name);
        C.OpenCursor();
        return C;
    }
    // The size comes from the cursor, not the table, because computed fields lengthen the cursor's
    // record beyond what the table stores. A record made before the computed fields are set is too
    // short for them.
    std::unique_ptr<TRecord> NewRecord(TDataCursor& C) {
        auto R = C.Table()->AllocRecord();
        R->SetSize(C.GetRecordSize());
        return R;
    }
    // Points at the field's null flag. The value begins one byte later, which is why the helpers
    // below add 1.
    static std::uint8_t* At(TDataCursor& C, TRecord& R, const std::string& Name) {
        return R.Data.get() + C.GetFieldDescByName(Name)->NullOffset();
    }
    static bool HasValue(TDataCursor& C, TRecord& R, const std::string& Name) { return At(C, R, Name)[0] != 0; }
    // Reads the value bytes whatever the flag says, so a test that cares about null checks
    // HasValue as well. T must have the stored width of the field.
    template <class T>
    static T Get(TDataCursor& C, TRecord& R, const std::string& Name) {
        T V;
        std::memcpy(&V, At(C, R, Name) + 1, sizeof V);
        return V;
    }
    // Clears the whole value before copying, so a short text gets its terminator and nothing of a
    // longer earlier value remains. Size must not exceed the field's physical size.
    static void PutBytes(TDataCursor& C, TRecord& R, const std::string& Name, const void* Bytes, std::size_t Size) {
        std::uint8_t* P = At(C, R, Name);
        std::memset(P + 1, 0, C.GetFieldDescByName(Name)->PhysicalSize());
        P[0] = 1;
        std::memcpy(P + 1, Bytes, Size);
    }
    // The number of bytes written follows from T, so callers name the stored type explicitly
    // instead of leaving it to the literal.
    template <class T>
    static void Put(TDataCursor& C, TRecord& R, const std::string& Name, T V) {
        PutBytes(C, R, Name, &V, sizeof V);
    }
    static std::string Text(TDataCursor& C, TRecord& R, const std::string& Name) {
        return reinterpret_cast<const char*>(At(C, R, Name) + 1);
    }
    // Copies the characters without a terminator. The zero after them comes from PutBytes, so the
    // text must be at least one byte shorter than the physical size.
    static void PutText(TDataCursor& C, TRecord& R, const std::string& Name, const std::string& Value) {
        PutBytes(C, R, Name, Value.data(), Value.size());
    }
    static void PutNull(TDataCursor& C, TRecord& R, const std::string& Name) {
        std::memset(At(C, R, Name), 0, C.GetFieldDescByName(Name)->PhysicalSize() + 1u);
    }
};

// ---- Defaults ----

constexpr std::int32_t ClockDay = 738945;            // 2024-02-29
// 13 hours are 46,800,000 ms, 45 minutes 2,700,000 and 30.250 seconds 30,250, together 49,530,250.
constexpr std::int32_t ClockMSecs = 49530250;        // 13:45:30.250
// Timestamps are stored as milliseconds in a double. The product is about 6.4e13, far below 2^53,
// so the tests can compare with exact equality.
constexpr double ClockDayMSecs = double(ClockDay) * rezezo::MSecsPerDay;

// Fixes the local clock for as long as the object lives, then puts back the clock it replaced. The
// destructor does this also when a failed ASSERT leaves the test early, so other tests are not
// left with the fixed time.
struct TClock {
    TClock()
        : Saved(rezezo::SetLocalClock([] {
              return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2024, 2, 29), *rezezo::TryEncodeTime(13, 45, 30, 250));
          })) {}
    ~TClock() { rezezo::SetLocalClock(Saved); }
    rezezo::TLocalClock Saved;
};

// Covers the field types with literal defaults and the keywords that depend on the moment of the
// call. The lower-case current_guid shows that keywords ignore case. The last two fields have no
// default and must stay null.
TTableDefinition DefaultsDefinition() {
    const auto With = [](TFieldDescriptor F, const std::string& Default) {
        F.SetDefaultValue(Default);
        return F;
    };
    return DefinitionOf({
        With(Field(1, "Naziv", rezezo::TypeString, 0, 20), "Novo"),
        With(Field(2, "Oznaka", rezezo::TypeString, 0, 38), "current_guid"),
        With(Field(3, "Danes", rezezo::TypeDate), "CURRENT_DATE"),
        With(Field(4, "Datum", rezezo::TypeDate), "2024-01-31"),
        With(Field(5, "Aktiven", rezezo::TypeBoolean), "TRUE"),
        With(Field(6, "Mala", rezezo::TypeSmallInt), "-5"),
        With(Field(7, "Cela", rezezo::TypeInteger), "123456"),
        With(Field(8, "Beseda", rezezo::TypeWord), "65535"),
        With(Field(9, "Velika", rezezo::TypeLargeInt), "5000000000"),
        With(Field(10, "Cena", rezezo::TypeFloat), "12.5"),
        With(Field(11, "Znesek", rezezo::TypeBCD, 0, 0, 2), "3.75"),
        With(Field(12, "Zdaj", rezezo::TypeTime), "CURRENT_TIME"),
        With(Field(13, "Odprto", rezezo::TypeTime), "08:30"),
        With(Field(14, "Zig", rezezo::TypeTimestamp), "CURRENT_TIMESTAMP"),
        With(Field(15, "ZigDan", rezezo::TypeTimestamp), "CURRENT_DATE"),
        With(Field(16, "ZigUra", rezezo::TypeTimestamp), "CURRENT_TIME"),
        With(Field(17, "ZigFiks", rezezo::TypeTimestamp), "2024-01-02 03:04:05"),
        With(Field(18, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc), "50"),
        Field(19, "Brez", rezezo::TypeInteger),
        Field(20, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
    });
}

TEST_F(PreparedRecords, InitRecordAppliesEveryDefaultUnderTheSetClock) {
    TClock Clock;
    TDataCursor& C = OpenOn("Privzeto", DefaultsDefinition());
    auto R = NewRecord(C);
    // Fills the buffer with a recognisable byte, so anything InitRecord fails to clear shows up
    // below.
    std::memset(R->Data.get(), 0xAB, R->DataSize);
    C.InitRecord(*R);
    EXPECT_EQ(R->GetStatus(), 0);
    EXPECT_EQ(R->GetRecordID(), 0u);
    EXPECT_EQ(Text(C, *R, "Naziv"), "Novo");
    const std::string Guid = Text(C, *R, "Oznaka");
    // Asserted before front and back are used, which need a non-empty string. The field holds
    // exactly 38 characters plus its terminator, so a GUID in braces just fits.
    ASSERT_EQ(Guid.size(), 38u);
    EXPECT_EQ(Guid.front(), '{');
    EXPECT_EQ(Guid.back(), '}');
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Danes"), ClockDay);
    // From January 31 to February 29 is 29 days.
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Datum"), ClockDay - 29);
    EXPECT_EQ(Get<std::int16_t>(C, *R, "Aktiven"), 1);
    EXPECT_EQ(Get<std::int16_t>(C, *R, "Mala"), -5);
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Cela"), 123456);
    EXPECT_EQ(Get<std::uint16_t>(C, *R, "Beseda"), 65535);
    EXPECT_EQ(Get<std::int64_t>(C, *R, "Velika"), 5000000000);
    EXPECT_EQ(Get<double>(C, *R, "Cena"), 12.5);
    rezezo::TBcd Bcd = Get<rezezo::TBcd>(C, *R, "Znesek");
    // Currency counts ten-thousandths, so 3.75 reads back as 37500.
    EXPECT_EQ(rezezo::BCDToCurrency(Bcd), 37500);
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Zdaj"), ClockMSecs);
    // 08:30 is 28,800,000 plus 1,800,000, or 30,600,000 ms since midnight.
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Odprto"), 8 * 3600000 + 30 * 60000);
    EXPECT_EQ(Get<double>(C, *R, "Zig"), ClockDayMSecs + ClockMSecs);
    EXPECT_EQ(Get<double>(C, *R, "ZigDan"), ClockDayMSecs);
    // The time of day on the date-time scale's day zero, 1899-12-30.
    EXPECT_EQ(Get<double>(C, *R, "ZigUra"), double(rezezo::DateDelta) * rezezo::MSecsPerDay + ClockMSecs);
    // January 2 lies 58 days before February 29: 29 days to January 31 and 29 more. The time
    // 03:04:05 adds 11,045,000 ms.
    EXPECT_EQ(Get<double>(C, *R, "ZigFiks"), double(ClockDay - 58) * rezezo::MSecsPerDay + 3 * 3600000 + 4 * 60000 + 5000);
    // An auto-increment field takes a default like any integer. AssignAutoInc would then see a
    // value already present and leave it.
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Zapst"), 50);
    EXPECT_FALSE(HasValue(C, *R, "Brez"));
    EXPECT_FALSE(HasValue(C, *R, "Opis"));
    // The check holds even with a random GUID in the record, since its text is plain ASCII and
    // cannot contain the byte 0xAB.
    for (std::size_t i = 25; i < R->DataSize; ++i) EXPECT_NE(R->Data[i], 0xAB) << i;

    // The keyword is evaluated anew for each record, so two records get different GUIDs.
    auto Second = NewRecord(C);
    C.InitRecord(*Second);
    EXPECT_NE(Text(C, *Second, "Oznaka"), Guid);
}

TEST_F(PreparedRecords, ADefaultThatDoesNotConvertRaisesTheConversionError) {
    TDataCursor& C = OpenOn("Privzeto", DefaultsDefinition());
    auto R = NewRecord(C);
    // Covers text that does not parse as well as numbers that parse but do not fit: 40000 is above
    // 32767, and -1 is below the unsigned range.
    struct TCase {
        const char* Field;
        const char* Text;
    } Cases[] = {{"Datum", "31.1.2024"}, {"Mala", "40000"}, {"Beseda", "-1"}, {"Cela", "12x"},
                 {"Odprto", "25:00"}, {"Aktiven", "maybe"}, {"Znesek", "1e999"}};
    for (const TCase& Case : Cases) {
        // This is the cursor's own descriptor, not a copy. InitRecord reads the default text on
        // each call, so the change takes effect at once.
        TFieldDescriptor& D = *C.GetFieldDescByName(Case.Field);
        const std::string Saved = D.DefaultValue();
        D.SetDefaultValue(Case.Text);
        EXPECT_THROW(C.InitRecord(*R), rezezo::EConversionError) << Case.Field;
        // Put back before the next case, because InitRecord stops at the first bad default and a
        // leftover one could hide the field under test.
        D.SetDefaultValue(Saved);
    }
    // With the defaults restored, the same record works again after the aborted calls, because
    // InitRecord clears it first.
    EXPECT_NO_THROW(C.InitRecord(*R));
}

// ---- Constraints ----

TTableDefinition ConstraintsDefinition() {
    // An empty text stands for no bound on that side, so most fields here can fail in one
    // direction only.
    const auto Bounds = [](TFieldDescriptor F, const std::string& Min, const std::string& Max) {
        F.SetMinValue(Min);
        F.SetMaxValue(Max);
        return F;
    };
    // Has no bounds, so a null here can fail for no reason other than the missing value.
    TFieldDescriptor Required = Field(8, "Obvezno", rezezo::TypeInteger);
    Required.SetRequired(true);
    return DefinitionOf({
        Bounds(Field(1, "Kratko", rezezo::TypeString, 0, 10), "B", ""),
        Bounds(Field(2, "Stevilo", rezezo::TypeInteger), "10", ""),
        Bounds(Field(3, "Velika", rezezo::TypeLargeInt), "", "5000000000"),
        Bounds(Field(4, "Ura", rezezo::TypeTime), "08:00", ""),
        Bounds(Field(5, "JeMin", rezezo::TypeBoolean), "FALSE", ""),
        Bounds(Field(6, "JeMax", rezezo::TypeBoolean), "", "TRUE"),
        Bounds(Field(7, "JeObrat", rezezo::TypeBoolean), "TRUE", "FALSE"),
        Required,
        Bounds(Field(9, "Datum", rezezo::TypeDate), "2024-01-01", ""),
        Bounds(Field(10, "Cena", rezezo::TypeFloat), "0", ""),
        Bounds(Field(11, "Znesek", rezezo::TypeBCD, 0, 0, 2), "", "100.00"),
        Bounds(Field(12, "Mala", rezezo::TypeSmallInt), "-5", "5"),
        Bounds(Field(13, "Beseda", rezezo::TypeWord), "", "1000"),
        Bounds(Field(14, "Zig", rezezo::TypeTimestamp), "", "2030-01-01 00:00:00"),
    });
}

TEST_F(PreparedRecords, ConstraintsTable) {
    TDataCursor& C = OpenOn("Omejitve", ConstraintsDefinition());
    auto R = NewRecord(C);
    // Gives a record that passes, from which each case departs in one field. Two fields need a
    // value for that: a null "Kratko" would read as empty text below "B", and "Obvezno" is
    // required. The others pass as null.
    const auto Valid = [&] {
        C.ClearRecord(*R);
        PutText(C, *R, "Kratko", "C");
        Put<std::int32_t>(C, *R, "Obvezno", 1);
    };
    // Units are ten-thousandths, so 1000000 is 100.00 and 1000100 is 100.01, the smallest step
    // above the maximum at two decimals.
    const auto Bcd = [](rezezo::TCurrency Units) {
        rezezo::TBcd B{};
        rezezo::CurrencyToBCD(2, B, Units);
        return B;
    };
    // Midnight on the bound in stored form, milliseconds in a double. Adding 1 gives the first
    // whole millisecond that must be refused.
    const double Y2030 = double(*rezezo::TryEncodeDayNumber(2030, 1, 1)) * rezezo::MSecsPerDay;
    // Cases sit on a bound and just beyond it, since equality must pass. Some also show how a
    // value is read: 65535 must fail a maximum of 1000, while read as signed it would be -1 and
    // pass, and 5,000,000,001 needs a 64-bit comparison.
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        rezezo::TErrorCode Code;  // 0: passes
        const char* FieldName;
    } Cases[] = {
        {"nothing set", [] {}, 0, ""},
        {"null string under B", [&] { PutNull(C, *R, "Kratko"); }, rezezo::REZEZO_MINVALERR, "Kratko"},
        {"A under B", [&] { PutText(C, *R, "Kratko", "A"); }, rezezo::REZEZO_MINVALERR, "Kratko"},
        {"B itself", [&] { PutText(C, *R, "Kratko", "B"); }, 0, ""},
        {"null integer with a minimum", [&] { PutNull(C, *R, "Stevilo"); }, 0, ""},
        {"9 under 10", [&] { Put<std::int32_t>(C, *R, "Stevilo", 9); }, rezezo::REZEZO_MINVALERR, "Stevilo"},
        {"10 itself", [&] { Put<std::int32_t>(C, *R, "Stevilo", 10); }, 0, ""},
        {"4,999,999,999", [&] { Put<std::int64_t>(C, *R, "Velika", 4999999999); }, 0, ""},
        {"5,000,000,001", [&] { Put<std::int64_t>(C, *R, "Velika", 5000000001); }, rezezo::REZEZO_MAXVALERR, "Velika"},
        {"07:59:59", [&] { Put<std::int32_t>(C, *R, "Ura", 7 * 3600000 + 59 * 60000 + 59000); }, rezezo::REZEZO_MINVALERR, "Ura"},
        {"08:00", [&] { Put<std::int32_t>(C, *R, "Ura", 8 * 3600000); }, 0, ""},
        {"12:00", [&] { Put<std::int32_t>(C, *R, "Ura", 12 * 3600000); }, 0, ""},
        {"TRUE under minimum FALSE", [&] { Put<std::int16_t>(C, *R, "JeMin", 1); }, rezezo::REZEZO_MINVALERR, "JeMin"},
        {"any non-zero is TRUE", [&] { Put<std::int16_t>(C, *R, "JeMin", -7); }, rezezo::REZEZO_MINVALERR, "JeMin"},
        {"FALSE at minimum FALSE", [&] { Put<std::int16_t>(C, *R, "JeMin", 0); }, 0, ""},
        {"FALSE over maximum TRUE", [&] { Put<std::int16_t>(C, *R, "JeMax", 0); }, rezezo::REZEZO_MAXVALERR, "JeMax"},
        {"TRUE at maximum TRUE", [&] { Put<std::int16_t>(C, *R, "JeMax", 1); }, 0, ""},
        {"TRUE within TRUE..FALSE", [&] { Put<std::int16_t>(C, *R, "JeObrat", 1); }, 0, ""},
        {"FALSE within TRUE..FALSE", [&] { Put<std::int16_t>(C, *R, "JeObrat", 0); }, 0, ""},
        {"required and null", [&] { PutNull(C, *R, "Obvezno"); }, rezezo::REZEZO_REQDERR, "Obvezno"},
        {"2023-12-31", [&] { Put<std::int32_t>(C, *R, "Datum", *rezezo::TryEncodeDayNumber(2023, 12, 31)); }, rezezo::REZEZO_MINVALERR, "Datum"},
        {"2024-01-01", [&] { Put<std::int32_t>(C, *R, "Datum", *rezezo::TryEncodeDayNumber(2024, 1, 1)); }, 0, ""},
        {"-0.5 under 0", [&] { Put<double>(C, *R, "Cena", -0.5); }, rezezo::REZEZO_MINVALERR, "Cena"},
        {"100.01 over 100.00", [&] { Put(C, *R, "Znesek", Bcd(1000100)); }, rezezo::REZEZO_MAXVALERR, "Znesek"},
        {"100.00", [&] { Put(C, *R, "Znesek", Bcd(1000000)); }, 0, ""},
        {"-6 under -5", [&] { Put<std::int16_t>(C, *R, "Mala", -6); }, rezezo::REZEZO_MINVALERR, "Mala"},
        {"6 over 5", [&] { Put<std::int16_t>(C, *R, "Mala", 6); }, rezezo::REZEZO_MAXVALERR, "Mala"},
        {"65535 over 1000", [&] { Put<std::uint16_t>(C, *R, "Beseda", 65535); }, rezezo::REZEZO_MAXVALERR, "Beseda"},
        {"2030 itself", [&] { Put<double>(C, *R, "Zig", Y2030); }, 0, ""},
        {"a millisecond after 2030", [&] { Put<double>(C, *R, "Zig", Y2030 + 1); }, rezezo::REZEZO_MAXVALERR, "Zig"},
    };
    for (const TCase& Case : Cases) {
        // Starting over for each case keeps a violation set by an earlier one from raising first.
        Valid();
        Case.Set();
        if (Case.Code == 0) {
            EXPECT_NO_THROW(C.CheckConstraints(*R)) << Case.Name;
            continue;
        }
        const rezezo::EREZEZOEngineError E = CatchEngineError([&] { C.CheckConstraints(*R); });
        EXPECT_EQ(E.ErrorCode, Case.Code) << Case.Name;
        EXPECT_EQ(E.ErrorFieldName, Case.FieldName) << Case.Name;
        EXPECT_EQ(E.ErrorTableName, "Omejitve") << Case.Name;
    }
    // The first failing field in position order raises.
    Valid();
    // Two violations at once, at positions 1 and 8. The loop raises at position 1 and does not
    // reach the required field.
    PutText(C, *R, "Kratko", "A");
    PutNull(C, *R, "Obvezno");
    EXPECT_EQ(CatchEngineError([&] { C.CheckConstraints(*R); }).ErrorFieldName, "Kratko");
}

// ---- Auto-increment values and RecordIDs ----

TTableDefinition CounterDefinition() {
    return DefinitionOf({Field(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                         Field(2, "Naziv", rezezo::TypeString, 0, 10)});
}

// Starts both counters at the largest 32-bit signed value and prepares three records in a row,
// following the order of a write: assign, then update with what was returned.
TEST_F(PreparedRecords, AutoIncrementAfterTheLastValueWrapsToOneThenTwo) {
    TDataCursor& C = OpenOn("Stevci", CounterDefinition());
    C.SetLastAutoInc(2147483647);
    C.SetLastRecordID(2147483647);
    for (const std::int32_t Expected : {1, 2, 3}) {
        // A fresh record per round is needed, since AssignAutoInc fills a field only while it is
        // null.
        auto R = NewRecord(C);
        C.InitRecord(*R);
        const std::uint32_t AutoInc = C.AssignAutoInc(*R, false);
        const std::uint32_t ID = C.AssignRecordID(*R, false);
        EXPECT_EQ(Get<std::int32_t>(C, *R, "Zapst"), Expected);
        EXPECT_EQ(R->GetRecordID(), std::uint32_t(Expected));
        // Assigning alone leaves the last values.
        EXPECT_EQ(C.GetLastAutoInc(), Expected == 1 ? 2147483647u : std::uint32_t(Expected - 1));
        // In the first round the table still holds 2147483647 and the returned values are 1. They
        // must replace the larger number, which a plain maximum would not do, or the second round
        // would produce 1 again.
        C.UpdateLastValues(*R, AutoInc, ID);
        EXPECT_EQ(C.GetLastAutoInc(), std::uint32_t(Expected));
        EXPECT_EQ(C.GetLastRecordID(), std::uint32_t(Expected));
        EXPECT_EQ(C.GetSession().LastAutoIncValue, Expected);
    }
}

TEST_F(PreparedRecords, KeptValuesRaiseTheLastValuesAndNeverLowerThem) {
    TDataCursor& C = OpenOn("Stevci", CounterDefinition());
    C.SetLastAutoInc(10);
    C.SetLastRecordID(10);
    auto R = NewRecord(C);
    C.InitRecord(*R);
    // Stands for a value supplied by the caller, above the table's last value of 10.
    Put<std::int32_t>(C, *R, "Zapst", 50);
    // A value given is not replaced.
    EXPECT_EQ(C.AssignAutoInc(*R, false), 0u);
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Zapst"), 50);
    R->SetRecordID(40);
    // Zeros say that nothing was assigned, so the last values come from the record: the larger of
    // 10 and 50, and the larger of 10 and 40.
    C.UpdateLastValues(*R, 0, 0);
    EXPECT_EQ(C.GetLastAutoInc(), 50u);
    EXPECT_EQ(C.GetSession().LastAutoIncValue, 50);
    EXPECT_EQ(C.GetLastRecordID(), 40u);
    // Values below the last ones, 20 against 50 and 5 against 40, must leave both counters where
    // they are.
    Put<std::int32_t>(C, *R, "Zapst", 20);
    R->SetRecordID(5);
    C.UpdateLastValues(*R, 0, 0);
    EXPECT_EQ(C.GetLastAutoInc(), 50u);
    EXPECT_EQ(C.GetLastRecordID(), 40u);
    // A keep-RecordID cursor leaves the RecordID it carries.
    C.Options.KeepRecordIDs = true;
    R->SetRecordID(7);
    // The returned 0 tells UpdateLastValues that no RecordID was handed out.
    EXPECT_EQ(C.AssignRecordID(*R, false), 0u);
    EXPECT_EQ(R->GetRecordID(), 7u);
}

// ---- Record hash ----

TEST_F(PreparedRecords, HashCoversTheFieldAreaWithoutBlobReferencesOrHiddenFields) {
    // This table has no BLOB field, so the hash is taken directly from the record's field area.
    TDataCursor& Plain = OpenOn("Brez", CounterDefinition());
    auto P = NewRecord(Plain);
    PutText(Plain, *P, "Naziv", "abc");
    const rezezo::TMD5Digest First = Plain.CalcRecordHash(*P);
    // RecordID and status lie in the prefix ahead of the field area, so changing them must leave
    // the hash alone.
    P->SetRecordID(99);
    P->SetStatus(3);
    EXPECT_EQ(Plain.CalcRecordHash(*P), First);
    PutText(Plain, *P, "Naziv", "abd");
    EXPECT_NE(Plain.CalcRecordHash(*P), First);

    // The BLOB field sends the hash through the scratch record, into which fields are copied one
    // by one. Placing it between two others checks that its gap does not shift the field after it.
    TDataCursor& C = OpenOn("Z", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 10),
                                               Field(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                                               Field(3, "Kolicina", rezezo::TypeInteger)}));
    auto R = NewRecord(C);
    PutText(C, *R, "Naziv", "abc");
    Put<std::int32_t>(C, *R, "Kolicina", 4);
    const rezezo::TMD5Digest Hash = C.CalcRecordHash(*R);
    // New BLOB contents mean a new first block and BLOB id: the hash stays.
    Put<std::uint64_t>(C, *R, "Opis", 0x0000000700000123u);
    EXPECT_EQ(C.CalcRecordHash(*R), Hash);
    Put<std::int32_t>(C, *R, "Kolicina", 5);
    const rezezo::TMD5Digest Changed = C.CalcRecordHash(*R);
    EXPECT_NE(Changed, Hash);
    // From here on the field is not copied, so its bytes count as zeros whatever the record holds.
    C.GetFieldDescByName("Kolicina")->SetHidden(true);
    Put<std::int32_t>(C, *R, "Kolicina", 6);
    const rezezo::TMD5Digest Hidden = C.CalcRecordHash(*R);
    Put<std::int32_t>(C, *R, "Kolicina", 7);
    EXPECT_EQ(C.CalcRecordHash(*R), Hidden);
    // The same hash as a record that never had the hidden field.
    PutNull(C, *R, "Kolicina");
    EXPECT_EQ(C.CalcRecordHash(*R), Hidden);

    // Exactly the digest of the field area with the BLOB reference (between
    // two fields) and a hidden field (the last) zeroed, for a table's cursor
    // and a result's alike.
    Put<std::int32_t>(C, *R, "Kolicina", 8);
    for (const bool Hide : {false, true}) {
        SCOPED_TRACE(Hide);
        C.GetFieldDescByName("Kolicina")->SetHidden(Hide);
        // The expected digest is computed independently from a copy of the record, with the
        // excluded fields zeroed by hand, flag byte included.
        std::vector<std::uint8_t> Bytes(R->Data.get(), R->Data.get() + C.GetRecordSize());
        for (const char* Name : {"Opis", "Kolicina"}) {
            const TFieldDescriptor& D = *C.GetFieldDescByName(Name);
            // The BLOB reference is zeroed in both rounds, "Kolicina" only in the round that hides
            // it.
            if (D.EngineDataType() == rezezo::TypeBLOB || D.Hidden())
                std::memset(Bytes.data() + D.NullOffset(), 0, std::size_t(D.PhysicalSize()) + 1);
        }
        rezezo::TMD5Digest Expected{};
        rezezo::MD5DigestBuffer(Bytes.data() + rezezo::record_layout::Fields,
                                Bytes.size() - rezezo::record_layout::Fields, Expected);
        // The table has a BLOB field, so both settings go through the scratch record and must give
        // the same digest.
        C.Options.ResultCursor = false;
        EXPECT_EQ(C.CalcRecordHash(*R), Expected);
        C.Options.ResultCursor = true;
        EXPECT_EQ(C.CalcRecordHash(*R), Expected);
    }
}

TEST_F(PreparedRecords, PreparationOfADamagedDescriptorRaisesInsteadOfReadingPastTheRecord) {
    // The BLOB field matters although it is not the damaged one: it makes CalcRecordHash go field
    // by field, where each descriptor's bounds are checked.
    TDataCursor& C = OpenOn("Z", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 10),
                                               Field(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)}));
    auto R = NewRecord(C);
    TFieldDescriptor& D = *C.GetFieldDescByName("Naziv");
    // The field needs 12 bytes, a flag, ten characters and a terminator, but only 3 are left
    // before the end of the record.
    D.SetNullOffset(std::uint16_t(C.GetRecordSize() - 3));
    // Without a constraint, CheckConstraints would skip the field before checking its bounds.
    D.SetRequired(true);
    D.SetDefaultValue("x");
    EXPECT_EQ(CatchEngineError([&] { C.CalcRecordHash(*R); }).ErrorCode, rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(CatchEngineError([&] { C.CheckConstraints(*R); }).ErrorCode, rezezo::REZEZO_FILECORRUPT);
}

// ---- Computed fields ----

// The cursor's fields followed by Computed, and their expressions bound as
// the cursor numbers its fields, the columns' source table being Table.
class TComputedFields {
public:
    // The order matters: the stored fields are copied, the computed ones appended, and the whole
    // list is given to the cursor. The field list is then read back, so that expressions are bound
    // against the numbers the cursor really uses.
    TComputedFields(TDataCursor& C, const std::vector<TFieldDescriptor>& Computed,
                    rezezo::TSourceTable* Table = nullptr)
        : Cursor(C) {
        std::vector<TFieldDescriptor> Fields;
        for (int i = 1; i <= C.GetFieldCount(); ++i) Fields.push_back(*C.GetFieldDescAt(i));
        // Taken by value, so marking the field as computed does not alter the caller's list.
        for (TFieldDescriptor F : Computed) {
            F.SetComputed(true);
            Fields.push_back(F);
        }
        C.SetFieldDefs(Fields);
        std::vector<TFieldDescriptor> Bound;
        for (int i = 1; i <= C.GetFieldCount(); ++i) Bound.push_back(*C.GetFieldDescAt(i));
        Source = std::make_unique<korvex::testing::TFakeColumnSource>(Bound);
        // Null in most tests. A table passed here must outlive this object's expressions, since
        // just its address is kept.
        Source->SetSourceTable(Table);
    }
    // Position counts all fields from 1, stored ones included: with two stored fields the first
    // computed one is at 3. Columns in Text are resolved against the list read back in the
    // constructor.
    void Set(int Position, std::string_view Text) {
        Cursor.SetCalcFieldExpression(Position, std::shared_ptr<rezezo::TExpToken>(
                                                    korvex::testing::VerifyExpressionText(Parser, Verifier, *Source, Text, false)));
    }

private:
    TDataCursor& Cursor;
    std::unique_ptr<korvex::testing::TFakeColumnSource> Source;
    rezezo::TExpressionParser Parser{rezezo::TExpContext()};
    rezezo::TExpressionVerifier Verifier{rezezo::TExpContext()};
};

TEST_F(PreparedRecords, ComputedFieldIsFilledFromItsExpression) {
    TDataCursor& C = OpenOn("Artikli", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 20),
                                                     Field(2, "Kolicina", rezezo::TypeInteger)}));
    // Taken before the computed fields are added, as the base for the size check below.
    const std::uint16_t StoredSize = C.GetRecordSize();
    TComputedFields Computed(C, {Field(3, "Dvojno", rezezo::TypeInteger), Field(4, "Prikaz", rezezo::TypeString, 0, 5)});
    ASSERT_TRUE(C.HasComputedFields());
    // The integer adds 4 bytes and the five-character string 6 with its terminator, each with one
    // flag byte more, hence 5 and 7.
    ASSERT_EQ(C.GetRecordSize(), StoredSize + 5 + 7);
    Computed.Set(3, "Kolicina * 2");
    Computed.Set(4, "UPPER(Naziv) + '!'");

    auto R = NewRecord(C);
    // The empty value leaves "Kolicina" null, and doubling a null must give a null field, not 0.
    for (const std::optional<std::int32_t> K : {std::optional<std::int32_t>(21), std::optional<std::int32_t>(-4),
                                                std::optional<std::int32_t>()}) {
        C.ClearRecord(*R);
        // The literal is split because "a" is also a hexadecimal digit and would otherwise be read
        // as part of the escape. UPPER must turn the byte E8 into C8, so the text is not plain
        // ASCII on purpose.
        PutText(C, *R, "Naziv", "\xE8" "ajnik");
        if (K) Put<std::int32_t>(C, *R, "Kolicina", *K);
        C.CalcFields(*R);
        ASSERT_EQ(HasValue(C, *R, "Dvojno"), K.has_value());
        if (K) {
            EXPECT_EQ(Get<std::int32_t>(C, *R, "Dvojno"), *K * 2);
        }
        // Cut to the field's five characters.
        EXPECT_EQ(Text(C, *R, "Prikaz"), "\xC8" "AJNI");
    }
    // The column callback reads only the record being computed.
    rezezo::TExpContext Owner(&C);
    rezezo::TExpToken Column;
    Column.FieldNo = 2;
    // The buffer is the one just computed, but CalcFields has returned and cleared its mark, so
    // the callback refuses it.
    EXPECT_EQ(CatchEngineError([&] { TDataCursor::GetCalcFieldValue(&Owner, R->Data.get(), &Column); }).ErrorCode,
              rezezo::REZEZO_SQLPARSE);
}

// A live result reads the source table's records with its computed columns:
// the cursor's own record holds them, however often the fields are set.
TEST_F(PreparedRecords, AnOpenCursorReadsItsComputedFieldsIntoAWholeRecord) {
    TDataCursor& C = OpenOn("Artikli", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 20),
                                                     Field(2, "Kolicina", rezezo::TypeInteger)}));
    const std::uint16_t StoredSize = C.GetRecordSize();
    auto Row = NewRecord(C);
    C.InitRecord(*Row);
    PutText(C, *Row, "Naziv", "miza");
    Put<std::int32_t>(C, *Row, "Kolicina", 21);
    // The row is written before the computed fields exist, at the stored size. Reading it
    // afterwards has to produce the longer record.
    C.AppendRecord(*Row, false, true, false, false, false);
    TComputedFields Computed(C, {Field(3, "Dvojno", rezezo::TypeInteger), Field(4, "Opis", rezezo::TypeString, 0, 200)});
    Computed.Set(3, "Kolicina * 2");
    Computed.Set(4, "UPPER(Naziv)");
    for (int Round = 0; Round < 2; ++Round) {
        if (Round == 1) {  // the same fields set again
            // The copied descriptors already carry the computed mark. The expressions are not
            // bound again, so the second round also shows that they survive the change of fields.
            std::vector<TFieldDescriptor> Same;
            for (int i = 1; i <= C.GetFieldCount(); ++i) Same.push_back(*C.GetFieldDescAt(i));
            C.SetFieldDefs(Same);
        }
        // The string adds 202 bytes: a flag, 200 characters and a terminator.
        ASSERT_EQ(C.GetRecordSize(), StoredSize + 5 + 202);
        C.SetToBegin();
        auto Read = NewRecord(C);
        ASSERT_EQ(C.GetNextRecord(Read->Data.get()), rezezo::REZEZO_NONE);
        EXPECT_EQ(Get<std::int32_t>(C, *Read, "Dvojno"), 42);
        EXPECT_EQ(Text(C, *Read, "Opis"), "MIZA");
    }
}

// A computed field reads a BLOB column whole through BLOB access: a memo's
// whole text, a binary BLOB's bytes, and NULL for a NULL BLOB.
TEST_F(PreparedRecords, ComputedFieldsReadBlobColumnsWhole) {
    TDataCursor& C = OpenOn("Opombe", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 20),
                                                    Field(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                                                    Field(3, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic)}));
    // The text has 70,005 characters, and "konec" begins at the 70,001st, counting from 1.
    const std::string Large = std::string(70000, 'x') + "konec";
    std::string Picture(100000, '\0');
    // Since 7 and 251 have no common factor, the pattern runs through 251 different byte values
    // before it repeats, zero among them.
    for (std::size_t i = 0; i < Picture.size(); ++i) Picture[i] = char(i * 7 % 251);
    struct TRow {
        const char* Name;
        std::optional<std::string> Memo, Binary;
    };
    // The explicit length of 3 keeps the leading zero byte, which would otherwise end the string
    // at once. A binary column must not stop at it the way text does.
    const TRow Rows[] = {{"a", "kratko besedilo", std::string("\0\x01\xFF", 3)},
                         {"b", std::nullopt, std::nullopt},
                         {"c", Large, Picture}};
    auto Row = NewRecord(C);
    for (const TRow& R : Rows) {
        // Clears the record of the row before, so the BLOB fields that row b leaves unset are
        // null.
        C.InitRecord(*Row);
        PutText(C, *Row, "Naziv", R.Name);
        if (R.Memo) korvex::testing::SetTextField(C, *Row, "Opis", *R.Memo);
        if (R.Binary) korvex::testing::SetTextField(C, *Row, "Slika", *R.Binary);
        C.AppendRecord(*Row, false, true, false, false, false);
    }
    TComputedFields Computed(C, {Field(4, "Besedilo", rezezo::TypeString, 0, 40),
                                 Field(5, "Dolzina", rezezo::TypeInteger),
                                 Field(6, "Zacetek", rezezo::TypeString, 0, 10),
                                 Field(7, "Bajti", rezezo::TypeBytes, 0, 3)});
    Computed.Set(4, "Opis");
    Computed.Set(5, "LENGTH(Opis)");
    // Reads from far inside the memo, so it yields text only if the whole BLOB is available to the
    // expression.
    Computed.Set(6, "SUBSTRING(Opis FROM 70001 FOR 5)");
    Computed.Set(7, "Slika");
    C.SetToBegin();
    auto Read = NewRecord(C);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        ASSERT_EQ(C.GetNextRecord(Read->Data.get()), rezezo::REZEZO_NONE);
        ASSERT_EQ(HasValue(C, *Read, "Besedilo"), R.Memo.has_value());
        ASSERT_EQ(HasValue(C, *Read, "Bajti"), R.Binary.has_value());
        // Row b has neither BLOB, so its null flags above are all there is to compare.
        if (!R.Memo) continue;
        // The field holds 40 characters, so the large memo arrives cut while the short one is
        // complete.
        EXPECT_EQ(Text(C, *Read, "Besedilo"), R.Memo->substr(0, 40));
        EXPECT_EQ(Get<std::int32_t>(C, *Read, "Dolzina"), std::int32_t(R.Memo->size()));
        // Compared by length rather than as text, because the bytes of row a begin with a zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(At(C, *Read, "Bajti") + 1), 3), R.Binary->substr(0, 3));
    }
    // Only the large memo reaches its 70,001st character.
    C.SetToBegin();
    std::vector<std::string> Tails;
    while (C.GetNextRecord(Read->Data.get()) == rezezo::REZEZO_NONE)
        Tails.push_back(HasValue(C, *Read, "Zacetek") ? Text(C, *Read, "Zacetek") : "null");
    // Row a has 15 characters and row b a null memo, so neither reaches the start position and
    // both fields are null.
    EXPECT_EQ(Tails, (std::vector<std::string>{"null", "null", "konec"}));
}

// A source table whose text count computes the record's fields again, as a
// hook reached during the computation might.
class TReentrantSource final : public rezezo::TSourceTable {
public:
    TDataCursor* Cursor_ = nullptr;
    TRecord* Record = nullptr;
    // Counts entries into the text function, which shows whether a nested CalcFields evaluated the
    // expressions again.
    int Calls = 0;
    TDataCursor* Cursor() const override { return Cursor_; }
    std::string TableName() const override { return "Artikli"; }
    void SetTableName(std::string_view) override {}
    bool TextSearch(std::int16_t, std::string_view, std::string_view, std::string_view) override { return false; }
    std::int32_t TextOccurs(std::int16_t, std::string_view, std::string_view, std::string_view) override {
        // The limit ends the recursion if the nested call does evaluate again, so the test fails
        // on a wrong count instead of exhausting the stack.
        if (++Calls < 4) Cursor_->CalcFields(*Record);
        return 7;
    }
    std::int32_t GetLastAutoInc() override { return 0; }
};

TEST_F(PreparedRecords, ComputingTheFieldsDoesNotStartAgainFromInsideItself) {
    TDataCursor& C = OpenOn("Artikli", DefinitionOf({Field(1, "Naziv", rezezo::TypeString, 0, 20),
                                                     Field(2, "Kolicina", rezezo::TypeInteger)}));
    // Declared ahead of the computed fields, which keep its address, and so destroyed after them.
    TReentrantSource Reentrant;
    TComputedFields Computed(C, {Field(3, "Stetje", rezezo::TypeInteger), Field(4, "Dvojno", rezezo::TypeInteger)},
                             &Reentrant);
    Computed.Set(3, "TEXTOCCURS('x' IN Naziv)");
    Computed.Set(4, "Kolicina * 2");
    auto R = NewRecord(C);
    // Cursor and record must both be set before CalcFields runs, because the text function uses
    // them without a check.
    Reentrant.Cursor_ = &C;
    Reentrant.Record = R.get();
    PutText(C, *R, "Naziv", "x");
    Put<std::int32_t>(C, *R, "Kolicina", 8);
    C.CalcFields(*R);
    // One call means the nested CalcFields returned at once. Had it run the loop, the same
    // expression would have entered the text function again.
    EXPECT_EQ(Reentrant.Calls, 1);
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Stetje"), 7);
    // The outer computation goes on to the next field after the nested call: 8 doubled is 16. This
    // needs the mark to be still in place, or the column callback would refuse to read "Kolicina".
    EXPECT_EQ(Get<std::int32_t>(C, *R, "Dvojno"), 16);
}

}  // namespace
}  // namespace record_preparation_test
