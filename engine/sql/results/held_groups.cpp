/*
 * Collects the groups of a grouped result in memory, so that each is written to the table once and
 * not updated there for every source row. The caller passes each row to Place, which builds its
 * key, looks it up by bytes and, where bytes do not decide, in index order, and returns the
 * group's held row to be updated in place. The room is checked before anything grows, so Full
 * leaves the held groups as they were. Drain then writes the rows not yet written.
 */
#include "engine/sql/results/held_groups.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/sql/results/canned_rows.h"

namespace rezezo::sql {

std::size_t HeldGroupBytesSeam = 0;

namespace {

// Must be a power of two: probing masks the hash with the size less one, and doubling keeps that
// valid.
constexpr std::size_t FirstSlots = 16;
// A set node: three links, colour and the entry, as the library lays it out.
constexpr std::size_t OrderedNodeBytes = 48;

}  // namespace

THeldGroups::THeldGroups(TDataCursor& Result)
    : Result_(Result),
      Bound_(HeldGroupBytesSeam != 0 ? HeldGroupBytesSeam : HeldGroupBytes),
      Ordered_(TIndexOrder{this}) {
    const TCursorIndexInfo& Index = Result_.IndexInfo();
    KeyLength_ = Index.Unique ? Result_.KeyLength() : static_cast<std::uint16_t>(Result_.KeyLength() - 4);
    RowLength_ = Result_.GetRecordSize();
    BytesDecide_ = Result_.KeysCompareAsBytes();
    Slots_.assign(FirstSlots, 0);
}

// Probes slot after slot, wrapping at the end: with 16 slots, hash 0x2F starts at slot 15 and goes
// on to 0. The loop ends because at least half the slots are free.
std::int64_t THeldGroups::FindBytes(const std::uint8_t* Key, std::size_t Hash) const {
    const std::size_t Mask = Slots_.size() - 1;
    for (std::size_t At = Hash & Mask;; At = (At + 1) & Mask) {
        const std::uint32_t Slot = Slots_[At];
        if (Slot == 0) return -1;
        const std::uint32_t Entry = Slot - 1;
        if (Hashes_[Entry] == Hash && std::memcmp(EntryKey(Entry), Key, KeyLength_) == 0) return Entry;
    }
}

void THeldGroups::Rehash(std::size_t Slots) {
    Slots_.assign(Slots, 0);
    const std::size_t Mask = Slots - 1;
    for (std::uint32_t Entry = 0; Entry < EntryGroups_.size(); ++Entry) {
        std::size_t At = Hashes_[Entry] & Mask;
        while (Slots_[At] != 0) At = (At + 1) & Mask;
        Slots_[At] = Entry + 1;
    }
}

// The caller has checked Fits. With 16 slots the ninth entry makes 18 > 16 and doubles them.
// Several entries may carry the same Group, one for each spelling of its key.
void THeldGroups::AddEntry(const std::uint8_t* Key, std::size_t Hash, std::uint32_t Group) {
    // At most half the slots in use keeps the probes short.
    if ((EntryGroups_.size() + 1) * 2 > Slots_.size()) Rehash(Slots_.size() * 2);
    Grow(Keys_, KeyLength_);
    Grow(Hashes_, 1);
    Grow(EntryGroups_, 1);
    Keys_.insert(Keys_.end(), Key, Key + KeyLength_);
    Hashes_.push_back(Hash);
    EntryGroups_.push_back(Group);
    const std::uint32_t Entry = static_cast<std::uint32_t>(EntryGroups_.size() - 1);
    const std::size_t Mask = Slots_.size() - 1;
    std::size_t At = Hash & Mask;
    while (Slots_[At] != 0) At = (At + 1) & Mask;
    Slots_[At] = Entry + 1;
}

template <class T>
std::size_t THeldGroups::GrownBytes(const std::vector<T>& Held, std::size_t Adding) {
    // For example, 95 items in a block of 100 with 10 to add need 105, so the block becomes 200.
    const std::size_t Need = Held.size() + Adding;
    const std::size_t Capacity = Need <= Held.capacity() ? Held.capacity() : std::max(Need, Held.capacity() * 2);
    return Capacity * sizeof(T);
}

template <class T>
void THeldGroups::Grow(std::vector<T>& Held, std::size_t Adding) {
    // Reserving by the same rule that Fits counts with keeps the growth in step with the bound.
    Held.reserve(GrownBytes(Held, Adding) / sizeof(T));
}

bool THeldGroups::Fits(bool NewGroup) const {
    const std::size_t Entries = EntryGroups_.size() + 1;
    const std::size_t Slots = Entries * 2 > Slots_.size() ? Slots_.size() * 2 : Slots_.size();
    std::size_t Bytes = GrownBytes(Keys_, KeyLength_) + GrownBytes(Hashes_, 1) + GrownBytes(EntryGroups_, 1) +
                        Slots * sizeof(std::uint32_t);
    Bytes += GrownBytes(Rows_, NewGroup ? RowLength_ : 0);
    Bytes += (Ordered_.size() + (NewGroup && !BytesDecide_ ? 1 : 0)) * OrderedNodeBytes;
    return Bytes <= Bound_;
}

THeldGroups::TPlace THeldGroups::Place(const TRecord& Row, std::uint8_t*& Group) {
    Result_.BuildKey(Row, Key_.data());
    const std::size_t Hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(Key_.data()), KeyLength_));
    std::int64_t Entry = FindBytes(Key_.data(), Hash);
    if (Entry < 0 && !BytesDecide_) {
        // New bytes of a key that may still equal a group's in the index's
        // order; found, they become that group's too, so that the search is
        // made once per spelling.
        const auto Same = Ordered_.find(TProbe{Key_.data()});
        if (Same != Ordered_.end()) {
            // A group already held can thus also give Full, when its key comes in new bytes.
            if (!Fits(false)) return TPlace::Full;
            AddEntry(Key_.data(), Hash, EntryGroups_[*Same]);
            Entry = static_cast<std::int64_t>(EntryGroups_.size() - 1);
        }
    }
    if (Entry >= 0) {
        Group = Rows_.data() + std::size_t{EntryGroups_[std::size_t(Entry)]} * RowLength_;
        return TPlace::Found;
    }
    if (!Fits(true)) return TPlace::Full;
    const auto Number = static_cast<std::uint32_t>(Groups_);
    Grow(Rows_, RowLength_);
    Rows_.insert(Rows_.end(), Row.Data.get(), Row.Data.get() + RowLength_);
    ++Groups_;
    AddEntry(Key_.data(), Hash, Number);
    // Comes after AddEntry because the set's comparison reads the entry's key from Keys_.
    if (!BytesDecide_) Ordered_.insert(static_cast<std::uint32_t>(EntryGroups_.size() - 1));
    Group = Rows_.data() + std::size_t{Number} * RowLength_;
    return TPlace::Added;
}

// If the third of five Puts throws, Written_ is 3 and the last two groups are never written. One
// record serves all Puts, so Put must not keep a reference to it.
void THeldGroups::Drain(const std::function<void(TRecord&)>& Put) {
    auto Row = NewRow(Result_);
    while (!PutFailed_ && Written_ < Groups_) {
        std::memcpy(Row->Data.get(), Rows_.data() + Written_ * RowLength_, RowLength_);
        ++Written_;
        try {
            Put(*Row);
        } catch (...) {
            PutFailed_ = true;
            throw;
        }
    }
}

}  // namespace rezezo::sql
