/*
 * Checks the field and index definition collections through their public calls, with
 * TRecordingTable as the owner that counts notices and update requests. The field tests cover
 * sizes, refusals, searching and copying; the index tests cover descending order, lookup by
 * fields, names and copying. Both kinds are also assigned to and from the base definitions, which
 * hold a different set of values. Steps inside a test build on one another: a definition changed
 * early is the starting point of later expectations.
 */
#include "engine/dataset/rezezo_defs.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dataset/base/persistent.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;

// The table side of the collections: counts what reaches it.
class TRecordingTable : public TDefinitionsOwner {
public:
    int FieldUpdates = 0;
    int IndexUpdates = 0;
    int Changes = 0;
    void UpdateFieldDefs(TREZEZOFieldDefs&) override { ++FieldUpdates; }
    void UpdateIndexDefs(TREZEZOIndexDefs&) override { ++IndexUpdates; }
    void DefinitionsChanged() override { ++Changes; }
};

// Leaves all texts empty and the field optional, so that a case differs from the next in type and
// size alone.
TREZEZOFieldDef* AddPlain(TREZEZOFieldDefs& Defs, const std::string& Name, TFieldType Type, std::int32_t Size) {
    return Defs.AddFieldDef(Name, Type, Size, false, "", "", "", "", fcNoChange, 0);
}

TEST(FieldDefinitions, TypesGiveTheirSizesAndARefusedSizeAddsNothing) {
    TRecordingTable Table;
    TREZEZOFieldDefs Defs(nullptr, &Table);
    // Size 0 is passed on purpose. The type would bring 20, so reading 0 back shows that the
    // explicit size is applied after the type's default.
    TREZEZOFieldDef* Naziv = Defs.AddFieldDefWithNumber(3, "Naziv", ftString, 0, true, "'x'", "", "", "Ime artikla",
                                                         fcUpperCase, 0);
    EXPECT_EQ(Naziv->FieldNo(), 3);
    EXPECT_EQ(Naziv->Size(), 0) << "the size given last";
    EXPECT_TRUE(Naziv->Required());
    EXPECT_EQ(Naziv->Description, "Ime artikla");
    EXPECT_EQ(Naziv->CharCase, fcUpperCase);
    EXPECT_EQ(Table.Changes, 1) << "one notice for the whole addition";
    // The type is already ftString, yet setting it again replaces size 0 with 20: the default
    // comes with every call here, not just with a change of type.
    Naziv->SetDataType(ftString);
    EXPECT_EQ(Naziv->Size(), 20) << "the string's default size";
    Naziv->SetDataType(ftGuid);
    EXPECT_EQ(Naziv->Size(), 38);
    // Back to a string, because the SetSize(600) further down is judged against the string limit
    // of 512.
    Naziv->SetDataType(ftString);

    // Pairs on both sides of a limit: a string takes 512 and refuses 513. An integer refuses even
    // 4, its size not being the caller's to give.
    const struct {
        TFieldType Type;
        std::int32_t Size;
        bool Accepted;
    } Sizes[] = {{ftInteger, 4, false}, {ftBCD, 33, false}, {ftBCD, 0, true},
                 {ftString, 512, true}, {ftString, 513, false}, {ftMemo, 0, true}};
    for (const auto& Case : Sizes) {
        SCOPED_TRACE(std::to_string(int(Case.Type)) + " of " + std::to_string(Case.Size));
        // An accepted field lands at index Count, so Delete(Count) takes away just that one and
        // the next case starts from the same list.
        const int Count = Defs.Count();
        const std::string Message = DatabaseErrorMessage([&] { AddPlain(Defs, "Polje", Case.Type, Case.Size); });
        EXPECT_EQ(Message, Case.Accepted ? "(no error)" : "Invalid field size");
        // A refusal has to leave the count alone, which shows that no half-made definition stays
        // behind.
        EXPECT_EQ(Defs.Count(), Count + (Case.Accepted ? 1 : 0));
        if (Case.Accepted)
            Defs.Delete(Count);
    }
    // Set on its own, a refused size stays stored.
    EXPECT_EQ(DatabaseErrorMessage([&] { Naziv->SetSize(600); }), "Invalid field size");
    EXPECT_EQ(Naziv->Size(), 600);

    EXPECT_EQ(DatabaseErrorMessage([&] { AddPlain(Defs, "", ftString, 10); }), "Field name missing");
    // Names are matched without regard to case, and the very object that was added comes back.
    EXPECT_EQ(Defs.Find("naziv"), Naziv);
    EXPECT_EQ(DatabaseErrorMessage([&] { Defs.Find("Cena"); }), "Field 'Cena' not found");

    Naziv->ReadLegacyRequired(false);
    EXPECT_FALSE(Naziv->Required());
    Defs.Update();
    // Exactly one, from the explicit Update: the additions, deletions and searches above asked the
    // table for nothing. Index lookups behave differently, as the index test shows.
    EXPECT_EQ(Table.FieldUpdates, 1);
    TREZEZOFieldDefs Alone(nullptr, nullptr);
    Alone.Update();  // without a table nothing happens
}

TEST(FieldDefinitions, AssignCarriesTheValuesEachSideKnows) {
    TREZEZOFieldDefs Defs(nullptr, nullptr);
    TREZEZOFieldDef* Source = Defs.AddFieldDefWithNumber(2, "Cena", ftBCD, 2, true, "0", "0", "9999", "Cena z DDV",
                                                          fcNoChange, 6);
    TREZEZOFieldDef* Copy = AddPlain(Defs, "Kopija", ftString, 10);
    Copy->Assign(Source);
    EXPECT_EQ(Copy->FieldNo(), 2);
    EXPECT_EQ(Copy->Name(), "Cena");
    EXPECT_EQ(Copy->DataType(), ftBCD);
    EXPECT_EQ(Copy->Size(), 2);
    EXPECT_TRUE(Copy->Required());
    // Joined in this order the texts read "0", "9999", "0" and the description, so one comparison
    // also catches minimum, maximum and default being swapped.
    EXPECT_EQ(Copy->MinValue + Copy->MaxValue + Copy->DefaultValue + Copy->Description, "099990Cena z DDV");
    EXPECT_EQ(Copy->Compression, 6);

    TFieldDefs Base(nullptr, nullptr);
    TFieldDef* Plain = Base.Add("Star", ftMemo, 0, false);
    // Precision, the internal flag and the child are set first so that the assignment has
    // something to clear. A TREZEZOFieldDef source leaves them at 0, false and none.
    Plain->SetPrecision(4);
    Plain->SetInternalCalcField(true);
    Plain->ChildDefs().Add("Otrok", ftInteger);
    Plain->Assign(Source);
    EXPECT_EQ(Plain->FieldNo(), 2);
    EXPECT_EQ(Plain->Name(), "Cena");
    EXPECT_EQ(Plain->DataType(), ftBCD);
    EXPECT_EQ(Plain->Size(), 2);
    EXPECT_EQ(Plain->Precision(), 0);
    EXPECT_TRUE(Plain->Required());
    EXPECT_FALSE(Plain->InternalCalcField());
    EXPECT_EQ(Plain->ChildDefs().Count(), 0);

    // Plain now has to differ from Copy, which still holds "Cena" as ftBCD; otherwise the
    // assignment back would prove nothing.
    Plain->SetName("Opis");
    Plain->SetDataType(ftMemo);
    Plain->SetSize(0);
    Copy->Assign(Plain);
    EXPECT_EQ(Copy->Name(), "Opis");
    EXPECT_EQ(Copy->DataType(), ftMemo);
    EXPECT_EQ(Copy->Description, "Cena z DDV") << "a base definition has none to give";

    TREZEZOIndexDefs Indexes(nullptr, nullptr);
    TREZEZOIndexDef* Index = Indexes.AddIndexDef("PoCeni", "Cena", {});
    try {
        Copy->Assign(Index);
        // Reached only when Assign returns normally. The message checked below names the source
        // class first and the target second.
        ADD_FAILURE() << "an index definition became a field definition";
    } catch (const korvex::os::EConvertError& E) {
        EXPECT_STREQ(E.what(), "Cannot assign a TREZEZOIndexDef to a TREZEZOFieldDef");
    }
}

TEST(IndexDefinitions, DescendingFieldsLookupsAndNames) {
    TRecordingTable Table;
    TREZEZOIndexDefs Defs(nullptr, &Table);
    TREZEZOIndexDef* Both = Defs.AddIndexDef("PoDatumuInStevilki", "Datum;Stevilka", {ixUnique});
    // The options are empty here; the descending mark comes from the DescFields argument alone.
    TREZEZOIndexDef* Datum = Defs.AddIndexDef("Datum", "Datum", {}, "Datum", icFull);
    EXPECT_TRUE(Datum->Options().Contains(ixDescending)) << "kept from DescFields";
    EXPECT_EQ(Datum->Compression, icFull);
    // "datum" collides with "Datum" because index names are compared without case, and the refused
    // index is not added.
    EXPECT_EQ(DatabaseErrorMessage([&] { Defs.AddIndexDef("datum", "Stevilka", {}); }),
              "Duplicate index name 'datum'");
    EXPECT_EQ(Defs.Count(), 2);

    // Made descending without DescFields, all its fields sort descending.
    Both->SetOptions({ixDescending});
    EXPECT_EQ(Both->DescFields(), "Datum;Stevilka");
    Both->SetDescFields("");
    EXPECT_TRUE(Both->Options().Contains(ixDescending)) << "emptying DescFields keeps it descending";
    // Both and Datum are cleared of ixDescending, since a descending index is passed over by the
    // lookups that follow.
    Both->SetOptions({ixUnique});
    Datum->SetOptions({});
    TREZEZOIndexDef* Upper = Defs.AddIndexDef("Veliko", "Naziv", {ixCaseInsensitive});

    const int UpdatesBefore = Table.IndexUpdates;
    const struct {
        const char* Fields;
        // Concerns the index's ixCaseInsensitive option, not the spelling of the names:
        // "datum;STEVILKA" is found with false, while "Datum" with true finds nothing.
        bool CaseInsensitive;
        TREZEZOIndexDef* Found;
    } Lookups[] = {
        {"Datum", false, Datum},  // the exact match before the longer index
        {"datum;STEVILKA", false, Both},
        {"Dat", false, nullptr},  // neither continues with ";" after it
        {"Naziv", true, Upper},
        {"Datum", true, nullptr},
    };
    for (const auto& Case : Lookups) {
        SCOPED_TRACE(Case.Fields);
        EXPECT_EQ(Defs.GetIndexForFields(Case.Fields, Case.CaseInsensitive), Case.Found);
    }
    EXPECT_EQ(Table.IndexUpdates, UpdatesBefore + 5) << "each lookup brings the list up to date";
    Datum->SetOptions({ixDescending});
    // The exact match is now passed over, and Both serves instead because its list starts with
    // "Datum" followed by ";".
    EXPECT_EQ(Defs.GetIndexForFields("Datum", false), Both) << "a descending index never serves";
    EXPECT_EQ(DatabaseErrorMessage([&] { Defs.FindIndexForFields("Cena"); }), "No index for fields 'Cena'");
    EXPECT_EQ(DatabaseErrorMessage([&] { Defs.Find("Cena"); }), "Index 'Cena' not found");

    // An expression index has no fields to show.
    Upper->SetOptions({ixExpression});
    EXPECT_EQ(Upper->Fields(), "");
    // Giving fields turns the index back into an ordinary one, so the expression mark has to go.
    Upper->SetFields("Naziv");
    EXPECT_FALSE(Upper->Options().Contains(ixExpression));
    EXPECT_EQ(Upper->Fields(), "Naziv");

    TREZEZOIndexDef* Primary = Defs.AddIndexDef("", "ID", {ixPrimary});
    EXPECT_EQ(Primary->DisplayName(), "<Primary>");
    EXPECT_EQ(Upper->DisplayName(), "Veliko");
    EXPECT_GT(Table.Changes, 0);
}

TEST(IndexDefinitions, AssignWithTheBaseDefinitions) {
    TREZEZOIndexDefs Defs(nullptr, nullptr);
    TREZEZOIndexDef* Ours = Defs.AddIndexDef("PoDatumu", "Datum;Stevilka", {ixUnique}, "Datum", icTrailingByte);
    TIndexDefs Base(nullptr, nullptr);
    TIndexDef* Theirs = Base.Add("Star", "Naziv", {ixCaseInsensitive});
    Theirs->Assign(Ours);
    EXPECT_EQ(Theirs->Name(), "PoDatumu");
    EXPECT_EQ(Theirs->Fields(), "Datum;Stevilka");
    EXPECT_EQ(Theirs->DescFields(), "Datum");
    // ixCaseInsensitive is replaced, not merged, and ixDescending arrives along with the
    // DescFields of Ours.
    EXPECT_EQ(Theirs->Options(), (TIndexOptions{ixUnique, ixDescending}));

    TREZEZOIndexDef* Copy = Defs.AddIndexDef("Kopija", "X", {});
    Copy->Assign(Ours);
    EXPECT_EQ(Copy->Compression, icTrailingByte);
    EXPECT_EQ(Copy->DescFields(), "Datum");
    Theirs->SetName("Star");
    Theirs->SetDescFields("");
    Theirs->SetOptions({ixCaseInsensitive});
    Copy->Assign(Theirs);
    EXPECT_EQ(Copy->Name(), "Star");
    // Unlike a field's Description, which survives a base source, the compression falls back to
    // icNone from icTrailingByte.
    EXPECT_EQ(Copy->Compression, icNone);
    EXPECT_EQ(Copy->Options(), (TIndexOptions{ixCaseInsensitive}));
}

}  // namespace
}  // namespace rezezo::dataset
