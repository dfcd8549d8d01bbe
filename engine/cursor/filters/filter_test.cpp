/*
 * Checks how a table cursor's filters are accepted, built and followed. FilterArtikli creates the
 * table and loads records through the raw loader; a test then adds a filter, activates it so that
 * its record set is built, and compares counts, walks and seeks with the expected physical
 * numbers. AddQuantities gives record k the quantity k, so one list of numbers can serve as
 * quantities, physical numbers and, until a deletion, places in PoKolicini. Other tests hand the
 * cursor expression trees built node by node instead of text. The closing suite shares one large
 * random table and takes its expected sets from FilterOracle, ordered by ranks worked out from
 * built keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/core/cache_budget_testsupport.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/records_bitmap.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/testing/filter_oracle.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"

namespace filter_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::RawRecordLoader;
using korvex::testing::TLoaderBlob;
using korvex::testing::TFilterCallCounter;
using rezezo::TDataCursor;
using rezezo::TExpToken;
using rezezo::TExpTreePtr;
using rezezo::TFilter;
using Bytes = std::vector<std::uint8_t>;

// Making this the active index puts the cursor in physical record order, where a walk returns
// ascending record numbers and can be compared directly with FilterMembers.
constexpr std::uint8_t Physical = TDataCursor::NoIndex;
// These numbers tie the definition, the loader calls and the hand-built column nodes together, so
// a renumbered field has to change in one place here and nowhere else.
constexpr int FieldNaziv = 1, FieldKolicina = 2, FieldCena = 3, FieldDatum = 4, FieldOpis = 5;
// Day number of 2021-01-01, day 1 being 0001-01-01.
constexpr std::int32_t Day20210101 = 737791;

// Locale 1060: Naziv string(60), Kolicina integer, Cena float, Datum date,
// Opis a word-indexed memo; PoNazivu (case-insensitive) and PoKolicini,
// neither unique, under the default primary.
rezezo::TTableDefinition ArtikliDefinition() {
    using korvex::testing::CursorField;
    using korvex::testing::CursorIndex;
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 4096;
    D.Fields = {CursorField(FieldNaziv, "Naziv", rezezo::TypeString, 0, 60),
                CursorField(FieldKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(FieldCena, "Cena", rezezo::TypeFloat),
                CursorField(FieldDatum, "Datum", rezezo::TypeDate),
                CursorField(FieldOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[1] = CursorIndex("PoNazivu", {FieldNaziv}, false);
    D.Indexes[1].SetCaseInsensitive(true);
    D.Indexes[2] = CursorIndex("PoKolicini", {FieldKolicina}, false);
    // Counts the two key indexes in slots 1 and 2. The word index has its own slot,
    // TextIndexNumber, and is not included in this number.
    D.IndexCount = 2;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {FieldOpis}, false);
    return D;
}

// One article as the loader stores it; an empty optional field is NULL.
struct FilterArticle {
    const char* Naziv = nullptr;
    // A separate flag is needed because 0 is a valid quantity: without it a stored 0 could not be
    // told from NULL. Cena and Datum have no such flag and are written for every article.
    bool HasKolicina = false;
    std::int32_t Kolicina = 0;
    double Cena = 0;
    std::int32_t Datum = Day20210101;
    const char* Opis = nullptr;
};

// A table "Artikli" and a cursor on it, exclusive: the loader writes below
// the write brackets of a shared cursor.
class FilterArtikli : public korvex::testing::TCursorFixture {
public:
    // CacheWhole: the table's files cache all of it.
    explicit FilterArtikli(bool Exclusive = true, bool CacheWhole = false) {
        // Done before Create and OpenCursor, so the cache setting is already in place when the
        // table's files come into use.
        if (CacheWhole) korvex::testing::CacheWholeTables(engine());
        Create("Artikli", ArtikliDefinition());
        Cursor = &NewCursor("Artikli", Exclusive);
        Cursor->OpenCursor();
    }
    // Appends one article and returns its physical record number. A null Naziv or an unset
    // HasKolicina leaves that field of the new image untouched, which is what makes it NULL.
    // Callers that load a batch call RecalcRange once afterwards instead of paying for it on each
    // record.
    std::uint32_t Add(const FilterArticle& A) {
        RawRecordLoader Loader(*Cursor);
        Bytes Image = Loader.NewImage();
        if (A.Naziv != nullptr) Loader.SetString(Image, FieldNaziv, A.Naziv);
        if (A.HasKolicina) Loader.SetInteger(Image, FieldKolicina, A.Kolicina);
        Loader.SetField(Image, FieldCena, &A.Cena, sizeof A.Cena);
        Loader.SetInteger(Image, FieldDatum, A.Datum);
        std::vector<TLoaderBlob> Blobs;
        if (A.Opis != nullptr) Blobs.push_back({FieldOpis, Bytes(A.Opis, A.Opis + std::strlen(A.Opis))});
        const std::uint32_t Number = Loader.Append(Image, Blobs, true);
        // The loader leaves the word index out: the article's words go in
        // as record editing puts them, so that word searches over the
        // index see them.
        if (A.Opis != nullptr) {
            // The active index is noted here and put back after the word index work, so adding an
            // article does not change the order the caller selected.
            const std::uint8_t Index = Cursor->GetIndexNumber();
            rezezo::TRecord* Record = nullptr;
            if (!Cursor->GetRecordBuffer(Number, Record)) ADD_FAILURE() << "record " << Number << " not read";
            Cursor->RebuildRecordWords(*Record);
            Cursor->ReleaseRecordBuffer(Record);
            Cursor->EndRead();
            Cursor->SetIndexNumber(Index);
            // Kept so that Delete can later take exactly these words out of the word index without
            // reading the memo again.
            Descriptions[Number] = A.Opis;
        }
        return Number;
    }
    // Undoes Add in reverse. For an article with a description the words go first, because
    // removing them needs the record's ID, which is read from the record while it still exists;
    // the record itself is deleted last. Articles without a description skip straight to the
    // loader.
    void Delete(std::uint32_t Number) {
        const auto Text = Descriptions.find(Number);
        if (Text != Descriptions.end()) {
            const std::uint8_t Index = Cursor->GetIndexNumber();
            rezezo::TRecord* Record = nullptr;
            if (!Cursor->GetRecordBuffer(Number, Record)) ADD_FAILURE() << "record " << Number << " not read";
            const std::uint32_t ID = Record->GetRecordID();
            Cursor->ReleaseRecordBuffer(Record);
            Cursor->RemoveTextWords(FieldOpis, "Opis", ID, Text->second);
            Cursor->EndRead();
            Cursor->SetIndexNumber(Index);
            // Comes after RemoveTextWords, which still reads the text through this iterator;
            // erasing ends the iterator's life.
            Descriptions.erase(Text);
        }
        RawRecordLoader(*Cursor).Delete(Number, true);
    }
    // Records 1..N with Kolicina 1..N.
    void AddQuantities(std::int32_t N) {
        // The braces fill Naziv, HasKolicina and Kolicina in order. With records appended to a
        // fresh table, quantity and physical number run side by side, which the tests rely on when
        // they compare walks with lists of quantities.
        for (std::int32_t i = 1; i <= N; ++i) Add({"x", true, i});
        Cursor->RecalcRange();
    }
    // The physical numbers a forward walk from the start returns.
    std::vector<std::int32_t> WalkForward() {
        // Collects numbers until GetNextRecord returns something other than 0, so the end of the
        // set and an error both end the walk; a walk cut short shows up as a list that is too
        // short. Afterwards the cursor still stands near the last record, which some tests use.
        std::vector<std::int32_t> Seen;
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
        return Seen;
    }
    // The same walk from the end with GetPriorRecord. Tests compare it with the reversed forward
    // list, so a filter that works in one direction alone is noticed.
    std::vector<std::int32_t> WalkBackward() {
        std::vector<std::int32_t> Seen;
        Cursor->SetToEnd();
        while (Cursor->GetPriorRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
        return Seen;
    }
    // Adds an expression filter from text with no callback and no given tree. The filter comes
    // back inactive, so counts and walks ignore it until the caller activates it.
    TFilter* AddText(const char* Text, bool CaseInsensitive = false, bool NoPartialCompare = false) {
        return Cursor->AddFilter(nullptr, Text, nullptr, true, nullptr, false, true, CaseInsensitive,
                                 NoPartialCompare);
    }

    // Set by the constructor to a cursor that the fixture hands out by reference; this class does
    // not delete it.
    TDataCursor* Cursor = nullptr;
    // The words each record put into the word index.
    std::map<std::uint32_t, std::string> Descriptions;
};

// Lists a set's record numbers in ascending order. The loop has no step of its own: FindNextRecord
// moves Position forward to the next member and returns false when there is none. Starting from 0
// includes record 1, as physical numbers begin at 1.
std::vector<std::int32_t> FilterMembers(const rezezo::TRecordsBitmap& Set) {
    std::vector<std::int32_t> Numbers;
    for (std::int32_t Position = 0; Set.FindNextRecord(Position, 1);) Numbers.push_back(Position);
    return Numbers;
}


// ---- Errors and edge cases ----

TEST(CursorFilterErrors, EachFailureRaisesItsCodeAndAddsNothing) {
    FilterArtikli T;
    T.AddQuantities(3);
    const std::string Prefix = "Filter error for the table 'Artikli' - ";
    struct Case {
        const char* Name;
        const char* Text;
        bool WithCallback;
        rezezo::TErrorCode Code;  // 0: accepted
        std::string Message;      // exact, when not empty
    };
    // Three cases are accepted and four refused. Among the accepted ones, a bare integer column
    // counts as a condition while a bare string column does not, and a closing parenthesis left
    // after a complete expression is tolerated.
    const std::vector<Case> Cases = {
        {"a string column alone", "Naziv", false, rezezo::REZEZO_INVALIDFILTER,
         Prefix + "filter expression must be a boolean expression at line 0, column 0"},
        {"an integer column alone", "Kolicina", false, 0, ""},
        {"text left over", "Kolicina > 5)", false, 0, ""},
        {"nothing given", nullptr, false, rezezo::REZEZO_INVALIDFILTER,
         Prefix + "invalid filter specified at line 0, column 0"},
        {"a callback alone", nullptr, true, 0, ""},
        {"a syntax error", "Kolicina > AND 3", false, rezezo::REZEZO_INVALIDFILTER, ""},
        {"an unknown column", "Teza > 3", false, rezezo::REZEZO_INVALIDFILTER, ""},
    };
    TFilterCallCounter Counter;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Taken afresh for each case, since accepted filters stay in the list and the count grows
        // through the loop.
        const std::size_t Before = T.Cursor->GetFilterCount();
        const auto Add = [&] {
            return T.Cursor->AddFilter(&Counter, C.Text, nullptr, true,
                                       C.WithCallback ? &TFilterCallCounter::Ask : nullptr, false, true, false, false);
        };
        if (C.Code == 0) {
            TFilter* F = Add();
            ASSERT_NE(F, nullptr);
            EXPECT_EQ(T.Cursor->GetFilterCount(), Before + 1);
            EXPECT_EQ(F->IsCallback, C.WithCallback);
            EXPECT_FALSE(F->Active);
            // An expression filter carries a parsed tree and a callback filter carries none, so
            // these two checks must give opposite answers.
            EXPECT_EQ(F->Tree == nullptr, C.WithCallback);
            continue;
        }
        // The same lambda as in the accepted branch is run, so both branches test identical
        // arguments. After the error the count must equal Before, which shows that a refused
        // filter was not left in the list.
        const auto Error = CatchEngineError([&] { Add(); });
        EXPECT_EQ(Error.ErrorCode, C.Code);
        if (!C.Message.empty()) {
            EXPECT_EQ(std::string(Error.what()), "REZEZO Engine Error # 10051 " + C.Message);
        }
        EXPECT_EQ(T.Cursor->GetFilterCount(), Before);
    }
    // The syntax error carries the parser's own message and position.
    const auto Syntax = CatchEngineError([&] { T.AddText("Kolicina > AND 3"); });
    EXPECT_EQ(Syntax.ErrorMessage, "Expected column name but instead found AND in filter expression");
    EXPECT_EQ(Syntax.ErrorLine, 1);
    // Columns count from 1: Kolicina takes 1 to 8, the operator stands at 10, and the unexpected
    // AND starts at 12.
    EXPECT_EQ(Syntax.ErrorColumn, 12);

    // The 65th filter: 9482, the 64 stay.
    while (T.Cursor->GetFilterCount() < TDataCursor::MaxFilters) T.AddText("Kolicina > 1");
    // The three filters accepted in the loop are still listed, so the fill above adds 61 more to
    // reach 64, and this one is over the limit.
    EXPECT_EQ(CatchEngineError([&] { T.AddText("Kolicina > 1"); }).ErrorCode, rezezo::REZEZO_INTERNALLIMIT);
    EXPECT_EQ(T.Cursor->GetFilterCount(), TDataCursor::MaxFilters);

    // A dropped filter dropped (or activated) again: 10050, the list as it was.
    TFilter* Last = T.Cursor->GetFilter(T.Cursor->GetFilterCount() - 1);
    T.Cursor->DropFilter(Last);
    EXPECT_EQ(T.Cursor->GetFilterCount(), TDataCursor::MaxFilters - 1);
    EXPECT_EQ(CatchEngineError([&] { T.Cursor->DropFilter(Last); }).ErrorCode, rezezo::REZEZO_NOSUCHFILTER);
    EXPECT_EQ(CatchEngineError([&] { T.Cursor->ActivateFilter(Last); }).ErrorCode, rezezo::REZEZO_NOSUCHFILTER);
    EXPECT_EQ(T.Cursor->GetFilterCount(), TDataCursor::MaxFilters - 1);
    // Null stands for the whole list here: the remaining 63 filters go in one call.
    T.Cursor->DropFilter(nullptr);
    EXPECT_EQ(T.Cursor->GetFilterCount(), 0u);
}

TEST(CursorFilterErrors, CallbackFiltersAfterOthersStandLastAndOwnersFollowTheServerThread) {
    FilterArtikli T;
    TFilterCallCounter Counter;
    // Added first, with the sixth argument true, so that the later expression filter has to be
    // placed in front of it: the positions checked below are the reverse of the order of adding.
    TFilter* Late = 
        T.Cursor->AddFilter(&Counter, nullptr, nullptr, false, &TFilterCallCounter::Ask, true, true, false, false);
    TFilter* Early = T.AddText("Kolicina > 1");
    EXPECT_EQ(T.Cursor->GetFilter(0), Early);
    EXPECT_EQ(T.Cursor->GetFilter(1), Late);
    EXPECT_EQ(Late->CallbackOwner, &Counter);
    // Just an address to compare with. The cursor is given it as a thread pointer, and the owner
    // of the callback filter must change from the counter to this address.
    int Thread = 0;
    T.Cursor->SetServerThread(reinterpret_cast<rezezo::TBaseThread*>(&Thread));
    EXPECT_EQ(Late->CallbackOwner, &Thread);
    // Cleared before Thread goes out of scope. T is declared earlier and destroyed later, so
    // without this the cursor would still hold the address of a dead local during its own
    // teardown.
    T.Cursor->SetServerThread(nullptr);
}

// ---- Sets, counts and walks ----

TEST(CursorFilterSets, PhysicalWalksStepOverDeletedRecordsWithAndWithoutFilters) {
    FilterArtikli T;
    T.AddQuantities(10);
    T.Delete(3);
    T.Delete(4);
    // Physical order makes the gap visible: records 3 and 4 keep their places in the file, so the
    // walk has to pass over them between 2 and 5.
    T.Cursor->SetActiveIndex(Physical);
    T.Cursor->RecalcRange();
    const std::vector<std::int32_t> Live = {1, 2, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(T.WalkForward(), Live);
    // A filter that passes every record: the deleted ones still stay out.
    TFilter* All = T.AddText("Kolicina > 0");
    T.Cursor->ActivateFilter(All);
    EXPECT_EQ(T.Cursor->GetRecordCount(), 8);
    EXPECT_EQ(T.WalkForward(), Live);
    EXPECT_EQ(FilterMembers(*All->Records), Live);
    // Deleted after the set was built: stepped over and forgotten.
    T.Delete(6);
    const std::vector<std::int32_t> After = {1, 2, 5, 7, 8, 9, 10};
    // The walk comes before the test of bit 6, so that it has met the deleted record by the time
    // the set is examined. The backward walk then runs over the set as the forward one left it.
    EXPECT_EQ(T.WalkForward(), After);
    EXPECT_FALSE(All->Records->TestRecord(6));
    std::vector<std::int32_t> Back = After;
    std::reverse(Back.begin(), Back.end());
    EXPECT_EQ(T.WalkBackward(), Back);
}

TEST(CursorFilterSets, CountsAndRecordNumbersFollowTheFilteredSet) {
    FilterArtikli T;
    T.AddQuantities(30);
    T.Cursor->SetIndexName("PoKolicini");
    // Inactive filters change nothing; in physical order the count is the
    // live count.
    TFilter* F = T.AddText("Kolicina = 10 OR Kolicina = 20");
    EXPECT_EQ(T.Cursor->GetRecordCount(), 30);
    T.Cursor->ActivateFilter(F);
    EXPECT_EQ(T.Cursor->GetRecordCount(), 2);
    EXPECT_EQ(T.WalkForward(), (std::vector<std::int32_t>{10, 20}));
    T.Cursor->SetToBegin();
    ASSERT_EQ(T.Cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(T.Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 20);
    // Record 20 is the second member of the set but the twentieth key of PoKolicini, so the
    // logical number is 20 and not 2.
    EXPECT_EQ(T.Cursor->GetRecordNumber(), 20);  // its place in the index, not in the set
    T.Cursor->DeactivateFilter(F);
    EXPECT_EQ(T.Cursor->GetRecordCount(), 30);
    // Elapsed time depends on the machine, so the check goes no further than that it is not
    // negative.
    EXPECT_GE(T.Cursor->GetFilterTime(), 0.0);
}

TEST(CursorFilterSets, CallbackAfterOthersIsAskedOnlyAboutTheirRecords) {
    FilterArtikli T;
    T.AddQuantities(100);
    T.Cursor->SetIndexName("PoKolicini");
    TFilter* Expression = T.AddText("Kolicina <= 40");
    TFilterCallCounter Counter;
    // Tells the counter where in the raw record to find Kolicina. It lets even quantities through,
    // which gives the counts below: 20 of the first 40 records, and later 50 of all 100.
    Counter.Offset = T.Cursor->GetPhysicalFieldDesc(FieldKolicina)->NullOffset();
    TFilter* Callback =
        T.Cursor->AddFilter(&Counter, nullptr, nullptr, false, &TFilterCallCounter::Ask, true, true, false, false);
    T.Cursor->ActivateFilter(Expression);
    // The callback filter has been added but not activated, and building the expression filter's
    // set must not ask it anything.
    EXPECT_EQ(Counter.Calls, 0);
    T.Cursor->ActivateFilter(Callback);
    // Once for each of the expression filter's records, and once more for
    // the record the cursor then stands on.
    std::set<std::int32_t> First40;
    for (std::int32_t i = 1; i <= 40; ++i) First40.insert(i);
    EXPECT_EQ(Counter.Asked, First40);
    EXPECT_GE(Counter.Calls, 40);
    EXPECT_LE(Counter.Calls, 41);
    EXPECT_EQ(T.Cursor->GetRecordCount(), 20);
    EXPECT_TRUE(T.Cursor->HasActiveCallbackFilter());
    // Switching the expression filter off keeps the callback's set as built.
    T.Cursor->DeactivateFilter(Expression);
    // Were the set rebuilt here, it would hold the 50 even records of the whole table; 20 shows
    // that the callback's own set was kept.
    EXPECT_EQ(T.Cursor->GetRecordCount(), 20);
    // A new index rebuilds every set: now over all 100.
    Counter.Reset();
    T.Cursor->SetIndexName("PoNazivu");
    EXPECT_EQ(Counter.Asked.size(), 100u);
    EXPECT_LE(Counter.Calls, 101);
    EXPECT_EQ(T.Cursor->GetRecordCount(), 50);
}

TEST(CursorFilterSets, ARangeRestrictsTheStartingSet) {
    FilterArtikli T;
    T.AddQuantities(50);
    T.Cursor->SetIndexName("PoKolicini");
    // Builds a PoKolicini key by hand: a leading byte 1, then the value with its sign bit flipped
    // and its high byte first, so that comparing bytes orders the integers. For 11 the four bytes
    // are 80 00 00 0B; -1 becomes 7F FF FF FF and sorts below 0, which is 80 00 00 00. Fill covers
    // the rest of the key.
    const auto Bound = [&](std::int32_t Value, std::uint8_t Fill) {
        Bytes Key(T.Cursor->KeyLength(), Fill);
        Key[0] = 1;
        const std::uint32_t Flipped = std::uint32_t(Value) ^ 0x80000000u;
        for (int i = 0; i < 4; ++i) Key[std::size_t(1 + i)] = std::uint8_t(Flipped >> (24 - 8 * i));
        return Key;
    };
    // The low bound is filled with 00 and the high bound with FF, so keys for quantities 11 and 30
    // fall inside whatever bytes follow their value. Both bounds are set before the range is
    // activated.
    T.Cursor->SetRangeStartKey(Bound(11, 0x00).data());
    T.Cursor->SetRangeEndKey(Bound(30, 0xFF).data());
    T.Cursor->ActivateRange();
    TFilterCallCounter Counter;
    Counter.Offset = T.Cursor->GetPhysicalFieldDesc(FieldKolicina)->NullOffset();
    TFilter* F = 
        T.Cursor->AddFilter(&Counter, nullptr, nullptr, false, &TFilterCallCounter::Ask, false, true, false, false);
    T.Cursor->ActivateFilter(F);
    EXPECT_EQ(*Counter.Asked.begin(), 11) << "only the range's records are candidates";
    EXPECT_EQ(*Counter.Asked.rbegin(), 30);
    EXPECT_EQ(Counter.Asked.size(), 20u);
    // The range leaves 20 candidates, 11 to 30, and the callback passes the ten even ones.
    EXPECT_EQ(T.Cursor->GetRecordCount(), 10);
    const std::vector<std::int32_t> Even = {12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    EXPECT_EQ(T.WalkForward(), Even);
}

// ---- The key list ----

// "Kolicina IN (v1, v2, ...)" over Values.
std::string FilterInList(const std::vector<std::int32_t>& Values) {
    // For the values 3 and 70 this gives Kolicina IN (3, 70); the first value gets no comma before
    // it.
    std::string Text = "Kolicina IN (";
    for (std::size_t i = 0; i < Values.size(); ++i) Text += (i ? ", " : "") + std::to_string(Values[i]);
    return Text + ")";
}

TEST(CursorFilterKeyList, BuiltUpToOnePercentOfThePhysicalRecords) {
    FilterArtikli T;
    T.AddQuantities(1000);
    T.Cursor->SetIndexName("PoKolicini");
    struct Case {
        std::vector<std::int32_t> Values;
        std::size_t Listed;
    };
    // With 1000 physical records one percent is 10. Ten matches are still listed, while the
    // eleventh tips the filter over the limit and no list is built. The count and the walk must be
    // right in both situations, so the list changes how records are reached and not which ones.
    const std::vector<Case> Cases = {
        {.Values = {500}, .Listed = 1},
        {.Values = {3, 70, 150, 222, 400, 401, 650, 777, 901, 999}, .Listed = 10},
        {.Values = {3, 70, 150, 222, 400, 401, 650, 777, 901, 999, 1000}, .Listed = 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Values.size());
        TFilter* F = T.AddText(FilterInList(C.Values).c_str());
        T.Cursor->ActivateFilter(F);
        EXPECT_EQ(T.Cursor->GetRecordCount(), std::int32_t(C.Values.size()));
        EXPECT_EQ(T.Cursor->FilterKeyCount(), C.Listed);
        EXPECT_EQ(T.WalkForward(), C.Values);
        T.Cursor->DropFilter(F);
        EXPECT_EQ(T.Cursor->FilterKeyCount(), 0u);
    }
    // No list in physical order, nor with a range.
    TFilter* F = T.AddText("Kolicina = 500");
    // The same single match was worth a list under PoKolicini; with no active index there are no
    // keys to list, so the count stays 0.
    T.Cursor->SetActiveIndex(Physical);
    T.Cursor->ActivateFilter(F);
    EXPECT_EQ(T.Cursor->FilterKeyCount(), 0u);
}

TEST(CursorFilterKeyList, MovesOverTheListLandAsOverTheTree) {
    FilterArtikli T;
    T.AddQuantities(1000);
    T.Cursor->SetIndexName("PoKolicini");
    const std::vector<std::int32_t> Values = {3, 70, 150, 222, 400, 401, 650, 777, 901, 999};
    TFilter* F = T.AddText(FilterInList(Values).c_str());
    T.Cursor->ActivateFilter(F);
    ASSERT_EQ(T.Cursor->FilterKeyCount(), 10u);
    std::vector<std::int32_t> Back = Values;
    std::reverse(Back.begin(), Back.end());
    EXPECT_EQ(T.WalkForward(), Values);
    EXPECT_EQ(T.WalkBackward(), Back);
    // Record k has Kolicina k, so its logical number is k as well.
    EXPECT_TRUE(T.Cursor->SetToRecNo(222));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 222);
    // A number outside the filter returns false yet still moves the cursor: to the next listed
    // record, from 500 to 650 and from 1 to 3. Past the last one, as with 1000, it stops on 999
    // and reports the end.
    EXPECT_FALSE(T.Cursor->SetToRecNo(500));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 650);
    EXPECT_FALSE(T.Cursor->SetToRecNo(1));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 3);
    EXPECT_FALSE(T.Cursor->SetToRecNo(1000));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 999);
    EXPECT_TRUE(T.Cursor->Eof());
    const auto KeyOf = [&](std::int32_t Value) { return korvex::testing::QuantityKey(Value, Value); };
    EXPECT_TRUE(T.Cursor->SearchKey(KeyOf(777).data(), false, false));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 777);
    EXPECT_FALSE(T.Cursor->SearchKey(KeyOf(300).data(), false, false));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 777) << "a miss without nearest stays";
    // With nearest set the search still returns false, because 300 is not there, but the cursor
    // moves to 400, the first listed key above it.
    EXPECT_FALSE(T.Cursor->SearchKey(KeyOf(300).data(), true, false));
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 400);
    EXPECT_EQ(T.Cursor->GetRecordNumber(), 400);
    // From there on along the list.
    ASSERT_EQ(T.Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 401);
    // From 401 one step back is 400 and the second is 222. Unfiltered neighbours such as 399 must
    // not turn up, although they lie next to 400 in the index.
    ASSERT_EQ(T.Cursor->GetPriorRecord(nullptr), 0);
    ASSERT_EQ(T.Cursor->GetPriorRecord(nullptr), 0);
    EXPECT_EQ(T.Cursor->GetPhysicalRecordNumber(), 222);
}

TEST(CursorFilterKeyList, AListedKeyThatIsGoneIsSteppedOver) {
    // Exclusive: no change detection rebuilds the list behind the test.
    FilterArtikli T;
    T.AddQuantities(1000);
    T.Cursor->SetIndexName("PoKolicini");
    std::vector<std::int32_t> Values = {3, 70, 150, 222, 400, 401, 650, 777, 901, 999};
    // Once with the index pages cached, once with them dropped first.
    for (bool Discard : {false, true}) {
        SCOPED_TRACE(Discard);
        TFilter* F = T.AddText(FilterInList(Values).c_str());
        T.Cursor->ActivateFilter(F);
        ASSERT_EQ(T.Cursor->FilterKeyCount(), Values.size());
        // In the first round this is 400. The shortened list is carried into the second round,
        // where the same place holds 401.
        const std::int32_t Gone = Values[4];
        T.Delete(std::uint32_t(Gone));
        if (Discard) {
            // The deletion is written out before the pages are dropped, so the index read back
            // from the files already lacks the key.
            T.Cursor->FlushBuffers(true, false);
            T.Cursor->DiscardBuffers(false, false, false);
        }
        std::vector<std::int32_t> Rest = Values;
        Rest.erase(Rest.begin() + 4);
        // The walk goes first and steps over the missing key; the count and the length of the list
        // are compared after it, when both must have shrunk by one.
        EXPECT_EQ(T.WalkForward(), Rest);
        EXPECT_EQ(T.Cursor->GetRecordCount(), std::int32_t(Rest.size()));
        EXPECT_EQ(T.Cursor->FilterKeyCount(), Rest.size());
        T.Cursor->DropFilter(F);
        // The next filter must name live records, or its expected count would be one too high.
        // Nine values are still within one percent of the physical records, so a list is built
        // again.
        Values = Rest;
    }
}

TEST(CursorFilterKeyList, TheKeyTheCursorStandsOnIsSoughtAgainOnceTheIndexChanged) {
    FilterArtikli T;
    T.AddQuantities(1000);
    T.Cursor->SetIndexName("PoKolicini");
    T.Cursor->ActivateFilter(T.AddText(FilterInList({400}).c_str()));
    ASSERT_EQ(T.Cursor->FilterKeyCount(), 1u);
    // The walk ends standing on the one listed key; a walk over it again
    // while the index is unchanged needs no descent. A record gone from
    // another leaf or from its own moves its logical number.
    ASSERT_EQ(T.WalkForward(), std::vector<std::int32_t>{400});
    ASSERT_EQ(T.WalkForward(), std::vector<std::int32_t>{400});
    ASSERT_EQ(T.Cursor->GetRecordNumber(), 400);
    // The deletions add up: without record 1 the key of 400 is the 399th, and without record 399
    // as well it is the 398th. The walk still returns physical record 400 both times.
    const struct {
        std::uint32_t Gone;
        std::int32_t RecNo;
    } Cases[] = {{1, 399}, {399, 398}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Gone);
        T.Delete(C.Gone);
        EXPECT_EQ(T.WalkForward(), std::vector<std::int32_t>{400});
        EXPECT_EQ(T.Cursor->GetRecordNumber(), C.RecNo);
    }
    T.Delete(400);
    // With its one key gone the list is empty; the walk must end at once, without falling back to
    // an unfiltered walk.
    EXPECT_EQ(T.WalkForward(), std::vector<std::int32_t>{});
    EXPECT_EQ(T.Cursor->GetRecordCount(), 0);
    EXPECT_EQ(T.Cursor->FilterKeyCount(), 0u);
}

TEST(CursorFilterKeyList, CloseFreesTheFiltersAndTheList) {
    FilterArtikli T;
    T.AddQuantities(200);
    T.Cursor->SetIndexName("PoKolicini");
    TFilter* F = T.AddText("Kolicina = 7");
    T.Cursor->ActivateFilter(F);
    ASSERT_EQ(T.Cursor->FilterKeyCount(), 1u);
    // Read while the filter still exists. After CloseCursor the pointer F must not be used,
    // whereas the handle can still be looked up and must find nothing.
    const std::uint32_t Handle = F->Handle();
    T.Cursor->CloseCursor();
    EXPECT_EQ(T.Cursor->GetFilterCount(), 0u);
    EXPECT_EQ(T.Cursor->FilterKeyCount(), 0u);
    EXPECT_EQ(rezezo::TSafeObject::Find<TFilter>(Handle), nullptr);
    T.Cursor->OpenCursor();
    // All 200 records are back, so the reopened cursor has carried over neither the filter nor its
    // set.
    EXPECT_EQ(T.Cursor->GetRecordCount(), 200);
}

// ---- Given trees ----

TExpTreePtr FilterNode(std::uint8_t Kind, std::uint8_t Code) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = Kind;
    Node->Code = Code;
    return Node;
}

// Type and Size are merely what the tree claims about the column. Callers may pass values that
// disagree with the table, as ColumnsAreReadAsTheirFieldsHoldThem does on purpose.
TExpTreePtr FilterColumn(std::int16_t FieldNo, std::uint8_t Type, std::int32_t Size) {
    TExpTreePtr Node = FilterNode(rezezo::TokenKind::ColumnName, 0);
    Node->FieldNo = FieldNo;
    Node->DataType = Type;
    Node->SetValueSize(Size);
    return Node;
}

// The size is set before the value is copied in, since the node must have room for the four bytes
// first.
TExpTreePtr FilterIntConstant(std::int32_t Value) {
    TExpTreePtr Node = FilterNode(rezezo::TokenKind::ConstantValue, 0);
    Node->DataType = rezezo::TypeInteger;
    Node->SetValueSize(4);
    std::memcpy(Node->Value(), &Value, 4);
    return Node;
}

// Left Code Right as a binary operator node.
TExpTreePtr FilterBinary(std::uint8_t Code, TExpTreePtr Left, TExpTreePtr Right) {
    TExpTreePtr Node = FilterNode(rezezo::TokenKind::BinaryOperator, Code);
    Node->DataType = rezezo::TypeBoolean;
    Node->SetValueSize(2);
    // The parent links are set while Left and Right still hold their nodes; after release() those
    // pointers are null. From then on the children belong to the tree under Node.
    Left->Parent = Node.get();
    Right->Parent = Node.get();
    Node->Left = Left.release();
    Node->Right = Right.release();
    return Node;
}

TEST(CursorFilterHostileTrees, BadTreesAreRefusedAndStayTheCallers) {
    FilterArtikli T;
    T.AddQuantities(5);
    namespace Code = rezezo::ExpOperatorCode;
    // A column the table lacks.
    TExpTreePtr Unknown = FilterBinary(Code::Greater, FilterColumn(99, rezezo::TypeInteger, 4), FilterIntConstant(1));
    // An AND read from a stream without its right operand.
    TExpTreePtr Whole = FilterBinary(Code::And,
                                     FilterBinary(Code::Greater, FilterColumn(FieldKolicina, rezezo::TypeInteger, 4),
                                                  FilterIntConstant(1)),
                                     FilterBinary(Code::Less, FilterColumn(FieldKolicina, rezezo::TypeInteger, 4),
                                                  FilterIntConstant(4)));
    std::vector<std::uint8_t> Stream;
    const std::size_t Size = rezezo::WriteExpressionTree(Whole.get(), Stream);
    TExpTreePtr Streamed;
    ASSERT_TRUE(rezezo::ReadExpressionTree(std::span(Stream.data(), Size), Streamed).Accepted());
    // The tree was complete when read, so the reader had nothing to refuse. Cutting the right
    // operand off afterwards leaves an AND with just its left side for AddFilter to judge.
    rezezo::FreeExpressionTree(Streamed->Right);
    // A kind no node has.
    TExpTreePtr Kind9 = FilterNode(9, 0);
    // The trees are passed as plain pointers while the smart pointers above keep them. A refused
    // tree must not be freed or kept by the cursor, as its owner here still frees it at the end of
    // the test.
    for (TExpToken* Tree : {Unknown.get(), Streamed.get(), Kind9.get()}) {
        const auto Error = CatchEngineError([&] {
            T.Cursor->AddFilter(nullptr, nullptr, Tree, true, nullptr, false, true, false, false);
        });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INVALIDFILTER);
        EXPECT_EQ(Error.ErrorMessage, "invalid filter specified");
        EXPECT_EQ(T.Cursor->GetFilterCount(), 0u);
    }
    // The sound tree is taken, and owned by the filter from then on.
    TFilter* F = T.Cursor->AddFilter(nullptr, nullptr, Whole.get(), true, nullptr, false, true, false, false);
    (void)Whole.release();
    T.Cursor->ActivateFilter(F);
    // More than 1 and less than 4 leaves quantities 2 and 3 out of 1 to 5.
    EXPECT_EQ(T.Cursor->GetRecordCount(), 2);
}

TEST(CursorFilterHostileTrees, ColumnsAreReadAsTheirFieldsHoldThem) {
    FilterArtikli T;
    // The text is 40960 letters and then a six-character tail, 40966 in all. Comparing it whole
    // shows that the end of a long memo is read as well as its start.
    std::string Long(40 * 1024, 'm');
    Long += " modra";
    T.Add({"\x8A" "kaf", true, 7, 1.5, Day20210101, Long.c_str()});
    T.Cursor->RecalcRange();
    // Naziv claimed an integer of one byte, Opis a memo of one byte.
    TExpTreePtr Naziv = FilterColumn(FieldNaziv, rezezo::TypeInteger, 1);
    // The smart pointers give up their nodes once the filters take them, so plain pointers are
    // kept to look at the nodes afterwards. They remain usable as long as the filters hold the
    // trees.
    TExpToken* NazivNode = Naziv.get();
    TExpTreePtr Opis = FilterColumn(FieldOpis, rezezo::TypeBLOB, 1);
    Opis->SubType = rezezo::SubTypeMemo;
    TExpToken* OpisNode = Opis.get();
    // Each column is a whole tree: read, and its first bytes taken as the
    // answer.
    for (TExpTreePtr* Tree : {&Naziv, &Opis}) {
        TFilter* F = T.Cursor->AddFilter(nullptr, nullptr, Tree->get(), true, nullptr, false, true, false, false);
        (void)Tree->release();
        // Building the set evaluates the column against the one record, which leaves the field's
        // value in the node for the checks below.
        T.Cursor->ActivateFilter(F);
    }
    EXPECT_EQ(NazivNode->DataType, rezezo::TypeString);
    // Four characters and a terminating zero, in place of the single byte that the node claimed.
    // The memo likewise comes to 40966 + 1 = 40967.
    EXPECT_EQ(NazivNode->ValueSize(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(NazivNode->Value())), "\x8A" "kaf");
    EXPECT_EQ(OpisNode->DataType, rezezo::TypeBLOB);
    EXPECT_EQ(OpisNode->ValueSize(), std::int32_t(Long.size()) + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(OpisNode->Value())), Long);
}

// ---- ReapplyFilter ----

// The outer record is a 4-byte integer; the callback reads it.
bool FilterOuterValue(rezezo::TExpContext*, const std::uint8_t* Record, TExpToken* Token) {
    // The type and size are set before the copy, so that Value() has room for four bytes. Clearing
    // IsNull matters too: a token left NULL would not compare as the number just copied.
    Token->DataType = rezezo::TypeInteger;
    Token->SetValueSize(4);
    std::memcpy(Token->Value(), Record, 4);
    Token->IsNull = false;
    return true;
}

TEST(CursorFilterSets, ReapplyTakesTheOuterRowsValue) {
    FilterArtikli T;
    T.AddQuantities(20);
    namespace Code = rezezo::ExpOperatorCode;
    TExpTreePtr Outer = FilterColumn(1, rezezo::TypeInteger, 4);
    TExpTreePtr Constant = FilterIntConstant(0);
    // Links the constant to the outer column, so that ReapplyFilter can refill its value from an
    // outer record. Outer is not part of the filter's tree; it stays owned by this test and has to
    // outlive the calls below.
    Constant->SourceExpression = Outer.get();
    TExpTreePtr Tree =
        FilterBinary(Code::Greater, FilterColumn(FieldKolicina, rezezo::TypeInteger, 4), std::move(Constant));
    // The tree is lent with get() and released afterwards. Had AddFilter thrown, Tree would still
    // own and free it; once the call returns the filter owns it, and release() prevents it from
    // being freed twice.
    TFilter* F = T.Cursor->AddFilter(nullptr, nullptr, Tree.get(), true, nullptr, false, true, false, false);
    (void)Tree.release();
    T.Cursor->ActivateFilter(F);
    rezezo::TExpContext None;
    // The sets hold 17, 3 and then 20 records. Ending on 0 makes the set grow again, which would
    // fail if each reapply just narrowed the set before it.
    for (std::int32_t V : {3, 17, 0}) {
        SCOPED_TRACE(V);
        T.Cursor->ReapplyFilter(F, reinterpret_cast<const std::uint8_t*>(&V), 1060, &FilterOuterValue, &None);
        const std::string Text = "Kolicina > " + std::to_string(V);
        const auto Expected = korvex::testing::FilterOracle(*T.Cursor, Text);
        EXPECT_EQ(FilterMembers(*F->Records), FilterMembers(*Expected));
        EXPECT_EQ(T.Cursor->GetRecordCount(), 20 - V);
    }
}

// ---- Equivalence with the oracle ----

const char* const FilterNames[] = {"Sm\x9A" "ek", "smola", "Smreka", "\x8A" "kaf", "\x9A" "kaf", "\x8E" "lica",
                                   "\xC8" "ebula", "\xE8" "aj", "Miza", "miza", "Omara", "Stol", "Kozarec",
                                   "Ro\x9E" "a", "Sme\xE8" "ka"};
// Literals are broken after an escape because a following letter from a to f would be read as one
// more hex digit: an E8 escape followed directly by an a would become a single, larger code.
const char* const FilterMemos[] = {"rde\xE8" "a miza za kuhinjo", "modra omara", "Modri stol", "star stol in miza",
                                   "rde\xE8" "e in modre skodelice", "brez opisa"};

class CursorFilterEquivalence : public ::testing::Test {
protected:
    // Built once for the suite, as loading 10,000 records for each test would be slow. The tests
    // share it, so they may add and drop filters but must leave the records alone: Ranks is not
    // worked out again.
    static FilterArtikli* Table;
    static void SetUpTestSuite() {
        // Every text walks the whole table several times: from a cache
        // that holds it all rather than from the files.
        Table = new FilterArtikli(true, true);
        // The fixed seed repeats the same sequence of draws on each run. The draws are taken in
        // turn, so adding or moving one below changes the data of the records after it.
        std::mt19937 Random(1060);
        constexpr int Records = 10000;
        for (int i = 0; i < Records; ++i) {
            FilterArticle A;
            // About one name in twenty is NULL. The names include pairs that differ in case alone,
            // such as Miza and miza, so the case-insensitive option has something to change.
            A.Naziv = Random() % 20 == 0 ? nullptr : FilterNames[Random() % std::size(FilterNames)];
            A.HasKolicina = Random() % 20 != 0;
            // Drawn even when HasKolicina is false; Add then ignores the value.
            A.Kolicina = std::int32_t(Random() % 100);
            A.Cena = double(Random() % 100000) / 100.0;
            // Offsets 0 to 729 cover the years 2021 and 2022, so the date filter from 2022-03-01,
            // at offset 424, splits the records.
            A.Datum = Day20210101 + std::int32_t(Random() % 730);
            A.Opis = Random() % 8 == 0 ? FilterMemos[Random() % std::size(FilterMemos)] : nullptr;
            Table->Add(A);
        }
        std::vector<std::uint32_t> Numbers(Records);
        for (int i = 0; i < Records; ++i) Numbers[std::size_t(i)] = std::uint32_t(i + 1);
        // Shuffling the distinct numbers 1 to 10,000 and taking the first 3000 deletes each chosen
        // record once and leaves exactly 7000 live ones.
        std::shuffle(Numbers.begin(), Numbers.end(), Random);
        for (int i = 0; i < 3000; ++i) Table->Delete(Numbers[std::size_t(i)]);
        Table->Cursor->RecalcRange();
        // Ranks are taken after the deletions, since they cover live records alone.
        for (const char* Index : WalkedIndexes) RankLiveRecords(Index);
    }
    static void TearDownTestSuite() {
        delete Table;
        Table = nullptr;
        // Statics outlive the suite, so they are emptied here and a repeated run starts with no
        // ranks from the earlier table.
        Ranks.clear();
    }
    // Each live record's place in Index's key order, from its built key
    // rather than from a walk; the table does not change after the set-up,
    // so each oracle set is ordered by these ranks.
    static void RankLiveRecords(const std::string& Index) {
        TDataCursor& C = *Table->Cursor;
        const std::uint8_t Before = C.GetIndexNumber();
        C.SetIndexName(Index);
        std::vector<std::pair<Bytes, std::int32_t>> Keyed;
        const std::int32_t Count = std::int32_t(C.GetPhysicalRecordCount());
        for (std::int32_t Number = 1; Number <= Count; ++Number) {
            rezezo::TRecord* R = nullptr;
            // ASSERT_TRUE leaves this function on failure, which is possible because it returns
            // void; the ranks for this index would then be missing.
            ASSERT_TRUE(C.GetRecordBuffer(std::uint32_t(Number), R));
            if (R->GetStatus() != rezezo::record_layout::StatusDeleted) {
                Bytes Key(C.KeyLength());
                C.BuildKey(*R, Key.data());
                Keyed.push_back({Key, Number});
            }
            C.ReleaseRecordBuffer(R);
        }
        C.EndRead();
        // Whole keys are compared, not just the field's part. Neither index is unique and 7000
        // records share 100 quantities, while std::sort promises no order among equal elements, so
        // the remaining key bytes have to decide between them.
        std::sort(Keyed.begin(), Keyed.end(), [&](const auto& A, const auto& B) {
            return C.CompareKeys(A.first.data(), B.first.data(), C.KeyLength()) < 0;
        });
        std::vector<std::size_t>& Rank = Ranks[Index];
        // Indexed by physical number, which starts at 1, hence the extra element. Ranks start at 1
        // too, and 0 marks a record without a place, that is a deleted one. If the lowest key
        // belongs to record 42, Rank[42] is 1.
        Rank.assign(std::size_t(Count) + 1, 0);
        for (std::size_t i = 0; i < Keyed.size(); ++i) Rank[std::size_t(Keyed[i].second)] = i + 1;
        C.SetActiveIndex(Before);
    }
    // The oracle's records in Index's order.
    static std::vector<std::int32_t> InIndexOrder(const std::vector<std::int32_t>& Records, const std::string& Index) {
        // An index that was not ranked in the set-up makes at() throw instead of quietly giving an
        // empty table.
        const std::vector<std::size_t>& Rank = Ranks.at(Index);
        std::vector<std::int32_t> Ordered = Records;
        // A rank of 0 means that the oracle returned a deleted record; it is reported here, before
        // such records would sort to the front.
        for (std::int32_t Number : Ordered) EXPECT_NE(Rank.at(std::size_t(Number)), 0u) << "deleted record " << Number;
        std::sort(Ordered.begin(), Ordered.end(),
                  [&](std::int32_t A, std::int32_t B) { return Rank[std::size_t(A)] < Rank[std::size_t(B)]; });
        return Ordered;
    }
    // Used both for ranking in the set-up and for the walks, so an index added here is ranked
    // before it is walked.
    static constexpr const char* WalkedIndexes[] = {"PoNazivu", "PoKolicini"};
    static std::map<std::string, std::vector<std::size_t>> Ranks;
};

FilterArtikli* CursorFilterEquivalence::Table = nullptr;
std::map<std::string, std::vector<std::size_t>> CursorFilterEquivalence::Ranks;

// Runs each text with three option settings and compares the cursor with the oracle in physical
// order, then forwards and backwards under both indexes. One filter stays active through all of
// these walks, so changing the index must carry it over to the new order.
TEST_F(CursorFilterEquivalence, EveryWalkReturnsExactlyTheOraclesRecords) {
    const char* const Texts[] = {
        "Kolicina > 50",
        "Kolicina = NULL",
        "Kolicina <> NULL",
        "Naziv = NULL",
        "Naziv = 'Sm*'",
        "Naziv LIKE '%e\xE8%'",
        "Naziv LIKE 'sm%'",
        "Kolicina IN (1, 5, 7, 30, 99)",
        "Kolicina BETWEEN 10 AND 20",
        "NOT (Kolicina < 30)",
        "Kolicina < 5 OR Cena > 900",
        "UPPER(Naziv) = '\x8A" "KAF'",
        "Naziv = '\x9A" "kaf'",
        "Naziv <> 'Miza'",
        "Naziv >= 'M' AND Kolicina < 50",
        "50 < Kolicina",
        "Cena * 2 > 1500.5",
        "Datum >= '2022-03-01'",
        "Opis LIKE '%rde\xE8%'",
        "TEXTSEARCH('modr*' IN Opis)",
        "Kolicina",
        "NOT (Naziv LIKE '\xC8%')",
    };
    TDataCursor& C = *Table->Cursor;
    for (const char* Text : Texts) {
        for (int Option = 0; Option < 3; ++Option) {
            SCOPED_TRACE(std::string(Text) + " option " + std::to_string(Option));
            // Option 0 is the plain comparison, 1 ignores case, and 2 turns partial comparison
            // off; the two flags are never set together.
            const bool CaseInsensitive = Option == 1, NoPartial = Option == 2;
            // Reset for each round, as the index loop below leaves PoKolicini active. The oracle's
            // ascending list can then serve directly as the expected physical walk.
            C.SetActiveIndex(Physical);
            const std::vector<std::int32_t> Expected =
                FilterMembers(*korvex::testing::FilterOracle(C, Text, CaseInsensitive, NoPartial));
            // Every text selects some of the 7,000 live records, never all
            // ('Sm*' taken literally selects none).
            if (Option == 0) {
                EXPECT_FALSE(Expected.empty());
            }
            EXPECT_LT(Expected.size(), 7000u);
            TFilter* F = Table->AddText(Text, CaseInsensitive, NoPartial);
            C.ActivateFilter(F);
            EXPECT_EQ(C.GetRecordCount(), std::int32_t(Expected.size()));
            EXPECT_EQ(Table->WalkForward(), Expected);
            for (const char* Index : WalkedIndexes) {
                SCOPED_TRACE(Index);
                // Switched with the filter active, so the count and both walks below run on a set
                // that had to follow the change of index.
                C.SetIndexName(Index);
                EXPECT_EQ(C.GetRecordCount(), std::int32_t(Expected.size()));
                std::vector<std::int32_t> Ordered = InIndexOrder(Expected, Index);
                EXPECT_EQ(Table->WalkForward(), Ordered);
                // Reversed in place after the forward check, so the one list serves both
                // directions.
                std::reverse(Ordered.begin(), Ordered.end());
                EXPECT_EQ(Table->WalkBackward(), Ordered);
            }
            // Keeps one filter at a time active. It also keeps the list short: 22 texts with three
            // options make 66 filters, more than the 64 a cursor takes.
            C.DropFilter(F);
        }
    }
}

}  // namespace
}  // namespace filter_test
