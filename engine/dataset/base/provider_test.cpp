/*
 * Tests two things over the in-memory dataset: index definitions that are filled on demand, and
 * the update errors and parameters exchanged with a provider. The dataset subclass supplies two
 * known index definitions and counts the requests, so the first test can tell a cached answer from
 * a fresh one. The second test needs no open dataset until its last step, which takes a type from
 * a real field.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/index_defs.h"
#include "engine/dataset/base/memory_dataset_testsupport.h"
#include "engine/dataset/base/provider.h"

namespace rezezo::dataset {
namespace {

// Fills two index definitions, counting how often it is asked.
class TIndexedDataSetForTests : public TMemoryDataSetForTests {
public:
    int Asked = 0;
    void UpdateIndexDefs() override {
        ++Asked;
        // Without clearing, the second request would leave four definitions, and the counts of 2
        // below would fail.
        IndexDefs().Clear();
        IndexDefs().Add("Primarni", "Id", TIndexOptions{ixPrimary, ixUnique});
        IndexDefs().Add("PoNazivu", "Naziv", TIndexOptions{ixCaseInsensitive});
    }
};

TEST(IndexDefinitions, UpdateAsksOnceAndFindNamesAMissingIndex) {
    TIndexedDataSetForTests D;
    EXPECT_FALSE(D.IndexDefs().Updated());
    D.IndexDefs().Update();
    // The first call left Updated set, so this one does not ask the dataset and Asked stays 1.
    D.IndexDefs().Update();
    EXPECT_EQ(D.Asked, 1);
    EXPECT_TRUE(D.IndexDefs().Updated());
    // The lookup ignores case: "ponazivu" finds "PoNazivu".
    EXPECT_EQ(D.IndexDefs().Find("ponazivu")->Fields(), "Naziv");
    EXPECT_EQ(D.IndexDefs().FindIndex("Nic"), nullptr);
    try {
        D.IndexDefs().Find("Nic");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Index 'Nic' not found");
    }
    // Dropping the mark makes the next PSGetIndexDefs ask again, which takes Asked from 1 to 2.
    D.IndexDefs().SetUpdated(false);
    std::unique_ptr<TIndexDefs> Unique = D.PSGetIndexDefs(TIndexOptions{ixUnique});
    EXPECT_EQ(D.Asked, 2);
    // Only "Primarni" carries ixUnique; its further option ixPrimary does not keep it out.
    ASSERT_EQ(Unique->Count(), 1);
    EXPECT_EQ(Unique->Items(0)->Name(), "Primarni");
    EXPECT_TRUE(Unique->Items(0)->Options().Contains(ixPrimary));
    // An empty option set filters nothing, so both definitions come back.
    EXPECT_EQ(D.PSGetIndexDefs(TIndexOptions())->Count(), 2);

    // Assigning copies every definition.
    TIndexDefs Copy(nullptr, nullptr);
    Copy.Assign(&D.IndexDefs());
    ASSERT_EQ(Copy.Count(), 2);
    EXPECT_EQ(Copy.Items(1)->Fields(), "Naziv");
    EXPECT_TRUE(Copy.Items(1)->Options().Contains(ixCaseInsensitive));
}

TEST(ProviderTypes, UpdateExceptionsAndParameters) {
    TMemoryDataSetForTests D;
    EUpdateError Previous("prejšnja", "", 9729, 0, nullptr);
    std::exception_ptr Foreign = std::make_exception_ptr(std::runtime_error("Disk je poln"));
    EUpdateError Wrapped = D.PSGetUpdateException(Foreign, &Previous);
    EXPECT_EQ(Wrapped.Message(), "Disk je poln");
    // A std::runtime_error carries no error code, so the result is 0, while 9729 comes from the
    // error passed as previous.
    EXPECT_EQ(Wrapped.ErrorCode(), 0);
    EXPECT_EQ(Wrapped.PreviousError(), 9729);
    EXPECT_EQ(Wrapped.OriginalException(), Foreign);
    EXPECT_EQ(D.PSGetUpdateException(Foreign, nullptr).PreviousError(), 0);
    EXPECT_FALSE(D.PSUpdateRecord(ukModify, nullptr));
    EXPECT_EQ(D.PSGetParams(), nullptr);

    TParams From, To;
    From.CreateParam(ftInteger, "Koda")->SetValue(TVariant::Integer(7));
    From.CreateParam(ftString, "Samo")->SetValue(TVariant("tam"));
    TParam* Koda = To.CreateParam(ftUnknown, "KODA");
    TParam* Naziv = To.CreateParam(ftString, "Naziv");
    EXPECT_FALSE(Koda->Bound());
    // "Koda" matches "KODA" and gives its type, 7 and Bound; "Samo" has no counterpart and is not
    // added, and "Naziv" stays Null and unbound.
    To.AssignValues(From);
    EXPECT_EQ(Koda->Value().AsInteger(), 7);
    EXPECT_EQ(Koda->DataType(), ftInteger);
    EXPECT_TRUE(Koda->Bound());
    EXPECT_TRUE(Naziv->IsNull());
    EXPECT_FALSE(Naziv->Bound());
    EXPECT_EQ(To.FindParam("Samo"), nullptr);
    Koda->Clear();
    EXPECT_TRUE(Koda->IsNull());
    try {
        To.ParamByName("x");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Parameter 'x' not found");
    }

    D.FieldDefs().Add("Cena", ftCurrency);
    D.Open();
    // The type is taken from the field, so the ftString given at creation becomes ftCurrency, and
    // the value binds the parameter.
    Naziv->AssignFieldValue(*D.FieldByName("Cena"), TVariant::Currency(12500));
    EXPECT_EQ(Naziv->DataType(), ftCurrency);
    EXPECT_TRUE(Naziv->Bound());
}

}  // namespace
}  // namespace rezezo::dataset
