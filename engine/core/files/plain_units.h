// The deciphered images of an enciphered table file's units, kept beside its
// buffer cache. The cache holds a table's few most recent units (32 KB of
// records by default); a scan or a probe beyond them read and deciphered
// every unit again, and deciphering was most of the time of a read of an
// enciphered table.
//
// Each unit is kept with the image the file held, enciphered, when it was
// deciphered or written. A kept unit is either checked, known to be the
// file's still because nothing changed it since (its owner keeps it exactly
// as long as a cache of its size would keep a buffer), so a miss takes it
// without reading; or unchecked, after the file's buffers went (another
// session changed the table, a rollback) or the file was closed and opened
// again: then the unit is read, and its deciphered image is taken only when
// the bytes read are the kept ones, byte for byte.
//
// The room comes from one budget for the process (PlainUnitsBudget); a file
// takes at most half of it. When a file finds no room, an unchecked unit of
// its own gives way, else the units of a file closed longest ago; a checked
// unit stays, so that a scan longer than the room keeps what it has instead
// of pushing out every unit before it comes round again.
//
// Like the cache, a file's units have no lock: the file is used by one
// thread at a time. The budget and the units of closed files are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rezezo {

class TPlainUnits {
public:
    TPlainUnits() = default;
    ~TPlainUnits();
    TPlainUnits(const TPlainUnits&) = delete;
    TPlainUnits& operator=(const TPlainUnits&) = delete;

    // Unit Number kept and checked.
    bool Holds(std::uint32_t Number) const {
        return Number < Places.size() && Places[Number] != 0 && Slots[Places[Number] - 1].Checked;
    }
    // The deciphered image of a unit Holds; nil otherwise.
    const std::uint8_t* Find(std::uint32_t Number);
    // The deciphered image of unit Number when it is kept with Image (Size
    // bytes, enciphered, as just read), which checks it; nil otherwise.
    const std::uint8_t* Match(std::uint32_t Number, const std::uint8_t* Image, std::uint32_t Size);
    // Room for unit Number, checked: Size bytes for its deciphered image,
    // then Size for the image the file holds, which the caller fills (and
    // erases the unit when it cannot); nil when there is no room. Units of
    // another size go first.
    std::uint8_t* Place(std::uint32_t Number, std::uint32_t Size);
    void Erase(std::uint32_t Number) noexcept;
    // Every unit unchecked: the file may hold other bytes now.
    void Uncheck() noexcept;
    // No unit kept, and the room goes back to the budget.
    void Release() noexcept;
    std::size_t Count() const { return Kept; }
    std::size_t CountChecked() const { return Kept - Unchecked; }
    // The size of the images kept; 0 before the first.
    std::uint32_t UnitBytes() const { return UnitSize; }

private:
    struct TSlot {
        std::uint32_t Number = 0;  // 0: free
        bool Checked = false;
    };
    std::uint32_t UnitSize = 0;
    std::uint32_t SlotsPerChunk = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> Chunks;
    std::vector<TSlot> Slots;
    std::vector<std::uint32_t> Free;    // free slots
    std::vector<std::uint32_t> Places;  // by unit number: slot + 1, 0 when none
    std::size_t Kept = 0;
    std::size_t Unchecked = 0;
    std::size_t Hand = 0;  // where the search for an unchecked unit goes on
    std::uint64_t Reserved = 0;

    std::uint8_t* SlotData(std::uint32_t Slot) {
        return Chunks[Slot / SlotsPerChunk].get() + std::size_t{Slot % SlotsPerChunk} * 2 * UnitSize;
    }
    // One more chunk of slots when the budget and the file's share allow.
    bool Grow();
    // The slot of an unchecked unit, which is erased; false when none.
    bool TakeUnchecked(std::uint32_t& Slot);
    void Drop(std::uint32_t Slot) noexcept;
};

// The units of a file that closes, kept for its next opening under the same
// name; an older set under that name goes.
void StashPlainUnits(const std::string& Name, std::unique_ptr<TPlainUnits> Units);
// Those kept under Name, all unchecked; nil when none.
std::unique_ptr<TPlainUnits> TakeStashedPlainUnits(const std::string& Name);
// Every set kept for closed files goes.
void DropStashedPlainUnits();

// The bytes all files together may keep, 512 MiB unless set.
std::uint64_t PlainUnitsBudget();
// For tests, which need a budget they can fill; the files keep what they
// hold and give it back as they let it go.
void SetPlainUnitsBudget(std::uint64_t Bytes);
// The bytes kept now, by all files of the process, open or closed.
std::uint64_t PlainUnitsInUse();

}  // namespace rezezo
