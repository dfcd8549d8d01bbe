/*
 * Drives the engine's buffered file code in tests through a minimal file of fixed-size units and a
 * cursor whose answers the test sets. The header holds a change counter and a unit count; changes
 * to them only set HeaderDirty, and WriteHeader brings them to disk. Creating or opening a file
 * settles the header first and then resets the cache. A second kind of file enciphers each unit on
 * its way to the disk image and deciphers it on the way back.
 */
#include "engine/core/files/unit_file_testsupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/md5.h"

namespace korvex::testing {

using rezezo::Engine;
using rezezo::TBuffer;

std::uint32_t TTestCursor::GetReadAheadCount(std::uint32_t Count, rezezo::TReadDirection) {
    // At least 1, so that the unit asked for is read even with ReadAhead 0; with ReadAhead 4, a
    // Count of 10 gives 4 and a Count of 3 gives 3.
    return std::max<std::uint32_t>(std::min(ReadAhead, Count), 1);
}

void TTestCursor::GetScatteredReadAhead(std::uint32_t, std::uint32_t Limit, rezezo::TReadDirection,
                                        std::vector<std::uint32_t>& Units) {
    // Appends to Units and keeps what is there; the smaller of Limit and the list's size keeps the
    // end iterator within Scattered.
    Units.insert(Units.end(), Scattered.begin(), Scattered.begin() + std::min<std::size_t>(Limit, Scattered.size()));
}

std::uint32_t TTestCursor::GetBlobReadAhead(std::uint32_t Limit) { return std::min(ReadAhead, Limit); }

bool TTestCursor::LockAndCheckChanged() {
    ++ChangeChecks;
    return Changed;
}

void TTestUnitFile::CreateUnitFile(const std::string& Name, bool InMemory) {
    FileName = Name;
    this->InMemory = InMemory;
    CreateFile();
    UnitCount = 0;
    ChangeCounter = 0;
    // Forced, since nothing has marked the header dirty yet and a new file needs one that
    // ReadHeader can read.
    WriteHeader(true);
    ResetCache();
}

void TTestUnitFile::OpenUnitFile(const std::string& Name, bool InMemory, bool Exclusive) {
    FileName = Name;
    this->InMemory = InMemory;
    this->Exclusive = Exclusive;
    OpenFile();
    ReadHeader();
    ResetCache();
}

std::unique_ptr<TBuffer> TTestUnitFile::NewBuffer() { return std::make_unique<TBuffer>(*this); }

void TTestUnitFile::RaiseBuffersCorrupt() { RaiseFileError(rezezo::REZEZO_FILECORRUPT); }

void TTestUnitFile::CheckTableFull() {
    // A count equal to MaxRecords32 is already full, whereas a file of exactly MaxFileSize still
    // passes.
    if (UnitCount >= Engine().MaxRecords32 ||
        static_cast<std::uint64_t>(GetEndOffset()) > Engine().MaxFileSize)
        RaiseFileError(rezezo::REZEZO_TABLEFULL);
}

void TTestUnitFile::AddUnit() {
    ++UnitCount;
    HeaderDirty = true;
}

std::uint32_t TTestUnitFile::GetCacheSize() {
    return rezezo::CacheBufferCount(Engine().MaxTableDataBufferSize, Engine().MaxTableDataBufferCount,
                                    UnitSize, rezezo::RecordBufferOverhead);
}

std::uint32_t TTestUnitFile::GetReadAheadCount() {
    const auto& List = GetBuffers();
    // Half the cache, so that reading ahead cannot fill all its buffers: a capacity of 9 gives 4.
    // It is 1 while there is no buffer list.
    return List ? static_cast<std::uint32_t>(std::max<std::size_t>(List->Capacity / 2, 1)) : 1;
}

std::uint32_t TTestUnitFile::GetCursorReadAhead(rezezo::TCacheCursor* Cursor,
                                                rezezo::TReadDirection Direction) {
    if (Cursor == nullptr) return 1;
    // The limit is applied again to the answer, in case a cursor returns more than it was offered.
    return std::min(Cursor->GetReadAheadCount(ReadAheadCount, Direction), ReadAheadCount);
}

std::vector<std::uint8_t> TTestUnitFile::HeaderImage() const {
    std::vector<std::uint8_t> Image(HeaderSize, 0);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, the counter in bytes 0 to 3 and the count in 4 to 7: a UnitCount of
        // 258 is stored as 2, 1, 0, 0.
        Image[i] = static_cast<std::uint8_t>(ChangeCounter >> (8 * i));
        Image[4 + i] = static_cast<std::uint8_t>(UnitCount >> (8 * i));
    }
    return Image;
}

void TTestUnitFile::ReadHeader() {
    std::vector<std::uint8_t> Image(HeaderSize);
    {
        // Held over both the seek and the read, which belong together; decoding needs no section.
        rezezo::TFileSectionGuard Section(*this);
        Seek(rezezo::SeekFromStart, 0);
        ReadBuffer(Image.data(), HeaderSize, false);
    }
    ChangeCounter = UnitCount = 0;
    // Goes from the highest byte down, the reverse of HeaderImage, so 2, 1, 0, 0 becomes 258
    // again.
    for (int i = 3; i >= 0; --i) {
        ChangeCounter = (ChangeCounter << 8) | Image[i];
        UnitCount = (UnitCount << 8) | Image[4 + i];
    }
    HeaderDirty = false;
}

bool TTestUnitFile::WriteHeader(bool Force) {
    if (!Force && !HeaderDirty) return false;
    const std::vector<std::uint8_t> Image = HeaderImage();
    {
        rezezo::TFileSectionGuard Section(*this);
        Seek(rezezo::SeekFromStart, 0);
        WriteBuffer(Image.data(), HeaderSize);
    }
    HeaderDirty = false;
    Table.SetWritten(true);
    return true;
}

void TTestUnitFile::MarkHeaderChanged() {
    ++ChangeCounter;
    HeaderDirty = true;
}

void TTestUnitFile::VerifyFile() { throw std::logic_error("the test unit kind has nothing to verify"); }

bool TTestUnitFile::RepairFile(rezezo::TCacheCursor*, bool) {
    throw std::logic_error("the test unit kind has nothing to repair");
}

bool TTestUnitFile::HeaderChanged() {
    const std::uint32_t Before = ChangeCounter;
    // Replaces the counter and the unit count in memory and clears HeaderDirty, so header changes
    // must be written before this is called.
    ReadHeader();
    return ChangeCounter != Before;
}

namespace {

// A unit that is enciphered in its disk image and plain in its buffer.
class TTestCipherUnit : public TBuffer {
public:
    explicit TTestCipherUnit(TTestCipherUnitFile& Owner) : TBuffer(Owner), File(Owner) {}

    void LoadFromImage(const std::uint8_t* Image) override {
        // Deciphers a copy, as the image is the caller's and const.
        std::uint8_t Plain[TTestUnitFile::UnitSize];
        std::memcpy(Plain, Image, sizeof Plain);
        Engine().DecryptBuffer(File.KeyContext, Plain, sizeof Plain);
        TBuffer::LoadFromImage(Plain);
    }
    void SaveToImage(std::uint8_t* Image) override {
        // The plain bytes have to be in the image first; they are then enciphered in place, and
        // the buffer stays plain.
        TBuffer::SaveToImage(Image);
        Engine().EncryptBuffer(File.KeyContext, Image, TTestUnitFile::UnitSize);
    }

private:
    TTestCipherUnitFile& File;
};

}  // namespace

TTestCipherUnitFile::TTestCipherUnitFile(rezezo::TTableFileOwner& Table, const std::string& Password)
    : TTestUnitFile(Table) {
    rezezo::TMD5Digest Key;
    // The digest gives a key of fixed length whatever the length of the password.
    rezezo::MD5DigestString(Password, Key);
    Engine().CryptoInit(Key.data(), static_cast<std::int32_t>(Key.size()), KeyContext, KeyContextSize);
}

TTestCipherUnitFile::~TTestCipherUnitFile() {
    // Closed while KeyContext still exists, because saving or loading a unit of this kind needs
    // it.
    CloseFile();
    rezezo::FreeCryptoContext(KeyContext, KeyContextSize);
}

std::unique_ptr<TBuffer> TTestCipherUnitFile::NewBuffer() {
    return std::make_unique<TTestCipherUnit>(*this);
}

std::vector<std::uint8_t> TestUnitBytes(std::uint32_t Number, std::uint32_t Seed) {
    std::vector<std::uint8_t> Bytes(TTestUnitFile::UnitSize);
    // The same Number and Seed give the same bytes each time, so tests can work out what to
    // expect; the unsigned arithmetic wraps on purpose.
    std::uint32_t State = Number * 2654435761u + Seed * 40503u + 1;
    for (auto& Byte : Bytes) {
        State = State * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
        Byte = static_cast<std::uint8_t>(State >> 16);
    }
    // The number overwrites the first four bytes, so a unit read from the wrong place can be told
    // by its contents.
    std::memcpy(Bytes.data(), &Number, sizeof Number);
    return Bytes;
}

}  // namespace korvex::testing
