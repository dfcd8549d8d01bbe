/*
 * Checks key ranges by brute force: whatever a range collects from an index must equal what a
 * predicate selects from a copy of the records held in memory. A constant is encoded into a key
 * image, BuildKeyRange rewrites the start and end keys in place, and the collected record numbers
 * are compared with the copy and then with the sub-tree count. The active index has to be set
 * before a constant is encoded, because case folding is read from it. Later cases test
 * neighbouring keys, the text index and key filling byte by byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/records_bitmap.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/field_values.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/key_range.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/expr/exp_operator_codes.h"
#include "platform/os/codepage1250.h"
#include "platform/os/syscall_counts_testsupport.h"

namespace key_range_test {
namespace {

using korvex::testing::RawRecordLoader;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;
namespace Op = rezezo::ExpOperatorCode;

constexpr int FieldNaziv = 1, FieldKolicina = 2, FieldCena = 3, FieldOpis = 4;
// These numbers are both the slots in D.Indexes and the arguments of SetIndexNumber. They run from
// 1 to 5 without a gap, matching the IndexCount of 5 set below.
constexpr std::uint8_t PoKolicini = 1, PoCeni = 2, PoNazivu = 3, PoNazivuCI = 4, PoNazivuPadajoce = 5;

// Locale 1060, index pages of 1024: Naziv string(30), Kolicina integer,
// Cena float, Opis a word-indexed memo. PoKolicini ascending, PoCeni
// descending, PoNazivu case-sensitive, PoNazivuCI case-insensitive,
// PoNazivuPadajoce descending; none unique.
rezezo::TTableDefinition RangesDefinition() {
    using korvex::testing::CursorField;
    using korvex::testing::CursorIndex;
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    // Small pages hold few keys, which lets 4000 records build the three levels that
    // IndexesHaveThreeLevels asks for.
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(FieldNaziv, "Naziv", rezezo::TypeString, 0, 30),
                CursorField(FieldKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(FieldCena, "Cena", rezezo::TypeFloat),
                CursorField(FieldOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[PoKolicini] = CursorIndex("PoKolicini", {FieldKolicina}, false);
    D.Indexes[PoCeni] = CursorIndex("PoCeni", {FieldCena}, false);
    // The first argument is the position within the index, not the field number: 0 is the index's
    // first field, here Cena.
    D.Indexes[PoCeni].SetFieldDescending(0, true);
    D.Indexes[PoNazivu] = CursorIndex("PoNazivu", {FieldNaziv}, false);
    D.Indexes[PoNazivuCI] = CursorIndex("PoNazivuCI", {FieldNaziv}, false);
    // ConstantKey reads this flag through IndexInfo, so constants for this index are folded the
    // same way as its stored keys.
    D.Indexes[PoNazivuCI].SetCaseInsensitive(true);
    D.Indexes[PoNazivuPadajoce] = CursorIndex("PoNazivuPadajoce", {FieldNaziv}, false);
    D.Indexes[PoNazivuPadajoce].SetFieldDescending(0, true);
    D.IndexCount = 5;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {FieldOpis}, false);
    return D;
}

// Names with case and mark variants, in Windows-1250: č E8, Č C8, š 9A,
// Š 8A, ž 9E, Ž 8E, á E1, Á C1.
const char* const RangeNames[] = {"Smith", "smith", "SMITH", "Smart", "Sm",    "S",       "Sn",     "sn",
                                  "AB",    "ab",    "Ab",    "aB",    "\xC1" "B", "ab ",  "abc",    "ABC",
                                  "aab",   "AAZ",   "",      "\xE8" "aj", "\xC8" "AS", "\x9A" "ola", "\x8A" "OLA",
                                  "\x9E" "aba", "zebra", "Zebra", "car", "cars", "cat", "cab", "cow"};

// The last argument limits the compared length: 0 takes the whole texts here, while the prefix
// case passes 2. The locale must stay equal to LocaleID of the table, or expectations and index
// order would drift apart.
int TextOrder(const std::string& A, const std::string& B, bool IgnoreCase) {
    return rezezo::LocaleCompareText(1060, A.c_str(), B.c_str(), IgnoreCase, 0);
}

}  // namespace

// An empty optional is a field without a value. For Naziv that differs from the empty text, which
// has a value and sorts above it.
struct RangeRecord {
    std::optional<std::string> Naziv;
    std::optional<std::int32_t> Kolicina;
    std::optional<double> Cena;
    bool Deleted = false;
};

// The table "Ranges" with Count seeded records, a tenth of them deleted,
// and an exclusive cursor on it.
class KeyRangeTable : public ::testing::Test, public korvex::testing::TCursorFixture {
public:
    // Draws all data from one seeded generator, so equal arguments give an equal table. The order
    // of the draws is part of that: one more or one fewer call to Random changes every record
    // after it. A Count of 0 leaves an empty table with its indexes, which is enough for cases
    // that only work on key images.
    void Fill(int Count, unsigned Seed) {
        Create("Ranges", RangesDefinition());
        Cursor = &NewCursor("Ranges", true);
        Cursor->OpenCursor();
        std::mt19937 Random(Seed);
        RawRecordLoader Loader(*Cursor);
        for (int i = 0; i < Count; ++i) {
            RangeRecord R;
            if (Random() % 20 != 0) R.Naziv = RangeNames[Random() % std::size(RangeNames)];
            if (Random() % 12 != 0) {
                // Some values near the byte edges, so that steps carry.
                const std::int32_t Edges[] = {255, 256, 257, 10, 11, 9, -1, 0, 2147483647, -2147483647 - 1};
                // One value in five comes from the edge list, the others lie between -300 and 599.
                // The list also repeats 9, 10 and 11, so the bound 10 used by the cases has
                // duplicates and direct neighbours.
                R.Kolicina = Random() % 5 == 0 ? Edges[Random() % std::size(Edges)]
                                               : std::int32_t(Random() % 900) - 300;
            }
            // One price in seven is exactly 10.0, which puts many equal keys on the bound tested
            // later. The rest run from -50 to 49.95 in steps of 0.05.
            if (Random() % 20 != 0) R.Cena = Random() % 7 == 0 ? 10.0 : double(std::int32_t(Random() % 2000) - 1000) / 20;
            Bytes Image = Loader.NewImage();
            if (R.Naziv) Loader.SetString(Image, FieldNaziv, *R.Naziv);
            if (R.Kolicina) Loader.SetInteger(Image, FieldKolicina, *R.Kolicina);
            if (R.Cena) Loader.SetField(Image, FieldCena, &*R.Cena, sizeof(double));
            const std::uint32_t Number = Loader.Append(Image, true);
            // Records is indexed by physical number, so slot 0 is only padding and the loops over
            // it start at 1.
            if (Records.size() <= Number) Records.resize(Number + 1);
            Records[Number] = R;
        }
        // Deleting starts after the last append, so no later record can take over a number whose
        // entry in Records is already marked.
        for (std::size_t n = 1; n < Records.size(); ++n)
            if (Random() % 10 == 0) {
                Loader.Delete(std::uint32_t(n), true);
                Records[n].Deleted = true;
            }
        Cursor->RecalcRange();
    }
    // The constant's key for the active index's first field: has-value 1 and
    // its key image, upper-cased on a case-insensitive index.
    Bytes ConstantKey(int Field, const void* Value, std::size_t Size) {
        // The image starts as zeros, so the bytes behind the first field are 0 until BuildKeyRange
        // fills them.
        Bytes Key(TDataCursor::KeyImageSize, 0);
        const rezezo::TFieldDescriptor& D = *Cursor->GetFieldDesc(Field);
        // The buffer covers the larger of the value and the field's physical size. A short text is
        // thus followed by zeros across the field, and a text longer than the field still fits for
        // the over-long prefix case.
        Bytes Buffer(std::max<std::size_t>(Size, D.PhysicalSize()) + 1, 0);
        std::memcpy(Buffer.data(), Value, Size);
        Key[0] = 1;
        rezezo::EncodeFieldKey(D, Buffer.data(), Key.data(), Cursor->IndexInfo().CaseInsensitive, 1060);
        return Key;
    }
    Bytes IntegerKey(std::int32_t V) { return ConstantKey(FieldKolicina, &V, sizeof V); }
    Bytes FloatKey(double V) { return ConstantKey(FieldCena, &V, sizeof V); }
    // The extra byte carries the closing #0 into the buffer.
    Bytes TextKey(const std::string& V) { return ConstantKey(FieldNaziv, V.c_str(), V.size() + 1); }
    std::uint16_t KeySizeOf(int Field) { return rezezo::FieldKeySize(*Cursor->GetFieldDesc(Field)); }

    std::vector<std::int32_t> Collect(const Bytes& Start, const Bytes& End) {
        rezezo::TRecordsBitmap Set;
        // The set is sized to all physical records, deleted ones included, because its members are
        // physical numbers.
        Set.SetRecordCount(std::int32_t(Cursor->GetPhysicalRecordCount()));
        Cursor->CollectKeyRange(Start.data(), End.data(), Set);
        return Members(Set);
    }
    static std::vector<std::int32_t> Members(const rezezo::TRecordsBitmap& Set) {
        std::vector<std::int32_t> Out;
        // FindNextRecord moves n on to the next member, so the numbers come out ascending. The
        // comparison with Expected and the binary search in the prefix case both rely on that
        // order.
        for (std::int32_t n = 0; Set.FindNextRecord(n, 1);) Out.push_back(n);
        return Out;
    }
    template <class Pred>
    std::vector<std::int32_t> Expected(Pred&& Selects) const {
        // Walks the physical numbers upwards and skips deleted records, which must have no entries
        // left in the indexes.
        std::vector<std::int32_t> Out;
        for (std::size_t n = 1; n < Records.size(); ++n)
            if (!Records[n].Deleted && Selects(Records[n])) Out.push_back(std::int32_t(n));
        return Out;
    }

    TDataCursor* Cursor = nullptr;
    std::vector<RangeRecord> Records;  // by physical number
};

// ---- Ranges on a table whose indexes have three levels ----

class KeyRangeCases : public KeyRangeTable {
protected:
    // The table is filled once per process and every case opens a copy of
    // its files: the cases read it and change none of it.
    KeyRangeCases() {
        // A fixture object is built for each test, but these statics last for the whole process.
        // The first test fills the table and keeps its file images, and later ones write those
        // images into their own folder and take Filled as their records.
        static std::vector<std::pair<std::string, Bytes>> Files;
        static std::vector<RangeRecord> Filled;
        if (Files.empty()) {
            Fill(4000, 20261213);
            // The cursor and its table are closed before the files are read, so the images are
            // taken from files that are no longer in use. A new cursor is therefore opened below
            // on either path.
            Cursor->CloseCursor();
            directory().CloseUnusedTables();
            for (const auto& Entry : std::filesystem::directory_iterator(folder().path()))
                if (Entry.path().stem() == "Ranges")
                    Files.emplace_back(Entry.path().filename().string(),
                                       korvex::testing::ReadFileBytes(Entry.path().string()));
            Filled = Records;
        } else {
            for (const auto& [Name, Image] : Files) korvex::testing::WriteFileBytes(path() + Name, Image);
            Records = Filled;
        }
        Cursor = &NewCursor("Ranges", true);
        Cursor->OpenCursor();
        Cursor->RecalcRange();
    }
    // Builds Op's range from the given keys, then checks the collected set
    // against Selects and the count against the set.
    template <class Pred>
    void Check(const std::string& What, std::uint8_t Op, std::uint8_t Type, std::uint16_t KeySize,
               std::uint16_t Partial, Bytes Start, Bytes End, bool IsNull, bool NoNullExclusion, Pred&& Selects) {
        // Start and End were passed by value because this call rewrites both. On return they are
        // complete keys, with every byte after the compared part filled low or high.
        Cursor->BuildKeyRange(Op, Type, KeySize, Partial, Start.data(), End.data(), IsNull, NoNullExclusion);
        const std::vector<std::int32_t> Got = Collect(Start, End);
        EXPECT_EQ(Got, Expected(Selects)) << What;
        // The count is held against the collected set, not the expected one, so a wrong range and
        // a wrong count show up as separate failures.
        EXPECT_EQ(Cursor->CountKeysInRange(Start.data(), End.data()), std::int32_t(Got.size())) << What;
    }
};

// Guards the data the other cases stand on: with fewer records or larger pages the trees could
// become shallow, and the descent through inner pages would go untested.
TEST_F(KeyRangeCases, IndexesHaveThreeLevels) {
    for (std::uint8_t Index : {PoKolicini, PoCeni, PoNazivu, PoNazivuCI}) {
        Cursor->SetIndexNumber(Index);
        korvex::testing::BTreeChecker Checker(*Cursor);
        EXPECT_TRUE(Checker.Check().empty());
        EXPECT_GE(Checker.Depth(), 3u) << int(Index);
    }
}

TEST_F(KeyRangeCases, IntegerRangesMatchTheValues) {
    Cursor->SetIndexNumber(PoKolicini);
    const std::uint16_t S = KeySizeOf(FieldKolicina);
    // All zeros, so the has-value byte is 0 and the key means no value. It also serves as the end
    // key of one-sided ranges, where BuildKeyRange overwrites whatever it holds.
    const Bytes Null(TDataCursor::KeyImageSize, 0);
    // The least value is written as a subtraction because 2147483648 does not fit an int as a
    // literal.
    const std::int32_t Max = 2147483647, Min = -2147483647 - 1;
    const auto Has = [](const RangeRecord& R) { return R.Kolicina.has_value(); };
    struct Case {
        const char* What;
        std::uint8_t Op;
        std::int32_t V;
        // A plain function pointer takes only lambdas without captures, so the bound is handed in
        // as V.
        bool (*Selects)(std::int32_t Value, std::int32_t V);
    };
    // For > 255 the last value byte is 255, wraps to 0 and carries into the byte before it. For >
    // the greatest, the carry runs through all four bytes to the has-value byte. KeyNeighbour then
    // reports no neighbour, and BuildKeyRange returns the highest key as start and the lowest as
    // end, which selects nothing.
    const Case Cases[] = {
        {"= 10", Op::Equal, 10, [](std::int32_t X, std::int32_t V) { return X == V; }},
        {"> 10", Op::Greater, 10, [](std::int32_t X, std::int32_t V) { return X > V; }},
        {"> 255 (a carry)", Op::Greater, 255, [](std::int32_t X, std::int32_t V) { return X > V; }},
        {"< 256 (a borrow)", Op::Less, 256, [](std::int32_t X, std::int32_t V) { return X < V; }},
        {"< 10", Op::Less, 10, [](std::int32_t X, std::int32_t V) { return X < V; }},
        {">= 10", Op::GreaterOrEqual, 10, [](std::int32_t X, std::int32_t V) { return X >= V; }},
        {"<= -1", Op::LessOrEqual, -1, [](std::int32_t X, std::int32_t V) { return X <= V; }},
        {"> 0", Op::Greater, 0, [](std::int32_t X, std::int32_t V) { return X > V; }},
        {"> the greatest", Op::Greater, Max, [](std::int32_t X, std::int32_t V) { return X > V; }},
        {"< the least", Op::Less, Min, [](std::int32_t X, std::int32_t V) { return X < V; }},
        {">= the greatest", Op::GreaterOrEqual, Max, [](std::int32_t X, std::int32_t V) { return X >= V; }},
        {"<= the least", Op::LessOrEqual, Min, [](std::int32_t X, std::int32_t V) { return X <= V; }},
    };
    // With NoNullExclusion false the one-sided ranges get has-value 1 at both ends, so records
    // without a value stay out. Has is tested first because the optional is read right after it.
    for (const Case& C : Cases)
        Check(C.What, C.Op, rezezo::TypeInteger, S, 0, IntegerKey(C.V), Null, false, false,
              [&](const RangeRecord& R) { return Has(R) && C.Selects(*R.Kolicina, C.V); });

    // For a null constant only the has-value byte is kept and the rest is filled from byte 1 on,
    // so the range spans all entries with has-value 0. The <> case sets that byte to 1 at both
    // ends and spans all values instead.
    Check("= NULL", Op::Equal, rezezo::TypeInteger, S, 0, Null, Null, true, false,
          [&](const RangeRecord& R) { return !Has(R); });
    Check("<> NULL", Op::NotEqual, rezezo::TypeInteger, S, 0, Null, Null, true, false, Has);
    Check(">= NULL as =", Op::GreaterOrEqual, rezezo::TypeInteger, S, 0, Null, Null, true, false,
          [&](const RangeRecord& R) { return !Has(R); });
    Check("BETWEEN 5 AND 50", Op::Between, rezezo::TypeInteger, S, 0, IntegerKey(5), IntegerKey(50), false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Kolicina >= 5 && *R.Kolicina <= 50; });
    // Reversed bounds are not put in order: the start key lies above the end key and the range is
    // empty.
    Check("BETWEEN 50 AND 5", Op::Between, rezezo::TypeInteger, S, 0, IntegerKey(50), IntegerKey(5), false, false,
          [](const RangeRecord&) { return false; });

    // <> 10 and NOT BETWEEN as two ranges without NULL exclusion: the
    // records without a value fall into the lower one.
    const auto Union = [&](std::uint8_t LowOp, std::int32_t Low, std::uint8_t HighOp, std::int32_t High) {
        // With NoNullExclusion true the lower range starts at the lowest key, whose has-value byte
        // is 0, and so takes in the records without a value. The upper one starts from a constant
        // with has-value 1 and leaves them out.
        Bytes A = IntegerKey(Low), AEnd(TDataCursor::KeyImageSize, 0);
        Bytes B = IntegerKey(High), BEnd(TDataCursor::KeyImageSize, 0);
        Cursor->BuildKeyRange(LowOp, rezezo::TypeInteger, S, 0, A.data(), AEnd.data(), false, true);
        Cursor->BuildKeyRange(HighOp, rezezo::TypeInteger, S, 0, B.data(), BEnd.data(), false, true);
        std::vector<std::int32_t> Got = Collect(A, AEnd);
        const std::vector<std::int32_t> Upper = Collect(B, BEnd);
        // The two results are joined without removing duplicates, so a record found in both ranges
        // would make the comparison fail.
        Got.insert(Got.end(), Upper.begin(), Upper.end());
        std::sort(Got.begin(), Got.end());
        return Got;
    };
    EXPECT_EQ(Union(Op::Less, 10, Op::Greater, 10),
              Expected([&](const RangeRecord& R) { return !Has(R) || *R.Kolicina != 10; }));
    EXPECT_EQ(Union(Op::Less, 5, Op::Greater, 50),
              Expected([&](const RangeRecord& R) { return !Has(R) || *R.Kolicina < 5 || *R.Kolicina > 50; }));
}

TEST_F(KeyRangeCases, GoldenBoundsOfExclusiveIntegerRanges) {
    Cursor->SetIndexNumber(PoKolicini);
    const std::uint16_t K = Cursor->KeyLength();
    // One has-value byte, four value bytes and four RecordID bytes.
    ASSERT_EQ(K, 9);
    // The three pairs cover a step without a carry, a carry over one byte, and a carry from the
    // last value byte up to the first.
    for (const auto& [V, Next] : {std::pair{10, 11}, std::pair{255, 256}, std::pair{-1, 0}}) {
        Bytes Start = IntegerKey(V), End(TDataCursor::KeyImageSize, 0);
        Cursor->BuildKeyRange(Op::Greater, rezezo::TypeInteger, 4, 0, Start.data(), End.data(), false, false);
        Bytes Want = IntegerKey(Next);  // RecordID bytes filled low: 0
        EXPECT_TRUE(std::equal(Start.begin(), Start.begin() + K, Want.begin())) << V;
        // The has-value byte ends at 1, not 255, because it takes only 0 or 1; the value and
        // RecordID bytes are filled high.
        const Bytes HighEnd = {1, 255, 255, 255, 255, 255, 255, 255, 255};
        EXPECT_TRUE(std::equal(HighEnd.begin(), HighEnd.end(), End.begin())) << V;
    }
}

// On a descending index BuildKeyRange mirrors the operator. Here > 10 becomes Less in key order:
// the range starts at the lowest key and ends one step before the key of 10, a step StepKey makes
// by raising the value bytes.
TEST_F(KeyRangeCases, DescendingFloatRangesMatchTheValues) {
    Cursor->SetIndexNumber(PoCeni);
    const std::uint16_t S = KeySizeOf(FieldCena);
    const Bytes Null(TDataCursor::KeyImageSize, 0);
    const auto Has = [](const RangeRecord& R) { return R.Cena.has_value(); };
    Check("> 10", Op::Greater, rezezo::TypeFloat, S, 0, FloatKey(10), Null, false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena > 10; });
    Check("< 10", Op::Less, rezezo::TypeFloat, S, 0, FloatKey(10), Null, false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena < 10; });
    Check(">= 10", Op::GreaterOrEqual, rezezo::TypeFloat, S, 0, FloatKey(10), Null, false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena >= 10; });
    Check("<= -2.5", Op::LessOrEqual, rezezo::TypeFloat, S, 0, FloatKey(-2.5), Null, false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena <= -2.5; });
    Check("= 10", Op::Equal, rezezo::TypeFloat, S, 0, FloatKey(10), Null, false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena == 10; });
    // The bounds are passed in value order, lower first. BuildKeyRange swaps them on a descending
    // field, where the key of 5 sorts before the key of -5.
    Check("BETWEEN -5 AND 5", Op::Between, rezezo::TypeFloat, S, 0, FloatKey(-5), FloatKey(5), false, false,
          [&](const RangeRecord& R) { return Has(R) && *R.Cena >= -5 && *R.Cena <= 5; });
    Check("= NULL", Op::Equal, rezezo::TypeFloat, S, 0, Null, Null, true, false,
          [&](const RangeRecord& R) { return !Has(R); });
}

TEST_F(KeyRangeCases, TextRangesFollowTheLocaleWithCaseAndMarks) {
    const Bytes Null(TDataCursor::KeyImageSize, 0);
    const std::uint16_t S = KeySizeOf(FieldNaziv);
    const std::string Bounds[] = {"AB", "ab", "Ab", "aB", "Sm", "smith", "SMITH", "", "\xC8" "as", "Zebra", "zz"};
    // A name without a value sorts below every text.
    for (std::uint8_t Index : {PoNazivu, PoNazivuCI, PoNazivuPadajoce}) {
        Cursor->SetIndexNumber(Index);
        // The case-insensitive index holds folded keys, so 'ab' also finds 'AB' there and the
        // expectation has to ignore case too.
        const bool Fold = Index == PoNazivuCI;
        for (const std::string& T : Bounds)
            for (std::uint8_t O : {Op::Greater, Op::Less, Op::GreaterOrEqual, Op::LessOrEqual, Op::Equal}) {
                const auto Selects = [&](const RangeRecord& R) {
                    // Unlike numbers, text ranges do not force has-value 1, so < and <= include
                    // the names without a value. The -1 places them below every bound, even the
                    // empty text: < '' selects exactly those records.
                    const int C = R.Naziv ? TextOrder(*R.Naziv, T, Fold) : -1;
                    switch (O) {
                    case Op::Greater: return C > 0;
                    case Op::Less: return C < 0;
                    case Op::GreaterOrEqual: return C >= 0;
                    case Op::LessOrEqual: return C <= 0;
                    default: return C == 0;
                    }
                };
                Check("index " + std::to_string(Index) + " op " + std::to_string(O) + " '" + T + "'", O,
                      rezezo::TypeString, S, 0, TextKey(T), Null, false, false, Selects);
            }
    }
}

// A prefix keeps the has-value byte plus the given number of text bytes, three in all for 'Sm'
// over 2, and fills the rest with the lowest or highest sort character. The prefix of 40 is cut to
// the field's key size first, so the kept part cannot run into the RecordID.
TEST_F(KeyRangeCases, PrefixRangesCoverThePrefixOnly) {
    const Bytes Null(TDataCursor::KeyImageSize, 0);
    const std::uint16_t S = KeySizeOf(FieldNaziv);
    // Case-insensitive: exactly the names whose first two letters are SM.
    Cursor->SetIndexNumber(PoNazivuCI);
    Check("= 'Sm' over 2", Op::Equal, rezezo::TypeString, S, 2, TextKey("Sm"), Null, false, false,
          [](const RangeRecord& R) {
              return R.Naziv && R.Naziv->size() >= 2 &&
                     rezezo::LocaleCompareText(1060, R.Naziv->c_str(), "SM", true, 2) == 0;
          });
    // A prefix longer than the field: no name is that long.
    Check("= over-long prefix", Op::Equal, rezezo::TypeString, S, 40, TextKey(std::string(40, 'S')), Null, false,
          false, [](const RangeRecord&) { return false; });
    // Case-sensitive: Smith and Smart inside, Sn and S outside.
    Cursor->SetIndexNumber(PoNazivu);
    // Only the names listed below are checked on this index. Other case variants of the prefix,
    // such as smith and SMITH, are left open.
    Bytes Start = TextKey("Sm"), End = Null;
    Cursor->BuildKeyRange(Op::Equal, rezezo::TypeString, S, 2, Start.data(), End.data(), false, false);
    const std::vector<std::int32_t> Got = Collect(Start, End);
    for (std::size_t n = 1; n < Records.size(); ++n) {
        if (Records[n].Deleted || !Records[n].Naziv) continue;
        const std::string& Name = *Records[n].Naziv;
        const bool In = std::binary_search(Got.begin(), Got.end(), std::int32_t(n));
        if (Name == "Smith" || Name == "Smart" || Name == "Sm") {
            EXPECT_TRUE(In) << Name;
        }
        if (Name == "Sn" || Name == "S" || Name == "sn" || Name == "AB") {
            EXPECT_FALSE(In) << Name;
        }
    }
}

TEST_F(KeyRangeCases, StartAboveEndCollectsAndCountsNothing) {
    Cursor->SetIndexNumber(PoKolicini);
    Bytes Start = IntegerKey(50), End = IntegerKey(5);
    // Five bytes are the has-value byte and the integer, so only the RecordID is filled here.
    Cursor->FillKeyLow(Start.data(), 5);
    Cursor->FillKeyHigh(End.data(), 5);
    EXPECT_TRUE(Collect(Start, End).empty());
    EXPECT_EQ(Cursor->CountKeysInRange(Start.data(), End.data()), 0);
    // From the lowest to the highest key the range takes in every entry, those without a value
    // included, so the count equals the number of records not deleted.
    Cursor->SetLowestKey(Start.data());
    Cursor->SetHighestKey(End.data());
    EXPECT_EQ(Cursor->CountKeysInRange(Start.data(), End.data()), std::int32_t(Expected([](auto&) { return true; }).size()));
}

TEST_F(KeyRangeCases, RandomRangeCountsEqualCollectionsWithFewReads) {
    std::mt19937 Random(7);
    for (std::uint8_t Index : {PoKolicini, PoCeni, PoNazivu}) {
        Cursor->SetIndexNumber(Index);
        korvex::testing::BTreeChecker Checker(*Cursor);
        ASSERT_TRUE(Checker.Check().empty());
        // Keys that really occur in the index put many bounds exactly on an entry, where being off
        // by one would change the count.
        const std::vector<Bytes> Keys = Checker.Keys();
        const std::uint16_t K = Cursor->KeyLength();
        const int Rounds = Index == PoKolicini ? 400 : 300;
        for (int i = 0; i < Rounds; ++i) {
            // Bounds from real keys, cut to a prefix and filled, or the edges.
            const auto Pick = [&](bool Low) {
                Bytes Key(TDataCursor::KeyImageSize, 0);
                const Bytes& From = Keys[Random() % Keys.size()];
                std::copy(From.begin(), From.end(), Key.begin());
                // Keep runs from 0 to K: 0 gives a wholly filled key, K leaves the entry's own key
                // with its RecordID, and values between cut it anywhere, even inside a field.
                const std::uint16_t Keep = std::uint16_t(Random() % (K + 1));
                Low ? Cursor->FillKeyLow(Key.data(), Keep) : Cursor->FillKeyHigh(Key.data(), Keep);
                if (Random() % 10 == 0) Low ? Cursor->SetLowestKey(Key.data()) : Cursor->SetHighestKey(Key.data());
                return Key;
            };
            // The two picks are independent, so the start may lie above the end. Count and
            // collection must then both come out empty.
            const Bytes Start = Pick(true), End = Pick(false);
            const std::int32_t Count = Cursor->CountKeysInRange(Start.data(), End.data());
            ASSERT_EQ(Count, std::int32_t(Collect(Start, End).size())) << "index " << int(Index) << " round " << i;
            if (i % 50 == 0) {
                const long Reads = korvex::testing::LeastReadCalls(
                    [&] { Cursor->DiscardBuffers(false, false, false); },
                    [&] { Cursor->CountKeysInRange(Start.data(), End.data()); });
                // Counting descends once for each bound, so it may read at most two paths from
                // root to leaf, however many entries lie between them.
                EXPECT_LE(Reads, long(2 * Checker.Depth())) << "index " << int(Index);
            }
        }
    }
}

// ---- Neighbouring texts ----

// The smallest key above a text (largest below it) has no key of the
// population strictly between: checked against every text of a population
// rich in case and mark variants, on an ascending and a descending index.
TEST_F(KeyRangeTable, TextNeighboursLeaveNothingBetween) {
    // The table stays empty: the case needs only the indexes' field layout and locale, and
    // compares key images that are never inserted.
    Fill(0, 1);
    const std::uint16_t S = KeySizeOf(FieldNaziv);
    std::mt19937 Random(99);
    const std::string Alphabet = "aAbBcCsSzZ \xE1\xC1\xE8\xC8\x9A\x8A\x9E\x8E-0";
    std::vector<std::string> Texts = {"", "a", "A", "z", "\x8E", std::string(30, '\x8E'), std::string(30, 'a')};
    for (int i = 0; i < 400; ++i) {
        std::string T;
        // At most four characters from a small alphabet, so many texts share their letters and
        // differ only in case or marks, where stepping single characters would miss a neighbour.
        for (std::size_t n = Random() % 5; n > 0; --n) T += Alphabet[Random() % Alphabet.size()];
        Texts.push_back(T);
    }
    for (std::uint8_t Index : {PoNazivu, PoNazivuPadajoce}) {
        Cursor->SetIndexNumber(Index);
        std::vector<Bytes> Keys;
        for (const std::string& T : Texts) Keys.push_back(TextKey(T));
        // The has-value byte and the text without the RecordID, the same span KeyNeighbour
        // compares.
        const std::uint16_t Compared = std::uint16_t(S + 1);
        // Every third text serves as the bound, but each bound is checked against all texts.
        for (std::size_t b = 0; b < Texts.size(); b += 3) {
            for (bool After : {true, false}) {
                // The key must begin as a copy of the bound, because the search may step it in
                // place.
                Bytes Key = Keys[b];
                const bool Found = After ? Cursor->NextKeyAfter(Key.data(), Keys[b].data(), S, rezezo::TypeString)
                                         : Cursor->PriorKeyBefore(Key.data(), Keys[b].data(), S, rezezo::TypeString);
                for (std::size_t s = 0; s < Texts.size(); ++s) {
                    const int ToBound = Cursor->CompareKeys(Keys[s].data(), Keys[b].data(), Compared);
                    const bool Beyond = After ? ToBound > 0 : ToBound < 0;
                    // When no neighbour is reported, no text of the population may lie beyond the
                    // bound.
                    if (!Found) {
                        EXPECT_FALSE(Beyond) << "index " << int(Index) << " '" << Texts[b] << "' '" << Texts[s] << "'";
                        continue;
                    }
                    const int ToKey = Cursor->CompareKeys(Keys[s].data(), Key.data(), Compared);
                    // A text lies beyond the bound exactly when it reaches the neighbour or passes
                    // it. A text strictly between the two would be beyond the bound but short of
                    // the key, and fail here.
                    EXPECT_EQ(Beyond, After ? ToKey >= 0 : ToKey <= 0)
                        << "index " << int(Index) << (After ? " after '" : " before '") << Texts[b] << "', '"
                        << Texts[s] << "'";
                }
            }
        }
    }
}

// ---- The text index ----

TEST_F(KeyRangeTable, TextIndexEdgesAndWordPrefixes) {
    Fill(0, 1);
    RawRecordLoader Loader(*Cursor);
    const char* const Words[] = {"car", "cars", "cart", "cat", "cab", "cow", "red", "scar"};
    std::vector<std::uint32_t> Numbers;
    // The text index has to be active before the keys are built and inserted. The records
    // themselves have empty images; the word keys are added by hand.
    Cursor->SetIndexNumber(TDataCursor::TextIndexNumber);
    for (const char* W : Words) {
        Numbers.push_back(Loader.Append(Loader.NewImage(), true));
        Bytes Key(TDataCursor::KeyImageSize, 0);
        Cursor->BuildTextWordKey(FieldOpis, W, Numbers.back(), Key.data());
        Cursor->InsertKey(Key.data(), Numbers.back());
    }
    ASSERT_EQ(Cursor->KeyLength(), rezezo::text_key_layout::KeyLength);
    const auto& Sorts = rezezo::Engine().GetLocaleSortTable(1060);
    // Starting from 7 exposes any byte that the edge functions leave unwritten.
    Bytes Low(TDataCursor::KeyImageSize, 7), High(TDataCursor::KeyImageSize, 7);
    Cursor->SetLowestKey(Low.data());
    Cursor->SetHighestKey(High.data());
    for (std::size_t p = 0; p < 68; ++p) {
        const bool Word = p >= 3 && p < 64;
        EXPECT_EQ(Low[p], Word ? Sorts[0] : 0) << p;
        EXPECT_EQ(High[p], Word ? Sorts[255] : 255) << p;
    }
    // Eight keys are present, yet the count is 0: CountKeysInRange does not count on the text
    // index, so its 0 there does not mean an empty range.
    EXPECT_EQ(Cursor->CountKeysInRange(Low.data(), High.data()), 0);

    // A word prefix counts the field-number bytes in its length.
    const auto Prefix = [&](const std::string& Word, std::uint16_t Partial) {
        // Lays the key out by hand: has-value 1, the field number in bytes 1 and 2, the word from
        // byte 3. The word must be given in upper case, as the index stores it.
        Bytes Start(TDataCursor::KeyImageSize, 0), End(TDataCursor::KeyImageSize, 0);
        Start[0] = 1;
        rezezo::EncodeWordKey(std::uint16_t(FieldOpis), Start.data() + 1);
        std::memcpy(Start.data() + 3, Word.data(), Word.size());
        Cursor->BuildKeyRange(Op::Equal, rezezo::TypeString, rezezo::text_key_layout::KeySize, Partial, Start.data(),
                              End.data(), false, false);
        std::vector<std::string> Got;
        // Numbers was filled in the order of Words, so a record number's position there leads back
        // to its word.
        for (std::int32_t n : Collect(Start, End))
            Got.push_back(Words[std::find(Numbers.begin(), Numbers.end(), std::uint32_t(n)) - Numbers.begin()]);
        std::sort(Got.begin(), Got.end());
        return Got;
    };
    EXPECT_EQ(Prefix("CAR", 2 + 3), (std::vector<std::string>{"car", "cars", "cart"}));
    // A partial length of 0 compares the whole word part, including the zeros after CAR, so 'cars'
    // differs at the fourth letter and drops out.
    EXPECT_EQ(Prefix("CAR", 0), (std::vector<std::string>{"car"}));
    EXPECT_EQ(Prefix("C", 2 + 1), (std::vector<std::string>{"cab", "car", "cars", "cart", "cat", "cow"}));
}

// ---- Key filling ----

// Field by field after the kept bytes: the rest of a partly kept field from
// the kept length on, later fields whole with their has-value bytes, the
// RecordID last, each by its type and direction.
TEST_F(KeyRangeTable, FillingFollowsEachFieldsTypeAndDirection) {
    rezezo::TTableDefinition D = RangesDefinition();
    D.Indexes[1] = korvex::testing::CursorIndex("KolicinaNaziv", {FieldKolicina, FieldNaziv, FieldCena}, false);
    // Position 1 is the index's second field, Naziv, placed between two ascending fields so that
    // the change of direction shows on both sides.
    D.Indexes[1].SetFieldDescending(1, true);
    D.IndexCount = 1;
    Create("Fill", D);
    TDataCursor& C = NewCursor("Fill", true);
    C.OpenCursor();
    C.SetIndexNumber(1);
    // Kolicina 0-4, Naziv 5-36 (descending), Cena 37-45, RecordID 46-49.
    ASSERT_EQ(C.KeyLength(), 50);
    EXPECT_EQ(C.KeyFieldTypeAt(4), rezezo::TypeInteger);
    EXPECT_EQ(C.KeyFieldTypeAt(5), rezezo::TypeString);
    EXPECT_TRUE(C.KeyFieldDescendingAt(36));
    EXPECT_FALSE(C.KeyFieldDescendingAt(37));
    EXPECT_EQ(C.KeyFieldTypeAt(45), rezezo::TypeFloat);
    // The RecordID belongs to no key field, so its bytes report type 0.
    EXPECT_EQ(C.KeyFieldTypeAt(46), 0);
    const auto& Sorts = rezezo::Engine().GetLocaleSortTable(1060);
    Bytes Low(TDataCursor::KeyImageSize, 7), High(TDataCursor::KeyImageSize, 7);
    // Keeping three bytes cuts Kolicina in the middle: bytes 0 to 2 must stay 7 and filling begins
    // at byte 3.
    C.FillKeyLow(Low.data(), 3);
    C.FillKeyHigh(High.data(), 3);
    for (std::size_t p = 0; p < 50; ++p) {
        std::uint8_t WantLow = 0, WantHigh = 255;
        if (p < 3) WantLow = WantHigh = 7;
        else if (p >= 5 && p <= 36) WantLow = Sorts[255], WantHigh = Sorts[0];
        EXPECT_EQ(Low[p], WantLow) << p;
        EXPECT_EQ(High[p], WantHigh) << p;
    }
    // The lowest and highest keys: has-value 0 and 1, reversed on the
    // descending field.
    C.SetLowestKey(Low.data());
    C.SetHighestKey(High.data());
    EXPECT_EQ(Low[0], 0);
    // Unlike plain filling, the edge keys then set each has-value byte to 0 or 1. On a descending
    // field 1 sorts first, so the lowest key carries 1 there and the highest carries 0.
    EXPECT_EQ(Low[5], 1);
    EXPECT_EQ(Low[6], Sorts[255]);
    EXPECT_EQ(High[0], 1);
    EXPECT_EQ(High[5], 0);
    EXPECT_EQ(High[6], Sorts[0]);
    // Confirms through the cursor's own comparison, over all 50 bytes, that the mixed directions
    // still put the lowest key before the highest.
    EXPECT_LT(C.CompareKeys(Low.data(), High.data(), 50), 0);
}

}  // namespace key_range_test
