// The record dataset over the record buffers of a real table's cursor.
#include "engine/dataset/rezezo_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/values/bcd.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_blob_stream.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;
using korvex::testing::IntField;
using korvex::testing::SetFieldValues;

// The trigger tests' "Artikli" and its cursor, and a current and an old
// record buffer.
class RecordDataSet : public korvex::testing::TriggerTableTest {
protected:
    // The two buffers differ in both values, so each check shows which of them was read: 3 and
    // "caj" are current, 1 and "kava" are old.
    RecordDataSet() {
        Current = korvex::testing::NewRecordBuffer(*Cursor);
        Old = korvex::testing::NewRecordBuffer(*Cursor);
        Cursor->InitRecord(*Current);
        SetFieldValues(*Cursor, *Current, "Naziv=caj\nKolicina=3");
        Cursor->InitRecord(*Old);
        SetFieldValues(*Cursor, *Old, "Naziv=kava\nKolicina=1");
    }
    // Reads through the cursor, past the dataset, so it shows what really lies in the buffer. The
    // fallback -99 keeps a missing value from passing for a quantity used here.
    std::int64_t Stored(const std::string& Name) { return IntField(*Cursor, *Current, Name).value_or(-99); }

    std::unique_ptr<TRecord> Current, Old;
    // Freed before the buffers and the cursor it reads.
    TREZEZORecord Record;
};

TEST_F(RecordDataSet, OneRecordWithTheTablesFields) {
    Record.Bind(*Cursor, -1, *Current, *Old, true);
    TREZEZORecordDataSet& D = Record.DataSet();
    ASSERT_TRUE(D.Active());
    EXPECT_EQ(D.RecordCount(), 1);
    // The record number is handed through unchanged, even a negative one.
    EXPECT_EQ(D.RecNo(), -1);
    EXPECT_EQ(D.FieldByName("Naziv")->AsString(), "caj");
    EXPECT_EQ(D.FieldByName("Kolicina")->AsInteger(), 3);
    EXPECT_EQ(D.FieldByName("Kolicina")->OldValue().AsInteger(), 1);
    EXPECT_TRUE(D.FieldByName("Opis")->IsNull());

    // An auto-increment field is never required; the others keep their flag.
    EXPECT_EQ(D.FieldDefs().Find("Id")->DataType(), ftAutoInc);
    EXPECT_FALSE(D.FieldDefs().Find("Id")->Required());
    EXPECT_TRUE(D.FieldDefs().Find("Kolicina")->Required());
    EXPECT_EQ(D.FieldDefs().Find("Naziv")->Size(), 20);
    EXPECT_TRUE(D.IsIndexField(D.FieldByName("Id"))) << "the primary index's field";
    EXPECT_FALSE(D.IsIndexField(D.FieldByName("Naziv")));

    // Next steps past the only record and meets grEOF; First puts Position back before it and
    // fetches it again; Prior then meets grBOF.
    D.Next();
    EXPECT_TRUE(D.Eof());
    D.First();
    EXPECT_EQ(D.FieldByName("Naziv")->AsString(), "caj");
    D.Prior();
    EXPECT_TRUE(D.Bof());

    // A BLOB of size 0 reads nothing and leaves the caller's bytes alone.
    const int Opis = D.FieldByName("Opis")->FieldNo();
    std::string Bytes = "xyz";
    EXPECT_EQ(D.GetBlobFieldData(Opis, Bytes), 0);
    EXPECT_EQ(Bytes, "xyz");
    korvex::testing::SetTextField(*Cursor, *Current, "Opis", "Zdravo");
    // The 3-byte string has to grow to 6 bytes to take the value.
    EXPECT_EQ(D.GetBlobFieldData(Opis, Bytes), 6);
    EXPECT_EQ(Bytes, "Zdravo");
}

TEST_F(RecordDataSet, WritesReachTheBufferOnlyWhileEditing) {
    Record.Bind(*Cursor, 4, *Current, *Old, true);
    TREZEZORecordDataSet& D = Record.DataSet();
    // Browsing, as in an after event: dropped without a word.
    D.FieldByName("Kolicina")->SetAsInteger(9);
    EXPECT_EQ(Stored("Kolicina"), 3);

    Record.Edit();
    EXPECT_TRUE(Record.IsEditing());
    D.FieldByName("Kolicina")->SetAsInteger(7);
    D.FieldByName("Naziv")->SetAsString("čaj");
    EXPECT_EQ(Stored("Kolicina"), 7) << "straight into the engine's buffer";
    Record.EndEdit();
    EXPECT_FALSE(Record.IsEditing());
    EXPECT_EQ(Stored("Kolicina"), 7);
    // In the buffer the letter č is the single byte E8. The literal is split because a hex escape
    // takes every hex digit that follows, and the "a" of "aj" is one.
    EXPECT_EQ(korvex::testing::TextField(*Cursor, *Current, "Naziv"), "\xE8" "aj");
    EXPECT_EQ(D.FieldByName("Naziv")->AsString(), "čaj");

    // Unchanged, the edit ends without a post; the old record stays read-only.
    Record.Edit();
    // Nothing was modified, so this takes the Cancel branch of EndEdit.
    Record.EndEdit();
    EXPECT_EQ(D.State(), dsBrowse);
    EXPECT_EQ(IntField(*Cursor, *Old, "Kolicina"), 1);

    // A later bind shows the new buffers, in the cursor's numbering too.
    auto Next = korvex::testing::NewRecordBuffer(*Cursor);
    Cursor->InitRecord(*Next);
    SetFieldValues(*Cursor, *Next, "Naziv=sok\nKolicina=5");
    // The flag goes from true to false, so Bind closes and reopens the dataset. D stays valid
    // because the dataset object is the same; field pointers would not.
    Record.Bind(*Cursor, 5, *Next, *Old, false);
    EXPECT_FALSE(D.StoredNumbering());
    EXPECT_EQ(D.RecNo(), 5);
    EXPECT_EQ(D.FieldByName("Naziv")->AsString(), "sok");
    // Same cursor and flag, so this bind only refreshes. The 7 written earlier is still there,
    // since it went into the buffer itself. It also leaves the dataset pointing at the fixture's
    // buffer rather than at Next, which is destroyed before Record.
    Record.Bind(*Cursor, 4, *Current, *Old, false);
    EXPECT_EQ(D.FieldByName("Kolicina")->AsInteger(), 7);
}

TEST_F(RecordDataSet, BlobStreamsWorkOnTheRecordsOwnBlob) {
    korvex::testing::SetTextField(*Cursor, *Current, "Opis", std::string(100, 'a'));
    Record.Bind(*Cursor, 1, *Current, *Old, true);
    TREZEZORecordDataSet& D = Record.DataSet();
    auto* Opis = dynamic_cast<TBlobField*>(D.FieldByName("Opis"));
    ASSERT_NE(Opis, nullptr);
    const auto Whole = [&] {
        std::string Bytes;
        // The inner call runs first and may grow Bytes; resize then cuts it to the returned size.
        Bytes.resize(std::size_t(D.GetBlobFieldData(Opis->FieldNo(), Bytes)));
        return Bytes;
    };
    Record.Edit();
    {
        // Each stream has its own block, so it is destroyed before the field or the stored BLOB is
        // checked.
        TREZEZOBlobStream Same(*Opis, bmReadWrite);
        EXPECT_EQ(Same.Size(), 100);
        Same.SetSize(100);
    }
    EXPECT_FALSE(Opis->Modified()) << "the same size is no change";
    {
        TREZEZOBlobStream Fresh(*Opis, bmWrite);
        EXPECT_EQ(Fresh.Size(), 0) << "a write stream starts empty";
        EXPECT_EQ(Fresh.Write("Zdravo", 6), 6);
        char Buffer[10];
        // Of the 6 bytes, 4 remain after position 2, so a request for 10 returns 4 and the next
        // one 0. Seeking 10 past the end gives 6 + 10 = 16, and one byte written there makes the
        // size 17.
        Fresh.Seek(2, TSeekOrigin::soBeginning);
        EXPECT_EQ(Fresh.Read(Buffer, 10), 4);
        EXPECT_EQ(Fresh.Read(Buffer, 10), 0);
        EXPECT_EQ(Fresh.Seek(10, TSeekOrigin::soEnd), 16);
        EXPECT_EQ(Fresh.Write("!", 1), 1);
        EXPECT_EQ(Fresh.Size(), 17);
    }
    EXPECT_TRUE(Opis->Modified());
    {
        TREZEZOBlobStream Second(*Opis, bmReadWrite);
        EXPECT_EQ(Second.Size(), 17) << "the first stream's changes";
        Second.Seek(0, TSeekOrigin::soEnd);
        Second.Write("?", 1);
    }
    // The gap left by seeking past the end, positions 6 to 15, must read as ten zero bytes: 6 + 10
    // + 2 = 18 in all.
    const std::string Written = "Zdravo" + std::string(10, '\0') + "!?";
    EXPECT_EQ(Whole(), Written);
    Record.EndEdit();

    // Browsing, as an after event does: a read/write stream only reads.
    {
        auto Browsing = D.CreateBlobStream(Opis, bmReadWrite);
        // BlobWriteAllowed is false while browsing, so the write reports 0 bytes instead of
        // raising.
        EXPECT_EQ(Browsing->Write("x", 1), 0);
        EXPECT_EQ(Browsing->Size(), 18);
    }
    EXPECT_EQ(Whole(), Written);
    // A read-only field is refused even though the dataset is editing, and already when the stream
    // is constructed, not at its first write.
    Opis->SetReadOnly(true);
    Record.Edit();
    EXPECT_EQ(DatabaseErrorMessage([&] { TREZEZOBlobStream Refused(*Opis, bmWrite); }),
              "Field 'Opis' cannot be modified");
    Record.EndEdit();
    // Positions the cursor cannot address never wrap.
    TREZEZOBlobStream Far(*Opis, bmRead);
    // Cut to 32 bits, 2^32 would become 0 and the read would return the first of the 18 bytes.
    // Reading nothing shows that the position was kept whole.
    Far.Seek(std::int64_t(1) << 32, TSeekOrigin::soBeginning);
    char Byte = 0;
    EXPECT_EQ(Far.Read(&Byte, 1), 0);
}

TEST_F(RecordDataSet, AHiddenColumnOfTheCursorGivesNoDefinition) {
    std::vector<TFieldDescriptor> Fields;
    for (int I = 1; I <= Cursor->GetFieldCount(); ++I)
        Fields.push_back(*Cursor->GetFieldDescAt(I));
    for (TFieldDescriptor& F : Fields)
        if (F.FieldName() == "Naziv")
            F.SetHidden(true);
    // The descriptors are copied, changed and handed back to the cursor. The bind below passes
    // false because only the cursor's numbering reads these; the stored one asks for physical
    // descriptors.
    Cursor->SetFieldDefs(Fields);
    Record.Bind(*Cursor, 1, *Current, *Old, false);
    TREZEZORecordDataSet& D = Record.DataSet();
    EXPECT_EQ(D.FieldDefs().IndexOf("Naziv"), -1);
    EXPECT_EQ(D.FieldDefs().Count(), Cursor->GetFieldCount() - 1);
    // Leaving out a definition must not shift the others: this field still reads its own column.
    EXPECT_EQ(D.FieldByName("Kolicina")->AsInteger(), 3);
}

// A BCD field passes its 34 bytes whole both ways: what a handler sets is
// exactly the engine's value, and a read leaves none of the caller's bytes.
TEST_F(RecordDataSet, ABcdFieldRoundTripsWholeThroughTheRecord) {
    TTableDefinition Definition = korvex::testing::StockDefinition();
    Definition.Fields.push_back(korvex::testing::CursorField(5, "Cena", TypeBCD, 0, 0, 2));
    korvex::testing::CreateTableInFolder(Dir.path().string() + "/", "Cenik", Definition);
    TDataCursor Prices(*Baza->DataDirectory(), false);
    Prices.SetTableName("Cenik");
    Prices.OpenCursor();
    auto Now = korvex::testing::NewRecordBuffer(Prices);
    auto Before = korvex::testing::NewRecordBuffer(Prices);
    Prices.InitRecord(*Now);
    Prices.InitRecord(*Before);
    // TCurrency counts ten-thousandths, so 15000 is 1.5. The 2 matches the decimal places Cena is
    // defined with.
    const auto Bcd = [](TCurrency Value) {
        TBcd B;
        EXPECT_TRUE(CurrencyToBCD(2, B, Value));
        return B;
    };
    const TBcd OldPrice = Bcd(15000);
    // Written through the cursor, because the dataset puts edits into the current buffer and not
    // into the old one.
    Prices.PutPhysicalField(5, *Before, &OldPrice);
    TREZEZORecord Priced;  // freed before the buffers and the cursor
    Priced.Bind(Prices, 1, *Now, *Before, true);
    TField* Cena = Priced.DataSet().FieldByName("Cena");
    ASSERT_EQ(Cena->DataType(), ftBCD);

    Priced.Edit();
    Cena->SetAsCurrency(-123456);  // -12.3456, kept at 2 places
    // Rounded to 2 places, -12.3456 becomes -12.35, which is -123500 ten-thousandths.
    const TBcd Expected = Bcd(-123500);
    // Filled with 0xAB so that a byte the cursor fails to write shows up in the comparison with
    // Expected.
    std::vector<unsigned char> InRecord(sizeof(TBcd), 0xAB);
    bool IsNull = true;
    Prices.GetPhysicalField(5, *Now, InRecord.data(), IsNull);
    EXPECT_FALSE(IsNull);
    EXPECT_EQ(std::memcmp(InRecord.data(), &Expected, sizeof Expected), 0) << "the engine's own form";
    Priced.EndEdit();
    EXPECT_EQ(Cena->AsCurrency(), -123500);
    EXPECT_EQ(Cena->OldValue().AsCurrency(), 15000);

    std::vector<unsigned char> Dirty(sizeof(TBcd), 0xAB);
    EXPECT_TRUE(Cena->GetData(Dirty.data()));
    EXPECT_EQ(std::memcmp(Dirty.data(), &Expected, sizeof Expected), 0) << "no byte of the caller's left";

    // No value reads as the zeroed BCD.
    Priced.Edit();
    Cena->Clear();
    Priced.EndEdit();
    // Filled again, since the buffer still holds the earlier value. All its bytes must turn to
    // zero although GetData returns false, which holds because GetFieldData copies its zero-filled
    // buffer for nulls too.
    std::fill(Dirty.begin(), Dirty.end(), 0xAB);
    EXPECT_FALSE(Cena->GetData(Dirty.data()));
    EXPECT_EQ(std::count(Dirty.begin(), Dirty.end(), 0), std::ptrdiff_t(sizeof(TBcd)));
}

TEST(RecordDataSetDefinitions, AnAutoIncrementIsNeverRequiredAndAnUnknownTypeNeverAdded) {
    // No cursor is bound and the dataset is never opened; AddFieldDef works on the definitions
    // alone.
    TREZEZORecordDataSet D;
    D.AddFieldDef(1, "Stevec", ftAutoInc, 0, true, "", "", "", "", fcNoChange, 0);
    D.AddFieldDef(2, "Cena", ftBCD, 2, true, "", "", "", "", fcNoChange, 0);
    D.AddFieldDef(3, "Skrito", ftUnknown, 0, false, "", "", "", "", fcNoChange, 0);
    // An ASSERT, because the lines below index items 0 and 1 and make sense only if both exist.
    ASSERT_EQ(D.FieldDefs().Count(), 2);
    EXPECT_FALSE(D.FieldDefs().Items(0)->Required());
    EXPECT_TRUE(D.FieldDefs().Items(1)->Required());
    EXPECT_EQ(D.FieldDefs().Items(1)->FieldNo(), 2);
    EXPECT_EQ(D.FieldDefs().Items(1)->Size(), 2);
}

}  // namespace
}  // namespace rezezo::dataset
