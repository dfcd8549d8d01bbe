// The byte ranges locked through one file: a list sorted by start, whose
// ranges never overlap. A range is never merged or split and has no owner,
// so a second lock of an overlapping range fails even for the one who holds
// the first. The OS layer keeps one per OS handle (the kernel's
// open-file-description locks never conflict with themselves); memory files
// keep one per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace korvex::os {

struct TLockRange {
    std::int64_t Start;
    std::int64_t End;  // Start + Length - 1
    std::int64_t Length;
};

// -1, 0 or 1 as a held range's Start is below, at or above Offset.
inline int CompareLockOffsets(const TLockRange& Range, std::int64_t Offset)
{
    return Range.Start < Offset ? -1 : (Range.Start > Offset ? 1 : 0);
}

class TLockRangeList {
public:
    // Start >= 0, Length > 0 and Start + Length - 1 within int64 make a valid
    // range; nothing else can be added.
    static bool ValidRange(std::int64_t Start, std::int64_t Length);

    // Adds [Start, Start + Length) unless it is invalid or overlaps a held range.
    bool Add(std::int64_t Start, std::int64_t Length);
    // Whether Add would succeed, without adding.
    bool CanAdd(std::int64_t Start, std::int64_t Length) const;
    // The index of the range that starts at Start, or -1.
    std::ptrdiff_t Find(std::int64_t Start) const;
    void RemoveAt(std::ptrdiff_t Index) { Ranges.erase(Ranges.begin() + Index); }
    // The index of the first of the held ranges that cover [Start, Start +
    // Length) exactly, end to end, with their count in Count; -1 when a
    // byte of it is not held or a held range reaches past either end.
    std::ptrdiff_t FindRun(std::int64_t Start, std::int64_t Length, std::size_t& Count) const;
    void RemoveRun(std::ptrdiff_t Index, std::size_t Count)
    {
        Ranges.erase(Ranges.begin() + Index, Ranges.begin() + Index + std::ptrdiff_t(Count));
    }

    const TLockRange& operator[](std::ptrdiff_t Index) const { return Ranges[std::size_t(Index)]; }
    std::size_t Count() const { return Ranges.size(); }
    void Clear() { Ranges.clear(); }

private:
    // The first range whose Start is not below Start.
    std::deque<TLockRange>::const_iterator LowerBound(std::int64_t Start) const;

    // A deque, not a vector: a transaction locks its appended records one
    // below the other and holds them all, so most ranges go in at the front.
    std::deque<TLockRange> Ranges;
};

}  // namespace korvex::os
