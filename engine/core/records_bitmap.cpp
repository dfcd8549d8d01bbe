/*
 * Keeps the set's bits together with a span of words outside which every word is 0, so that
 * counting, searching and intersecting need not visit the rest. Setting a record widens the span;
 * clearing one leaves it as it is, so words inside may be 0 too. Operations that can put bits
 * beyond the record count mask the last word afterwards. The searches mask their first word at the
 * start position, then go word by word over the empty runs.
 */
#include "engine/core/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rezezo {

namespace {

constexpr std::uint32_t AllOnes = 0xFFFFFFFFu;

// The position (0..31) of the K-th set bit of Word from the bottom, K from 1;
// the word holds at least K set bits.
int NthLowestBit(std::uint32_t Word, int K) {
    // Word & (Word - 1) drops the lowest set bit, so K - 1 rounds leave the K-th at the bottom:
    // 0b10110 with K = 2 becomes 0b10100, and the answer is 2.
    for (int i = 1; i < K; ++i) Word &= Word - 1;
    return std::countr_zero(Word);
}

// The same from the top.
int NthHighestBit(std::uint32_t Word, int K) {
    int Bit = 31;
    for (int i = 0; i < K; ++i) {
        // Takes the top bit, then clears it, K times: 0b10110 with K = 2 gives 4, then 2.
        Bit = 31 - std::countl_zero(Word);
        Word &= ~(1u << Bit);
    }
    return Bit;
}

// A filter's set of a few records in a large table has long runs of empty
// words between its records (a join target's set per outer row): they are
// passed four words to a test.
std::int32_t SkipEmptyUp(const std::uint32_t* Bits, std::int32_t At, std::int32_t End) {
    // The bound keeps all four words inside the range. The loop below finds the exact word in the
    // group that stopped this one, or walks the last three at most.
    for (; At + 4 <= End; At += 4) {
        std::uint64_t Low = 0, High = 0;
        // Copied because a pointer to 32-bit words need not be aligned for a 64-bit read.
        std::memcpy(&Low, Bits + At, sizeof Low);
        std::memcpy(&High, Bits + At + 2, sizeof High);
        if ((Low | High) != 0) break;
    }
    while (At < End && Bits[At] == 0) ++At;
    return At;
}

// The same downward: the first word at or below At that is not empty, or
// Low - 1.
std::int32_t SkipEmptyDown(const std::uint32_t* Bits, std::int32_t At, std::int32_t Low) {
    // A group is At - 3 to At. The indexes are signed, so with Low = 0 the walk can end at -1.
    for (; At - 3 >= Low; At -= 4) {
        std::uint64_t Lower = 0, Upper = 0;
        std::memcpy(&Lower, Bits + At - 3, sizeof Lower);
        std::memcpy(&Upper, Bits + At - 1, sizeof Upper);
        if ((Lower | Upper) != 0) break;
    }
    while (At >= Low && Bits[At] == 0) --At;
    return At;
}

}  // namespace

std::uint32_t TRecordsBitmap::TailMask() const {
    const int Tail = RecordCount % 32;
    // 40 records leave a tail of 8 and the mask 0xFF. A tail of 0 means a full last word, which a
    // mask of 0 would wipe.
    return Tail == 0 ? AllOnes : (1u << Tail) - 1;
}

void TRecordsBitmap::Widen(std::int32_t Word) {
    // An empty span is replaced, not extended: the minimum with its 0 would stretch it down to
    // word 0.
    if (SpanLow >= SpanHigh) {
        SpanLow = Word;
        SpanHigh = Word + 1;
        return;
    }
    SpanLow = std::min(SpanLow, Word);
    SpanHigh = std::max(SpanHigh, Word + 1);
}

void TRecordsBitmap::ClearSpan() {
    if (SpanLow < SpanHigh) std::fill(Bits.begin() + SpanLow, Bits.begin() + SpanHigh, 0u);
    SpanLow = SpanHigh = 0;
}

void TRecordsBitmap::Grow(std::int32_t Words) {
    if (std::size_t(Words) > Bits.size()) Bits.resize(std::size_t(Words), 0);
}

void TRecordsBitmap::SetRecordCount(std::int32_t N) {
    if (N < 0) N = 0;
    if (N == RecordCount) return;
    const std::int32_t Old = RecordCount;
    RecordCount = N;
    Grow(WordCount());
    if (N < Old) {
        const std::int32_t OldWords = (Old + 31) / 32;
        const std::int32_t Words = WordCount();
        // From 40 to 10 records, word 0 keeps its low 10 bits and word 1 is zeroed below.
        // Otherwise record 35 would reappear when the count grows again.
        if (Words > 0) Bits[std::size_t(Words - 1)] &= TailMask();
        std::fill(Bits.begin() + Words, Bits.begin() + OldWords, 0u);
        SpanHigh = std::min(SpanHigh, Words);
        if (SpanLow >= SpanHigh) SpanLow = SpanHigh = 0;
    }
}

bool TRecordsBitmap::TestRecord(std::int32_t Number) const {
    if (Number <= 0 || Number > RecordCount) return false;
    const std::uint32_t Index = std::uint32_t(Number - 1);
    return (Bits[Index / 32] >> (Index % 32)) & 1u;
}

void TRecordsBitmap::SetRecord(std::int32_t Number) {
    if (Number <= 0 || Number > RecordCount) return;
    const std::uint32_t Index = std::uint32_t(Number - 1);
    Bits[Index / 32] |= 1u << (Index % 32);
    Widen(std::int32_t(Index / 32));
}

void TRecordsBitmap::ClearRecord(std::int32_t Number) {
    if (Number <= 0 || Number > RecordCount) return;
    const std::uint32_t Index = std::uint32_t(Number - 1);
    Bits[Index / 32] &= ~(1u << (Index % 32));
}

std::int32_t TRecordsBitmap::CountRecords() const {
    std::int32_t Count = 0;
    for (std::int32_t i = SpanLow; i < SpanHigh; ++i) {
        const std::uint32_t Word = Bits[std::size_t(i)];
        if (Word == 0) continue;
        Count += Word == AllOnes ? 32 : std::popcount(Word);
    }
    return Count;
}

bool TRecordsBitmap::FindNextRecord(std::int32_t& Pos, std::int32_t Count) const {
    if (Count < 1) return false;
    // 64 bits, so that Pos + 1 cannot overflow; a negative Pos starts at record 1.
    const std::int64_t Start = std::max<std::int64_t>(std::int64_t(Pos) + 1, 1);
    if (Start > RecordCount) return false;
    std::int64_t Found = 0;
    std::int32_t WordIndex = std::int32_t((Start - 1) / 32);
    // Covers the empty span too, as its SpanHigh is 0.
    if (WordIndex >= SpanHigh) return false;
    // The first word loses the bits below the start; words below the span
    // hold none.
    std::uint32_t Word = Bits[std::size_t(WordIndex)] & (AllOnes << ((Start - 1) % 32));
    if (WordIndex < SpanLow) {
        WordIndex = SpanLow;
        Word = Bits[std::size_t(WordIndex)];
    }
    for (const std::int32_t Words = SpanHigh;;) {
        if (Word != 0) {
            // The step to the very next record, a walk's own, needs no
            // count of the word's bits.
            if (Count - Found == 1) {
                Pos = WordIndex * 32 + std::countr_zero(Word) + 1;
                return true;
            }
            const int Ones = Word == AllOnes ? 32 : std::popcount(Word);
            if (Found + Ones >= Count) {
                // With 1..64 all set, Pos 0 and Count 40, word 0 contributes 32; the 8th bit of
                // word 1 is bit 7, so Pos = 32 + 7 + 1 = 40.
                Pos = WordIndex * 32 + NthLowestBit(Word, int(Count - Found)) + 1;
                return true;
            }
            Found += Ones;
        }
        WordIndex = SkipEmptyUp(Bits.data(), WordIndex + 1, Words);
        if (WordIndex >= Words) return false;
        Word = Bits[std::size_t(WordIndex)];
    }
}

bool TRecordsBitmap::FindPriorRecord(std::int32_t& Pos, std::int32_t Count) const {
    if (Count < 1) return false;
    const std::int64_t Start = std::min<std::int64_t>(std::int64_t(Pos) - 1, RecordCount);
    if (Start <= 0) return false;
    std::int64_t Found = 0;
    std::int32_t WordIndex = std::int32_t((Start - 1) / 32);
    // The empty span needs its own test: word 0 is not below SpanLow = 0, and the step to SpanHigh
    // - 1 further down would index word -1.
    if (WordIndex < SpanLow || SpanLow >= SpanHigh) return false;
    const int TopBit = int((Start - 1) % 32);
    // Keeps bits 0 to TopBit: a start at record 35 has TopBit 2 and the mask 0x7.
    std::uint32_t Word = Bits[std::size_t(WordIndex)] & (TopBit == 31 ? AllOnes : (2u << TopBit) - 1);
    // Words above the span hold none.
    if (WordIndex >= SpanHigh) {
        WordIndex = SpanHigh - 1;
        Word = Bits[std::size_t(WordIndex)];
    }
    for (;;) {
        if (Word != 0) {
            if (Count - Found == 1) {
                Pos = WordIndex * 32 + (31 - std::countl_zero(Word)) + 1;
                return true;
            }
            const int Ones = Word == AllOnes ? 32 : std::popcount(Word);
            if (Found + Ones >= Count) {
                Pos = WordIndex * 32 + NthHighestBit(Word, int(Count - Found)) + 1;
                return true;
            }
            Found += Ones;
        }
        WordIndex = SkipEmptyDown(Bits.data(), WordIndex - 1, SpanLow);
        if (WordIndex < SpanLow) return false;
        Word = Bits[std::size_t(WordIndex)];
    }
}

void TRecordsBitmap::And(const TRecordsBitmap& Other) {
    const std::int32_t Words = std::min(WordCount(), Other.WordCount());
    // Words outside this span are already 0 and stay so. The test against Words also keeps the
    // read within Other's count.
    for (std::int32_t i = SpanLow; i < SpanHigh; ++i)
        Bits[std::size_t(i)] = i < Words ? Bits[std::size_t(i)] & Other.Bits[std::size_t(i)] : 0u;
    SpanLow = std::max(SpanLow, Other.SpanLow);
    SpanHigh = std::min({SpanHigh, Other.SpanHigh, Words});
    if (SpanLow >= SpanHigh) SpanLow = SpanHigh = 0;
}

void TRecordsBitmap::Or(const TRecordsBitmap& Other) {
    const std::int32_t Words = std::min(WordCount(), Other.WordCount());
    const std::int32_t High = std::min(Other.SpanHigh, Words);
    for (std::int32_t i = Other.SpanLow; i < High; ++i) {
        Bits[std::size_t(i)] |= Other.Bits[std::size_t(i)];
        Widen(i);
    }
    // Needed when Other's count is larger but ends in the same word: its bits above this N were
    // merged too.
    if (Words > 0 && Words == WordCount()) Bits[std::size_t(Words - 1)] &= TailMask();
}

void TRecordsBitmap::Invert() {
    const std::int32_t Words = WordCount();
    for (std::int32_t i = 0; i < Words; ++i) Bits[std::size_t(i)] = ~Bits[std::size_t(i)];
    if (Words > 0) Bits[std::size_t(Words - 1)] &= TailMask();
    // Words outside the old span were 0 and are now all ones, so the span must cover everything.
    SpanLow = 0;
    SpanHigh = Words;
}

void TRecordsBitmap::ClearAll() { ClearSpan(); }

void TRecordsBitmap::SetAll() {
    const std::int32_t Words = WordCount();
    std::fill(Bits.begin(), Bits.begin() + Words, AllOnes);
    if (Words > 0) Bits[std::size_t(Words - 1)] = TailMask();
    SpanLow = 0;
    SpanHigh = Words;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& Other) {
    // ClearSpan below would wipe the source.
    if (&Other == this) return;
    SetRecordCount(Other.RecordCount);
    // Must come before the copy: old records within the new count survive SetRecordCount, and the
    // copy overwrites Other's span only.
    ClearSpan();
    // Other's words beyond its own count are 0, as are ours beyond ours.
    const std::int32_t High = std::min(Other.SpanHigh, WordCount());
    if (Other.SpanLow >= High) return;
    std::copy(Other.Bits.begin() + Other.SpanLow, Other.Bits.begin() + High, Bits.begin() + Other.SpanLow);
    SpanLow = Other.SpanLow;
    SpanHigh = High;
}

}  // namespace rezezo
