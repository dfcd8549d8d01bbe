// The groups of a grouped result held in memory while its source rows come,
// and written to the result table once, in the order they first came.
// A row meets its group exactly when the result's group index would find
// it: by the index's key image, equal bytes at once, and for keys that
// compare by more than their bytes (texts under a locale) a search in the
// index's own order for a key whose bytes are new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace rezezo::sql {

// Test seam: the bytes the held groups may take; 0 in the product, where
// HeldGroupBytes holds.
extern std::size_t HeldGroupBytesSeam;

class THeldGroups {
public:
    // What the groups may take before the caller goes on through the
    // table: their rows, their keys and the look-up structures, counted as
    // the blocks they hold (each grows by doubling), not as the bytes used.
    static constexpr std::size_t HeldGroupBytes = 32 << 20;

    // Result's active index must be the group index, and stay so while
    // this lives.
    explicit THeldGroups(TDataCursor& Result);
    THeldGroups(const THeldGroups&) = delete;
    THeldGroups& operator=(const THeldGroups&) = delete;

    enum class TPlace {
        Found,  // Group is the held row of Row's group
        Added,  // Row began a group, now held as a copy
        Full,   // a new group, and the bound leaves no room for it
    };
    // Row's group; Group (RecordSize bytes) is valid until the next Place.
    TPlace Place(const TRecord& Row, std::uint8_t*& Group);

    // The groups a Drain would write.
    std::size_t Pending() const { return PutFailed_ ? 0 : Groups_ - Written_; }
    // Every group not yet written, through Put, in the order they came. A
    // group is let go of before its Put: once a Put fails, no further group
    // is written, here or by a later Drain.
    void Drain(const std::function<void(TRecord&)>& Put);

private:
    struct TProbe {
        const std::uint8_t* Key;
    };
    // Orders entries (and a probe key) as the group index orders keys.
    struct TIndexOrder {
        using is_transparent = void;
        const THeldGroups* Held;
        const std::uint8_t* KeyOf(std::uint32_t Entry) const { return Held->EntryKey(Entry); }
        const std::uint8_t* KeyOf(const TProbe& Probe) const { return Probe.Key; }
        template <class A, class B>
        bool operator()(const A& Left, const B& Right) const {
            return Held->Result_.CompareKeys(KeyOf(Left), KeyOf(Right), Held->KeyLength_) < 0;
        }
    };

    const std::uint8_t* EntryKey(std::uint32_t Entry) const {
        return Keys_.data() + std::size_t{Entry} * KeyLength_;
    }
    // The entry of Key's bytes, or -1.
    std::int64_t FindBytes(const std::uint8_t* Key, std::size_t Hash) const;
    void AddEntry(const std::uint8_t* Key, std::size_t Hash, std::uint32_t Group);
    void Rehash(std::size_t Slots);
    // The bytes Held's block takes once Adding more items are in it, and
    // that growth made.
    template <class T>
    static std::size_t GrownBytes(const std::vector<T>& Held, std::size_t Adding);
    template <class T>
    static void Grow(std::vector<T>& Held, std::size_t Adding);
    // Whether one more entry, of a new group or a new spelling of a held
    // one, keeps everything held within the bound.
    bool Fits(bool NewGroup) const;

    TDataCursor& Result_;
    std::size_t Bound_;
    // The key without the RecordID a non-unique index puts behind it: what
    // a search for a record's group compares.
    std::uint16_t KeyLength_ = 0;
    std::uint16_t RowLength_ = 0;
    bool BytesDecide_ = true;
    TDataCursor::TKeyImage Key_{};
    // One entry per distinct key image seen: its bytes, hash and group.
    std::vector<std::uint8_t> Keys_;
    std::vector<std::size_t> Hashes_;
    std::vector<std::uint32_t> EntryGroups_;
    // Open addressing over the entries: entry + 1, 0 for a free slot.
    std::vector<std::uint32_t> Slots_;
    // The first entry of each group, in the index's order; only where the
    // bytes do not decide.
    std::set<std::uint32_t, TIndexOrder> Ordered_;
    // The groups' rows in the order they came, and how many are written.
    std::vector<std::uint8_t> Rows_;
    std::size_t Groups_ = 0;
    std::size_t Written_ = 0;
    bool PutFailed_ = false;
};

}  // namespace rezezo::sql
