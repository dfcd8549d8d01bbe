/*
 * Tries a table's slot read byte once, and asks whether another session holds its transaction
 * byte. Both functions start from the slot in the table's lock state and answer at once when there
 * is none.
 */
#include "engine/core/read_lock_try.h"

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/lock_positions.h"
#include "engine/core/tables/data_table.h"

namespace rezezo {

namespace {

constexpr std::uint8_t AnyHeld =
    TDataTableLocks::ReadLocked | TDataTableLocks::WriteLocked | TDataTableLocks::TransLocked;

}  // namespace

bool TryTableReadLock(TDataTable& Table) {
    TDataTableLockState& State = Table.Locks;
    TDataTableLocks* Slot = State.TableLocks;
    if (Slot == nullptr || State.TableLocked || (Slot->LockFlags & AnyHeld) != 0) return true;
    if (!TakeSlotReadByte(*Slot, 0, 0)) return false;
    try {
        // Runs only with the byte held. If it throws, the byte is released first, so the caller
        // has no lock to give back.
        State.Owner.CheckForChanges();
    } catch (...) {
        Slot->ReadUnlock();
        throw;
    }
    return true;
}

bool TableTransactionByteTaken(TDataTable& Table) {
    TDataTableLocks* Slot = Table.Locks.TableLocks;
    if (Slot == nullptr || (Slot->LockFlags & TDataTableLocks::TransLocked) != 0) return false;
    const TLockSpan Byte = lock_positions::TransactionByte(Engine(), Slot->Slot);
    // Asked, not taken: a transaction starting meanwhile loses no try.
    return !Slot->Owner.RegionFree(Byte.Offset, Byte.Length);
}

}  // namespace rezezo
