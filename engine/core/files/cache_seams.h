// What the buffer cache needs of the objects above it. The table and the
// cursor live in higher layers; the cache reaches them only through these
// two interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_crypto.h"

namespace rezezo {

class TFieldDescriptor;

// The direction of a read, for read-ahead.
enum class TReadDirection : std::uint8_t { None = 0, Forward = 1, Backward = 2 };

// A table's 16-byte password check block: the password's MD5 digest
// enciphered with the key made from it.
using TPasswordCheckBlock = std::array<std::uint8_t, 16>;

// What a buffered file reads of the table that owns it.
class TTableFileOwner {
public:
    virtual ~TTableFileOwner() = default;

    // The table takes part in a transaction: its changed buffers stay in
    // memory until commit or rollback.
    virtual bool GetInTransaction() const = 0;
    // The table wrote to its files since it was opened. The cache sets it
    // after every write; the table clears it when it closes.
    virtual bool GetWritten() const = 0;
    virtual void SetWritten(bool Value) = 0;
    // Session settings.
    virtual bool GetForceBufferFlush() const = 0;
    virtual bool GetStrictChangeDetection() const = 0;
    // The table belongs to a remote session: its files keep no cache.
    virtual bool IsRemote() const = 0;

    // What the table files ask beyond the cache. The defaults are those of a
    // table without a password, which opens nothing enciphered.
    //
    // The names engine errors carry.
    virtual std::string GetDisplayName() const { return {}; }
    virtual std::string GetDatabaseName() const { return {}; }
    // The data header says the table is encrypted.
    virtual bool IsEncrypted() const { return false; }
    // Length div 8 blocks in place, one chain with the table's key.
    virtual void EncryptBuffer(void* Buffer, std::int32_t Length);
    virtual void DecryptBuffer(void* Buffer, std::int32_t Length);
    // At least the parts deciphered (ascending whole blocks of one chain),
    // for a reader that takes only those; by default the whole buffer.
    virtual void DecryptBufferParts(void* Buffer, std::int32_t Length, std::span<const TCipherPart>) {
        DecryptBuffer(Buffer, Length);
    }
    // Makes a password that opens the data header's check block the
    // table's; 10498 when none does.
    virtual void CheckPassword(const TPasswordCheckBlock& CheckBlock);
    // A header was written or marked changed: the table's Written flag.
    virtual void SetHeadersChanged() { SetWritten(true); }

    // What the index file asks of the table, from its data file: the field
    // with a stored number (-1 RecordID, -2 RecordHash; nullptr when none)
    // and the data header's index page size. A table without a data file
    // has neither.
    virtual const TFieldDescriptor* GetFieldDescByNumber(std::int16_t Number) {
        (void)Number;
        return nullptr;
    }
    virtual std::uint32_t GetIndexPageSize() const { return 0; }
};

// What the cache asks of the cursor a read is made for. A read made for no
// cursor (commit, maintenance) checks for no change and reads one unit.
class TCacheCursor {
public:
    virtual ~TCacheCursor() = default;

    // Records worth reading at once from the current one in Direction, at
    // least 1 and at most Count.
    virtual std::uint32_t GetReadAheadCount(std::uint32_t Count, TReadDirection Direction) = 0;
    // Units the next moves will read besides Number, which a miss on
    // Number is about to read, in the order they come, at most Limit,
    // appended to Units: in index order the records of the entries after
    // the current one, which lie anywhere in the file. None by default.
    virtual void GetScatteredReadAhead(std::uint32_t Number, std::uint32_t Limit, TReadDirection Direction,
                                       std::vector<std::uint32_t>& Units) {
        (void)Number;
        (void)Limit;
        (void)Direction;
        (void)Units;
    }
    // Blocks the current BLOB read still wants, at most Limit.
    virtual std::uint32_t GetBlobReadAhead(std::uint32_t Limit) = 0;
    // Takes the table's read lock when not held; true when another session
    // or process changed the table, in which case the cache has been dropped.
    virtual bool LockAndCheckChanged() = 0;
    // One line of a verify or repair run, for the cursor's log callback; a
    // cursor without one drops it.
    virtual void DoLog(std::string_view Text) { (void)Text; }
};

}  // namespace rezezo
