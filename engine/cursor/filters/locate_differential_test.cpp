// Locate through indexes against Locate through its temporary filter: the
// same seeded searches on a table with indexes that fit them and on a copy
// of its records without any, both checked against the records that match
// under the locale's comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cache_budget_testsupport.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/locate_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/codepage1250.h"

namespace locate_differential_test {
namespace {

using korvex::testing::TArtikel;
using rezezo::TDataCursor;
namespace artikli = korvex::testing::artikli;

// Datum values start here and run to Day + 399, a range small enough for 2000 rows to share dates.
constexpr std::int32_t Day = 738000;
constexpr int RowCount = 2000;

// The literals are UTF-8, while the text put into the records is code page 1250; the conversion
// comes first so that the case functions work on the bytes that are stored.
std::string W(std::string_view Utf8) { return korvex::os::Utf8ToCp1250(Utf8).value(); }

// Names that differ by case, by a caron and by their ends, so that case,
// marks and short prefixes all matter.
std::vector<std::string> NamePool() {
    // Thirteen bases, three case forms and three ends give 117 entries. The ends stay in lower
    // case, so an upper-case form reads "SIR bela". "čaj" is its own lower form, which puts its
    // three names in twice and does no harm.
    std::vector<std::string> Pool;
    for (const char* Base : {"Čebula", "Cebula", "Šunka", "Sunka", "Žemlja", "Zemlja", "Česen", "Cesta", "Špinača",
                             "Sir", "Sol", "čaj", "Žito"}) {
        const std::string Word = W(Base);
        for (const std::string& Form : {Word, korvex::os::Cp1250Upper(Word), korvex::os::Cp1250Lower(Word)})
            for (const char* End : {"", " bela", " 1"}) Pool.push_back(Form + End);
    }
    return Pool;
}

// One search. The order of Fields matters: PartialLength applies to the last of them only, and 0
// means whole values. Row points into Rows, whose record supplies the values sought.
struct TDraw {
    std::vector<std::int16_t> Fields;
    bool CaseInsensitive = false;
    std::int32_t PartialLength = 0;
    std::size_t Row = 0;
};

// Rows and Deleted model in memory what both tables hold, and the expected answer of every search
// is worked out from them alone. Build must run before Run.
class LocateDifferential : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    void Build(std::uint32_t Seed) {
        Random.seed(Seed);
        // The locates on the copy without indexes read it whole each time:
        // from a cache that holds it all rather than from the files.
        korvex::testing::CacheWholeTables(engine());
        Create("Artikli", korvex::testing::ArtikliDefinition(true));
        Create("Kopija", korvex::testing::ArtikliDefinition(false));
        Indexed = &NewCursor("Artikli", true);
        Plain = &NewCursor("Kopija", true);
        Indexed->OpenCursor();
        Plain->OpenCursor();
        const std::vector<std::string> Names = NamePool();
        // Gives 0 to Below - 1. Every call advances Random, so adding, dropping or reordering
        // calls changes all the data and searches that follow for the same seed.
        const auto Pick = [&](int Below) { return int(Random() % unsigned(Below)); };
        // One value in thirty becomes null, so that searches for null occur as well. The argument
        // has already been drawn by then, so a null uses up as many draws as a value.
        const auto Maybe = [&](std::int32_t Value) -> std::optional<std::int32_t> {
            if (Pick(30) == 0) return std::nullopt;
            return Value;
        };
        for (int i = 0; i < RowCount; ++i) {
            // A record to be deleted has a code and a name of its own, so
            // that searches for its values find nothing.
            const bool Gone = Pick(10) == 0;
            TArtikel Row;
            // Live rows share 200 codes, about nine rows to a code, so a search by code usually
            // has several right answers. Row 57, when it is to be deleted, gets "ZZ-57", which no
            // other row has.
            const std::string Koda = (Gone ? "ZZ-" : "AB-") + std::to_string(Gone ? i : Pick(200));
            Row.Koda = Pick(3) == 0 ? korvex::os::Cp1250Lower(Koda) : Koda;
            // Unique, and never 0, so it identifies a record in the answers and leaves 0 free to
            // mean none. It equals the row's position in Rows plus one.
            Row.Verzija = i + 1;
            if (Pick(30) != 0)
                Row.Naziv = Names[std::size_t(Pick(int(Names.size())))] + (Gone ? " " + std::to_string(i) : "");
            // Quantity and date come from the same ranges for deleted rows too, so a search by
            // these alone can still find a live record. Hence Run computes the expected set and
            // does not presume it empty.
            Row.Kolicina = Maybe(Pick(300));
            Row.Datum = Maybe(Day + Pick(400));
            Rows.push_back(Row);
            Deleted.push_back(Gone);
            korvex::testing::AppendArtikel(*Indexed, Row);
            korvex::testing::AppendArtikel(*Plain, Row);
        }
        // Deleting waits until every row is appended, so that record number n still belongs to
        // Rows[n - 1] in both tables.
        for (int n = 1; n <= RowCount; ++n) {
            if (!Deleted[std::size_t(n - 1)]) continue;
            korvex::testing::DeleteArtikel(*Indexed, n);
            korvex::testing::DeleteArtikel(*Plain, n);
        }
        // A filter that stays in the list and out of the way.
        for (TDataCursor* C : {Indexed, Plain})
            C->AddFilter(nullptr, "Kolicina > 1000", nullptr, true, nullptr, false, false, false, false);
    }

    TDraw Draw() {
        // Half the searches take the leading fields of an index, the rest
        // any one to three fields in any order.
        static const std::vector<std::vector<std::int16_t>> IndexLeads = {
            {artikli::Koda},     {artikli::Koda, artikli::Verzija}, {artikli::Naziv}, {artikli::Naziv, artikli::Kolicina},
            {artikli::Naziv, artikli::Datum}, {artikli::Kolicina}, {artikli::Kolicina, artikli::Datum},
            {artikli::Kolicina, artikli::Datum, artikli::Koda}, {artikli::Datum}};
        TDraw D;
        if (Random() % 2 == 0) {
            D.Fields = IndexLeads[Random() % IndexLeads.size()];
        } else {
            std::vector<std::int16_t> All = {artikli::Koda, artikli::Naziv, artikli::Kolicina, artikli::Datum};
            // Shuffling and then cutting to one to three fields gives a random choice in random
            // order. How std::shuffle uses the generator is left to the standard library, so the
            // same seed may give other searches on another platform.
            std::shuffle(All.begin(), All.end(), Random);
            All.resize(1 + Random() % 3);
            D.Fields = All;
        }
        D.CaseInsensitive = Random() % 2 == 0;
        // 0 to 3, drawn whatever the last field is: Locate ignores it unless that field is a
        // string with a value.
        D.PartialLength = std::int32_t(Random() % 4);
        // A deleted record's values every fourth time.
        const bool FromDeleted = Random() % 4 == 0;
        // Draws again until the row is of the wanted kind. It ends only because both kinds exist,
        // as they do with one row in ten deleted out of 2000.
        do D.Row = Random() % Rows.size();
        while (Deleted[D.Row] != FromDeleted);
        return D;
    }

    // Under the locale's comparison, as the filter compares.
    static bool Matches(const TArtikel& Row, const TArtikel& Wanted, const TDraw& D) {
        for (std::size_t i = 0; i < D.Fields.size(); ++i) {
            const bool Last = i + 1 == D.Fields.size();
            const auto Text = [&](const std::optional<std::string>& A, const std::optional<std::string>& B,
                                  std::int32_t Size) {
                // Null equals null and nothing else, not even an empty text. The optional
                // comparisons of the number fields below follow the same rule.
                if (!A || !B) return !A && !B;
                // A length of 0 compares whole texts. For fields {Koda, Naziv} and a partial
                // length of 2, Koda is compared whole and Naziv by its first two characters.
                const std::int32_t Length = Last ? std::min(D.PartialLength, Size) : 0;
                return rezezo::LocaleCompareText(1060, A->c_str(), B->c_str(), D.CaseInsensitive, Length) == 0;
            };
            bool Same = true;
            switch (D.Fields[i]) {
            case artikli::Koda: Same = Text(Row.Koda, Wanted.Koda, 20); break;
            case artikli::Naziv: Same = Text(Row.Naziv, Wanted.Naziv, 60); break;
            case artikli::Kolicina: Same = Row.Kolicina == Wanted.Kolicina; break;
            case artikli::Datum: Same = Row.Datum == Wanted.Datum; break;
            case artikli::Verzija: Same = Row.Verzija == Wanted.Verzija; break;
            // Same stays true here, so the row still counts as a match; the recorded failure is
            // what ends the run.
            default: ADD_FAILURE() << "no such field " << D.Fields[i];
            }
            if (!Same) return false;
        }
        return true;
    }

    void Run(int Count) {
        // Each order serves for a block of 50 calls, so the index path has to return to different
        // remembered orders, physical order among them. All seven are reached only when Count is
        // at least 301.
        static const std::uint8_t Orders[] = {artikli::Primary,   artikli::PoKodiCI,   artikli::PoNazivu,
                                              artikli::PoNazivuCI, artikli::PoKolicini, artikli::PoDatumu,
                                              TDataCursor::NoIndex};
        int ByIndex = 0, Found = 0;
        for (int Call = 0; Call < Count; ++Call) {
            if (Call % 50 == 0) {
                Indexed->SetActiveIndex(Orders[std::size_t(Call / 50) % std::size(Orders)]);
                Plain->SetActiveIndex(Call % 100 == 0 ? TDataCursor::NoIndex : std::uint8_t(0));
                for (TDataCursor* C : {Indexed, Plain}) {
                    C->SetToBegin();
                    // Up to 199 steps, drawn separately for each cursor, so that searches do not
                    // all start from the first record and a return to the old position can be told
                    // from a return to the beginning.
                    for (std::uint32_t Steps = Random() % 200; Steps > 0; --Steps) C->GetNextRecord(nullptr);
                }
            }
            const TDraw D = Draw();
            const TArtikel& Wanted = Rows[D.Row];
            std::set<std::int32_t> Expected;
            for (std::size_t r = 0; r < Rows.size(); ++r)
                if (!Deleted[r] && Matches(Rows[r], Wanted, D)) Expected.insert(Rows[r].Verzija);
            std::uint8_t Index = 0;
            // A case-sensitive prefix goes to the filter (see Locate).
            const std::int16_t Last = D.Fields.back();
            const bool Prefix = D.PartialLength > 0 && ((Last == artikli::Koda && Wanted.Koda) ||
                                                        (Last == artikli::Naziv && Wanted.Naziv));
            // Repeats the choice made in Locate. The range condition is left out because no range
            // is set here, and the prefix rule takes it that the table has a locale.
            const bool IndexPath =
                !(Prefix && !D.CaseInsensitive) &&
                Indexed->FindIndexForFields(std::uint8_t(D.Fields.size()), D.Fields.data(), D.CaseInsensitive, false,
                                            Index);
            ByIndex += IndexPath;
            const std::string Context = "call " + std::to_string(Call) + " row " + std::to_string(D.Row) + " fields " +
                                        std::to_string(D.Fields.size()) + " first " + std::to_string(D.Fields[0]) +
                                        " ci " + std::to_string(D.CaseInsensitive) + " partial " +
                                        std::to_string(D.PartialLength) + " index " + std::to_string(IndexPath);
            // Slot 0 is the indexed table's answer and slot 1 the copy's.
            std::optional<std::int32_t> Answers[2];
            for (TDataCursor* C : {Indexed, Plain}) {
                const bool FilterPath = C == Plain || !IndexPath;
                const TArtikel Got = Check(*C, D, Wanted, Expected, FilterPath, Context);
                Answers[C == Plain] = Got.Verzija != 0 ? std::optional<std::int32_t>(Got.Verzija) : std::nullopt;
            }
            // With several matches the two paths may rightly stop at different records, since they
            // walk in different orders. Only found or not found must agree then; the record itself
            // must agree when just one matches.
            EXPECT_EQ(Answers[0].has_value(), Answers[1].has_value()) << Context;
            if (Expected.size() == 1) {
                EXPECT_EQ(Answers[0], Answers[1]) << Context;
            }
            Found += Answers[0].has_value();
            // Stops at the first failing call, whose context identifies it. The totals below may
            // then fail as well, merely because few calls were made.
            if (HasFailure()) break;
        }
        // Both paths and both answers were really taken.
        EXPECT_GT(ByIndex, Count / 4);
        EXPECT_GT(Found, Count / 4);
        // For 500 calls this asks for more than 10 misses, and the two checks above for more than
        // 125 each.
        EXPECT_GT(Count - Found, Count / 50);
    }

    // One Locate on C; the record found (Verzija 0 when none).
    TArtikel Check(TDataCursor& C, const TDraw& D, const TArtikel& Wanted, const std::set<std::int32_t>& Expected,
                   bool FilterPath, const std::string& Context) {
        auto Values = korvex::testing::NewRecordBuffer(C);
        korvex::testing::FillArtikel(C, *Values, Wanted);
        auto Out = korvex::testing::NewRecordBuffer(C);
        std::vector<rezezo::TFilter*> Filters;
        // Compared by pointer and order afterwards: the temporary filter must be gone and the
        // standing one still in its place.
        for (std::size_t i = 0; i < C.GetFilterCount(); ++i) Filters.push_back(C.GetFilter(i));
        const std::int32_t Count = C.GetRecordCount();
        std::vector<std::uint8_t> Before, After;
        C.GetBookmark(Before);
        const bool Found = C.Locate(std::int32_t(D.Fields.size()), D.Fields.data(), Values.get(), D.CaseInsensitive,
                                    D.PartialLength, Out.get());
        std::vector<rezezo::TFilter*> Now;
        for (std::size_t i = 0; i < C.GetFilterCount(); ++i) Now.push_back(C.GetFilter(i));
        EXPECT_EQ(Now, Filters) << Context;
        EXPECT_EQ(C.GetRecordCount(), Count) << Context << (&C == Plain ? " plain" : " indexed");
        EXPECT_EQ(Found, !Expected.empty()) << Context;
        if (!Found) {
            C.GetBookmark(After);
            // Only the filter path goes back to its bookmark after a miss. The index path may
            // leave the cursor on a neighbouring record, so its position is not checked.
            if (FilterPath) {
                EXPECT_EQ(After, Before) << Context;
            }
            return {};
        }
        const TArtikel Got = korvex::testing::ReadArtikel(C, C.GetCurrentRecord());
        EXPECT_EQ(korvex::testing::ReadArtikel(C, *Out).Verzija, Got.Verzija) << Context;
        EXPECT_TRUE(Matches(Got, Wanted, D)) << Context << " found " << Got.Verzija;
        // Matching values are not enough: a deleted record could have them too, and only the
        // expected set leaves those out.
        EXPECT_EQ(Expected.count(Got.Verzija), 1u) << Context << " found " << Got.Verzija;
        return Got;
    }

    // Seeded once in Build and then used on by Run, so the seed settles both the data and the
    // searches.
    std::mt19937 Random;
    std::vector<TArtikel> Rows;
    std::vector<bool> Deleted;
    TDataCursor* Indexed = nullptr;
    TDataCursor* Plain = nullptr;
};

// Split so that CTest runs the parts side by side.
TEST_F(LocateDifferential, Part1) {
    // Each part gets a fixture of its own, and so builds its tables anew; only the seed differs
    // between the parts.
    Build(1);
    Run(500);
}
TEST_F(LocateDifferential, Part2) {
    Build(2);
    Run(500);
}
TEST_F(LocateDifferential, Part3) {
    Build(3);
    Run(500);
}
TEST_F(LocateDifferential, Part4) {
    Build(4);
    Run(500);
}

}  // namespace
}  // namespace locate_differential_test
