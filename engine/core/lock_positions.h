// Where every byte-range lock lies, from the geometry the engine computes at
// Start. The lock file carries the directory, slot and transaction locks; a
// table's data file carries the record, whole-table and semaphore locks. All
// of them lie above the largest allowed file size, so no lock covers stored
// bytes. Nothing else computes a lock offset.
#pragma once

#include <cstdint>

#include "engine/core/data_engine.h"

namespace rezezo {

struct TLockSpan {
    std::uint64_t Offset;
    std::uint64_t Length;  // never 0
};

namespace lock_positions {

// Random-byte locks (the directory and slot read locks) take byte
// Offset + p - 1 of their region, p in 1..65,534.
inline constexpr std::uint32_t RandomByteRange = 65535;

// The directory's region: its write lock whole, its read lock one byte.
inline TLockSpan Directory(const TDataEngine& E) { return {E.DirectoryBase, E.DirectoryRegionSize}; }
// The transaction byte of slot 1..MaxTables, and all of them at once.
inline TLockSpan TransactionByte(const TDataEngine& E, std::uint32_t Slot) {
    return {E.DirectoryBase - Slot, 1};
}
inline TLockSpan AllTransactionBytes(const TDataEngine& E) {
    return {E.DirectoryBase - E.MaxTables, E.MaxTables};
}
// The read and write region of a slot, and the regions of every slot.
inline TLockSpan SlotRegion(const TDataEngine& E, std::uint32_t Slot) {
    return {E.TableRegionsTop - std::uint64_t(Slot) * E.TableWriteRegionSize, E.TableWriteRegionSize};
}
inline TLockSpan AllSlotRegions(const TDataEngine& E) {
    return {E.TableRegionsTop - E.MaxTables * E.TableWriteRegionSize, E.AllSlotsWriteLength};
}
// The commit journal's byte, below every slot region: held by the process
// whose commit journal lies in the directory, or that rolls one back.
inline TLockSpan JournalByte(const TDataEngine& E) { return {AllSlotRegions(E).Offset - 1, 1}; }
// On the data file: record 1..MaxRecords, the whole table, semaphore
// 1..MaxSemaphores.
inline TLockSpan Record(const TDataEngine& E, std::uint32_t Number) { return {E.LockTop - Number, 1}; }
inline TLockSpan WholeTable(const TDataEngine& E) { return {E.LockTop - E.MaxRecords, E.MaxRecords}; }
inline TLockSpan Semaphore(const TDataEngine& E, std::uint32_t Number) {
    return {E.SemaphoreTop - Number, 1};
}

}  // namespace lock_positions
}  // namespace rezezo
