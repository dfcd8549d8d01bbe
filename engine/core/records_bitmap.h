// TRecordsBitmap: a set of record numbers 1..N, one bit per record. Record n
// is bit (n - 1) mod 32 of word (n - 1) div 32, bit 0 the least significant.
// The bits beyond N are always 0, and every operation keeps them so. The
// words grow zero-filled and are never given back until the bitmap is freed.
// Filters, cursors and the table's lock state all use it.
#pragma once

#include <cstdint>
#include <vector>

namespace rezezo {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;
    TRecordsBitmap(const TRecordsBitmap&) = delete;
    TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

    std::int32_t GetRecordCount() const { return RecordCount; }
    // Records above a smaller N leave the set; the storage stays.
    void SetRecordCount(std::int32_t N);
    std::int32_t WordCount() const { return (RecordCount + 31) / 32; }
    std::int64_t AllocatedBytes() const { return std::int64_t(Bits.size()) * 4; }
    // The stored words, for checks.
    const std::vector<std::uint32_t>& Words() const { return Bits; }

    // Numbers outside 1..N are never in the set and are never added.
    bool TestRecord(std::int32_t Number) const;
    void SetRecord(std::int32_t Number);
    void ClearRecord(std::int32_t Number);

    std::int32_t CountRecords() const;
    // Moves Pos to the Count-th record of the set after (before) Pos; false,
    // with Pos unchanged, when there are fewer. Pos = 0 finds the first
    // record forward, Pos = N + 1 the last one backward.
    bool FindNextRecord(std::int32_t& Pos, std::int32_t Count) const;
    bool FindPriorRecord(std::int32_t& Pos, std::int32_t Count) const;

    // Other has the same N.
    void And(const TRecordsBitmap& Other);
    void Or(const TRecordsBitmap& Other);
    // The complement within 1..N.
    void Invert();
    void ClearAll();
    void SetAll();
    // Other's N, then min(own, Other's) allocated words of Other's bits.
    void Assign(const TRecordsBitmap& Other);

private:
    // The used bits of the last word: all of it when N is a multiple of 32.
    std::uint32_t TailMask() const;
    void Grow(std::int32_t Words);

    // The words [SpanLow, SpanHigh) may hold set bits; every other word is
    // 0. A filter's set of a few records in a large table is then counted,
    // searched, cleared and combined over those words alone.
    void Widen(std::int32_t Word);
    void ClearSpan();

    std::vector<std::uint32_t> Bits;  // never shrinks
    std::int32_t RecordCount = 0;
    std::int32_t SpanLow = 0;
    std::int32_t SpanHigh = 0;
};

}  // namespace rezezo
