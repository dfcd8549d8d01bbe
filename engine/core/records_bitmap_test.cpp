// Record bitmaps: the listed edge cases as one table, then a differential
// run against std::vector<bool>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/core/records_bitmap.h"

namespace rezezo {
namespace records_bitmap_test {

// Collects the members through TestRecord, which reads the bits directly, so a comparison of sets
// does not depend on the span, the count or the searches.
std::set<std::int32_t> BitmapMembers(const TRecordsBitmap& B) {
    std::set<std::int32_t> Out;
    for (std::int32_t n = 1; n <= B.GetRecordCount(); ++n)
        if (B.TestRecord(n)) Out.insert(n);
    return Out;
}

// The count is set first because SetRecord ignores numbers above it. Nothing is cleared: members B
// already has up to N remain, so the callers pass new bitmaps.
void BitmapFill(TRecordsBitmap& B, std::int32_t N, std::initializer_list<std::int32_t> Records) {
    B.SetRecordCount(N);
    for (auto n : Records) B.SetRecord(n);
}

// One row of the table below: the name goes into the failure trace, and the check builds its own
// bitmaps, so rows do not affect each other.
struct BitmapEdgeCase {
    const char* Name;
    std::function<void()> Check;
};

TEST(RecordsBitmapEdges, ListedCases) {
    const std::vector<BitmapEdgeCase> Cases = {
        {"N=40 has two words; all set counts 40, inverted 0",
         [] {
             TRecordsBitmap B;
             B.SetRecordCount(40);
             EXPECT_EQ(B.WordCount(), 2);
             B.SetAll();
             EXPECT_EQ(B.CountRecords(), 40);
             // Records 33 to 40 are the low 8 bits of word 1; the other 24 must stay 0.
             EXPECT_EQ(B.Words()[1], 0xFFu);
             B.Invert();
             EXPECT_EQ(B.CountRecords(), 0);
         }},
        {"a sparse set is walked one record at a time both ways across runs of empty words",
         [] {
             // Gaps of 0 to 9 empty words between members, members on the
             // first and last bit of a word, the span's own ends.
             const std::vector<std::int32_t> Members = {33,   64,   65,   97,   129,  289,  321,  352,
                                                        353,  449,  512,  544,  833,  1089, 1120, 1377};
             TRecordsBitmap B;
             // 2000 records take 63 words, but the members lie in words 1 to 43, so the searches
             // also start below and above the span.
             B.SetRecordCount(2000);
             for (auto n : Members) B.SetRecord(n);
             std::vector<std::int32_t> Up, Down;
             // Pos is both the result and the next start; the loop ends when the search answers
             // false.
             for (std::int32_t Pos = 0; B.FindNextRecord(Pos, 1);) Up.push_back(Pos);
             // Found in falling order and inserted at the front, so that Down can be compared with
             // the rising list.
             for (std::int32_t Pos = 2001; B.FindPriorRecord(Pos, 1);) Down.insert(Down.begin(), Pos);
             EXPECT_EQ(Up, Members);
             EXPECT_EQ(Down, Members);
             // From every position between the members, the next and the
             // prior one, and the second after.
             for (std::int32_t Start = 0; Start <= 2001; ++Start) {
                 // upper_bound gives the first member above Start, lower_bound the first not below
                 // it, so the one before that is the last member under Start. For Start = 65 the
                 // next is 97 and the prior 64: a member at Start itself is never the answer.
                 const auto After = std::upper_bound(Members.begin(), Members.end(), Start);
                 const auto Before = std::lower_bound(Members.begin(), Members.end(), Start);
                 std::int32_t Pos = Start;
                 ASSERT_EQ(B.FindNextRecord(Pos, 1), After != Members.end()) << Start;
                 // A failed search must leave Pos at Start.
                 EXPECT_EQ(Pos, After != Members.end() ? *After : Start) << Start;
                 Pos = Start;
                 const bool Two = Members.end() - After >= 2;
                 ASSERT_EQ(B.FindNextRecord(Pos, 2), Two) << Start;
                 EXPECT_EQ(Pos, Two ? *(After + 1) : Start) << Start;
                 Pos = Start;
                 ASSERT_EQ(B.FindPriorRecord(Pos, 1), Before != Members.begin()) << Start;
                 EXPECT_EQ(Pos, Before != Members.begin() ? *(Before - 1) : Start) << Start;
             }
         }},
        {"next and prior over records 3 and 35 of 40",
         [] {
             TRecordsBitmap B;
             BitmapFill(B, 40, {3, 35});
             std::int32_t Pos = 0;
             ASSERT_TRUE(B.FindNextRecord(Pos, 1));
             EXPECT_EQ(Pos, 3);
             ASSERT_TRUE(B.FindNextRecord(Pos, 1));
             EXPECT_EQ(Pos, 35);
             EXPECT_FALSE(B.FindNextRecord(Pos, 1));
             EXPECT_EQ(Pos, 35);
             Pos = 41;
             ASSERT_TRUE(B.FindPriorRecord(Pos, 1));
             EXPECT_EQ(Pos, 35);
             Pos = 41;
             // Backward from 41 the first member is 35 and the second 3.
             ASSERT_TRUE(B.FindPriorRecord(Pos, 2));
             EXPECT_EQ(Pos, 3);
             EXPECT_FALSE(B.FindPriorRecord(Pos, 1));
             EXPECT_EQ(Pos, 3);
         }},
        {"the 40th next record of 1..64 from 0 is 40",
         [] {
             TRecordsBitmap B;
             B.SetRecordCount(64);
             B.SetAll();
             std::int32_t Pos = 0;
             ASSERT_TRUE(B.FindNextRecord(Pos, 40));
             EXPECT_EQ(Pos, 40);
             Pos = 65;
             ASSERT_TRUE(B.FindPriorRecord(Pos, 40));
             // 64 down to 25 are 40 records.
             EXPECT_EQ(Pos, 25);
         }},
        {"shrinking 40 to 10 keeps 5 and drops 35 for good",
         [] {
             TRecordsBitmap B;
             BitmapFill(B, 40, {5, 35});
             const auto Allocated = B.AllocatedBytes();
             B.SetRecordCount(10);
             // Shrinking gives no storage back, so the word that held record 35 still exists and
             // must have been zeroed.
             EXPECT_EQ(B.AllocatedBytes(), Allocated);
             EXPECT_TRUE(B.TestRecord(5));
             B.SetRecordCount(40);
             EXPECT_FALSE(B.TestRecord(35));
             EXPECT_EQ(BitmapMembers(B), (std::set<std::int32_t>{5}));
         }},
        {"record 0 is never in the set",
         [] {
             TRecordsBitmap B;
             B.SetRecordCount(40);
             B.SetRecord(0);
             EXPECT_FALSE(B.TestRecord(0));
             EXPECT_EQ(B.CountRecords(), 0);
             B.SetRecord(41);
             // Record 41 would be bit 8 of word 1, which is allocated, so only the range check
             // keeps it out. The raw word is read because TestRecord(41) answers false whatever
             // the bit holds.
             EXPECT_EQ(B.Words()[1], 0u);
         }},
        {"AND, OR and NOT over N=5",
         [] {
             TRecordsBitmap A, B, C;
             BitmapFill(A, 5, {1, 2, 3});
             BitmapFill(B, 5, {2, 3, 4});
             BitmapFill(C, 5, {1, 2, 3});
             A.And(B);
             EXPECT_EQ(BitmapMembers(A), (std::set<std::int32_t>{2, 3}));
             TRecordsBitmap D;
             BitmapFill(D, 5, {1, 2, 3});
             D.Or(B);
             EXPECT_EQ(BitmapMembers(D), (std::set<std::int32_t>{1, 2, 3, 4}));
             C.Invert();
             EXPECT_EQ(BitmapMembers(C), (std::set<std::int32_t>{4, 5}));
             // Records 4 and 5 are bits 3 and 4, together 0x18; the inverted bits 5 to 31 must be
             // masked away.
             EXPECT_EQ(C.Words()[0], 0x18u);
         }},
        {"assigning N=100 to an empty bitmap",
         [] {
             TRecordsBitmap Source, Target;
             // Members on both sides of two word edges and the very last record, which is bit 3 of
             // word 3.
             BitmapFill(Source, 100, {1, 32, 33, 64, 100});
             // Target has no storage yet, so Assign has to grow it before copying.
             Target.Assign(Source);
             EXPECT_EQ(Target.GetRecordCount(), 100);
             EXPECT_EQ(BitmapMembers(Target), BitmapMembers(Source));
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Check();
    }
}

// Every operation against a plain model; after each one the count must
// match and the bits beyond N must be 0.
TEST(RecordsBitmapDifferential, RandomOperationsMatchTheModel) {
    // A fixed seed, and plain remainders in place of a distribution, give the same steps on every
    // run.
    std::mt19937 Random(20261212);
    TRecordsBitmap B;
    std::vector<bool> Model;  // index n - 1
    TRecordsBitmap Other;
    std::vector<bool> OtherModel;
    // A number from 0 to Below - 1; Below must be at least 1.
    auto Pick = [&](std::int32_t Below) { return std::int32_t(Random() % std::uint32_t(Below)); };
    auto Resize = [](TRecordsBitmap& Bits, std::vector<bool>& M, std::int32_t N) {
        // Both sides drop what lies above a smaller N and add empty places for a larger one, so a
        // record dropped earlier must not come back.
        Bits.SetRecordCount(N);
        M.resize(std::size_t(N), false);
    };
    auto ModelCount = [](const std::vector<bool>& M) {
        std::int32_t C = 0;
        for (bool b : M) C += b;
        return C;
    };
    Resize(B, Model, 100);
    for (int Step = 0; Step < 100000; ++Step) {
        const std::int32_t N = std::int32_t(Model.size());
        // Values 8 to 11 fall to the default branch, so about a third of the steps are searches.
        const int Op = Pick(12);
        switch (Op) {
        case 0:
        case 1: {
            // 0 to N + 1, so the numbers just outside the range are tried as well and must change
            // nothing.
            const std::int32_t n = Pick(N + 2);
            B.SetRecord(n);
            if (n >= 1 && n <= N) Model[std::size_t(n - 1)] = true;
            break;
        }
        case 2: {
            const std::int32_t n = Pick(N + 2);
            B.ClearRecord(n);
            if (n >= 1 && n <= N) Model[std::size_t(n - 1)] = false;
            break;
        }
        case 3:
            // N may become 0 here; the later steps then run on an empty range.
            Resize(B, Model, Pick(300));
            break;
        case 4: {
            // A second bitmap of the same N, filled at random, for the
            // operations that take another.
            Other.ClearAll();
            Resize(Other, OtherModel, N);
            std::fill(OtherModel.begin(), OtherModel.end(), false);
            // Dense sets hold about seven records in eight, the others one in eight.
            const bool Dense = Pick(2) == 0;
            for (std::int32_t n = 1; n <= N; ++n)
                if (Dense ? Pick(8) != 0 : Pick(8) == 0) {
                    Other.SetRecord(n);
                    OtherModel[std::size_t(n - 1)] = true;
                }
            if (Pick(2) == 0) {
                B.And(Other);
                for (std::size_t i = 0; i < Model.size(); ++i) Model[i] = Model[i] && OtherModel[i];
            } else {
                B.Or(Other);
                for (std::size_t i = 0; i < Model.size(); ++i) Model[i] = Model[i] || OtherModel[i];
            }
            break;
        }
        case 5:
            B.Invert();
            Model.flip();
            break;
        case 6:
            // SetAll about one time in four, ClearAll in a quarter of the rest; otherwise the set
            // stays as it is.
            if (Pick(4) == 0) {
                B.SetAll();
                std::fill(Model.begin(), Model.end(), true);
            } else if (Pick(4) == 0) {
                B.ClearAll();
                std::fill(Model.begin(), Model.end(), false);
            }
            break;
        case 7: {
            TRecordsBitmap Copy;
            // Half the time Copy has no storage and Assign must grow it. Otherwise it has up to
            // 399 records, all set by SetAll, and those not in B must be gone afterwards.
            if (Pick(2) == 0) Copy.SetRecordCount(Pick(400));  // stale storage of its own
            Copy.SetAll();
            Copy.Assign(B);
            ASSERT_EQ(Copy.GetRecordCount(), N);
            for (std::int32_t n = 1; n <= N; ++n) ASSERT_EQ(Copy.TestRecord(n), Model[std::size_t(n - 1)]);
            // Assigning the same members back must leave B equal to the model, which is therefore
            // not touched.
            B.Assign(Copy);
            break;
        }
        default: {
            // Searches with Count above 1 that cross word edges.
            const std::int32_t Count = 1 + Pick(Pick(2) == 0 ? 3 : 70);
            const std::int32_t Start = Pick(N + 2);
            std::int32_t Expected = -1;
            std::int32_t Seen = 0;
            // 8 and 10 search forward, 9 and 11 backward.
            const bool Forward = Op % 2 == 0;
            if (Forward) {
                // The model is walked record by record; Seen rises only on a member, since the
                // test before && comes first. Expected stays -1 when there are fewer than Count.
                for (std::int32_t n = Start + 1; n <= N; ++n)
                    if (Model[std::size_t(n - 1)] && ++Seen == Count) {
                        Expected = n;
                        break;
                    }
            } else {
                for (std::int32_t n = std::min(Start - 1, N); n >= 1; --n)
                    if (Model[std::size_t(n - 1)] && ++Seen == Count) {
                        Expected = n;
                        break;
                    }
            }
            std::int32_t Pos = Start;
            const bool Found = Forward ? B.FindNextRecord(Pos, Count) : B.FindPriorRecord(Pos, Count);
            ASSERT_EQ(Found, Expected != -1) << "step " << Step;
            ASSERT_EQ(Pos, Found ? Expected : Start) << "step " << Step;
            break;
        }
        }
        // CountRecords looks only inside the span, so a set bit that an operation left outside it
        // shows up here as a count that is too low.
        ASSERT_EQ(B.CountRecords(), ModelCount(Model)) << "step " << Step << " op " << Op;
        const std::int64_t NowN = std::int64_t(Model.size());
        const auto& Words = B.Words();
        // Goes over all stored words, also those kept from an earlier, larger N.
        for (std::size_t w = 0; w < Words.size(); ++w)
            for (int bit = 0; bit < 32; ++bit) {
                const std::int64_t n = std::int64_t(w) * 32 + bit + 1;
                // Only bits beyond N are judged here; those within it are covered by the count
                // above and by the searches and copies.
                if (n > NowN && ((Words[w] >> bit) & 1u)) FAIL() << "bit beyond N at step " << Step;
            }
    }
}

}  // namespace records_bitmap_test
}  // namespace rezezo
