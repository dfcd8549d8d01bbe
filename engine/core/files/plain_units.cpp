/*
 * Keeps deciphered unit images in slots cut from chunks, all counted against one atomic byte
 * budget for the process. Place finds the room: a free slot, else a new chunk from Grow, which may
 * push out stashed sets of closed files, else the slot of an unchecked unit from TakeUnchecked.
 * Places leads from unit number to slot and Slots leads back; both change together, and Kept and
 * Unchecked follow. The stash has a lock but a set has none, so a set belongs to whoever moved it
 * out of the list.
 */
#include "engine/core/files/plain_units.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace rezezo {

namespace {

// Room is taken in chunks of about this size: one allocation serves many
// units, and a small table takes little.
constexpr std::uint64_t kPlainChunkBytes = 128u << 10;

std::atomic<std::uint64_t> PlainBudget{512ull << 20};
std::atomic<std::uint64_t> PlainInUse{0};

// The sets of closed files, the one closed longest ago first.
struct TStash {
    std::mutex Lock;
    std::list<std::pair<std::string, std::unique_ptr<TPlainUnits>>> Sets;
};

// Never destroyed: tables that close while the process ends still stash.
TStash& Stash() {
    static TStash* const Kept = new TStash;
    return *Kept;
}

// Lets sets of closed files go, oldest first, until Bytes more fit the
// budget; false when they do not even then.
bool FreeStashed(std::uint64_t Bytes) {
    std::unique_ptr<TPlainUnits> Going;
    for (;;) {
        {
            std::lock_guard<std::mutex> Guard(Stash().Lock);
            // Tested again after each set released, since its destructor lowers PlainInUse. The
            // caller withdraws its own claim first, or Bytes would count twice.
            if (PlainInUse.load(std::memory_order_relaxed) + Bytes <= PlainBudget.load(std::memory_order_relaxed))
                return true;
            if (Stash().Sets.empty()) return false;
            Going = std::move(Stash().Sets.front().second);
            Stash().Sets.pop_front();
        }
        // Released outside the lock: it is nobody's now.
        Going.reset();
    }
}

}  // namespace

std::uint64_t PlainUnitsBudget() { return PlainBudget.load(std::memory_order_relaxed); }

void SetPlainUnitsBudget(std::uint64_t Bytes) { PlainBudget.store(Bytes, std::memory_order_relaxed); }

std::uint64_t PlainUnitsInUse() { return PlainInUse.load(std::memory_order_relaxed); }

void StashPlainUnits(const std::string& Name, std::unique_ptr<TPlainUnits> Units) {
    if (!Units || Units->Count() == 0) return;
    // Declared before the guard and so destroyed after it: a replaced set frees its chunks outside
    // the lock.
    std::unique_ptr<TPlainUnits> Older;
    std::lock_guard<std::mutex> Guard(Stash().Lock);
    auto& Sets = Stash().Sets;
    for (auto It = Sets.begin(); It != Sets.end(); ++It)
        if (It->first == Name) {
            Older = std::move(It->second);
            Sets.erase(It);
            break;
        }
    // Appending keeps the list in order of closing, which FreeStashed relies on when it takes from
    // the front.
    Sets.emplace_back(Name, std::move(Units));
}

std::unique_ptr<TPlainUnits> TakeStashedPlainUnits(const std::string& Name) {
    std::unique_ptr<TPlainUnits> Taken;
    {
        std::lock_guard<std::mutex> Guard(Stash().Lock);
        auto& Sets = Stash().Sets;
        for (auto It = Sets.begin(); It != Sets.end(); ++It)
            if (It->first == Name) {
                Taken = std::move(It->second);
                Sets.erase(It);
                break;
            }
    }
    // The file may have changed in any way while it was closed.
    if (Taken) Taken->Uncheck();
    return Taken;
}

void DropStashedPlainUnits() {
    // Outlives the guard, so the sets are destroyed once the lock is released.
    std::list<std::pair<std::string, std::unique_ptr<TPlainUnits>>> Going;
    std::lock_guard<std::mutex> Guard(Stash().Lock);
    Going.swap(Stash().Sets);
}

TPlainUnits::~TPlainUnits() { Release(); }

const std::uint8_t* TPlainUnits::Find(std::uint32_t Number) {
    return Holds(Number) ? SlotData(Places[Number] - 1) : nullptr;
}

const std::uint8_t* TPlainUnits::Match(std::uint32_t Number, const std::uint8_t* Image, std::uint32_t Size) {
    if (Size != UnitSize || Number >= Places.size() || Places[Number] == 0) return nullptr;
    const std::uint32_t Slot = Places[Number] - 1;
    std::uint8_t* Data = SlotData(Slot);
    // The second half of a slot is the enciphered image, the first half the deciphered one.
    if (std::memcmp(Data + UnitSize, Image, UnitSize) != 0) return nullptr;
    // Counted down only on the change, so that a repeated match leaves Unchecked right.
    if (!Slots[Slot].Checked) {
        Slots[Slot].Checked = true;
        --Unchecked;
    }
    return Data;
}

std::uint8_t* TPlainUnits::Place(std::uint32_t Number, std::uint32_t Size) {
    // Number 0 marks a free slot in TSlot, and a Size of 0 would be a divisor below.
    if (Number == 0 || Size == 0) return nullptr;
    if (Size != UnitSize) {
        Release();
        UnitSize = Size;
        // Each unit takes twice its size: 1024 bytes give 131072 / 2048 = 64 slots. Units above 64
        // KB get one slot a chunk.
        SlotsPerChunk = std::uint32_t(std::max<std::uint64_t>(kPlainChunkBytes / (2 * std::uint64_t{Size}), 1));
    }
    Erase(Number);
    // Half the old size is added as slack, so that ascending numbers seldom reallocate: 100
    // entries and Number 100 give 151.
    if (Places.size() <= Number) Places.resize(std::size_t{Number} + 1 + Places.size() / 2, 0);
    std::uint32_t Slot = 0;
    // The order matters: the file's own unchecked units go only when no chunk can be had.
    if (Free.empty() && !Grow() && !TakeUnchecked(Slot)) return nullptr;
    if (!Free.empty()) {
        Slot = Free.back();
        Free.pop_back();
    }
    Places[Number] = Slot + 1;
    Slots[Slot] = {Number, true};
    ++Kept;
    return SlotData(Slot);
}

// Leaves the slot out of Free: Erase puts it there, while TakeUnchecked hands it straight to
// Place.
void TPlainUnits::Drop(std::uint32_t Slot) noexcept {
    TSlot& Gone = Slots[Slot];
    Places[Gone.Number] = 0;
    if (!Gone.Checked) --Unchecked;
    Gone = {};
    --Kept;
}

void TPlainUnits::Erase(std::uint32_t Number) noexcept {
    if (Number >= Places.size() || Places[Number] == 0) return;
    const std::uint32_t Slot = Places[Number] - 1;
    Drop(Slot);
    // Free was reserved for every slot when its chunk came.
    Free.push_back(Slot);
}

void TPlainUnits::Uncheck() noexcept {
    for (TSlot& Slot : Slots) Slot.Checked = false;
    Unchecked = Kept;
}

void TPlainUnits::Release() noexcept {
    Chunks.clear();
    // Swapped with an empty vector because clear would keep the capacity.
    std::vector<TSlot>().swap(Slots);
    std::vector<std::uint32_t>().swap(Free);
    std::vector<std::uint32_t>().swap(Places);
    Kept = 0;
    Unchecked = 0;
    Hand = 0;
    PlainInUse.fetch_sub(Reserved, std::memory_order_relaxed);
    Reserved = 0;
}

bool TPlainUnits::Grow() {
    const std::uint64_t Bytes = std::uint64_t{SlotsPerChunk} * 2 * UnitSize;
    const std::uint64_t Limit = PlainUnitsBudget();
    // With a limit of 512 MiB a file stops growing at 256 MiB, however little the others use.
    if (Reserved + Bytes > Limit / 2) return false;
    for (bool Freed = false;; Freed = true) {
        // Claims first and looks afterwards, so two threads cannot both count on the same last
        // bytes.
        if (PlainInUse.fetch_add(Bytes, std::memory_order_relaxed) + Bytes <= Limit) break;
        PlainInUse.fetch_sub(Bytes, std::memory_order_relaxed);
        // Tries once more after freeing; if another thread took the room meanwhile, it gives up.
        if (Freed || !FreeStashed(Bytes)) return false;
    }
    try {
        const std::size_t First = Slots.size();
        // Every vector that a slot may enter grows here, so that erasing
        // cannot fail.
        Free.reserve(First + SlotsPerChunk);
        Slots.resize(First + SlotsPerChunk);
        Chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(Bytes));
        // Pushed from the highest down, so that Place, which takes from the back, fills the chunk
        // from its start.
        for (std::size_t Slot = Slots.size(); Slot > First; --Slot) Free.push_back(std::uint32_t(Slot - 1));
    } catch (...) {
        // Chunks is the last to grow, so after a failed allocation its count still gives the old
        // number of slots.
        Slots.resize(Chunks.size() * SlotsPerChunk);
        PlainInUse.fetch_sub(Bytes, std::memory_order_relaxed);
        return false;
    }
    Reserved += Bytes;
    return true;
}

bool TPlainUnits::TakeUnchecked(std::uint32_t& Slot) {
    if (Unchecked == 0) return false;
    for (;; ++Hand) {
        // Unchecked above zero means the round meets a candidate, so the loop ends. Hand stays
        // past the last one taken, which spreads the loss over all slots.
        if (Hand >= Slots.size()) Hand = 0;
        const TSlot& Candidate = Slots[Hand];
        if (Candidate.Number == 0 || Candidate.Checked) continue;
        Slot = std::uint32_t(Hand++);
        Drop(Slot);
        return true;
    }
}

}  // namespace rezezo
