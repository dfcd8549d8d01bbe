// Locate and Lookup through the dataset over a real table's cursor: the key
// values go through the fields, the search through the cursor's index or
// filter, and the dataset's own argument checks come first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/field.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_dataset.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;
using korvex::testing::TCursorDataSetForTests;

// Checks how Locate moves a dataset and how Lookup answers without moving it, over five records
// added through the dataset itself. The constructor opens D, appends the rows and returns to the
// first one; googletest builds a new fixture for each test, so a test may edit rows without
// disturbing the others. The tests put D on a chosen record, run a search, and then read position
// and state back through D, because a search has to end in browse whether it finds, misses or
// raises.
class DataSetLocate : public korvex::testing::TriggerTableTest {
protected:
    // Id 1..5: "Artikel", "Čebula", "čebulica", "Žganci", "Šunka"; Kolicina
    // 1, 12, 123, 5, 12; Cena 1.5 on "Šunka" only.
    DataSetLocate() {
        D = std::make_unique<TCursorDataSetForTests>(*Baza, "Artikli");
        D->Open();
        const std::vector<std::pair<std::string, int>> Rows = {
            {"Artikel", 1}, {"Čebula", 12}, {"čebulica", 123}, {"Žganci", 5}, {"Šunka", 12}};
        for (const auto& [Naziv, Kolicina] : Rows) {
            D->Append();
            D->FieldByName("Naziv")->SetAsString(Naziv);
            D->FieldByName("Kolicina")->SetAsInteger(Kolicina);
            // The other rows leave Cena unset and so Null. The search for Kolicina 12 with a Null
            // Cena relies on that: "Čebula" and "Šunka" both hold 12, but only "Čebula" has an
            // empty Cena.
            if (Naziv == "Šunka") D->FieldByName("Cena")->SetAsFloat(1.5);
            D->Post();
        }
        D->First();
    }
    std::string NazivNow() const { return D->FieldByName("Naziv")->AsString(); }
    std::unique_ptr<TCursorDataSetForTests> D;
};

TEST_F(DataSetLocate, LocateFindsByTheFieldsAndOptions) {
    struct Case {
        const char* Fields;
        TVariant Values;
        TLocateOptions Options;
        const char* Found;  // nullptr: not found
    };
    // A search starts from the top of the table, not from the current record: Kolicina 1 finds
    // "Artikel" although the dataset stands one row past it. Where several rows match, the first
    // by Id wins, so "čeB" without regard to case gives "Čebula" (2) and not "čebulica" (3).
    const Case Cases[] = {
        {"Naziv", TVariant("čeB"), TLocateOptions{loPartialKey, loCaseInsensitive}, "Čebula"},
        {"Naziv", TVariant("čeB"), TLocateOptions{loPartialKey}, nullptr},
        {"Naziv", TVariant("čeb"), TLocateOptions{loPartialKey}, "čebulica"},
        {"Naziv", TVariant("Čeb"), TLocateOptions{}, nullptr},
        {"Naziv", TVariant("ŽGANCI"), TLocateOptions{loCaseInsensitive}, "Žganci"},
        // A partial key on a number still compares the whole value.
        {"Kolicina", TVariant::Integer(1), TLocateOptions{loPartialKey}, "Artikel"},
        {"Kolicina", TVariant::Integer(123), TLocateOptions{loPartialKey}, "čebulica"},
        {"Kolicina", TVariant::Integer(2), TLocateOptions{loPartialKey}, nullptr},
        {"Kolicina;Naziv", TVariant::Array({TVariant::Integer(12), TVariant("Šunka")}), TLocateOptions{}, "Šunka"},
        {"Kolicina;Naziv", TVariant::Array({TVariant::Integer(5), TVariant("Šunka")}), TLocateOptions{}, nullptr},
        // A Null value searches for an empty field.
        {"Kolicina;Cena", TVariant::Array({TVariant::Integer(12), TVariant::Null()}), TLocateOptions{}, "Čebula"},
        {"Cena", TVariant::Double(1.5), TLocateOptions{}, "Šunka"},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE("case " + std::to_string(Row++) + ": " + C.Fields);
        D->First();
        D->Next();  // on "Čebula": a miss must not move
        const bool Found = D->Locate(C.Fields, C.Values, C.Options);
        EXPECT_EQ(Found, C.Found != nullptr);
        EXPECT_EQ(D->State(), dsBrowse);
        EXPECT_EQ(NazivNow(), C.Found ? C.Found : "Čebula");
        if (C.Found) {
            // The ring follows the cursor: moving on reads the next record.
            const int Here = D->FieldByName("Id")->AsInteger();
            D->Next();
            // Id 5 is the last record, so Next has nowhere to go and the dataset keeps showing it;
            // after a find on "Čebula" (2) it must read 3.
            EXPECT_EQ(D->FieldByName("Id")->AsInteger(), Here == 5 ? 5 : Here + 1);
        }
    }
}

TEST_F(DataSetLocate, BadArgumentsRaiseTheirMessagesAndKeepThePosition) {
    std::string Many;
    // 129 names go with 129 values, so the counts agree and the complaint can only be about the
    // number of fields.
    for (int i = 0; i < 129; ++i) Many += i ? ";Id" : "Id";
    std::vector<TVariant> ManyValues(129, TVariant::Integer(1));
    struct Case {
        std::string Fields;
        TVariant Values;
        const char* Message;
    };
    const Case Cases[] = {
        {Many, TVariant::Array(ManyValues), "Too many fields for locate"},
        {"", TVariant::Integer(1), "No fields specified for locate"},
        {" ; ", TVariant::Integer(1), "No fields specified for locate"},
        {"Opis", TVariant("x"), "Blob field 'Opis' not allowed in locate or lookup"},
        {"Nima", TVariant::Integer(1), "Field 'Nima' not found"},
        {"Id;Naziv", TVariant::Array({TVariant::Integer(1)}),
         "Number of key values does not match the number of key fields"},
        {"Naziv", TVariant("Smørrebrød"), "Character 'ø' (U+00F8) of field 'Naziv' has no Windows-1250 form"},
    };
    // Record 4 is neither the first nor the last, so a failing search that had rewound or run to
    // the end would show up in NazivNow.
    D->SetRecNo(4);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Message);
        EXPECT_EQ(DatabaseErrorMessage([&] { D->Locate(C.Fields, C.Values, TLocateOptions{}); }), C.Message);
        // The result field exists, so an error here comes from the key arguments and must read the
        // same as the one from Locate.
        EXPECT_EQ(DatabaseErrorMessage([&] { D->Lookup(C.Fields, C.Values, "Naziv"); }), C.Message);
        EXPECT_EQ(D->State(), dsBrowse);
        EXPECT_EQ(NazivNow(), "Žganci");
    }
    // The dataset still edits: no temporary state was left behind.
    D->Edit();
    D->FieldByName("Kolicina")->SetAsInteger(6);
    D->Post();
    EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), 6);
}

TEST_F(DataSetLocate, LookupAnswersTheFoundValuesAndStaysPut) {
    D->SetRecNo(4);
    EXPECT_TRUE(D->Lookup("Naziv", TVariant("Nič"), "Id").IsNull());
    EXPECT_EQ(NazivNow(), "Žganci");

    // One result field gives the bare value; several, as in the next lookup, give an array in the
    // order the fields were named.
    const TVariant One = D->Lookup("Id", TVariant::Integer(2), "Naziv");
    EXPECT_EQ(One.AsString(), "Čebula");
    EXPECT_EQ(NazivNow(), "Žganci") << "the dataset shows what it showed";
    EXPECT_EQ(D->RecNo(), 4);

    // Kolicina 12 alone would already match "Čebula" (2); the second key field makes the search go
    // on to record 5.
    const TVariant Two = D->Lookup("Kolicina;Naziv", TVariant::Array({TVariant::Integer(12), TVariant("Šunka")}),
                                   "Id;Naziv;Cena");
    ASSERT_TRUE(Two.IsArray());
    ASSERT_EQ(Two.Elements().size(), 3u);
    EXPECT_EQ(Two.Elements()[0].AsInteger(), 5);
    EXPECT_EQ(Two.Elements()[1].AsString(), "Šunka");
    EXPECT_DOUBLE_EQ(Two.Elements()[2].AsFloat(), 1.5);

    // The next move reads from where the dataset stood, not the lookup's record.
    D->Next();
    // The last lookup read record 5. Counted from 4, Next gives 5 and two Priors give 3; from a
    // cursor left on 5, Next would have met the end of the table.
    EXPECT_EQ(NazivNow(), "Šunka");
    D->Prior();
    D->Prior();
    EXPECT_EQ(NazivNow(), "čebulica");
}

}  // namespace
}  // namespace rezezo::dataset
