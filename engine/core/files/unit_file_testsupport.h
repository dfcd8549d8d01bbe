// Test helper: a file kind for the buffer cache with the values of the data
// file (100-byte units after a 512-byte header, MRU scan 4, growth 64, a
// cache size from the engine's data budget), an encrypting variant, and the
// table and cursor the cache asks. Tests and bench/ use it; it uses no test
// framework, so the benchmark can compile it in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/buffered_file.h"

namespace korvex::testing {

// The table side of the cache: plain fields the test sets.
class TTestTable : public rezezo::TTableFileOwner {
public:
    bool InTransaction = false;
    bool Written = false;
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    bool Remote = false;

    bool GetInTransaction() const override { return InTransaction; }
    bool GetWritten() const override { return Written; }
    void SetWritten(bool Value) override { Written = Value; }
    bool GetForceBufferFlush() const override { return ForceBufferFlush; }
    bool GetStrictChangeDetection() const override { return StrictChangeDetection; }
    bool IsRemote() const override { return Remote; }
};

// A cursor that wants ReadAhead units in either direction, names Scattered
// as the units its next moves read, and reports a change of the table
// when Changed is set.
class TTestCursor : public rezezo::TCacheCursor {
public:
    explicit TTestCursor(std::uint32_t ReadAhead) : ReadAhead(ReadAhead) {}

    std::uint32_t ReadAhead;
    std::vector<std::uint32_t> Scattered;
    bool Changed = false;
    int ChangeChecks = 0;

    std::uint32_t GetReadAheadCount(std::uint32_t Count, rezezo::TReadDirection) override;
    // The first Limit of Scattered.
    void GetScatteredReadAhead(std::uint32_t Number, std::uint32_t Limit, rezezo::TReadDirection Direction,
                               std::vector<std::uint32_t>& Units) override;
    std::uint32_t GetBlobReadAhead(std::uint32_t Limit) override;
    bool LockAndCheckChanged() override;
};

// The unit file. Its 512-byte header holds the change counter (u32 at 0)
// and the unit count (u32 at 4), little-endian; the rest is zero.
class TTestUnitFile : public rezezo::TBufferedFile {
public:
    static constexpr std::uint32_t UnitSize = 100;
    static constexpr std::int64_t HeaderSize = 512;

    explicit TTestUnitFile(rezezo::TTableFileOwner& Table) : TBufferedFile(Table) {}

    // Creates an empty file with its header and a fresh cache.
    void CreateUnitFile(const std::string& Name, bool InMemory = false);
    // Opens the file, reads its header and resets the cache.
    void OpenUnitFile(const std::string& Name, bool InMemory = false, bool Exclusive = false);

    std::uint32_t UnitCount = 0;
    std::uint32_t ChangeCounter = 0;
    bool HeaderDirty = false;

    std::unique_ptr<rezezo::TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void CheckTableFull() override;
    void AddUnit() override;
    std::uint32_t GetCacheSize() override;
    std::uint32_t GetReadAheadCount() override;
    std::uint32_t GetImageSize() override { return UnitSize; }
    std::uint32_t GetDataSize() override { return UnitSize; }
    std::int64_t GetHeaderSize() override { return HeaderSize; }
    std::uint32_t GetUnitCount() override { return UnitCount; }
    std::uint32_t GetChangeCounter() override { return ChangeCounter; }
    std::uint8_t GetMRUScanCount() override { return 4; }
    std::uint8_t GetCacheGrowth() override { return 64; }
    // The cursor's count for the direction, at most ReadAheadCount; 1 for no
    // cursor.
    std::uint32_t GetCursorReadAhead(rezezo::TCacheCursor* Cursor,
                                     rezezo::TReadDirection Direction) override;
    void ReadHeader() override;
    bool WriteHeader(bool Force) override;
    void MarkHeaderChanged() override;
    // Verify and repair belong to the table file kinds; this kind has no
    // structure to check and throws std::logic_error.
    void VerifyFile() override;
    bool RepairFile(rezezo::TCacheCursor* Cursor, bool VerifyOnly) override;
    bool HeaderChanged() override;

protected:
    // The header as it lies on disk.
    std::vector<std::uint8_t> HeaderImage() const;
};

// The encrypting variant: each unit is enciphered on disk as one buffer
// through the engine's EncryptBuffer, with the key made from the MD5 digest
// of Password by CryptoInit.
class TTestCipherUnitFile : public TTestUnitFile {
public:
    TTestCipherUnitFile(rezezo::TTableFileOwner& Table, const std::string& Password);
    ~TTestCipherUnitFile() override;

    void* KeyContext = nullptr;
    std::int32_t KeyContextSize = 0;

    std::unique_ptr<rezezo::TBuffer> NewBuffer() override;
};

// The unit's bytes a test writes: Number and Seed spread over all 100.
std::vector<std::uint8_t> TestUnitBytes(std::uint32_t Number, std::uint32_t Seed = 0);

}  // namespace korvex::testing
