/*
 * Builds key images from hand-filled records and checks their bytes, their order under CompareKeys
 * and the errors raised for damaged descriptors. KeyImageRecord fills a slot of the cursor's table
 * and turns it into a key, and the KeyImage fixture creates the table and compares such keys. The
 * cursor's active index is shared state: it decides both how a key is built and how two are
 * compared, so keys must be compared while their own index is active. The repair tests patch the
 * closed files first and then open them without verification.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace key_image_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TCursorFixture;
using rezezo::TDataCursor;
using rezezo::TRecord;
using Bytes = std::vector<std::uint8_t>;

// Slots in the Indexes array of KeyImageDefinition; the two must change together.
constexpr std::uint8_t KeyIndexPrimary = 0;
constexpr std::uint8_t KeyIndexByQuantity = 1;
constexpr std::uint8_t KeyIndexByCode = 2;

// Naziv string 20 (primary), Kolicina integer (PoKolicini, not unique),
// Oznaka string 10 (PoOznaki: unique, case-insensitive, descending).
rezezo::TTableDefinition KeyImageDefinition(std::uint32_t Locale) {
    rezezo::TTableDefinition D;
    D.LocaleID = Locale;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 20), CursorField(2, "Kolicina", rezezo::TypeInteger),
                CursorField(3, "Oznaka", rezezo::TypeString, 0, 10)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoKolicini", {2}, false);
    D.Indexes[2] = CursorIndex("PoOznaki", {3});
    D.Indexes[2].SetCaseInsensitive(true);
    // The 0 is a position in the index's own field list, not a field number: CompareKeys looks the
    // flag up by that position.
    D.Indexes[2].SetFieldDescending(0, true);
    // Counts the secondary indexes in slots 1 and 2; the primary in slot 0 and the text index are
    // not included.
    D.IndexCount = 2;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {3}, false);
    return D;
}

// One record image in a slot of the cursor's table, filled by the test.
class KeyImageRecord {
public:
    explicit KeyImageRecord(TDataCursor& Cursor) : Cursor(Cursor) {
        EXPECT_TRUE(Cursor.NewRecordSlot(Record));
        // The field area starts at byte 25. Zeroing it clears each null flag, so a field is null
        // until Text or Integer sets it, while the prefix before it is left alone.
        std::memset(Record->Data.get() + 25, 0, Record->DataSize - 25);
    }
    ~KeyImageRecord() { Cursor.FreeRecordSlot(*Record); }
    // Value must fit the field's physical size, as its length is not checked here. The zeros
    // written first pad a short text, so that equal texts give equal keys.
    KeyImageRecord& Text(int Field, const std::string& Value) {
        const rezezo::TFieldDescriptor* D = Cursor.GetPhysicalFieldDesc(Field);
        std::uint8_t* At = Record->Data.get() + D->NullOffset();
        At[0] = 1;
        std::memset(At + 1, 0, D->PhysicalSize());
        std::memcpy(At + 1, Value.data(), Value.size());
        return *this;
    }
    KeyImageRecord& Integer(int Field, std::int32_t Value) {
        std::uint8_t* At = Record->Data.get() + Cursor.GetPhysicalFieldDesc(Field)->NullOffset();
        At[0] = 1;
        std::memcpy(At + 1, &Value, 4);
        return *this;
    }
    KeyImageRecord& ID(std::uint32_t Value) {
        Record->SetRecordID(Value);
        return *this;
    }
    // Leaves Index active on the cursor afterwards, which the comparisons in the tests rely on.
    // The key is returned by value and so outlives a temporary record.
    Bytes Key(std::uint8_t Index) {
        Cursor.SetIndexNumber(Index);
        // Filled with 0xAA so that a key byte BuildKey failed to write would show up instead of
        // passing for a zero.
        Bytes Image(TDataCursor::KeyImageSize, 0xAA);
        Cursor.BuildKey(*Record, Image.data());
        Image.resize(Cursor.KeyLength());
        return Image;
    }
    TRecord* Record = nullptr;

private:
    TDataCursor& Cursor;
};

class KeyImage : public TCursorFixture, public ::testing::Test {
protected:
    TDataCursor& OpenNew(std::uint32_t Locale, const std::string& Name = "Artikli") {
        Create(Name, KeyImageDefinition(Locale));
        TDataCursor& Cursor = NewCursor(Name, true);
        Cursor.OpenCursor();
        return Cursor;
    }
    Bytes NameKey(TDataCursor& Cursor, const std::string& Value) {
        return KeyImageRecord(Cursor).Text(1, Value).Key(KeyIndexPrimary);
    }
    // Takes order and length from whichever index is active now, not from the one the keys were
    // built for.
    static int Compare(TDataCursor& Cursor, const Bytes& A, const Bytes& B) {
        return Cursor.CompareKeys(A.data(), B.data(), Cursor.KeyLength());
    }
};

TEST_F(KeyImage, KeyLengthsFollowTheActiveIndex) {
    TDataCursor& Cursor = OpenNew(1060);
    Cursor.SetIndexNumber(KeyIndexByQuantity);
    // Flag byte, four-byte integer and the four-byte RecordID that a non-unique key carries; the
    // unique primary below has no such tail.
    EXPECT_EQ(Cursor.KeyLength(), 1 + 4 + 4);
    Cursor.SetIndexNumber(KeyIndexPrimary);
    EXPECT_EQ(Cursor.KeyLength(), 1 + Cursor.GetPhysicalFieldDesc(1)->PhysicalSize());
    Cursor.SetIndexNumber(TDataCursor::NoIndex);
    EXPECT_EQ(Cursor.KeyLength(), 4);
}

TEST_F(KeyImage, BuildKeyWritesHasValueBytesEncodedValuesAndTheRecordID) {
    TDataCursor& Cursor = OpenNew(1060);
    const std::size_t NameSize = Cursor.GetPhysicalFieldDesc(1)->PhysicalSize();

    Bytes Expected(1 + NameSize, 0);
    Expected[0] = 1;
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // of "aj" is one. The text is stored as it is: the locale matters when keys are compared, not
    // here.
    std::memcpy(&Expected[1], "\xC8" "aj", 3);
    EXPECT_EQ(NameKey(Cursor, "\xC8" "aj"), Expected);
    // A null field leaves its bytes zero, whatever the value bytes hold.
    KeyImageRecord Null(Cursor);
    Null.Text(1, "ostanek");
    // Text set the flag to 1. Clearing it alone makes the field null with "ostanek" still behind
    // it; EncodeKeyField returns on a zero flag, so the zeros BuildKey began with remain.
    Null.Record->Data[Cursor.GetPhysicalFieldDesc(1)->NullOffset()] = 0;
    EXPECT_EQ(Null.Key(KeyIndexPrimary), Bytes(1 + NameSize, 0));

    // Sign bit inverted, big-endian, then the RecordID.
    EXPECT_EQ(KeyImageRecord(Cursor).Integer(2, -1).ID(7).Key(KeyIndexByQuantity),
              (Bytes{1, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 7}));
    // The quantity is null, hence five zero bytes, but the RecordID still follows: 0x01 with its
    // top bit inverted is 0x81.
    EXPECT_EQ(KeyImageRecord(Cursor).ID(0x01020304).Key(KeyIndexByQuantity),
              (Bytes{0, 0, 0, 0, 0, 0x81, 2, 3, 4}));

    // Case-insensitive: stored upper-cased, the record itself untouched.
    KeyImageRecord Lower(Cursor);
    Lower.Text(3, "abc\xE8");
    const Bytes LowerKey = Lower.Key(KeyIndexByCode);
    EXPECT_EQ(LowerKey, KeyImageRecord(Cursor).Text(3, "ABC\xC8").Key(KeyIndexByCode));
    // This index is descending, yet the bytes are not inverted: direction is applied by
    // CompareKeys alone.
    EXPECT_EQ(LowerKey[1], 'A');
    EXPECT_EQ(std::memcmp(Lower.Record->Data.get() + Cursor.GetPhysicalFieldDesc(3)->NullOffset() + 1, "abc\xE8", 4),
              0);
}

TEST_F(KeyImage, CompareKeysOrdersStringsByTheTableLocale) {
    TDataCursor& Cursor = OpenNew(1060);
    // Each text sorts before the next under locale 1060.
    const std::vector<std::string> Ascending = {"",  "a",     "A", "AB", "ABC", "C", "\xC8",
                                                "D", "S", "\x8A", "T",  "Z",   "\x8E"};
    std::vector<Bytes> Keys;
    Keys.push_back(KeyImageRecord(Cursor).Key(KeyIndexPrimary));  // null first
    for (const std::string& Text : Ascending) Keys.push_back(NameKey(Cursor, Text));
    Cursor.SetIndexNumber(KeyIndexPrimary);
    // Both orders of each pair and each key against itself are tried, and the result must be
    // exactly -1, 0 or 1. Null precedes the empty text because its flag byte is 0 and the other's
    // is 1.
    for (std::size_t i = 0; i < Keys.size(); ++i)
        for (std::size_t j = 0; j < Keys.size(); ++j)
            EXPECT_EQ(Compare(Cursor, Keys[i], Keys[j]), (i > j) - (i < j)) << i << " against " << j;
}

TEST_F(KeyImage, DescendingFieldsInvertAndTheRecordIDStaysAscending) {
    TDataCursor& Cursor = OpenNew(1060);
    const Bytes A = KeyImageRecord(Cursor).Text(3, "a").Key(KeyIndexByCode);
    const Bytes B = KeyImageRecord(Cursor).Text(3, "b").Key(KeyIndexByCode);
    const Bytes C = KeyImageRecord(Cursor).Text(3, "\xC8").Key(KeyIndexByCode);
    const Bytes None = KeyImageRecord(Cursor).Key(KeyIndexByCode);
    EXPECT_EQ(Compare(Cursor, B, A), -1);
    EXPECT_EQ(Compare(Cursor, C, B), -1);  // Č above C, so first
    // The flag byte is compared in descending order too, so 1 comes before 0.
    EXPECT_EQ(Compare(Cursor, A, None), -1);  // null last
    EXPECT_EQ(Compare(Cursor, A, A), 0);

    // Building this key switches the active index, so the comparisons over the code index have to
    // come first.
    const Bytes Low = KeyImageRecord(Cursor).Integer(2, 5).ID(9).Key(KeyIndexByQuantity);
    const Bytes High = KeyImageRecord(Cursor).Integer(2, 5).ID(10).Key(KeyIndexByQuantity);
    const Bytes Negative = KeyImageRecord(Cursor).Integer(2, -5).ID(11).Key(KeyIndexByQuantity);
    EXPECT_EQ(Compare(Cursor, Low, High), -1);
    // -5 is stored as 7F FF FF FB and 5 as 80 00 00 05, so the value decides before the higher
    // RecordID, 11, is reached.
    EXPECT_EQ(Compare(Cursor, Negative, Low), -1);
    // Over the field part alone the two fives are equal.
    EXPECT_EQ(Cursor.CompareKeys(Low.data(), High.data(), Cursor.KeyLength() - 4), 0);
}

TEST_F(KeyImage, LocaleZeroComparesBytes) {
    TDataCursor& Cursor = OpenNew(0);
    // Byte order: 0xC8 is above "D" (0x44), and "c" (0x63) is too. Locale 1060 puts both before
    // "D".
    EXPECT_EQ(Compare(Cursor, NameKey(Cursor, "\xC8"), NameKey(Cursor, "D")), 1);
    EXPECT_EQ(Compare(Cursor, NameKey(Cursor, "D"), NameKey(Cursor, "c")), -1);
}

TEST_F(KeyImage, TextIndexComparesPrefixThenWordByLocaleThenRecordID) {
    TDataCursor& Cursor = OpenNew(1060);
    Cursor.SetIndexNumber(TDataCursor::TextIndexNumber);
    // A 3-byte prefix, a 61-byte word and the 4-byte RecordID.
    ASSERT_EQ(Cursor.KeyLength(), 68);
    // Lays the key out by hand. Prefix and ID go into the last byte of their parts, so small
    // numbers order as they would in full width.
    auto Word = [](std::uint8_t Prefix, const std::string& Text, std::uint8_t ID) {
        Bytes Key(68, 0);
        Key[2] = Prefix;
        std::memcpy(&Key[3], Text.data(), Text.size());
        Key[67] = ID;
        return Key;
    };
    // Bytes would put "čaj" (0xE8) after "dan"; the locale puts it before.
    EXPECT_EQ(Compare(Cursor, Word(1, "\xE8" "aj", 1), Word(1, "dan", 1)), -1);
    EXPECT_EQ(Compare(Cursor, Word(2, "\xE8" "aj", 1), Word(1, "dan", 1)), 1);
    EXPECT_EQ(Compare(Cursor, Word(1, "dan", 2), Word(1, "dan", 1)), 1);
    EXPECT_EQ(Compare(Cursor, Word(1, "dan", 1), Word(1, "dan", 1)), 0);
}

TEST_F(KeyImage, KeyEntriesCompareThroughTheirCursor) {
    TDataCursor& Cursor = OpenNew(1060);
    const std::vector<std::string> Texts = {"C", "\xC8", "D"};
    std::vector<Bytes> Keys;
    for (const std::string& Text : Texts) Keys.push_back(NameKey(Cursor, Text));
    Cursor.SetIndexNumber(KeyIndexPrimary);
    for (const Bytes& A : Keys)
        for (const Bytes& B : Keys) {
            rezezo::TKeyEntry Entry;
            // CompareKeyEntries gets the order and the key length through Owner, so it must be set
            // before the comparison.
            Entry.Owner = &Cursor;
            std::memcpy(Entry.Key.data(), A.data(), A.size());
            EXPECT_EQ(rezezo::CompareKeyEntries(Entry, B.data()), Compare(Cursor, A, B));
        }
}

// Repair mode opens without verification: damaged descriptors reach the
// key builder as stored.
class KeyImageRepair : public KeyImage {
protected:
    TDataCursor& OpenForRepair(const std::string& Name = "Artikli") {
        TDataCursor& Cursor = NewCursor(Name, true);
        // Has to be set before OpenCursor, since it is the open that would otherwise verify the
        // descriptors.
        Cursor.RepairMode = true;
        Cursor.OpenCursor();
        Cursor.SetIndexNumber(KeyIndexPrimary);
        return Cursor;
    }
    // The record stays null on purpose: Text would itself write through the damaged offset. The
    // error still comes, because EncodeKeyField checks the bounds before it reads the null flag.
    rezezo::EREZEZOEngineError BuildError(TDataCursor& Cursor) {
        KeyImageRecord Record(Cursor);
        return CatchEngineError([&] { Record.Key(KeyIndexPrimary); });
    }
};

TEST_F(KeyImageRepair, FieldOutsideTheRecordRaises8962) {
    // Naziv's null-flag offset: past the record, below the field area, far
    // out; then its own offset, which builds.
    const std::vector<std::uint16_t> Offsets = {60, 24, 0xFFF0, 25};
    for (std::size_t i = 0; i < Offsets.size(); ++i) {
        const std::string Name = "Artikli" + std::to_string(i);
        Create(Name, KeyImageDefinition(1060));
        korvex::testing::TableDamage(folder().path(), Name)
            .SetDescriptorWord(1, rezezo::field_descriptor_layout::NullOffset, Offsets[i]);
        TDataCursor& Cursor = OpenForRepair(Name);
        if (Offsets[i] == 25) {
            EXPECT_EQ(KeyImageRecord(Cursor).Text(1, "a").Key(KeyIndexPrimary)[1], 'a');
            continue;
        }
        const rezezo::EREZEZOEngineError Error = BuildError(Cursor);
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_FILECORRUPT) << Offsets[i];
        EXPECT_EQ(Error.ErrorTableName, Name);
    }
}

TEST_F(KeyImageRepair, KeyFieldNamingNoFieldRaises8961) {
    Create("Artikli", KeyImageDefinition(1060));
    // Stores 99, low byte first, as the key's field number; the table has only fields 1 to 3. The
    // repair open lets it through, and the error comes when the key is built.
    korvex::testing::PatchFile(path() + "Artikli.idx", 512 + 259, {99, 0});
    TDataCursor& Cursor = OpenForRepair();
    EXPECT_EQ(BuildError(Cursor).ErrorCode, rezezo::REZEZO_HEADERCORRUPT);
}

}  // namespace
}  // namespace key_image_test
