/*
 * Drives an in-memory dataset through navigation, opening, fields, links and ring handling, and
 * checks what callers and linked controls can observe. TDataSetFixture builds the usual chain of
 * dataset, TDataSource and TRecordingLink, opens it, stores numbered records and then clears its
 * counters, so a test body measures just its own actions. Moves inside the link's window of rows
 * cost no fetch, moves beyond it do; both show in Notices and GetRecordCalls. Many tests run in
 * steps that start from the position the step before left, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/memory_dataset_testsupport.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

// Turns each notification into a text in order of arrival, so a test can compare a whole sequence,
// including its length, with one vector comparison.
class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> Notices;

protected:
    void ActiveChanged() override { Notices.push_back("ActiveChanged"); }
    void DataSetChanged() override { Notices.push_back("DataSetChanged"); }
    void DataSetScrolled(int Distance) override { Notices.push_back("DataSetScrolled(" + std::to_string(Distance) + ")"); }
    // A null Field means no single field is concerned; it is recorded as "RecordChanged()" with
    // nothing between the brackets, and FieldName is not called on it.
    void RecordChanged(TField* Field) override {
        Notices.push_back("RecordChanged(" + (Field ? Field->FieldName() : std::string()) + ")");
    }
    void ControlsDisabledChanged(bool On) override {
        Notices.push_back(On ? "ControlsDisabled(on)" : "ControlsDisabled(off)");
    }
};

// Source over D, Link on Source wanting Buffers records.
void LinkUp(TDataSet& D, TDataSource& Source, TDataLink& Link, int Buffers) {
    Source.SetDataSet(&D);
    // The wanted row count is set before the link joins the source, so the later Open finds it
    // when it sizes the ring.
    Link.SetBufferCount(Buffers);
    Link.SetDataSource(&Source);
}

// Records 1..Count: Id = the record number, Naziv = "Artikel <n>".
struct TDataSetFixture {
    TMemoryDataSetForTests DataSet;
    TDataSource Source{nullptr};
    TRecordingLink Link;

    // Leaves the dataset open on record 1 with the ring filled. A Count of 0 gives an open, empty
    // set, since the loop then stores nothing.
    explicit TDataSetFixture(int Count, int Buffers = 7) {
        DataSet.FieldDefs().Add("Id", ftInteger);
        DataSet.FieldDefs().Add("Naziv", ftString, 20);
        LinkUp(DataSet, Source, Link, Buffers);
        DataSet.Open();
        for (int I = 1; I <= Count; ++I)
            DataSet.AddStoredRecord({TVariant::Integer(I), TVariant("Artikel " + std::to_string(I))});
        // First loads the ring from the stored records. The two resets must follow it, or its
        // fetches and notices would be counted against the test.
        DataSet.First();
        DataSet.GetRecordCalls = 0;
        Link.Notices.clear();
    }
};

// Swapping with an empty vector hands over the notices and empties the link's list in one step, so
// the next table row sees just its own.
std::vector<std::string> Taken(std::vector<std::string>& Notices) {
    std::vector<std::string> Result;
    Result.swap(Notices);
    return Result;
}

// The rows form one journey: each starts where the previous one stopped, so moving or dropping a
// row changes the expectations of those after it. LinkActive is the row inside the window of
// seven, counted from 0.
TEST(DataSetNavigation, TableOfMovesOverSixtyRecordsAndAWindowOfSeven) {
    TDataSetFixture F(60);
    TMemoryDataSetForTests& D = F.DataSet;
    ASSERT_EQ(D.BufferCount(), 7);
    struct TRow {
        const char* Operation;
        std::function<void()> Run;
        int RecNo;
        bool Bof, Eof;
        int LinkActive;
        std::vector<std::string> Notices;
        int GetRecordCalls;
    };
    const std::string Zero = "DataSetScrolled(0)", One = "DataSetScrolled(1)";
    // Next x10 from record 1: six moves stay inside window 1..7 and report 0, then four moves
    // fetch one record each and report 1, leaving window 5..11 with record 11 on row 6. MoveBy(-3)
    // then goes to record 8 on row 3 without a fetch. Setting RecNo to 25 puts it on the middle
    // row, window 22..28. MoveBy(-100) from record 60 uses 6 moves in the window, fetches 53
    // records and needs one more call to find the beginning: 54 calls, result -59.
    std::vector<TRow> Table = {
        {"First", [&] { D.First(); }, 1, true, false, 0, {"DataSetChanged"}, 7},
        {"Next x10", [&] { for (int I = 0; I < 10; ++I) D.Next(); }, 11, false, false, 6,
         {Zero, Zero, Zero, Zero, Zero, Zero, One, One, One, One}, 4},
        {"MoveBy(-3)", [&] { D.MoveBy(-3); }, 8, false, false, 3, {Zero}, 0},
        {"Last", [&] { D.Last(); }, 60, false, true, 6, {"DataSetChanged"}, 7},
        {"Prior", [&] { D.Prior(); }, 59, false, false, 5, {Zero}, 0},
        {"RecNo := 25", [&] { D.SetRecNo(25); }, 25, false, false, 3, {"DataSetChanged"}, 7},
        // 3 moves inside the window, 32 fetched, one more call finds the end.
        {"MoveBy(100)", [&] { EXPECT_EQ(D.MoveBy(100), 35); }, 60, false, true, 6, {"DataSetScrolled(32)"}, 33},
        {"MoveBy(-100)", [&] { EXPECT_EQ(D.MoveBy(-100), -59); }, 1, true, false, 0, {"DataSetScrolled(-53)"}, 54},
    };
    for (TRow& Row : Table) {
        SCOPED_TRACE(Row.Operation);
        // Reset for each row, and compared after the field has been read: reading a value from the
        // active record must not cost a fetch.
        D.GetRecordCalls = 0;
        Row.Run();
        EXPECT_EQ(D.RecNo(), Row.RecNo);
        EXPECT_EQ(D.FieldByName("Id")->AsInteger(), Row.RecNo);
        EXPECT_EQ(D.Bof(), Row.Bof);
        EXPECT_EQ(D.Eof(), Row.Eof);
        EXPECT_EQ(F.Link.ActiveRecord(), Row.LinkActive);
        EXPECT_EQ(Taken(F.Link.Notices), Row.Notices);
        EXPECT_EQ(D.GetRecordCalls, Row.GetRecordCalls);
    }
}

TEST(DataSetNavigation, ResyncCentresBookmarksReturnAndAGoneRecordIsNotFound) {
    TDataSetFixture F(60);
    TDataSet& D = F.DataSet;
    // From record 1 to 11: the window has scrolled to 5..11, so the active record sits on the last
    // row, 6.
    D.MoveBy(10);
    ASSERT_EQ(F.Link.ActiveRecord(), 6);
    // Resync reads around the cursor, so the cursor is first put on the active record. With
    // rmCenter record 11 lands on row 3 of 7, which makes the window 8..14.
    D.UpdateCursorPos();
    D.Resync(TResyncMode{rmCenter});
    EXPECT_EQ(D.RecNo(), 11);
    EXPECT_EQ(F.Link.ActiveRecord(), 3);
    EXPECT_EQ(D.RingRecordCount(), 7);

    // Back to 1, then 4 further is record 5; another 20 is record 25. The two bookmarks are
    // therefore in known order for the comparisons below.
    D.First();
    D.MoveBy(4);
    TBookmark Fifth = D.GetBookmark();
    ASSERT_FALSE(Fifth.empty());
    D.MoveBy(20);
    TBookmark TwentyFifth = D.GetBookmark();
    EXPECT_EQ(D.RecNo(), 25);
    D.GotoBookmark(Fifth);
    EXPECT_EQ(D.RecNo(), 5);
    EXPECT_EQ(D.FieldByName("Naziv")->AsString(), "Artikel 5");
    EXPECT_LT(D.CompareBookmarks(Fifth, TwentyFifth), 0);
    EXPECT_GT(D.CompareBookmarks(TwentyFifth, Fifth), 0);
    EXPECT_EQ(D.CompareBookmarks(Fifth, D.GetBookmark()), 0);
    // An empty bookmark can be compared too and sorts before a real one.
    EXPECT_LT(D.CompareBookmarks(TBookmark(), Fifth), 0);
    EXPECT_TRUE(D.BookmarkValid(Fifth));

    // Index 4 is the fifth record, the active one. The ring still holds its copy, but the bookmark
    // is checked against the stored records and is invalid at once.
    F.DataSet.RemoveStoredRecord(4);
    EXPECT_FALSE(D.BookmarkValid(Fifth));
    D.UpdateCursorPos();
    try {
        // With rmExact a vanished record is an error; the dataset does not settle on a neighbour
        // instead.
        D.Resync(TResyncMode{rmExact});
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Record not found");
    }
}

// On an empty set Bof and Eof are true together, a move returns 0, and a field is null but still
// reads as 0 when asked for an integer.
TEST(DataSetNavigation, ScrollEventsAndAnEmptySet) {
    TDataSetFixture F(0);
    TDataSet& D = F.DataSet;
    EXPECT_TRUE(D.IsEmpty());
    EXPECT_TRUE(D.Bof());
    EXPECT_TRUE(D.Eof());
    EXPECT_EQ(D.MoveBy(5), 0);
    EXPECT_TRUE(D.FieldByName("Id")->IsNull());
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 0);

    TDataSetFixture G(3);
    int Before = 0, After = 0;
    G.DataSet.BeforeScroll = [&](TDataSet*) { ++Before; };
    G.DataSet.AfterScroll = [&](TDataSet*) { ++After; };
    // Next goes to record 2 and Last to record 3, one pair of scroll events each. Last has already
    // set Eof, so the MoveBy that follows adds none.
    G.DataSet.Next();
    G.DataSet.Last();
    EXPECT_EQ(G.DataSet.MoveBy(1), 0);  // at the end: no move, no event
    EXPECT_EQ(Before, 2);
    EXPECT_EQ(After, 2);
}

TEST(DataSetOpening, FailedOpenLeavesTheDataSetClosed) {
    TMemoryDataSetForTests D;
    D.FieldDefs().Add("Id", ftInteger);
    D.FieldDefs().Add("Oseba", ftADT);
    try {
        D.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'Oseba' is of an unsupported type");
    }
    EXPECT_FALSE(D.Active());
    EXPECT_EQ(D.State(), dsInactive);
    // No field is left over either, not even one for the valid Id definition that precedes the
    // unsupported one.
    EXPECT_EQ(D.FieldCount(), 0);

    // The ring cannot be allocated: the error goes on, nothing stays open.
    TMemoryDataSetForTests E;
    E.FieldDefs().Add("Id", ftInteger);
    TDataSource Source(nullptr);
    TRecordingLink Link;
    LinkUp(E, Source, Link, 7);
    // The ring has to hold 7 buffers for the link, and allocation is made to fail after 3, so the
    // failure comes when part of the ring already exists.
    E.FailAllocationAfter(3);
    EXPECT_THROW(E.Open(), EDatabaseError);
    EXPECT_FALSE(E.Active());
    EXPECT_EQ(E.BufferCount(), 0);
    // The link was never told of an opening, so it must not hear of a closing either.
    EXPECT_TRUE(Link.Notices.empty());
    // -1 lifts the allocation limit. The same object then opens normally, which shows that the
    // failed attempt left nothing behind that hinders a second one.
    E.FailAllocationAfter(-1);
    E.Open();
    EXPECT_EQ(E.BufferCount(), 7);
    EXPECT_EQ(Link.Notices, std::vector<std::string>{"ActiveChanged"});
    E.Close();
    // Opening and closing send the same notice; a link tells them apart by asking Active.
    EXPECT_EQ(Link.Notices.back(), "ActiveChanged");
    EXPECT_FALSE(Link.Active());
    EXPECT_THROW(E.First(), EDatabaseError);
}

TEST(DataSetFields, DefaultPersistentAndCalculatedFields) {
    TDataSetFixture F(3);
    TDataSet& D = F.DataSet;
    ASSERT_EQ(D.FieldCount(), 2);
    EXPECT_TRUE(D.DefaultFields());
    EXPECT_EQ(D.Fields()[0]->ClassName(), "TIntegerField");
    EXPECT_EQ(D.Fields()[1]->ClassName(), "TStringField");
    EXPECT_EQ(D.Fields()[1]->Size(), 20);
    // Names are matched without regard to case. For an unknown name FindField returns null, while
    // FieldByName raises, so callers of the first must test the result.
    EXPECT_EQ(D.FindField("naziv"), D.Fields()[1]);
    EXPECT_EQ(D.FindField("Nic"), nullptr);
    try {
        D.FieldByName("Nic");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'Nic' not found");
    }
    std::vector<TField*> List;
    // The result follows the order of the names in the list, not that of the dataset, and the
    // blank after the semicolon is skipped.
    D.GetFieldList(List, "Naziv; Id");
    EXPECT_EQ(List, (std::vector<TField*>{D.Fields()[1], D.Fields()[0]}));
    D.Close();
    // The dataset made these default fields when it opened and drops them when it closes, so a
    // field pointer fetched earlier does not stand for a field of the next opening.
    EXPECT_EQ(D.FieldCount(), 0);

    // Persistent fields, one of them calculated from the other.
    TMemoryDataSetForTests P;
    P.FieldDefs().Add("Id", ftInteger);
    // The persistent fields are locals declared after their dataset, so they are destroyed first,
    // while the dataset they are attached to still exists.
    TIntegerField Id(nullptr);
    Id.SetFieldName("Id");
    Id.SetDataSet(&P);
    TIntegerField Twice(nullptr);
    Twice.SetFieldName("Dvojno");
    // The kind is set before the dataset opens; otherwise the open would look for a definition
    // named Dvojno, as the last part of this test shows for Opis.
    Twice.SetFieldKind(fkCalculated);
    Twice.SetDataSet(&P);
    int Calculations = 0;
    P.OnCalcFields = [&](TDataSet*) {
        ++Calculations;
        // A calculated field may be written here although the dataset is only browsing; a data
        // field needs edit or insert mode.
        Twice.SetAsInteger(Id.AsInteger() * 2);
    };
    P.Open();
    EXPECT_FALSE(P.DefaultFields());
    for (int I = 1; I <= 20; ++I) P.AddStoredRecord({TVariant::Integer(I)});
    P.First();
    // Without a link the ring holds a single record, so each Next fetches once and calculates
    // once. Five moves from record 1 reach record 6, and Twice reads 12.
    EXPECT_EQ(P.BufferCount(), 1);
    Calculations = 0;
    P.GetRecordCalls = 0;
    for (int I = 0; I < 5; ++I) P.Next();
    EXPECT_EQ(Calculations, 5);
    EXPECT_EQ(P.GetRecordCalls, 5);
    EXPECT_EQ(Twice.AsInteger(), 12);
    P.Edit();
    Id.SetAsInteger(21);  // recalculated while AutoCalcFields is on
    EXPECT_EQ(Twice.AsInteger(), 42);
    P.SetAutoCalcFields(false);
    Id.SetAsInteger(30);
    // With AutoCalcFields off the write of 30 does not run the handler, so Twice keeps 42, the
    // double of 21.
    EXPECT_EQ(Twice.AsInteger(), 42);
    P.Post();
    P.Close();

    // A persistent data field the definitions lack.
    TMemoryDataSetForTests Q;
    Q.FieldDefs().Add("Id", ftInteger);
    TStringField Missing(nullptr);
    Missing.SetFieldName("Opis");
    Missing.SetDataSet(&Q);
    try {
        Q.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'Opis' not found");
    }
    EXPECT_FALSE(Q.Active());
}

// Calculated and lookup fields share one area behind the record, laid out in the order the fields
// were attached and without padding. The table fixes each field's offset in it.
TEST(DataSetFields, CalculatedAreaOffsets) {
    TMemoryDataSetForTests D;
    D.FieldDefs().Add("Id", ftInteger);
    struct TCalc {
        TFieldType Type;
        std::int32_t Size;
        TFieldKind Kind;
        std::int32_t Offset;
    };
    // A has-value byte, then the native form.
    const std::vector<TCalc> Table = {
        {ftInteger, 0, fkCalculated, 0},  {ftString, 10, fkCalculated, 5}, {ftFloat, 0, fkCalculated, 17},
        {ftBoolean, 0, fkCalculated, 26}, {ftDate, 0, fkLookup, 29},        {ftLargeint, 0, fkCalculated, 34},
        {ftBCD, 2, fkCalculated, 43},     {ftDateTime, 0, fkCalculated, 78},
    };
    // Owned by the test, not by the dataset, and declared after it so that the fields go first.
    std::vector<std::unique_ptr<TField>> Fields;
    TIntegerField Id(nullptr);
    Id.SetFieldName("Id");
    Id.SetDataSet(&D);
    for (std::size_t I = 0; I < Table.size(); ++I) {
        Fields.emplace_back(CreateFieldOfType(nullptr, Table[I].Type, "C" + std::to_string(I)));
        // A Size of 0 in the table means the type has a fixed size, so SetSize is left uncalled.
        if (Table[I].Size) Fields.back()->SetSize(Table[I].Size);
        Fields.back()->SetFieldKind(Table[I].Kind);
        Fields.back()->SetDataSet(&D);
    }
    D.Open();
    for (std::size_t I = 0; I < Table.size(); ++I) EXPECT_EQ(Fields[I]->Offset(), Table[I].Offset) << I;
    // Each offset is the previous one plus 1 plus the native size: integer 1 + 4 gives 5, string 1
    // + 10 and its terminator gives 17, float 1 + 8 gives 26, boolean 1 + 2 gives 29, date 1 + 4
    // gives 34. The date-time at 78 takes 9 more, which makes the total 87.
    EXPECT_EQ(D.CalcFieldsSize(), 87);
    // Data fields are numbered from 1 in the order of the definitions; a calculated field has no
    // definition behind it and gets -1.
    EXPECT_EQ(Id.FieldNo(), 1);
    EXPECT_EQ(Fields[0]->FieldNo(), -1);
}

// Copies the raw record bytes with an explicit length, because the image is binary and may contain
// zero bytes that would end a C string.
std::string ImageOf(TMemoryDataSetForTests& D) { return std::string(D.ActiveBuffer(), std::size_t(D.RecordImageSize())); }

TEST(DataSetFields, StringFieldTextGoesThroughWindows1250) {
    TDataSetFixture F(1);
    TField* Name = F.DataSet.FieldByName("Naziv");
    F.DataSet.Edit();
    Name->SetAsString("Čebula šžćđ €");
    // Room for the field's 20 bytes and the terminating zero that GetData writes.
    char Native[21] = {};
    ASSERT_TRUE(Name->GetData(Native));
    // The literal is split after \xC8 because a hex escape takes in all hex digits that follow,
    // and the letters e and b would otherwise become part of it.
    EXPECT_EQ(std::string(Native), "\xC8" "ebula \x9A\x9E\xE6\xF0 \x80");
    EXPECT_EQ(Name->AsString(), "Čebula šžćđ €");

    const std::string Twenty = "čšžČŠŽćđĆĐčšžČŠŽćđĆĐ";
    // Twenty letters of two UTF-8 bytes each make 40 bytes, but one byte each in Windows-1250.
    // They fit a field of size 20, so the limit counts stored bytes, not UTF-8 bytes.
    ASSERT_EQ(Twenty.size(), 40u);
    Name->SetAsString(Twenty);
    EXPECT_EQ(Name->AsString(), Twenty);
    // A 21st letter is cut off without an error, in contrast to a letter the code page lacks,
    // which is refused below.
    Name->SetAsString(Twenty + "ž");
    EXPECT_EQ(Name->AsString(), Twenty);

    const std::string Before = ImageOf(F.DataSet);
    try {
        Name->SetAsString("Smørrebrød");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Character 'ø' (U+00F8) of field 'Naziv' has no Windows-1250 form");
    }
    // The whole record image is compared, not just the text: the conversion must fail before any
    // byte of the record is touched, even though the first letters could be converted.
    EXPECT_EQ(ImageOf(F.DataSet), Before);
    // The write reached the stored record, the notice the link.
    EXPECT_EQ(F.Link.Notices.back(), "RecordChanged(Naziv)");
    F.DataSet.First();  // posts the edit
    EXPECT_EQ(F.DataSet.State(), dsBrowse);
    EXPECT_EQ(Name->AsString(), Twenty);
    F.DataSet.Edit();

    // OnValidate can refuse a value before it is written; OnChange follows a write.
    int Changes = 0;
    Name->OnChange = [&](TField*) { ++Changes; };
    Name->OnValidate = [](TField*) { throw korvex::os::EConvertError("refused"); };
    EXPECT_THROW(Name->SetAsString("Drugo"), korvex::os::EConvertError);
    // The refusing handler's exception reaches the caller as it is, and neither the value nor the
    // OnChange count has moved.
    EXPECT_EQ(Name->AsString(), Twenty);
    EXPECT_EQ(Changes, 0);
    Name->OnValidate = nullptr;
    Name->SetAsString("Drugo");
    EXPECT_EQ(Changes, 1);
}

TEST(DataSetFields, ValuesAndDisplayTexts) {
    TMemoryDataSetForTests D;
    D.FieldDefs().Add("Cena", ftFloat);
    D.FieldDefs().Add("Datum", ftDate);
    D.FieldDefs().Add("Dan", ftDate);
    D.FieldDefs().Add("Koda", ftString, 10);
    D.FieldDefs().Add("Znesek", ftCurrency);
    D.FieldDefs().Add("Kolicina", ftSmallint);
    D.FieldDefs().Add("Podatki", ftVarBytes, 4);
    D.FieldDefs().Add("Zaloga", ftBoolean);
    D.FieldDefs().Add("Ura", ftTime);
    D.FieldDefs().Add("Cas", ftDateTime);
    D.FieldDefs().Add("Popust", ftBCD, 2);
    D.Open();
    // An empty value list stores a record whose fields are all null, so each field below starts
    // out null until it is written.
    D.AddStoredRecord({});
    D.First();
    D.Edit();
    TField* Price = D.FieldByName("Cena");
    // The mask is written with a comma for thousands and a point for decimals; the display puts in
    // the local separators, so 1234.5 appears as 1.234,50.
    Price->SetDisplayFormat("#,##0.00");
    Price->SetAsFloat(1234.5);
    EXPECT_EQ(Price->DisplayText(), "1.234,50");
    Price->SetDisplayFormat("#,##0.00 €");
    EXPECT_EQ(Price->DisplayText(), "1.234,50 €") << "the mask's text comes back as UTF-8";
    Price->SetDisplayFormat("");
    // In binary this sum is slightly more than 0.3. Without a mask the display rounds the stray
    // digits away.
    Price->SetAsFloat(0.1 + 0.2);
    EXPECT_EQ(Price->DisplayText(), "0,3");

    TField* Date = D.FieldByName("Datum");
    Date->SetAsDateTime(*TryEncodeDate(2024, 12, 31));
    EXPECT_EQ(Date->DisplayText(), "31.12.2024");
    // The engine's stored forms: a day number, milliseconds, a BCD.
    std::int32_t DayNumber = 0;
    ASSERT_TRUE(Date->GetData(&DayNumber));
    EXPECT_EQ(DayNumber, *TryEncodeDayNumber(2024, 12, 31));
    TField* Time = D.FieldByName("Ura");
    Time->SetAsDateTime(*TryEncodeTime(10, 30, 15, 250));
    std::int32_t MSecs = 0;
    ASSERT_TRUE(Time->GetData(&MSecs));
    // 10:30:15.250 is 37,815 seconds and 250 milliseconds, stored as 37,815,250 milliseconds since
    // midnight.
    EXPECT_EQ(MSecs, ((10 * 60 + 30) * 60 + 15) * 1000 + 250);
    TField* Stamp = D.FieldByName("Cas");
    Stamp->SetAsDateTime(ComposeDateTime(*TryEncodeDate(2024, 12, 31), *TryEncodeTime(23, 59, 0, 0)));
    double StampMSecs = 0;
    ASSERT_TRUE(Stamp->GetData(&StampMSecs));
    // A date-time is stored as one double in milliseconds: the day number times the milliseconds
    // of a day, plus 1,439 minutes or 86,340,000 for 23:59.
    EXPECT_EQ(StampMSecs, double(*TryEncodeDayNumber(2024, 12, 31)) * MSecsPerDay + (23 * 60 + 59) * 60000.0);
    EXPECT_EQ(Stamp->DisplayText(), "31.12.2024 23:59:00");
    TField* Discount = D.FieldByName("Popust");
    Discount->SetAsString("12,5");
    // AsCurrency returns an integer scaled by 10,000, so 12.5 comes back as 125000.
    EXPECT_EQ(Discount->AsCurrency(), 125000);
    TBcd Bcd;
    ASSERT_TRUE(Discount->GetData(&Bcd));
    // The low six bits hold the number of decimals. It is 2, the size in the definition, although
    // the text given had one decimal.
    EXPECT_EQ(Bcd.SignSpecialPlaces & 0x3F, 2);
    TField* Day = D.FieldByName("Dan");
    Day->SetDisplayFormat("ddd");
    Day->SetAsDateTime(*TryEncodeDate(2024, 12, 26));  // a Thursday
    EXPECT_EQ(Day->DisplayText(), "čet");

    TField* Code = D.FieldByName("Koda");
    // A string field takes any text; the failure comes only when it is read as a number.
    Code->SetAsString("12a");
    EXPECT_THROW(Code->AsInteger(), korvex::os::EConvertError);
    Code->SetAsString("42");
    EXPECT_EQ(Code->AsInteger(), 42);

    TField* Amount = D.FieldByName("Znesek");
    Amount->SetAsFloat(12.34);
    EXPECT_EQ(Amount->AsCurrency(), 123400);
    EXPECT_DOUBLE_EQ(Amount->AsFloat(), 12.34);

    TField* Quantity = D.FieldByName("Kolicina");
    EXPECT_THROW(Quantity->SetAsInteger(40000), EDatabaseError);
    // The range check must come before the value is narrowed: the low 16 bits of 800000 are 13568,
    // which would pass for a valid small integer. After the three refusals the field is still
    // null.
    EXPECT_THROW(Quantity->SetAsInteger(800000), EDatabaseError);
    EXPECT_THROW(Quantity->SetAsFloat(1e9), EDatabaseError);
    EXPECT_TRUE(Quantity->IsNull());
    // Both limits, -32768 and 32767, belong to the range, whichever setter is used.
    Quantity->SetAsFloat(-32768);
    EXPECT_EQ(Quantity->AsInteger(), -32768);
    Quantity->SetAsInteger(32767);
    EXPECT_EQ(Quantity->AsInteger(), 32767);
    Quantity->SetAsString("-7");
    EXPECT_EQ(Quantity->AsLargeInt(), -7);
    Quantity->Clear();
    EXPECT_TRUE(Quantity->Value().IsNull());
    EXPECT_EQ(Quantity->DisplayText(), "");

    TField* Bytes = D.FieldByName("Podatki");
    // The length is given explicitly because the first byte is zero and would otherwise end the
    // text at once.
    Bytes->SetAsBytes(std::string("\x00\xFF", 2));
    EXPECT_EQ(Bytes->AsBytes(), std::string("\x00\xFF", 2));
    // Five bytes do not fit a size of 4. A bytes field refuses them as a whole and keeps its old
    // value, where a string field would cut.
    EXPECT_THROW(Bytes->SetAsBytes("12345"), EDatabaseError);
    EXPECT_EQ(Bytes->AsBytes(), std::string("\x00\xFF", 2));

    TField* Stock = D.FieldByName("Zaloga");
    Stock->SetAsString("True");
    EXPECT_TRUE(Stock->AsBoolean());
    EXPECT_EQ(Stock->AsString(), "True");
}

TEST(DataSetControls, DisabledControlsHoldBackNoticesUntilTheOutermostEnable) {
    TDataSetFixture F(60);
    TDataSet& D = F.DataSet;
    D.DisableControls();
    D.DisableControls();
    // Pairs of +3 and -1 advance by 2 until the end at record 60 stops them; the last step back
    // leaves record 59. None of this may reach the link.
    for (int I = 0; I < 100; ++I) D.MoveBy(I % 2 ? -1 : 3);
    D.Edit();
    for (int I = 0; I < 10; ++I) D.FieldByName("Id")->SetAsInteger(I);
    D.Post();
    // The calls nest, so the first enable only undoes the inner disable. The second one reports
    // the end and sums up all moves and writes in a single DataSetChanged.
    D.EnableControls();
    EXPECT_EQ(F.Link.Notices, std::vector<std::string>{"ControlsDisabled(on)"});
    D.EnableControls();
    EXPECT_EQ(F.Link.Notices,
              (std::vector<std::string>{"ControlsDisabled(on)", "ControlsDisabled(off)", "DataSetChanged"}));
    EXPECT_EQ(F.Link.ActiveRecord(), D.ActiveRecord() - (D.BufferCount() - 7));

    // Nothing happened in between: no change notice.
    F.Link.Notices.clear();
    D.DisableControls();
    D.EnableControls();
    EXPECT_EQ(F.Link.Notices, (std::vector<std::string>{"ControlsDisabled(on)", "ControlsDisabled(off)"}));
}

TEST(DataSetQuietRead, ReadRecordAtLeavesPositionRingAndLinksAlone) {
    TDataSetFixture F(60);
    TMemoryDataSetForTests& D = F.DataSet;
    int Scrolls = 0;
    D.BeforeScroll = [&](TDataSet*) { ++Scrolls; };
    D.AfterScroll = [&](TDataSet*) { ++Scrolls; };
    // Byte copies of the ring, taken beforehand, so that the quiet read can be shown to leave each
    // buffer as it was.
    std::vector<std::string> Ring;
    for (int I = 0; I < D.RingRecordCount(); ++I)
        Ring.push_back(std::string(D.RingBuffer(I), std::size_t(D.RecordImageSize())));
    int SeenId = 0, SeenRecNo = 0;
    std::string SeenName;
    // While the callback runs, the fields and RecNo speak of record 50. Its values have to be
    // copied out, since afterwards the same fields read the active record again.
    D.ReadRecordAt(50, [&] {
        SeenId = D.FieldByName("Id")->AsInteger();
        SeenName = D.FieldByName("Naziv")->AsString();
        SeenRecNo = D.RecNo();
        EXPECT_EQ(D.State(), dsCalcFields);
    });
    EXPECT_EQ(SeenId, 50);
    EXPECT_EQ(SeenName, "Artikel 50");
    EXPECT_EQ(SeenRecNo, 50);
    EXPECT_EQ(D.RecNo(), 1);
    EXPECT_EQ(D.ActiveRecord(), 0);
    EXPECT_EQ(D.State(), dsBrowse);
    for (int I = 0; I < D.RingRecordCount(); ++I)
        EXPECT_EQ(std::string(D.RingBuffer(I), std::size_t(D.RecordImageSize())), Ring[std::size_t(I)]) << I;
    EXPECT_EQ(int(Ring.size()), D.RingRecordCount());
    EXPECT_TRUE(F.Link.Notices.empty());
    EXPECT_EQ(Scrolls, 0);
    D.Next();
    EXPECT_EQ(D.RecNo(), 2);

    // At the window's end the next move must fetch from where the window is.
    D.MoveBy(5);
    D.ReadRecordAt(50, [] {});
    D.Next();
    EXPECT_EQ(D.RecNo(), 8);
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 8);

    // There are 60 records. A number past the end raises, and the position is the same as before.
    EXPECT_THROW(D.ReadRecordAt(61, [] {}), EDatabaseError);
    EXPECT_EQ(D.RecNo(), 8);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

TEST(DataSetLinks, ASmallerLinkKeepsItsOwnWindowAndTheSourceReportsState) {
    TDataSetFixture F(60);
    TRecordingLink Small;
    Small.SetBufferCount(3);
    // The dataset is already open when this link joins, so the link hears ActiveChanged straight
    // away.
    Small.SetDataSource(&F.Source);
    EXPECT_EQ(Small.Notices, std::vector<std::string>{"ActiveChanged"});
    Small.Notices.clear();
    // Records 2 and 3 lie inside the three-row window and report 0; records 4, 5 and 6 each push
    // it on by one. It ends at 4..6, while the larger link still shows 1..7 with record 6 on row
    // 5.
    for (int I = 0; I < 5; ++I) F.DataSet.Next();
    EXPECT_EQ(Small.Notices, (std::vector<std::string>{"DataSetScrolled(0)", "DataSetScrolled(0)", "DataSetScrolled(1)",
                                                       "DataSetScrolled(1)", "DataSetScrolled(1)"}));
    EXPECT_EQ(Small.ActiveRecord(), 2);
    EXPECT_EQ(Small.RecordCount(), 3);
    EXPECT_EQ(F.Link.ActiveRecord(), 5);
    // Painting another row of the window reads it without moving the cursor.
    Small.SetActiveRecord(0);
    EXPECT_EQ(F.DataSet.FieldByName("Id")->AsInteger(), 4);
    // The row is set back to that of record 6, as the fields and RecNo follow whichever row was
    // selected last.
    Small.SetActiveRecord(2);
    EXPECT_EQ(F.DataSet.RecNo(), 6);

    F.DataSet.Edit();
    std::vector<std::string> Heard;
    F.Source.OnStateChange = [&](TDataSource* S) { Heard.push_back("State " + std::to_string(int(S->State()))); };
    F.Source.OnDataChange = [&](TDataSource*, TField* Field) {
        Heard.push_back(std::string("Data ") + (Field ? Field->FieldName() : ""));
    };
    F.DataSet.FieldByName("Naziv")->SetAsString("x");
    F.DataSet.Next();
    F.Source.SetEnabled(false);
    EXPECT_FALSE(Small.Active());
    F.DataSet.Next();  // a disabled source passes nothing on
    F.Source.SetEnabled(true);
    // Next first posts the pending edit, which gives "State 1" and "Data ", then moves, which
    // gives the second "Data ". Disabling reports state 0 as though the dataset were closed;
    // enabling reports state 1 and fresh data, which covers the move made in between.
    EXPECT_EQ(Heard, (std::vector<std::string>{"Data Naziv", "State 1", "Data ", "Data ", "State 0", "State 1", "Data "}));
    // Heard is declared after the fixture and so is destroyed before it; the handlers that refer
    // to it are taken off first.
    F.Source.OnStateChange = nullptr;
    F.Source.OnDataChange = nullptr;
    // The large link goes: the ring shrinks to 3 and keeps the active record.
    F.DataSet.MoveBy(-1);
    const int Current = F.DataSet.RecNo();
    F.Link.SetDataSource(nullptr);
    EXPECT_EQ(F.DataSet.BufferCount(), 3);
    EXPECT_EQ(F.DataSet.RecNo(), Current);
    EXPECT_EQ(Small.ActiveRecord(), F.DataSet.ActiveRecord());
    EXPECT_LE(F.DataSet.RingRecordCount(), 3);
    F.DataSet.Next();
    F.DataSet.Next();
    EXPECT_EQ(F.DataSet.RecNo(), Current + 2);
    EXPECT_EQ(F.DataSet.FieldByName("Id")->AsInteger(), Current + 2);
    F.DataSet.MoveBy(-3);
    EXPECT_EQ(F.DataSet.FieldByName("Id")->AsInteger(), Current - 1);
    Small.SetDataSource(nullptr);
    // With no link left the ring shrinks to one buffer, and the active record survives that as
    // well.
    EXPECT_EQ(F.DataSet.BufferCount(), 1);
    EXPECT_EQ(F.DataSet.FieldByName("Id")->AsInteger(), Current - 1);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

TEST(DataSetNavigation, RefreshAfterTheActiveRecordWentAndBlockReading) {
    TDataSetFixture F(20);
    TMemoryDataSetForTests& D = F.DataSet;
    // Index 0 is the active record. Refresh cannot return to it, so the record that took its
    // place, Id 2, becomes active with record number 1.
    D.RemoveStoredRecord(0);
    D.Refresh();
    EXPECT_EQ(D.RecNo(), 1);
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 2);
    EXPECT_EQ(D.RingRecordCount(), 7);
    EXPECT_EQ(F.Link.Notices.back(), "DataSetChanged");

    D.SetBlockReadSize(10);
    EXPECT_EQ(D.State(), dsBlockRead);
    int Sum = 0;
    for (D.First(); !D.Eof(); D.Next()) Sum += D.FieldByName("Id")->AsInteger();
    // The numbers 1 to 20 add up to 210, less the removed 1. The loop thus visits each remaining
    // record once in block reading too.
    EXPECT_EQ(Sum, 20 * 21 / 2 - 1);
    D.SetBlockReadSize(0);
    EXPECT_EQ(D.State(), dsBrowse);
    D.Close();
    // Block reading needs an open dataset.
    EXPECT_THROW(D.SetBlockReadSize(5), EDatabaseError);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

// Rebuilds its ring the way an implementer does after its layout changed.
class TRebuildingDataSet : public TMemoryDataSetForTests {
public:
    // Releases all buffers, then asks for one more than the ring's count. The second call reads
    // BufferCount after the release, so it relies on that count outliving the buffers.
    void Rebuild() {
        SetBufListSize(0);
        SetBufListSize(BufferCount() + 1);
    }
};

TEST(DataSetOpening, RingRebuiltByTheImplementerAndARingThatCouldNotBeHad) {
    TRebuildingDataSet D;
    D.FieldDefs().Add("Id", ftInteger);
    TDataSource Source(nullptr);
    TRecordingLink Link;
    LinkUp(D, Source, Link, 4);
    D.Open();
    for (int I = 1; I <= 10; ++I) D.AddStoredRecord({TVariant::Integer(I)});
    D.Rebuild();
    EXPECT_EQ(D.BufferCount(), 4);
    // The new buffers hold no records yet. First has to fill them before the dataset can be moved
    // or read.
    EXPECT_EQ(D.RingRecordCount(), 0);
    D.First();
    D.MoveBy(5);
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 6);

    // Four ring buffers and the extra one are wanted, but allocation fails after two. The dataset
    // stays open without buffers, and ReadRecordAt must report that instead of working on a null
    // buffer.
    D.FailAllocationAfter(2);
    EXPECT_THROW(D.Rebuild(), EDatabaseError);
    EXPECT_EQ(D.TempBuffer(), nullptr);
    try {
        D.ReadRecordAt(1, [] {});
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "The dataset has no record buffers");
    }
    D.FailAllocationAfter(-1);
    // Closing has to work without a ring, since it is the way out of this condition.
    D.Close();
    EXPECT_FALSE(D.Active());
}

}  // namespace
}  // namespace rezezo::dataset
