// The dataset over a real table's cursor: walking, bookmarks, read codes,
// counts, field access and text.
#include "engine/dataset/rezezo_dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;
using korvex::testing::TArtikelRow;
using korvex::testing::TCursorDataSetForTests;

// Drives a dataset over a real table and compares what it shows with what its cursor holds. A test
// usually loads rows with Load, gets a dataset from Open, moves or reads through it, and looks at
// the cursor underneath where the dataset's own view is not enough. DeleteInOtherSession changes
// the table behind the dataset's back, so the dataset notices only after a Refresh or under strict
// change detection. The datasets share the fixture's database, and one setting, the filtered
// record counts, belongs to the engine and not to a dataset.
class CursorDataSet : public korvex::testing::TriggerTableTest {
protected:
    // A test switches this engine setting off halfway through; restoring it here also covers a
    // test body that ends early. The body runs before the base fixture is torn down, so the engine
    // is still there to be set.
    ~CursorDataSet() override { GlobalEngine().SetFilterRecordCounts(true); }

    // With the fixture's own cursor closed meanwhile.
    void Load(const std::vector<TArtikelRow>& Rows) {
        CloseCursor();
        korvex::testing::LoadArtikli(*Baza->DataDirectory(), Rows);
        OpenCursor();
    }
    std::unique_ptr<TCursorDataSetForTests> Open(const std::string& Index = {}) {
        auto D = std::make_unique<TCursorDataSetForTests>(*Baza, "Artikli", Index);
        D->Open();
        return D;
    }
    // Deletes the record whose Id is Id through a second engine session on
    // the same folder.
    void DeleteInOtherSession(std::int32_t Id) {
        TDataSession* Session = nullptr;
        Engine().CreateSession(Session);
        // The cursor and its record buffer live inside this block, so they are destroyed before
        // the session they work in is freed, both when the block ends and when it throws.
        try {
            TDataDirectory* Directory = Session->OpenDataDirectory({"Druga", Dir.path().string() + "/"});
            TDataCursor Other(*Directory, false);
            Other.SetTableName("Artikli");
            Other.OpenCursor();
            auto Record = korvex::testing::NewRecordBuffer(Other);
            Other.SetToBegin();
            // The scan stops on the wanted Id or at the first nonzero code. The current record is
            // then read again and must come back with 0 before it is deleted.
            while (Other.GetNextRecord(Record->Data.get()) == 0)
                if (korvex::testing::IntField(Other, *Record, "Id") == Id)
                    break;
            ASSERT_EQ(Other.GetCurRecord(*Record, false), 0);
            Other.DeleteRecord(*Record, true);
        } catch (...) {
            Engine().FreeSession(Session);
            throw;
        }
        Engine().FreeSession(Session);
    }
};

// A link that wants a window of records, as a grid does.
class WindowLink : public TDataLink {
public:
    WindowLink(TDataSource& Source, int Count) {
        // The window size is set before the link joins the source, so the dataset already finds a
        // request for Count records when it learns of the link.
        SetBufferCount(Count);
        SetDataSource(&Source);
    }
    ~WindowLink() override { SetDataSource(nullptr); }
};

TEST_F(CursorDataSet, WalksTenThousandRecordsBothWaysWithFewReads) {
    Load(korvex::testing::NumberedArtikli(10000));
    auto D = Open();
    TDataSource Source(nullptr);
    Source.SetDataSet(D.get());
    // Declared after the source and the dataset, so the link goes first and detaches while both
    // still exist.
    WindowLink Link(Source, 20);
    EXPECT_EQ(D->RecordCount(), 10000);

    D->First();
    D->ResetReads();
    int Visited = 0;
    bool InOrder = true;
    while (!D->Eof()) {
        ++Visited;
        InOrder = InOrder && D->RecNo() == Visited && D->FieldByName("Id")->AsInteger() == Visited;
        D->Next();
    }
    EXPECT_EQ(Visited, 10000);
    EXPECT_TRUE(InOrder);
    // About one read per record is allowed, with 40 to spare. Reading the 20-record window again
    // at each step would cost some 200,000.
    EXPECT_LE(D->Reads(), 10000 + 40);

    // The window's fill asks the cursor for as many records, and no more after.
    D->ResetReads();
    D->First();
    EXPECT_EQ(D->MostReadAhead(), 20);
    // The larger read-ahead lasts only for the fill; afterwards the cursor is back at 1, and
    // single steps leave it there.
    EXPECT_EQ(D->Cursor()->ReadAheadRecordCount, 1);
    for (int Step = 0; Step < 3; ++Step) D->Next();
    EXPECT_EQ(D->Cursor()->ReadAheadRecordCount, 1);

    D->Last();
    EXPECT_EQ(D->RecNo(), 10000);
    int Back = 0;
    while (!D->Bof()) {
        // Back is still the number of records passed: the first round expects 10000 and the last,
        // with Back at 9999, expects 1. Bof turns true only when Prior fails on record 1, so that
        // record is counted too.
        InOrder = InOrder && D->RecNo() == 10000 - Back;
        ++Back;
        D->Prior();
    }
    EXPECT_EQ(Back, 10000);
    EXPECT_TRUE(InOrder);
}

TEST_F(CursorDataSet, AnEmptyTableHasNoRecords) {
    auto D = Open();
    D->First();
    EXPECT_TRUE(D->Bof());
    EXPECT_TRUE(D->Eof());
    // With no records, a read reports the end it ran into, and the record number is 0. There is no
    // active buffer either, so callers of GetActiveRecordBuffer must be ready for null.
    EXPECT_EQ(D->ReadRecord(gmNext, true), grEOF);
    EXPECT_EQ(D->ReadRecord(gmPrior, true), grBOF);
    EXPECT_EQ(D->RecordCount(), 0);
    EXPECT_EQ(D->RecNo(), 0);
    EXPECT_FALSE(D->GetCurrentRecord(D->SpareRecord()));
    EXPECT_EQ(D->GetActiveRecordBuffer(), nullptr);
}

TEST_F(CursorDataSet, OpeningWithoutACursorOrWithABrokenFilterIsRefused) {
    TREZEZODatabase Closed(nullptr);
    TCursorDataSetForTests NoTable(Closed, "Artikli");
    EXPECT_EQ(DatabaseErrorMessage([&] { NoTable.Open(); }), "Database name is missing");
    EXPECT_FALSE(NoTable.Active());
    EXPECT_EQ(NoTable.Database(), nullptr);

    TCursorDataSetForTests Filtered(*Baza, "Artikli");
    // The expression lacks its right operand. Setting it on a closed dataset raises nothing; it is
    // Open that fails, and it must leave neither an active dataset nor a cursor behind.
    Filtered.SetFilter("Kolicina >");
    Filtered.SetFiltered(true);
    EXPECT_THROW(Filtered.Open(), EREZEZOEngineError);
    EXPECT_FALSE(Filtered.Active());
    EXPECT_EQ(Filtered.Cursor(), nullptr);
}

TEST_F(CursorDataSet, BookmarksReturnAndCompare) {
    Load(korvex::testing::NumberedArtikli(1000));
    auto D = Open();
    D->MoveBy(9);
    const TBookmark Mark = D->GetBookmark();
    // A bookmark is as long as the cursor's key, so it names a record by key and not by position.
    // MoveBy(9) from record 1 stands on Id 10, and 500 further on is 510.
    ASSERT_EQ(Mark.size(), std::size_t(D->Cursor()->KeyLength()));
    ASSERT_EQ(D->BookmarkSize(), D->Cursor()->KeyLength());
    D->MoveBy(500);
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 510);
    const TBookmark Later = D->GetBookmark();
    D->GotoBookmark(Mark);
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 10);
    EXPECT_EQ(D->RecNo(), 10);

    EXPECT_EQ(D->CompareBookmarks({}, {}), 0);
    // An empty bookmark sorts after one that holds a key, and two empty ones are equal.
    EXPECT_EQ(D->CompareBookmarks(Mark, {}), -1);
    EXPECT_EQ(D->CompareBookmarks({}, Mark), 1);
    EXPECT_EQ(D->CompareBookmarks(Mark, Later), -1);
    EXPECT_EQ(D->CompareBookmarks(Later, Mark), 1);
    EXPECT_EQ(D->CompareBookmarks(Mark, Mark), 0);

    EXPECT_TRUE(D->BookmarkValid(Later));
    DeleteInOtherSession(510);
    // The refresh lets the dataset see the other session's delete. Only the bookmark of Id 510
    // goes stale; the one for Id 10 still finds its record.
    D->Refresh();
    EXPECT_FALSE(D->BookmarkValid(Later));
    EXPECT_TRUE(D->BookmarkValid(Mark));
}

TEST_F(CursorDataSet, ADeletedCurrentRecordStepsOnOrGivesNoCurrentRecord) {
    Load({{1, "edini", 1, 1.0}});
    auto D = Open();
    // Another session's writes are seen at the next read.
    D->Cursor()->GetSession().SetStrictChangeDetection(true);
    DeleteInOtherSession(1);
    try {
        // The only record is gone, so there is nothing to step to. The second argument decides how
        // that is told: true raises the engine error, false returns grError.
        D->ReadRecord(gmCurrent, true);
        ADD_FAILURE() << "no error";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, REZEZO_NOCURRREC);
        EXPECT_EQ(E.ErrorTableName, "Artikli");
    }
    EXPECT_EQ(D->ReadRecord(gmCurrent, false), grError);
    D->Close();

    Load({{2, "prvi", 1, 1.0}, {3, "drugi", 2, 2.0}, {4, "tretji", 3, 3.0}});
    D = Open();
    D->Cursor()->GetSession().SetStrictChangeDetection(true);
    D->Next();
    ASSERT_EQ(D->FieldByName("Id")->AsInteger(), 3);
    DeleteInOtherSession(3);
    ASSERT_EQ(D->ReadRecord(gmCurrent, true), grOK);
    bool IsNull = true;
    std::int32_t Id = 0;
    // The record read lies in the spare buffer, while the fields still show the active one, so the
    // Id is fetched from that buffer through the cursor. Id 3 was deleted between 2 and 4, so the
    // read lands on 4.
    D->Cursor()->GetField(1, *reinterpret_cast<TRecord*>(D->SpareRecord()), &Id, IsNull);
    EXPECT_EQ(Id, 4);
}

TEST_F(CursorDataSet, CountsFollowFilterRecordCounts) {
    Load(korvex::testing::NumberedArtikli(50));
    auto D = Open();
    TDataCursor& C = *D->Cursor();
    // The filter is put straight on the cursor, without the dataset's Filter property, so the
    // counts must follow the cursor's state.
    C.ActivateFilter(C.AddFilter(nullptr, "Id <= 10", nullptr, true, nullptr, false, true, false, false));
    D->First();

    // With filtered counts off, the count covers the whole table (50) and the dataset calls itself
    // sequenced. With them on, it counts the 10 matches and does not. Without a filter the setting
    // makes no difference.
    GlobalEngine().SetFilterRecordCounts(false);
    EXPECT_EQ(D->RecordCount(), 50);
    EXPECT_TRUE(D->IsSequenced());
    GlobalEngine().SetFilterRecordCounts(true);
    EXPECT_EQ(D->RecordCount(), 10);
    EXPECT_FALSE(D->IsSequenced());

    C.DropFilter(nullptr);
    EXPECT_EQ(D->RecordCount(), 50);
    EXPECT_TRUE(D->IsSequenced());
}

TEST_F(CursorDataSet, FieldWritesFollowTheState) {
    Load(korvex::testing::NumberedArtikli(3));
    // The Naziv index makes Naziv a key field and leaves Kolicina outside the key, which the
    // dsSetKey checks below depend on.
    auto D = Open("Naziv");
    TField* Naziv = D->FieldByName("Naziv");
    TField* Kolicina = D->FieldByName("Kolicina");
    EXPECT_EQ(DatabaseErrorMessage([&] { Kolicina->SetAsInteger(5); }), "Table is not in edit or insert mode");
    EXPECT_EQ(DatabaseErrorMessage([&] { D->BlobWriteAllowed(); }), "Table is not in edit or insert mode");
    EXPECT_EQ(Kolicina->AsInteger(), 1) << "nothing written";

    // Read-only protects the record, so it stops the write in dsEdit but not in dsSetKey or
    // dsFilter, where the value is a search key or filter operand.
    Naziv->SetReadOnly(true);
    const struct {
        TDataSetState State;
        std::string Error;
    } Cases[] = {
        {dsEdit, "Field 'Naziv' cannot be modified"},
        {dsSetKey, "(no error)"},
        {dsFilter, "(no error)"},
        {dsCalcFields, "Table is not in edit or insert mode"},
    };
    for (const auto& Case : Cases) {
        // SetTempState returns the state it replaces. It has to be restored before the next read,
        // because the state decides which buffer a field looks at.
        const TDataSetState Saved = D->SetTempState(Case.State);
        EXPECT_EQ(DatabaseErrorMessage([&] { Naziv->SetAsString("Novo"); }), Case.Error) << int(Case.State);
        D->RestoreState(Saved);
    }
    // The key buffer took the value; the record did not.
    EXPECT_EQ(Naziv->AsString(), "Artikel 00001");

    const TDataSetState Saved = D->SetTempState(dsSetKey);
    EXPECT_EQ(DatabaseErrorMessage([&] { Kolicina->SetAsInteger(1); }), "Field 'Kolicina' is not in the current index");
    // The value written in the loop is still in the key buffer after the state was left and
    // entered again, and the refused write to Kolicina did not disturb it.
    EXPECT_EQ(Naziv->AsString(), "Novo");
    D->RestoreState(Saved);

    const TDataSetState Old = D->SetTempState(dsOldValue);
    D->RestoreState(Old);
    EXPECT_EQ(DatabaseErrorMessage([&] { D->SetStateFieldValue(dsOldValue, Kolicina, TVariant(2)); }),
              "Field 'Kolicina' cannot be modified");

    D->SetReadAheadRecords(7);
    EXPECT_EQ(D->Cursor()->ReadAheadRecordCount, 7);
    // Zero and negative counts are ignored without an error, so the earlier 7 stays in force in
    // both the dataset and its cursor.
    D->SetReadAheadRecords(0);
    D->SetReadAheadRecords(-1);
    EXPECT_EQ(D->ReadAheadRecords(), 7);
    EXPECT_EQ(D->Cursor()->ReadAheadRecordCount, 7);
}

TEST_F(CursorDataSet, LabelsOriginsAndTheBufferLayout) {
    Load(korvex::testing::NumberedArtikli(1));
    auto D = Open();
    TField* Kolicina = D->FieldByName("Kolicina");
    EXPECT_EQ(Kolicina->DisplayLabel(), "Kolicina");
    // Until this is on, a label is just the field name; afterwards it comes from the descriptive
    // text kept for the field.
    D->SetAutoDisplayLabels(true);
    EXPECT_EQ(Kolicina->DisplayLabel(), "Količina");
    EXPECT_EQ(D->FieldByName("Id")->DisplayLabel(), "Številka");
    EXPECT_EQ(D->FieldByName("Naziv")->Origin(), "Artikli.Naziv");
    EXPECT_EQ(D->FieldByName("Cena")->AsFloat(), 1234.5);

    EXPECT_EQ(D->RecordSize(), D->Cursor()->GetRecordSize());
    // The buffer holds the record image, then the calculated fields, then the record info, with
    // the bookmark at the very end. Code that changes the size of one part shifts the offsets of
    // those behind it.
    EXPECT_EQ(D->RecordInfoOffset(), D->RecordSize() + D->CalcFieldsSize());
    EXPECT_EQ(D->BufferSize(), D->BookmarkOffset() + D->BookmarkSize());
    TRecord* Record = D->GetActiveRecordBuffer();
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->DataSize, D->RecordSize()) << "the cursor sees the record image only";
    EXPECT_GE(Record->AllocatedSize, D->BufferSize());

    EXPECT_TRUE(D->CanModify());
    TCursorDataSetForTests ReadOnly(*Baza, "Artikli", "", false, true);
    ReadOnly.Open();
    EXPECT_FALSE(ReadOnly.CanModify());
}

TEST_F(CursorDataSet, SloveneTextReadsAsUtf8AndSortsByTheLocale) {
    // The bytes are Windows-1250. Several literals are split after the escape because a hex escape
    // takes in as many hex digits as follow: unsplit, the "eb" of "ebula" would become part of the
    // character.
    Load({{1, "\xC8" "ebula", 1, 1},
          {2, "\x9A" "unka", 1, 1},
          {3, "\x9E" "ganci", 1, 1},
          {4, "\xE6" "evap\xE8i\xE8i", 1, 1},
          {5, "\xF0" "uve\xE8", 1, 1},
          {6, "\x80 5", 1, 1},
          {7, "Cveta\xE8" "a", 1, 1},
          {8, "Sir", 1, 1}});
    auto D = Open();
    std::vector<std::string> Texts;
    for (D->First(); !D->Eof(); D->Next()) {
        EXPECT_EQ(D->FieldByName("Naziv")->AsString(), D->FieldByName("Naziv")->DisplayText());
        Texts.push_back(D->FieldByName("Naziv")->AsString());
    }
    // Without an index the rows come in Id order, so the list matches the load order row by row.
    EXPECT_EQ(Texts, (std::vector<std::string>{"Čebula", "šunka", "žganci", "ćevapčiči", "đuveč", "€ 5", "Cvetača",
                                               "Sir"}));

    auto ByName = Open("Naziv");
    std::vector<std::string> Order;
    for (ByName->First(); !ByName->Eof(); ByName->Next()) Order.push_back(ByName->FieldByName("Naziv")->AsString());
    const auto Before = [&](const std::string& A, const std::string& B) {
        const auto At = [&](const std::string& S) { return std::find(Order.begin(), Order.end(), S) - Order.begin(); };
        return At(A) < At(B);
    };
    // This pair shows that Č is a letter of its own after C. If the accent were ignored at first,
    // "Čebula" would come before "Cvetača", since e sorts before v.
    EXPECT_TRUE(Before("Cvetača", "Čebula"));
    EXPECT_TRUE(Before("Sir", "šunka"));
    EXPECT_TRUE(Before("šunka", "žganci"));
}

TEST_F(CursorDataSet, CalculatedFieldsLiveInTheRecordBuffer) {
    Load(korvex::testing::NumberedArtikli(30));
    // Built here and not through Open, because fields made by hand must be attached before the
    // dataset opens.
    TCursorDataSetForTests D(*Baza, "Artikli");
    TIntegerField Id(nullptr);
    Id.SetFieldName("Id");
    Id.SetDataSet(&D);
    TFloatField Cena(nullptr);
    Cena.SetFieldName("Cena");
    Cena.SetDataSet(&D);
    TFloatField Bruto(nullptr);
    Bruto.SetFieldName("Bruto");
    Bruto.SetFieldKind(fkCalculated);
    Bruto.SetDataSet(&D);
    D.OnCalcFields = [&](TDataSet*) { Bruto.SetAsFloat(Cena.AsFloat() * 2); };
    D.Open();
    EXPECT_EQ(D.RecordInfoOffset(), D.RecordSize() + D.CalcFieldsSize());
    EXPECT_GT(D.CalcFieldsSize(), 0);
    // The loaded Cena is Id * 1.5 + 1233, so record 1 has 1234.5 and Bruto 2469; record 10 gives
    // 2496 and record 20 gives 2526.
    EXPECT_EQ(Bruto.AsFloat(), (1 * 1.5 + 1233) * 2);
    D.MoveBy(9);
    EXPECT_EQ(Bruto.AsFloat(), (10 * 1.5 + 1233) * 2);
    double Quiet = 0;
    D.ReadRecordAt(20, [&] { Quiet = Bruto.AsFloat(); });
    EXPECT_EQ(Quiet, (20 * 1.5 + 1233) * 2) << "the quiet read computes its record's fields";
    // The quiet read computed 2526 for record 20, but the current record must still show its own
    // 2496.
    EXPECT_EQ(Bruto.AsFloat(), (10 * 1.5 + 1233) * 2);
    // Other states read no calculated value.
    EXPECT_TRUE(D.GetStateFieldValue(dsOldValue, &Bruto).IsNull());
    // Closed while the three fields still exist; being declared after the dataset, they are
    // destroyed before it.
    D.Close();
}

TEST_F(CursorDataSet, AQuietReadLeavesThePositionAndCountsOnce) {
    Load(korvex::testing::NumberedArtikli(30));
    auto D = Open();
    D->MoveBy(4);
    int Scrolls = 0;
    // Hooked up after MoveBy, so a scroll counted here could only come from the quiet read.
    D->AfterScroll = [&](TDataSet*) { ++Scrolls; };
    D->ResetReads();
    std::string Seen;
    // The fields show record 25 only while the callback runs, so it has to copy out what it needs.
    D->ReadRecordAt(25, [&] { Seen = D->FieldByName("Naziv")->AsString(); });
    EXPECT_EQ(Seen, "Artikel 00025");
    EXPECT_EQ(D->Reads(), 1);
    EXPECT_EQ(D->RecNo(), 5);
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 5);
    EXPECT_EQ(Scrolls, 0);
    D->Next();
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 6) << "the cursor is put back before the next move";
    // The table has 30 records, so 31 is just past the end and raises an error before anything is
    // shown.
    EXPECT_EQ(DatabaseErrorMessage([&] { D->ReadRecordAt(31, [] {}); }), "Record not found");
}

}  // namespace
}  // namespace rezezo::dataset
