/*
 * Checks how field values are stored in and read from a record buffer, against tables created on
 * disk by the fixture. The first test takes one record through the store rules for strings,
 * booleans, nulls, BLOB words, hidden and computed fields, then through the lookups by name. The
 * second covers the record prefix and the replacing of index and field descriptors on an open
 * cursor. The last damages two stored descriptors, reopens the table for repair and expects the
 * affected calls to fail without changing the record. Within a test the steps share one record, so
 * later checks can depend on earlier stores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace field_values_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::ErrorCodeOf;
using korvex::testing::TCursorFixture;
using rezezo::TDataCursor;
using rezezo::TRecord;

// Locale 1060, the default primary index.
rezezo::TTableDefinition StoreRulesDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(2, "Koda", rezezo::TypeString, rezezo::SubTypeFixedChar, 10),
                CursorField(3, "Velike", rezezo::TypeString, 0, 20),
                CursorField(4, "Male", rezezo::TypeString, 0, 20),
                CursorField(5, "Dolgo", rezezo::TypeString, 0, 60),
                CursorField(6, "Aktiven", rezezo::TypeBoolean),
                CursorField(7, "Zaloga", rezezo::TypeInteger),
                CursorField(8, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Positions count from 0 while field numbers count from 1: Fields[2] is field 3, stored in
    // upper case, and Fields[3] is field 4, stored in lower case.
    D.Fields[2].SetCharCase(2);
    D.Fields[3].SetCharCase(1);
    return D;
}

// Holds the open cursor and one record allocated by its table. A test has to call Create and then
// OpenTable before it uses either of them.
class CursorFieldValues : public TCursorFixture, public ::testing::Test {
protected:
    TDataCursor* Cursor = nullptr;
    std::unique_ptr<TRecord> Record;

    void OpenTable(bool Repair = false) {
        Cursor = &NewCursor("Polja", true);
        // Has to be set before OpenCursor, since it decides whether the open keeps damaged
        // descriptors as stored.
        Cursor->RepairMode = Repair;
        Cursor->OpenCursor();
        Record = Cursor->Table()->AllocRecord();
    }
    // The value bytes of a field as stored, and its null-flag byte.
    std::string Stored(int Field, bool& IsNull) {
        // One zero byte more than the field holds, so the conversion to std::string finds an end
        // even when the value fills the field.
        std::vector<char> Value(Cursor->GetFieldDesc(Field)->PhysicalSize() + 1, 0);
        Cursor->GetField(Field, *Record, Value.data(), IsNull);
        return std::string(Value.data());
    }
};

TEST_F(CursorFieldValues, StoreRules) {
    Create("Polja", StoreRulesDefinition());
    OpenTable();
    struct Case {
        int Field;
        std::string Given;
        std::string Expected;
        bool Null;
    };
    // 11 characters more than field 5 takes, so the stored value must stop at 60.
    const std::string Long(71, 'x');
    // Field 1 loses its trailing blanks and field 2, of fixed length, keeps them; a text that is
    // empty after trimming must be null. Fields 3 and 4 change case, including bytes above 127,
    // which follow the table's locale. The last two rows are cut to the field's length.
    const Case Cases[] = {
        {1, "abc   ", "abc", false},
        {2, "abc   ", "abc   ", false},
        {1, "", "", true},
        {1, "   ", "", true},
        {3, "\xE8\x9A\x9E" "abc", "\xC8\x8A\x8E" "ABC", false},
        {4, "\xC8\x8A\x8E" "ABC", "\xE8\x9A\x9E" "abc", false},
        {5, Long, std::string(60, 'x'), false},
        {2, "0123456789AB", "0123456789", false},
    };
    // The rows share one record, so the empty text in field 1 also shows that the "abc" stored two
    // rows earlier is cleared.
    for (const Case& C : Cases) {
        Cursor->PutField(C.Field, *Record, C.Given.c_str());
        bool IsNull = false;
        EXPECT_EQ(Stored(C.Field, IsNull), C.Expected) << C.Field << " '" << C.Given << "'";
        EXPECT_EQ(IsNull, C.Null) << C.Field << " '" << C.Given << "'";
    }

    // Any non-zero boolean is stored as 1, 65,535 (a 16-bit -1) included.
    for (const std::uint16_t Given : {std::uint16_t(65535), std::uint16_t(2), std::uint16_t(1), std::uint16_t(0)}) {
        Cursor->PutField(6, *Record, &Given);
        // Read and IsNull start with values that no row expects, so a pass shows that GetField
        // wrote both. Zero must come back as a value and not as null.
        std::uint16_t Read = 7;
        bool IsNull = true;
        Cursor->GetField(6, *Record, &Read, IsNull);
        EXPECT_EQ(Read, Given == 0 ? 0 : 1) << Given;
        EXPECT_FALSE(IsNull);
    }

    // Null zeroes the value.
    const std::int32_t Number = 1234;
    // 1234 is stored first, so the 0 read back proves that the null store cleared the bytes; a
    // fresh record might have held 0 anyway.
    Cursor->PutField(7, *Record, &Number);
    Cursor->PutField(7, *Record, nullptr);
    std::int32_t Read = -1;
    bool IsNull = false;
    Cursor->GetField(7, *Record, &Read, IsNull);
    EXPECT_TRUE(IsNull);
    EXPECT_EQ(Read, 0);

    // A BLOB field's first word: a stored reference has a value when it is
    // not 0, a handle unless the open value is empty.
    struct BlobCase {
        std::int32_t First;
        bool Empty;
        bool Null;
    };
    // -3 appears twice to show that only the last argument of PutField separates an empty open
    // value from a filled one. The word itself reads back unchanged even where the field is null.
    for (const BlobCase& C : {BlobCase{0, false, true}, BlobCase{5, false, false}, BlobCase{-3, true, true},
                              BlobCase{-3, false, false}}) {
        Cursor->PutField(8, *Record, &C.First, false, C.Empty);
        std::int32_t First = 0;
        Cursor->GetField(8, *Record, &First, IsNull);
        EXPECT_EQ(First, C.First);
        EXPECT_EQ(IsNull, C.Null) << C.First;
    }
    // Written by the cursor's field number and read by the physical one: in this table both lead
    // to field 8. Field 7 is an integer, so asking for its BLOB number must fail.
    Cursor->SetBlobNumber(8, *Record, 77, false);
    EXPECT_EQ(Cursor->GetBlobNumber(8, *Record, true), 77);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetBlobNumber(7, *Record, false); }), rezezo::REZEZO_NOTABLOB);

    // The hidden fields are never null and are never stored into.
    Cursor->SetRecordID(*Record, 4242);
    std::uint32_t ID = 0;
    IsNull = true;
    Cursor->GetPhysicalField(rezezo::RecordIDFieldNo, *Record, &ID, IsNull);
    EXPECT_EQ(ID, 4242u);
    EXPECT_FALSE(IsNull);
    const std::uint32_t Other = 1;
    Cursor->PutPhysicalField(rezezo::RecordIDFieldNo, *Record, &Other);
    EXPECT_EQ(Cursor->GetRecordID(*Record), 4242u);
    // Without a buffer only the null flag is asked for, so the size of the hash does not matter.
    Cursor->GetPhysicalField(rezezo::RecordHashFieldNo, *Record, nullptr, IsNull);
    EXPECT_FALSE(IsNull);

    // A computed field changes only when computed values may be stored.
    Cursor->GetFieldDesc(7)->SetComputed(true);
    const std::int32_t Computed = 99;
    Cursor->PutField(7, *Record, &Computed);
    Cursor->GetField(7, *Record, &Read, IsNull);
    EXPECT_TRUE(IsNull);
    EXPECT_EQ(Read, 0);
    Cursor->PutField(7, *Record, &Computed, true);
    Cursor->GetField(7, *Record, &Read, IsNull);
    EXPECT_EQ(Read, 99);

    // Names match whatever their case and outer blanks. Hidden fields answer negative numbers and
    // an unknown name answers 0, while FieldExists sees only the fields of the cursor.
    EXPECT_EQ(Cursor->FindPhysicalFieldNumber("recordid"), -1);
    EXPECT_EQ(Cursor->FindPhysicalFieldNumber("RECORDHASH"), -2);
    EXPECT_EQ(Cursor->FindPhysicalFieldNumber(" dolgo "), 5);
    EXPECT_EQ(Cursor->FindPhysicalFieldNumber("Nobena"), 0);
    EXPECT_EQ(Cursor->FindPhysicalFieldDesc("Nobena"), nullptr);
    EXPECT_TRUE(Cursor->FieldExists("OPIS"));
    EXPECT_FALSE(Cursor->FieldExists("RecordID"));
    // One past the last field for the cursor's numbers, then one below the hash's -2 for the
    // physical numbers.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetField(9, *Record, nullptr, IsNull); }), rezezo::REZEZO_OUTOFRANGE);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetPhysicalField(-3, *Record, nullptr, IsNull); }),
              rezezo::REZEZO_OUTOFRANGE);
}

TEST_F(CursorFieldValues, PrefixAndIndexDescriptors) {
    Create("Polja", StoreRulesDefinition());
    OpenTable();
    // A negative code shows that the four bytes are read back with their sign.
    Cursor->SetRecordErrorCode(*Record, -8708);
    EXPECT_EQ(Cursor->GetRecordErrorCode(*Record), -8708);
    Cursor->SetRecordStatus(*Record, rezezo::record_layout::StatusDeleted);
    EXPECT_EQ(Cursor->GetRecordStatus(*Record), rezezo::record_layout::StatusDeleted);
    // Marks the first and last of the 16 bytes. The look into Data then shows that the digest lies
    // in the record in the same order, ending at offset RecordHash + 15.
    rezezo::TMD5Digest Hash{};
    Hash[0] = 0xAB;
    Hash[15] = 0xCD;
    Cursor->SetRecordHash(*Record, Hash);
    EXPECT_EQ(Cursor->GetRecordHash(*Record), Hash);
    EXPECT_EQ(Record->Data[rezezo::record_layout::RecordHash + 15], 0xCD);

    // The primary index of the active cursor is replaced and its facts
    // reloaded.
    ASSERT_EQ(Cursor->GetIndexNumber(), 0);
    // IndexInfo() is read without reopening the cursor, so the new field number and key length
    // show that SetIndexDesc reloaded them.
    Cursor->SetIndexDesc(0, korvex::testing::CursorIndex("", {7}));
    EXPECT_EQ(Cursor->IndexInfo().FieldNumbers[0], 7);
    EXPECT_EQ(Cursor->IndexInfo().KeyLength, 5);
    // A changed copy is handed in; the table takes it over only through UpdateIndexDesc, which
    // must reload the facts as well.
    rezezo::TIndexDescriptor Renamed = Cursor->Table()->GetIndexDesc(0);
    Renamed.SetFieldNumber(0, 1);
    Cursor->UpdateIndexDesc(0, Renamed);
    EXPECT_EQ(Cursor->IndexInfo().FieldNumbers[0], 1);

    // Also a copy, put back at position 5. The lookup by the new name has to reach the same field.
    rezezo::TFieldDescriptor Changed = *Cursor->GetPhysicalFieldDesc(5);
    Changed.SetFieldName("Opomba");
    Cursor->UpdateFieldDesc(5, Changed);
    EXPECT_EQ(Cursor->FindPhysicalFieldNumber("Opomba"), 5);
}

// A table opened for repair keeps descriptors as stored: one whose value
// runs past the record and a BLOB field whose two words end past it are
// refused before a byte is touched; the others read as stored.
TEST_F(CursorFieldValues, RepairModeRefusesFieldsOutsideTheRecord) {
    Create("Polja", StoreRulesDefinition());
    OpenTable();
    // Values in two fields that stay undamaged, stored while the descriptors are still good and
    // read back at the end.
    Cursor->PutField(1, *Record, "Kruh");
    const std::int32_t Seventeen = 17;
    Cursor->PutField(7, *Record, &Seventeen);
    const std::uint32_t Number = korvex::testing::AppendTestRecord(*Cursor, *Record);
    // Taken before the close, because the damaged offsets are worked out from it.
    const std::uint16_t Length = Cursor->GetRecordSize();
    Cursor->CloseCursor();
    delete Cursor;

    namespace F = rezezo::field_descriptor_layout;
    korvex::testing::TableDamage Damage(folder().path(), "Polja");
    // The flag would lie 3 bytes before the end of the record, which leaves 2 bytes for a text of
    // up to 60 characters.
    Damage.SetDescriptorWord(5, F::NullOffset, std::uint16_t(Length - 3));
    // The BLOB claims 2 bytes, which would fit; its 8 do not.
    Damage.SetDescriptorWord(8, F::NullOffset, std::uint16_t(Length - 4));
    // From a flag at Length - 4, two bytes would end at Length - 1, inside the record; the flag
    // and both words take 9 bytes and end at Length + 5. A check that trusted the stored size
    // would let this field through.
    Damage.SetDescriptorWord(8, F::PhysicalSize, 2);

    OpenTable(true);
    TRecord* Stored = nullptr;
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Stored));
    // Works on a copy of the bytes, so the cursor's buffer can be released at once and the calls
    // below touch only the test's own record.
    std::memcpy(Record->Data.get(), Stored->Data.get(), Record->DataSize);
    Cursor->ReleaseRecordBuffer(Stored);
    // Taken before the refused calls and compared after them: a store that wrote its flag and only
    // then failed would show up.
    const std::vector<std::uint8_t> Before(Record->Data.get(), Record->Data.get() + Record->DataSize);

    bool IsNull = false;
    char Text[64] = {};
    const std::int32_t Value = 5;
    // Each way into fields 5 and 8, reading or storing, must stop at the bounds check with the
    // same error.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetPhysicalField(5, *Record, Text, IsNull); }), rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutPhysicalField(5, *Record, "x"); }), rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetPhysicalField(8, *Record, Text, IsNull); }), rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutPhysicalField(8, *Record, &Value); }), rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetBlobNumber(8, *Record, true); }), rezezo::REZEZO_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SetBlobNumber(8, *Record, 1, true); }), rezezo::REZEZO_FILECORRUPT);
    std::int32_t Size = 0;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(8, *Record, rezezo::BlobModeRead, true, false, Size); }),
              rezezo::REZEZO_FILECORRUPT);
    // A refused open must not leave an entry among the cursor's open BLOBs.
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(Record->Data.get(), Record->Data.get() + Record->DataSize), Before);

    // The damage to two descriptors must not keep the other fields from being read.
    Cursor->GetPhysicalField(1, *Record, Text, IsNull);
    EXPECT_STREQ(Text, "Kruh");
    std::int32_t Stock = 0;
    Cursor->GetPhysicalField(7, *Record, &Stock, IsNull);
    EXPECT_EQ(Stock, 17);
}

}  // namespace
}  // namespace field_values_test
