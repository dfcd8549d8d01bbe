#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/locate_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/codepage1250.h"

namespace locate_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::TArtikel;
using rezezo::TDataCursor;
using rezezo::TFilter;
namespace artikli = korvex::testing::artikli;
using Fields = std::vector<std::int16_t>;

constexpr std::int32_t Day = 738000;

// The engine's text is Windows-1250.
std::string W(std::string_view Utf8) { return korvex::os::Utf8ToCp1250(Utf8).value(); }

class LocateTest : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // Table Name from Definition, opened on an exclusive cursor, with Rows.
    void Open(const std::string& Name, rezezo::TTableDefinition Definition, const std::vector<TArtikel>& Rows) {
        Create(Name, std::move(Definition));
        Cursor = &NewCursor(Name, true);
        Cursor->OpenCursor();
        for (const TArtikel& Row : Rows) korvex::testing::AppendArtikel(*Cursor, Row);
        Cursor->SetToBegin();
    }
    bool Locate(const Fields& Numbers, const TArtikel& Wanted, bool CaseInsensitive = false,
                std::int32_t PartialLength = 0) {
        auto Values = korvex::testing::NewRecordBuffer(*Cursor);
        korvex::testing::FillArtikel(*Cursor, *Values, Wanted);
        Out = korvex::testing::NewRecordBuffer(*Cursor);
        return Cursor->Locate(std::int32_t(Numbers.size()), Numbers.data(), Values.get(), CaseInsensitive,
                              PartialLength, Out.get());
    }
    TArtikel Current() { return korvex::testing::ReadArtikel(*Cursor, Cursor->GetCurrentRecord()); }
    std::vector<std::uint8_t> Bookmark() const {
        std::vector<std::uint8_t> B;
        Cursor->GetBookmark(B);
        return B;
    }
    TDataCursor* Cursor = nullptr;
    std::unique_ptr<rezezo::TRecord> Out;
};

TArtikel Row(const char* Koda, std::int32_t Verzija, std::string Naziv, std::int32_t Kolicina) {
    return {Koda, Verzija, Naziv, Kolicina, Day + Verzija};
}

const std::vector<TArtikel>& Rows() {
    static const std::vector<TArtikel> List = {
        Row("A10", 1, "Cebula", 4),  Row("B1", 2, W("Čebula"), 6),   Row("b1", 3, W("Česen"), 8),
        Row("C1", 4, W("čaj"), 10),     Row("D1", 5, W("Šunka"), 12),   Row("D2", 6, W("ŠUNKA"), 14),
        Row("E1", 7, "Cesta", 16),   {"F1", 8, std::nullopt, std::nullopt, std::nullopt}};
    return List;
}

// Only a case-sensitive index on Naziv.
rezezo::TTableDefinition CaseSensitiveOnly() {
    rezezo::TTableDefinition D = korvex::testing::ArtikliDefinition(false);
    D.Indexes[1] = korvex::testing::CursorIndex("PoNazivu", {artikli::Naziv}, false);
    D.IndexCount = 1;
    return D;
}

TEST_F(LocateTest, CaseInsensitiveWithOnlyACaseSensitiveIndexGoesThroughAFilter) {
    Open("Samo", CaseSensitiveOnly(), Rows());
    Cursor->SetIndexName("PoNazivu");
    Cursor->SetToBegin();
    const std::int32_t Count = Cursor->GetRecordCount();
    // The index alone would look for the bytes as given.
    EXPECT_FALSE(Locate({artikli::Naziv}, {.Naziv = W("šUNKA")}, false));

    ASSERT_TRUE(Locate({artikli::Naziv}, {.Naziv = W("šUNKA")}, true));
    const TArtikel Found = Current();
    EXPECT_EQ(Found.Naziv, W("Šunka"));
    EXPECT_EQ(korvex::testing::ReadArtikel(*Cursor, *Out).Verzija, Found.Verzija);
    EXPECT_EQ(Cursor->GetFilterCount(), 0u);
    EXPECT_EQ(Cursor->GetRecordCount(), Count);
    // The found record stays current: the cursor goes on from it.
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(Current().Naziv, W("ŠUNKA"));

    // A case-sensitive prefix: "Šunka" sorts first among the names that
    // begin with "šu" in any case, yet only "ŠUNKA" begins with "ŠU".
    ASSERT_TRUE(Locate({artikli::Naziv}, {.Naziv = W("ŠU")}, false, 2));
    EXPECT_EQ(Current().Naziv, W("ŠUNKA"));
    EXPECT_FALSE(Locate({artikli::Naziv}, {.Naziv = W("ŠUn")}, false, 3));

    // Nothing found through the filter: back where the cursor was.
    const std::vector<std::uint8_t> Before = Bookmark();
    const std::int32_t Number = Cursor->GetPhysicalRecordNumber();
    EXPECT_FALSE(Locate({artikli::Naziv}, {.Naziv = "Kruh"}, true));
    EXPECT_EQ(Bookmark(), Before);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Number);
    EXPECT_EQ(Cursor->GetFilterCount(), 0u);
}

TEST_F(LocateTest, PartialLengthOnACaseInsensitiveIndexAndSixtyFourFilters) {
    Open("Artikli", korvex::testing::ArtikliDefinition(true), Rows());
    // A filter path could add no filter more: each Locate below that
    // succeeds went through an index.
    std::vector<TFilter*> Held;
    for (int i = 0; i < 64; ++i)
        Held.push_back(Cursor->AddFilter(nullptr, "Kolicina > 0", nullptr, true, nullptr, false, false, false, false));

    ASSERT_TRUE(Locate({artikli::Naziv}, {.Naziv = W("čeB")}, true, 3));
    EXPECT_EQ(Current().Naziv, W("Čebula"));
    EXPECT_EQ(korvex::testing::ReadArtikel(*Cursor, *Out).Naziv, W("Čebula"));
    EXPECT_EQ(Cursor->GetIndexNumber(), artikli::Primary);
    // A case-sensitive prefix is left to a filter: one too many here.
    EXPECT_EQ(CatchEngineError([&] { Locate({artikli::Naziv}, {.Naziv = W("čeB")}, false, 3); }).ErrorCode,
              rezezo::REZEZO_INTERNALLIMIT);
    ASSERT_TRUE(Locate({artikli::Naziv, artikli::Kolicina}, {.Naziv = W("Šunka"), .Kolicina = 12}));
    EXPECT_EQ(Current().Koda, "D1");

    // No index has Kolicina before Naziv: the temporary filter is one too
    // many, and the hand-built tree goes with the error.
    const auto Error =
        CatchEngineError([&] { Locate({artikli::Kolicina, artikli::Naziv}, {.Naziv = W("Šunka"), .Kolicina = 12}); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INTERNALLIMIT);
    ASSERT_EQ(Cursor->GetFilterCount(), 64u);
    for (std::size_t i = 0; i < Held.size(); ++i) EXPECT_EQ(Cursor->GetFilter(i), Held[i]);
}

// A user's record filter that raises once armed.
struct TRaisingFilter {
    bool Armed = false;
    static bool Ask(void* Owner, std::uint16_t, const std::uint8_t*, std::int32_t) {
        if (static_cast<TRaisingFilter*>(Owner)->Armed) throw std::runtime_error("Filter ne dela");
        return true;
    }
};

TEST_F(LocateTest, AnErrorOfTheFilterPathPassesOnWithTheFilterGone) {
    Open("Artikli", korvex::testing::ArtikliDefinition(true), Rows());
    TRaisingFilter User;
    TFilter* F = Cursor->AddFilter(&User, nullptr, nullptr, false, &TRaisingFilter::Ask, true, true, false, false);
    Cursor->ActivateFilter(F);
    User.Armed = true;
    EXPECT_THROW(Locate({artikli::Kolicina, artikli::Naziv}, {.Naziv = W("Česen"), .Kolicina = 8}), std::runtime_error);
    ASSERT_EQ(Cursor->GetFilterCount(), 1u);
    EXPECT_EQ(Cursor->GetFilter(0), F);
    User.Armed = false;
    // The cursor works on, the user's filter with it.
    ASSERT_TRUE(Locate({artikli::Kolicina, artikli::Naziv}, {.Naziv = W("Česen"), .Kolicina = 8}));
    EXPECT_EQ(Current().Koda, "b1");
    EXPECT_EQ(Cursor->GetFilterCount(), 1u);
}

TEST_F(LocateTest, PhysicalOrderGoesBackToTheRecordFoundThroughAnIndex) {
    Open("Artikli", korvex::testing::ArtikliDefinition(true), Rows());
    Cursor->SetActiveIndex(TDataCursor::NoIndex);
    Cursor->SetToBegin();
    ASSERT_TRUE(Locate({artikli::Koda}, {.Koda = "D2"}));
    EXPECT_EQ(Cursor->GetIndexNumber(), TDataCursor::NoIndex);
    EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 6);
    EXPECT_EQ(Current().Naziv, W("ŠUNKA"));
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(Current().Koda, "E1");

    // A record the physical order's filter leaves out is not found there.
    TFilter* F = Cursor->AddFilter(nullptr, "Kolicina < 14", nullptr, true, nullptr, false, false, false, false);
    Cursor->ActivateFilter(F);
    EXPECT_FALSE(Locate({artikli::Koda}, {.Koda = "D2"}));
    EXPECT_TRUE(Locate({artikli::Koda}, {.Koda = "D1"}));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 5);
}

TEST_F(LocateTest, ARangeOnAnotherIndexLeavesTheSearchToAFilterWithinIt) {
    Open("Artikli", korvex::testing::ArtikliDefinition(true), Rows());
    Cursor->SetIndexName("PoKolicini");
    auto Start = korvex::testing::NewRecordBuffer(*Cursor);
    auto End = korvex::testing::NewRecordBuffer(*Cursor);
    korvex::testing::FillArtikel(*Cursor, *Start, {.Kolicina = 6});
    korvex::testing::FillArtikel(*Cursor, *End, {.Kolicina = 10});
    Cursor->SetRange(false, Start->Data.get(), 1, End->Data.get(), 1);
    ASSERT_EQ(Cursor->GetRecordCount(), 3);
    ASSERT_EQ(Cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(Cursor->GetNextRecord(nullptr), 0);
    const std::vector<std::uint8_t> Before = Bookmark();

    // Koda's indexes are not the active one: a filter, bounded by the range.
    EXPECT_FALSE(Locate({artikli::Koda}, {.Koda = "D1"}));
    EXPECT_EQ(Bookmark(), Before);
    ASSERT_TRUE(Locate({artikli::Koda}, {.Koda = "B1"}));
    EXPECT_EQ(Current().Kolicina, 6);
    // The active index searches within its range.
    EXPECT_FALSE(Locate({artikli::Kolicina}, {.Kolicina = 12}));
    ASSERT_TRUE(Locate({artikli::Kolicina, artikli::Datum}, {.Kolicina = 10, .Datum = Day + 4}));
    EXPECT_EQ(Current().Koda, "C1");
    EXPECT_TRUE(Cursor->RangeActive());
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    EXPECT_EQ(Cursor->GetFilterCount(), 0u);
}

TEST_F(LocateTest, CountsAndFieldNumbersAreBounded) {
    Open("Artikli", korvex::testing::ArtikliDefinition(true), Rows());
    Cursor->SetIndexName("PoKolicini");
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(Cursor->GetNextRecord(nullptr), 0);
    const std::vector<std::uint8_t> Before = Bookmark();
    auto Values = korvex::testing::NewRecordBuffer(*Cursor);

    // 129 numbers are read from nowhere but the count.
    std::vector<std::int16_t> Many(129, artikli::Koda);
    auto Error = CatchEngineError([&] { Cursor->Locate(129, Many.data(), Values.get(), false, 0, nullptr); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_OUTOFRANGE);
    EXPECT_EQ(Error.ErrorFieldName, "129");
    const std::int16_t Unknown[] = {artikli::Koda, 999};
    Error = CatchEngineError([&] { Cursor->Locate(2, Unknown, Values.get(), false, 0, nullptr); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_OUTOFRANGE);
    EXPECT_EQ(Error.ErrorFieldName, "999");
    EXPECT_FALSE(Cursor->Locate(0, Unknown, Values.get(), false, 0, nullptr));
    EXPECT_FALSE(Cursor->Locate(-3, Unknown, Values.get(), false, 0, nullptr));
    EXPECT_FALSE(Cursor->Locate(1, Unknown, nullptr, false, 0, nullptr));
    EXPECT_EQ(Bookmark(), Before);
    EXPECT_EQ(Cursor->GetFilterCount(), 0u);

    // A partial length is for a last string with a value only: Kolicina 5
    // is not found next to 4 and 6, however many key bytes that asks for.
    for (const bool CaseInsensitive : {false, true})
        EXPECT_FALSE(Locate({artikli::Kolicina}, {.Kolicina = 5}, CaseInsensitive, 3));
    EXPECT_FALSE(Locate({artikli::Naziv, artikli::Kolicina}, {.Naziv = "Cebula", .Kolicina = 5}, false, 3));
    EXPECT_FALSE(Locate({artikli::Naziv, artikli::Datum}, {.Naziv = "Cebula", .Datum = Day + 2}, true, 3));
    ASSERT_TRUE(Locate({artikli::Naziv}, {}, false, 3));
    EXPECT_EQ(Current().Koda, "F1");
    // Cut to the string's size: no more than the whole of Koda is compared.
    EXPECT_FALSE(Locate({artikli::Koda}, {.Koda = "A1"}, false, 60000));
    EXPECT_TRUE(Locate({artikli::Koda}, {.Koda = "A1"}, false, 2));
    EXPECT_TRUE(Locate({artikli::Koda}, {.Koda = "A10"}, false, 60000));
    EXPECT_TRUE(Locate({artikli::Kolicina, artikli::Koda}, {.Koda = "A10", .Kolicina = 4}, false, 60000));
}

}  // namespace
}  // namespace locate_test
