/*
 * Keeps the held ranges sorted by start and disjoint, which lets every search here begin with one
 * binary search. Add inserts only what CanAdd accepts, and FindRun gives the index and count that
 * RemoveRun takes. Ends are inclusive throughout.
 */
#include "platform/os/lock_range_list.h"

#include <algorithm>
#include <limits>

namespace korvex::os {

bool TLockRangeList::ValidRange(std::int64_t Start, std::int64_t Length)
{
    // Compared by subtraction because Start + Length could overflow.
    return Start >= 0 && Length > 0 && Length - 1 <= std::numeric_limits<std::int64_t>::max() - Start;
}

std::deque<TLockRange>::const_iterator TLockRangeList::LowerBound(std::int64_t Start) const
{
    return std::lower_bound(Ranges.begin(), Ranges.end(), Start,
                            [](const TLockRange& Range, std::int64_t Offset) {
                                return CompareLockOffsets(Range, Offset) < 0;
                            });
}

bool TLockRangeList::CanAdd(std::int64_t Start, std::int64_t Length) const
{
    if (!ValidRange(Start, Length)) return false;
    std::int64_t end = Start + (Length - 1);
    auto at = LowerBound(Start);
    // Only the two neighbours can overlap, as the ranges are sorted and disjoint. With [100,109]
    // held, a request for byte 109 fails on this one.
    if (at != Ranges.begin() && std::prev(at)->End >= Start) return false;
    if (at != Ranges.end() && at->Start <= end) return false;
    return true;
}

bool TLockRangeList::Add(std::int64_t Start, std::int64_t Length)
{
    if (!CanAdd(Start, Length)) return false;
    Ranges.insert(LowerBound(Start), TLockRange{Start, Start + (Length - 1), Length});
    return true;
}

std::ptrdiff_t TLockRangeList::Find(std::int64_t Start) const
{
    auto at = LowerBound(Start);
    if (at == Ranges.end() || at->Start != Start) return -1;
    return at - Ranges.begin();
}

std::ptrdiff_t TLockRangeList::FindRun(std::int64_t Start, std::int64_t Length, std::size_t& Count) const
{
    Count = 0;
    if (!ValidRange(Start, Length)) return -1;
    const std::int64_t end = Start + (Length - 1);
    const auto first = LowerBound(Start);
    auto at = first;
    // Each range must start where the last ended: for bytes 10 to 14 over [10,10] [11,11] [12,14],
    // next goes 10, 11, 12 and Count ends at 3.
    for (std::int64_t next = Start; at != Ranges.end() && at->Start == next && at->End <= end; ++at) {
        ++Count;
        if (at->End == end) return first - Ranges.begin();
        next = at->End + 1;
    }
    Count = 0;
    return -1;
}

}  // namespace korvex::os
