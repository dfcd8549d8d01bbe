// A table's read lock for a reader that already holds another table's: it
// is tried once and never waited for. A committer that has write-locked
// this table and waits for the one the reader holds would otherwise wait on
// a reader that waits on it, until one side's tries ran out.
#pragma once

#include <cstdint>

namespace rezezo {

class TDataTable;
class TDataTableLocks;

// The slot's read byte with RetryCount retries WaitTime ms apart, the
// journal a dead process left recovered; false, taking nothing, when every
// try was refused. The slot holds no read, write or transaction lock yet.
bool TakeSlotReadByte(TDataTableLocks& Slot, std::uint16_t RetryCount, std::uint16_t WaitTime);

// The table's read lock in a single try, its headers re-read when another
// session changed the table, as ReadLock does. True when the lock is held
// now, or none is needed (no slot, locked whole, or this session already
// holds the slot's read, write or transaction lock); false, holding
// nothing new, when refused.
bool TryTableReadLock(TDataTable& Table);

// Whether another session holds the table's transaction byte: a writer
// holds it while it waits for the table's write lock, and so does an open
// transaction over the table. False when this session holds it.
bool TableTransactionByteTaken(TDataTable& Table);

}  // namespace rezezo
