// The order a build in key order puts gathered keys in: the byte-wise sort
// taken for indexes whose keys order as their bytes, and the sort on the
// first weights of a text under a locale, must give the very order of a
// stable sort under the index's own comparison, ties included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"

namespace key_batch_sort_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;

enum : int { ksZapst = 1, ksCena, ksZnesek, ksNaziv };

rezezo::TTableDefinition SortDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(ksZapst, "Zapst", rezezo::TypeInteger), CursorField(ksCena, "Cena", rezezo::TypeInteger),
                CursorField(ksZnesek, "Znesek", rezezo::TypeLargeInt),
                CursorField(ksNaziv, "Naziv", rezezo::TypeString, 0, 10)};
    D.Indexes[0] = CursorIndex("", {ksZapst});
    // Nine bytes with the RecordID: equal prices tie in the first eight.
    D.Indexes[1] = CursorIndex("PoCeni", {ksCena}, false);
    // Eighteen bytes: the tail decides past the first eight.
    D.Indexes[2] = CursorIndex("PoZnesku", {ksZnesek, ksCena}, false);
    D.Indexes[3] = CursorIndex("PoNazivu", {ksNaziv}, false);
    D.Indexes[4] = CursorIndex("PadajoceCene", {ksCena}, false);
    D.Indexes[4].SetFieldDescending(0, true);
    D.IndexCount = 4;
    return D;
}

class KeyBatchSort : public korvex::testing::TCursorFixture, public ::testing::Test {};

TEST_F(KeyBatchSort, TheByteWiseSortGivesTheStableOrderOfTheIndexsOwnComparison) {
    Create("Razvrsti", SortDefinition());
    TDataCursor& C = NewCursor("Razvrsti", true);
    C.OpenCursor();
    // Which indexes take the byte-wise sort: text under a locale and a
    // descending field do not.
    const bool ByBytes[] = {true, true, true, false, false};
    std::mt19937 Gen(17);
    for (std::uint8_t n = 0; n <= 4; ++n) {
        SCOPED_TRACE("index " + std::to_string(n));
        C.SetIndexNumber(n);
        EXPECT_EQ(C.KeysCompareAsBytes(), ByBytes[n]);
        TDataCursor::TKeyBatch Batch;
        Batch.Length = C.GetIndexDesc(n).KeyLength();
        // Bytes from small alphabets, so that whole keys repeat, heads tie
        // while tails differ, and the input is far from sorted: ends of
        // text, ignorable bytes, letters in both cases, the Slovene ones
        // and one that sorts as two.
        static const char Wide[] = "\x00\x01\x7f\x80\xff" "aAbzZ \xe8\xc8\x9a\xdf";
        static const char Narrow[] = "aA\xe8";
        std::vector<std::uint8_t> Key(Batch.Length);
        for (std::uint32_t i = 0; i < 3000; ++i) {
            const bool Few = i % 2 == 0;
            for (std::uint8_t& Byte : Key)
                Byte = static_cast<std::uint8_t>(Few ? Narrow[Gen() % 3] : Wide[Gen() % 15]);
            Key[0] = static_cast<std::uint8_t>(Gen() % 8 != 0);  // the null flag
            Batch.Add(Key.data(), i);
        }
        std::vector<std::uint32_t> Expected(Batch.Size());
        for (std::uint32_t i = 0; i < Expected.size(); ++i) Expected[i] = i;
        std::stable_sort(Expected.begin(), Expected.end(), [&](std::uint32_t A, std::uint32_t B) {
            return C.CompareKeys(Batch.Key(A), Batch.Key(B), Batch.Length) < 0;
        });
        EXPECT_EQ(C.SortKeyBatch(Batch), Expected);
    }
    C.CloseCursor();
}

}  // namespace
}  // namespace key_batch_sort_test
