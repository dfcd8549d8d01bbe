/*
 * Searches a ten-record table by Find, FindByRecord and FindByRecordPartial, and checks both the
 * answer and the record the cursor comes to rest on, since a miss moves the cursor as well.
 * FindRecord turns an item into a record buffer for Find, and At reads the resulting position
 * back. What a search compares depends on the active index, so tests that leave PoKodi select
 * their index before they build keys or search. Filters, ranges, physical order and field counts
 * outside the key are laid over the same records.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/filters/find_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/search_key.h"

namespace find_test {
namespace {

using korvex::testing::TIzdelek;
using rezezo::TDataCursor;

// The positions of these indexes in IzdelkiDefinition.
constexpr std::uint8_t PoKodi = 1, PoKolicini = 2;

class FindTest : public korvex::testing::TIzdelkiFixture, public ::testing::Test {
public:
    FindTest() {
        for (const TIzdelek& Item : Items) Numbers.push_back(Add(Item));
        C().SetIndexName("PoKodi");
    }
    // In PoKodi order; RecordIDs follow the order of appending.
    const std::vector<TIzdelek> Items = {
        {"AA", 1, 10},  {"AA", 2, 20}, {"AB", 1, 10}, {"ABX", 1, 30}, {"ABX", 2, 30},
        {"AC", 1, 40},  {"BA", 1, 20}, {"BB", 1, 50}, {"BB", 3, 10},  {"CA", 2, 60},
    };
    // Numbers[i] is the physical record number of Items[i]: Numbers[6] is BA/1 and Numbers[7] is
    // BB/1.
    std::vector<std::int32_t> Numbers;
    // Where the cursor stands, as "Koda/Verzija".
    std::string At() { return Koda() + "/" + std::to_string(Verzija()); }
    // Find builds the key from the whole record, so only the fields of the active index matter in
    // Item.
    bool FindRecord(const TIzdelek& Item, std::int32_t FieldCount, bool Nearest, std::int32_t Partial) {
        auto R = Record(Item);
        return C().Find(false, R->Data.get(), FieldCount, Nearest, Partial, nullptr);
    }
};

TEST_F(FindTest, FindsByWholeKeyLeadingFieldsPartialStringAndNearest) {
    struct Case {
        const char* What;
        std::uint8_t Index;
        TIzdelek Wanted;
        std::int32_t FieldCount;
        bool Nearest;
        std::int32_t Partial;
        bool Found;
        // The place expected after a hit and after a miss alike.
        const char* At;
    };
    // A miss stands on the next key: AB/5 is not there, so the cursor goes to ABX/1, with or
    // without Nearest. A field count of 0 without a partial length means the whole key. With a
    // partial length, the count gives the whole fields that come before the partial one: 0 and 2
    // compare the first two characters of Koda, while 1 and 4 compare Koda and all four bytes of
    // Verzija, which is why that case finds BB/3 and not BB/1.
    const Case Cases[] = {
        {"whole key", PoKodi, {"ABX", 2}, 2, false, 0, true, "ABX/2"},
        {"whole key missing: the next one", PoKodi, {"AB", 5}, 2, false, 0, false, "ABX/1"},
        {"whole key, field count 0", PoKodi, {"BB", 3}, 0, false, 0, true, "BB/3"},
        {"first field: the first record with it", PoKodi, {"ABX", 9}, 1, false, 0, true, "ABX/1"},
        {"first field missing", PoKodi, {"AD", 1}, 1, false, 0, false, "BA/1"},
        {"two leading characters", PoKodi, {"AB", 0}, 0, false, 2, true, "AB/1"},
        {"one leading character", PoKodi, {"BX", 0}, 0, false, 1, true, "BA/1"},
        {"leading characters missing", PoKodi, {"AZ", 0}, 0, false, 2, false, "BA/1"},
        {"first field and a partial second", PoKodi, {"BB", 3}, 1, false, 4, true, "BB/3"},
        {"nearest between two keys", PoKodi, {"AB", 5}, 2, true, 0, false, "ABX/1"},
        {"nearest on an exact key", PoKodi, {"BA", 1}, 2, true, 0, true, "BA/1"},
        {"nearest above every key", PoKodi, {"ZZ", 1}, 2, true, 0, false, "CA/2"},
        {"non-unique, RecordID ignored", PoKolicini, {"", 0, 30}, 0, false, 0, true, "ABX/1"},
        {"non-unique, missing value", PoKolicini, {"", 0, 35}, 0, false, 0, false, "AC/1"},
        {"non-unique, nearest above all", PoKolicini, {"", 0, 99}, 0, true, 0, false, "CA/2"},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.What);
        C().SetActiveIndex(K.Index);
        // Starting from the beginning makes sure that the position checked comes from this search
        // and not from the one before.
        C().SetToBegin();
        EXPECT_EQ(FindRecord(K.Wanted, K.FieldCount, K.Nearest, K.Partial), K.Found);
        EXPECT_EQ(At(), K.At);
        // Holds above every key too: the search for ZZ/1 runs off the end, and SearchLeadingKey
        // then steps back to the last record, CA/2.
        EXPECT_FALSE(C().Eof());
        // A key image finds what the record finds.
        C().SetToBegin();
        // KeyOf builds for the active index, so the key can't be prepared before SetActiveIndex.
        const std::vector<std::uint8_t> Key = KeyOf(K.Wanted);
        EXPECT_EQ(C().Find(true, Key.data(), K.FieldCount, K.Nearest, K.Partial, nullptr), K.Found);
        EXPECT_EQ(At(), K.At);
    }
}

TEST_F(FindTest, OutRecordGetsTheRecordFoundAndNilGivesFalse) {
    auto Out = korvex::testing::NewRecordBuffer(C());
    const std::vector<std::uint8_t> Key = KeyOf({"BA", 1});
    ASSERT_TRUE(C().Find(true, Key.data(), 2, false, 0, Out->Data.get()));
    // The item behind the key has no Kolicina, so the 20 can only come from the stored record.
    EXPECT_EQ(korvex::testing::IntField(C(), *Out, "Kolicina"), 20);
    EXPECT_EQ(std::memcmp(Out->Data.get(), C().GetCurrentRecord().Data.get(), C().GetRecordSize()), 0);
    const std::int32_t Before = C().GetPhysicalRecordNumber();
    // A null key is turned down before anything is read, which leaves the cursor in its place.
    EXPECT_FALSE(C().Find(true, nullptr, 2, false, 0, Out->Data.get()));
    EXPECT_EQ(C().GetPhysicalRecordNumber(), Before);
}

TEST_F(FindTest, ARecordTheFilterRejectsIsNotFoundAndTheNextAcceptedIsCurrent) {
    rezezo::TFilter* F = C().AddFilter(nullptr, "Kolicina <> 30", nullptr, true, nullptr, false, false, false, false);
    C().ActivateFilter(F);
    // Both ABX records hold 30. The cursor ends on AC/1, the first accepted record after them,
    // whose key is not the one asked for.
    EXPECT_FALSE(FindRecord({"ABX", 1}, 2, false, 0));
    EXPECT_EQ(At(), "AC/1");
    EXPECT_FALSE(FindRecord({"ABX", 0}, 1, false, 0));
    EXPECT_EQ(At(), "AC/1");
    EXPECT_TRUE(FindRecord({"AC", 1}, 2, false, 0));
}

// Rejects the physical record numbers in its set.
struct TRejecter {
    std::set<std::int32_t> Rejected;
    static bool Ask(void* Owner, std::uint16_t, const std::uint8_t*, std::int32_t Number) {
        // The set is consulted at each question, so a test can change the verdict on a record
        // after the filter was activated.
        return static_cast<TRejecter*>(Owner)->Rejected.count(Number) == 0;
    }
};

TEST_F(FindTest, ACallbackThatTurnsAgainstAFoundRecordGivesFalseThroughTheRecheck) {
    // Strict detection would rebuild the filter's set at every read lock and drop BA/1 before the
    // search; the re-check would then not be what decides.
    C().GetSession().SetStrictChangeDetection(false);
    TRejecter Rejecter;
    rezezo::TFilter* F =
        C().AddFilter(&Rejecter, nullptr, nullptr, false, &TRejecter::Ask, false, false, false, false);
    C().ActivateFilter(F);
    ASSERT_TRUE(FindRecord({"BA", 1}, 2, false, 0));
    // The set still holds BA/1: only reading the record asks again.
    Rejecter.Rejected.insert(Numbers[6]);
    // The index search still hits BA/1, but reading it asks the callback, which now refuses, and
    // the cursor skips on to BB/1. CurrentRecordHasKey compares that record's key with BA/1 and
    // turns the hit into false.
    EXPECT_FALSE(FindRecord({"BA", 1}, 2, false, 0));
    EXPECT_EQ(At(), "BB/1");
    // With Nearest the search stands by what the search found.
    Rejecter.Rejected.insert(Numbers[7]);
    // BB/1 is skipped in the same way, but Nearest leaves out the re-check, so the answer stays
    // true although the cursor has left the record asked for.
    EXPECT_TRUE(FindRecord({"BB", 1}, 2, true, 0));
}

TEST_F(FindTest, FindByRecordIgnoresRangeAndFilters) {
    for (const std::uint8_t Index : {PoKodi, PoKolicini}) {
        SCOPED_TRACE(int(Index));
        C().SetActiveIndex(Index);
        auto Bound = Record({"CA", 2, 60});
        // One record bounds both ends by one field: Koda "CA" on the first index, Kolicina 60 on
        // the second. Either way only CA/2 remains.
        C().SetRange(false, Bound.get()->Data.get(), 1, Bound->Data.get(), 1);
        ASSERT_EQ(C().GetRecordCount(), 1);
        rezezo::TFilter* F =
            C().AddFilter(nullptr, "Kolicina <> 10", nullptr, true, nullptr, false, false, false, false);
        C().ActivateFilter(F);
        // CA/2 holds 60 and passes the filter, so the AB/1 searched for below lies outside the
        // range and is refused by the filter as well.
        ASSERT_EQ(C().GetRecordCount(), 1);
        auto Out = korvex::testing::NewRecordBuffer(C());
        // RecordID 0 in the record: a non-unique index compares without it.
        auto Wanted = Record({"AB", 1, 10});
        EXPECT_TRUE(C().FindByRecord(Wanted.get(), Out.get()));
        // The non-unique index holds three records of Kolicina 10.
        if (Index == PoKodi) {
            EXPECT_EQ(At(), "AB/1");
        }
        EXPECT_EQ(Kolicina(), 10);
        EXPECT_EQ(std::memcmp(Out->Data.get(), C().GetCurrentRecord().Data.get(), C().GetRecordSize()), 0);
        // Neither the key AB/7 nor a Kolicina of 11 exists, so this misses on both indexes.
        EXPECT_FALSE(C().FindByRecord(Record({"AB", 7, 11}).get(), nullptr));
        EXPECT_FALSE(C().FindByRecord(nullptr, nullptr));
        C().DropFilter(nullptr);
        C().ResetRange();
    }
}

TEST_F(FindTest, FindByRecordPartialStandsOnTheFirstRecordOfTheLeadingFields) {
    // One field of two is compared, so the 7 plays no part and the first BB record is the find.
    EXPECT_TRUE(C().FindByRecordPartial(Record({"BB", 7}).get(), 1));
    EXPECT_EQ(At(), "BB/1");
    // Two fields are the whole of PoKodi, so this goes through the exact search instead of the
    // leading-field comparison.
    EXPECT_TRUE(C().FindByRecordPartial(Record({"ABX", 2}).get(), 2));
    EXPECT_EQ(At(), "ABX/2");
    // Between keys: the next one is above the search key.
    EXPECT_FALSE(C().FindByRecordPartial(Record({"AD", 1}).get(), 1));
    EXPECT_EQ(At(), "BA/1");
    // A null record returns before the search, so the cursor keeps the place of the previous one.
    EXPECT_FALSE(C().FindByRecordPartial(nullptr, 1));
    EXPECT_EQ(At(), "BA/1");
    // Above every key: the search runs off the end and stands on the last
    // record, whose key is below the search key but not equal to it.
    EXPECT_FALSE(C().FindByRecordPartial(Record({"ZZ", 1}).get(), 1));
    EXPECT_EQ(At(), "CA/2");
    EXPECT_FALSE(C().Eof());
    EXPECT_TRUE(C().FindByRecordPartial(Record({"CA", 9}).get(), 1));
    EXPECT_EQ(At(), "CA/2");
}

TEST_F(FindTest, PhysicalOrderHasNoKeyToSearch) {
    C().SetActiveIndex(TDataCursor::NoIndex);
    C().SetToBegin();
    ASSERT_EQ(C().GetNextRecord(nullptr), 0);
    ASSERT_EQ(C().GetNextRecord(nullptr), 0);
    const std::int32_t Before = C().GetPhysicalRecordNumber();
    // Records are numbered from 1 in the order of appending, hence the - 1. The record is one that
    // exists, so the refusals below come from the missing index and not from a missing key.
    auto R = Record(Items[Before - 1]);
    EXPECT_FALSE(C().Find(false, R->Data.get(), 2, false, 0, nullptr));
    EXPECT_FALSE(C().Find(false, R->Data.get(), 0, true, 0, nullptr));
    EXPECT_FALSE(C().FindByRecord(R.get(), nullptr));
    EXPECT_FALSE(C().FindByRecordPartial(R.get(), 1));
    EXPECT_EQ(C().GetPhysicalRecordNumber(), Before);
    // Reading on to the very next record shows that the refused searches left the cursor's
    // position usable.
    EXPECT_EQ(C().GetNextRecord(nullptr), 0);
    EXPECT_EQ(C().GetPhysicalRecordNumber(), Before + 1);
}

TEST_F(FindTest, CountsOutsideTheKeyAreBounded) {
    // Koda: has-value byte and 21 key bytes; Verzija 1 and 4.
    struct Case {
        std::int64_t FieldCount, Partial;
        std::uint8_t Fields;
        std::uint16_t PartialLength, Length;
    };
    const std::uint16_t K = C().KeyLength();
    ASSERT_EQ(K, 27);
    // Length adds 22 bytes for Koda, 5 for Verzija, and for a partial field its has-value byte and
    // the bytes asked for: {1, 2} gives 22 + 1 + 2 = 25. Negative counts act as 0. Too large a
    // partial length is cut to what is left of the key, so {0, 60000} gives 1 + 26 = 27 and {1,
    // 60000} gives 22 + 1 + 4 = 27. Once both fields are taken whole, no partial length remains.
    const Case Cases[] = {
        {1, 0, 1, 0, 22},      {2, 0, 2, 0, 27},  {0, 3, 0, 3, 4},       {1, 2, 1, 2, 25},
        {40, 60000, 2, 0, 27}, {-5, 0, 0, 0, 0},  {0, 60000, 0, 26, 27}, {1, 60000, 1, 4, 27},
        {1, -7, 1, 0, 22},     {300, -1, 2, 0, 27},
    };
    for (const Case& K2 : Cases) {
        SCOPED_TRACE(std::to_string(K2.FieldCount) + " " + std::to_string(K2.Partial));
        const rezezo::TSearchKeyPart Part = rezezo::SearchKeyPart(C(), K2.FieldCount, K2.Partial);
        EXPECT_EQ(Part.FieldCount, K2.Fields);
        EXPECT_EQ(Part.PartialLength, K2.PartialLength);
        EXPECT_EQ(Part.Length, K2.Length);
        EXPECT_LE(Part.Length, K);
    }
    // A search by such counts behaves as by the whole key.
    for (const TIzdelek& Wanted : {TIzdelek{"ABX", 2}, TIzdelek{"ABX", 3}, TIzdelek{"BB", 2}}) {
        SCOPED_TRACE(Wanted.Koda + std::to_string(Wanted.Verzija));
        for (const bool Nearest : {false, true}) {
            C().SetToBegin();
            // The plain two-field search sets the standard: ABX/2 is a hit, while ABX/3 and BB/2
            // are misses that stand on AC/1 and BB/3.
            const bool Whole = FindRecord(Wanted, 2, Nearest, 0);
            const std::string WholeAt = At();
            C().SetToBegin();
            EXPECT_EQ(FindRecord(Wanted, 40, Nearest, 60000), Whole);
            EXPECT_EQ(At(), WholeAt);
        }
    }
    // On the non-unique index nothing and too much both mean every field.
    C().SetActiveIndex(PoKolicini);
    const rezezo::TSearchKeyPart None = rezezo::LeadingSearchPart(C(), -3, 0);
    const rezezo::TSearchKeyPart All = rezezo::LeadingSearchPart(C(), 200, 9);
    EXPECT_TRUE(None.Partial && All.Partial);
    // The 4 bytes left out are the RecordID at the end of a non-unique key. Comparing them would
    // make a search by value fail, since the record searched with carries no RecordID of its own.
    EXPECT_EQ(None.Length, C().KeyLength() - 4);
    EXPECT_EQ(All.Length, C().KeyLength() - 4);
}

}  // namespace
}  // namespace find_test
