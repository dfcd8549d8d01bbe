#include "engine/dataset/base/field_defs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/engine_error.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

// Stands for a dataset: fills its definitions from a fixed structure and
// counts how often it was asked.
class FixedStructure : public TPersistent, public IFieldDefsOwner {
public:
    // The two arguments play different parts: the first is the owner as TPersistent, the second
    // the object asked to fill the collection.
    FixedStructure() : Defs(this, this) {}
    void InitFieldDefs() override {
        // Counted before the throw, so a failed attempt shows in Asked as well.
        ++Asked;
        if (Fail) throw std::runtime_error("table missing");
        // Without this a second fill would append the same two definitions again.
        Defs.Clear();
        Defs.Add("Koda", ftInteger, 0, true);
        Defs.Add("Naziv", ftString, 40);
    }
    TFieldDefs Defs;
    int Asked = 0;
    bool Fail = false;
};

TEST(FieldDefs, UpdateAsksTheDataSetOnlyWhileOutOfDate) {
    FixedStructure table;
    table.Fail = true;
    EXPECT_THROW(table.Defs.Update(), std::runtime_error);
    EXPECT_FALSE(table.Defs.Updated());
    table.Fail = false;
    table.Defs.Update();
    table.Defs.Update();
    // The failed call counts one and the first good call one; the last call finds the collection
    // up to date and does not ask.
    EXPECT_EQ(table.Asked, 2);
    EXPECT_TRUE(table.Defs.Updated());
    ASSERT_EQ(table.Defs.Count(), 2);
    EXPECT_TRUE(table.Defs.Items(0)->Required());
    // The definition is called "Naziv", so this lookup depends on case being ignored.
    EXPECT_EQ(table.Defs.Find("naziv"), table.Defs.Items(1));
    EXPECT_EQ(table.Defs.Find("Nic"), nullptr);
    EXPECT_EQ(table.Defs.IndexOf("Nic"), -1);
    EXPECT_EQ(table.Defs.Items(1)->Size(), 40);
    EXPECT_EQ(table.Defs.Items(1)->Owner(), &table.Defs);
    EXPECT_EQ(table.Defs.Owner(), &table);

    // Clearing the flag by hand is enough to make the next Update ask again, which brings the
    // count from 2 to 3.
    table.Defs.SetUpdated(false);
    table.Defs.Update();
    EXPECT_EQ(table.Asked, 3);
}

TEST(FieldDefs, AssignCopiesDefinitionsWithTheirChildren) {
    FixedStructure source;
    source.Defs.Update();
    // Comes third, after the two from InitFieldDefs, hence index 2 in the copy below.
    TFieldDef* address = source.Defs.Add("Naslov", ftADT);
    address->SetPrecision(3);
    address->ChildDefs().Add("Ulica", ftString, 30);
    EXPECT_EQ(address->ChildDefs().ParentDef(), address);
    EXPECT_EQ(address->ChildDefs().DataSet(), &source);

    FixedStructure copy;
    copy.Defs.Assign(&source.Defs);
    ASSERT_EQ(copy.Defs.Count(), 3);
    TFieldDef* copied = copy.Defs.Items(2);
    EXPECT_EQ(copied->Name(), "Naslov");
    EXPECT_EQ(copied->DataType(), ftADT);
    EXPECT_EQ(copied->Precision(), 3);
    ASSERT_TRUE(copied->HasChildDefs());
    EXPECT_EQ(copied->ChildDefs().Items(0)->Size(), 30);
    // Assign copies from the other collection and must not trigger a fill from the target's own
    // dataset.
    EXPECT_EQ(copy.Asked, 0);

    // The definition had no attributes, so setting and clearing faRequired must lead back to the
    // empty set.
    copied->SetRequired(true);
    copied->SetRequired(false);
    EXPECT_TRUE(copied->Attributes().Empty());
    try {
        // A collection is not a TFieldDef, so Assign passes it to the inherited version, which
        // raises the error.
        copied->Assign(&copy.Defs);
        FAIL() << "assigned a collection to a definition";
    } catch (const korvex::os::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TFieldDefs to a TFieldDef");
    }
}

// The codes are written out as numbers so that reordering the enumeration fails here.
TEST(FieldTypes, CodesNamesAndDefaultSizes) {
    struct Row {
        TFieldType type;
        int code;
        const char* name;
        int defaultSize;
    };
    const Row rows[] = {
        {ftUnknown, 0, "ftUnknown", 0},     {ftString, 1, "ftString", 20},
        {ftSmallint, 2, "ftSmallint", 0},   {ftInteger, 3, "ftInteger", 0},
        {ftWord, 4, "ftWord", 0},           {ftBoolean, 5, "ftBoolean", 0},
        {ftFloat, 6, "ftFloat", 0},         {ftCurrency, 7, "ftCurrency", 0},
        {ftBCD, 8, "ftBCD", 4},             {ftDate, 9, "ftDate", 0},
        {ftTime, 10, "ftTime", 0},          {ftDateTime, 11, "ftDateTime", 0},
        {ftBytes, 12, "ftBytes", 16},       {ftVarBytes, 13, "ftVarBytes", 16},
        {ftAutoInc, 14, "ftAutoInc", 0},    {ftBlob, 15, "ftBlob", 0},
        {ftMemo, 16, "ftMemo", 0},          {ftGraphic, 17, "ftGraphic", 0},
        {ftFmtMemo, 18, "ftFmtMemo", 0},    {ftParadoxOle, 19, "ftParadoxOle", 0},
        {ftDBaseOle, 20, "ftDBaseOle", 0},  {ftTypedBinary, 21, "ftTypedBinary", 0},
        {ftCursor, 22, "ftCursor", 0},      {ftFixedChar, 23, "ftFixedChar", 20},
        {ftWideString, 24, "ftWideString", 20}, {ftLargeint, 25, "ftLargeint", 0},
        {ftADT, 26, "ftADT", 0},            {ftArray, 27, "ftArray", 10},
        {ftReference, 28, "ftReference", 0}, {ftDataSet, 29, "ftDataSet", 0},
        {ftOraBlob, 30, "ftOraBlob", 0},    {ftOraClob, 31, "ftOraClob", 0},
        {ftVariant, 32, "ftVariant", 0},    {ftInterface, 33, "ftInterface", 0},
        {ftIDispatch, 34, "ftIDispatch", 0}, {ftGuid, 35, "ftGuid", 38},
        {ftTimeStamp, 36, "ftTimeStamp", 0}, {ftFMTBcd, 37, "ftFMTBcd", 0},
    };
    // Makes a new field type fail the test until it has a row.
    ASSERT_EQ(std::size(rows), std::size_t(FieldTypeCount));
    for (const Row& row : rows) {
        EXPECT_EQ(int(row.type), row.code) << row.name;
        EXPECT_STREQ(FieldTypeName(row.type), row.name);
        EXPECT_EQ(DefaultFieldSize(row.type), row.defaultSize) << row.name;
    }
    // 38 is the first number after ftFMTBcd (37), so it checks the upper bound exactly.
    EXPECT_STREQ(FieldTypeName(TFieldType(38)), "");
}

}  // namespace
}  // namespace rezezo::dataset
