/*
 * Builds records and BLOB values through a cursor for tests, then checks the resulting BLOB file
 * byte by byte without going through the cursor's own chain code. The checker works on one
 * in-memory copy of the file: the free chain is walked first, then the chain of every BLOB
 * reference in a live record, and all walks share one owner table, so a block reached twice or
 * never shows up. The fixture keeps a single record image that its methods fill, change and store
 * back. A table must be open before records are made, and a value reaches the stored record only
 * once the write sequence and then SaveRecord have run.
 */
#include "engine/cursor/records/blob_chain_checker_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/core/files/engine_file.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"

namespace korvex::testing {

std::uint32_t AppendTestRecord(rezezo::TDataCursor& Cursor, rezezo::TRecord& Source) {
    rezezo::TRecord* Slot = nullptr;
    if (!Cursor.NewRecordSlot(Slot)) {
        ADD_FAILURE() << "no record slot";
        return 0;
    }
    const std::uint32_t Number = Slot->Number;
    std::memcpy(Slot->Data.get(), Source.Data.get(), Slot->DataSize);
    // The copy has just overwritten the slot's own header bytes with Source's, so status, number
    // and RecordID must be set after it.
    Slot->SetStatus(rezezo::record_layout::StatusLive);
    Slot->SetRecordNo(Number);
    Slot->SetRecordID(Cursor.NextRecordID());
    Slot->Dirty = true;
    Source.SetRecordNo(Number);
    Source.SetRecordID(Slot->GetRecordID());
    Cursor.IncRecordCount();
    Cursor.ReleaseRecordBuffer(Slot);
    return Number;
}

std::vector<std::string> BlobChainChecker::Check(rezezo::TDataCursor& Cursor) {
    using rezezo::GetLittleEndian;
    std::vector<std::string> Faults;
    rezezo::TDataTable& Table = *Cursor.Table();
    // The file is read below without the block cache, so a changed block still in memory would
    // otherwise be checked in its old state.
    Table.FlushBuffers(false);
    // Through the table's own file, so that memory files are read as well.
    std::vector<std::uint8_t> File;
    {
        rezezo::TFileSectionGuard Section(Table.BlobFile);
        File.resize(static_cast<std::size_t>(Table.BlobFile.GetSize()));
        Table.BlobFile.Seek(rezezo::SeekFromStart, 0);
        if (!File.empty())
            Table.BlobFile.ReadBuffer(File.data(), static_cast<std::int32_t>(File.size()), false);
    }
    const std::uint32_t B = Table.GetBlobBlockSize();
    const std::uint32_t Room = B - rezezo::block_layout::HeaderSize;
    // Everything below relies on these 512 bytes: the header fields are read from them, and
    // File.size() - 512 would wrap around if the file were shorter.
    if (File.size() < 512) return {"the file is shorter than its header"};
    // The header and each whole block are enciphered as one unit each.
    if (Table.IsEncrypted()) {
        Table.DecryptBuffer(File.data(), 512);
        // A partial block at the end stays enciphered. That does no harm, since Valid and Present
        // admit whole blocks only.
        for (std::size_t At = 512; At + B <= File.size(); At += B) Table.DecryptBuffer(File.data() + At, std::int32_t(B));
    }
    const std::uint32_t Next = GetLittleEndian<std::uint32_t>(&File[rezezo::blob_header_layout::NextBlock]);
    // Blocks are numbered from 1, so a next number of 4 means 3 blocks. Zero is taken as no
    // blocks, because 0 - 1 would wrap to 4294967295.
    const std::uint32_t Blocks = Next == 0 ? 0 : Next - 1;
    if (File.size() != 512 + std::uint64_t{Blocks} * B)
        Faults.push_back("file size " + std::to_string(File.size()) + " for " + std::to_string(Blocks) + " blocks");
    // Block must have passed Valid. With 512-byte blocks, block 1 starts at byte 512 and block 3
    // at 512 + 2 x 512 = 1536.
    const auto Header = [&](std::uint32_t Block, std::size_t At) -> const std::uint8_t* {
        return &File[512 + std::size_t(Block - 1) * B + At];
    };
    // The number must lie within the header's count and the block must also end inside the file.
    // The product is taken in 64 bits, so a huge number cannot wrap into range.
    const auto Valid = [&](std::uint32_t Block) {
        return Block >= 1 && Block <= Blocks && 512 + std::uint64_t{Block} * B <= File.size();
    };
    // Who owns each block: 0 nobody yet. Only blocks the file holds count,
    // whatever a damaged header claims.
    const std::uint32_t Present = std::min<std::uint64_t>(Blocks, (File.size() - 512) / B);
    // Index 0 stays unused. Any number that passes Valid is at most Present, so it can index this
    // table without a further check.
    std::vector<std::string> Owner(std::size_t(Present) + 1);
    // A false result must end the walk. This is what stops a cycle: a block met again already has
    // an owner, even if that is the same chain, so a walk takes at most Present successful steps.
    const auto Claim = [&](std::uint32_t Block, const std::string& Who) {
        if (!Owner[Block].empty()) {
            Faults.push_back("block " + std::to_string(Block) + " in " + Owner[Block] + " and " + Who);
            return false;
        }
        Owner[Block] = Who;
        return true;
    };

    std::uint32_t Free = GetLittleEndian<std::uint32_t>(&File[rezezo::blob_header_layout::FirstFreeBlock]);
    while (Free != 0) {
        if (!Valid(Free)) {
            Faults.push_back("free chain names block " + std::to_string(Free));
            break;
        }
        if (!Claim(Free, "the free chain")) break;
        Free = GetLittleEndian<std::uint32_t>(Header(Free, rezezo::block_layout::NextBlock));
    }

    const std::uint32_t Records = Table.GetPhysicalRecordCount();
    for (std::uint32_t Number = 1; Number <= Records; ++Number) {
        rezezo::TRecord* Stored = nullptr;
        if (!Cursor.GetRecordBuffer(Number, Stored, false)) return {"the table changed under the check"};
        // The walk needs only the bytes, so they are copied and the record buffer is released
        // before any fault can leave the loop body early.
        std::vector<std::uint8_t> Copy(Stored->Data.get(), Stored->Data.get() + Stored->DataSize);
        const bool Live = Stored->GetStatus() != rezezo::record_layout::StatusDeleted;
        Cursor.ReleaseRecordBuffer(Stored);
        // A deleted record claims nothing. Blocks that only it still names must be in the free
        // chain, or they are reported as lost at the end.
        if (!Live) continue;
        for (int Position = 1; Position <= int(Table.GetFieldCount()); ++Position) {
            const rezezo::TFieldDescriptor* Field = Table.GetFieldDesc(Position);
            if (Field->EngineDataType() != rezezo::TypeBLOB) continue;
            const std::string Who = "record " + std::to_string(Number) + " field " + Field->FieldName();
            // A damaged descriptor may place the reference past the record.
            if (std::size_t{Field->NullOffset()} + 9 > Copy.size()) {
                Faults.push_back(Who + ": reference outside the record");
                continue;
            }
            // A reference takes nine bytes: the has-value byte, four bytes for the first block and
            // four for the BLOB id.
            const std::uint8_t* Reference = Copy.data() + Field->NullOffset();
            const std::uint32_t First = GetLittleEndian<std::uint32_t>(Reference + 1);
            const std::uint32_t ID = GetLittleEndian<std::uint32_t>(Reference + 5);
            if ((Reference[0] != 0) != (First != 0)) Faults.push_back(Who + ": has-value disagrees");
            if (First == 0) continue;
            std::uint32_t Block = First, Previous = 0;
            std::uint64_t Total = 0, Held = 0;
            while (Block != 0) {
                if (!Valid(Block)) {
                    Faults.push_back(Who + ": names block " + std::to_string(Block));
                    break;
                }
                if (!Claim(Block, Who)) break;
                const std::uint32_t Prev = GetLittleEndian<std::uint32_t>(Header(Block, rezezo::block_layout::PrevBlock));
                const std::uint32_t Link = GetLittleEndian<std::uint32_t>(Header(Block, rezezo::block_layout::NextBlock));
                const std::uint16_t Used = GetLittleEndian<std::uint16_t>(Header(Block, rezezo::block_layout::UsedBytes));
                const std::uint32_t Own = GetLittleEndian<std::uint32_t>(Header(Block, rezezo::block_layout::BlobID));
                const std::uint32_t Size = GetLittleEndian<std::uint32_t>(Header(Block, rezezo::block_layout::BlobSize));
                const std::string At = Who + " block " + std::to_string(Block);
                if (Own != ID) Faults.push_back(At + ": id " + std::to_string(Own) + " for " + std::to_string(ID));
                if (Prev != Previous) Faults.push_back(At + ": back link " + std::to_string(Prev));
                // The total is the stored length. For a compressed field WriteBlob puts the length
                // of the compressed image here, so it can be compared with the bytes held without
                // expanding anything.
                if (Block == First)
                    Total = Size;
                else if (Size != 0)
                    Faults.push_back(At + ": a total outside the first block");
                // An empty value has no chain at all, so a block holding 0 bytes is a fault. A
                // value of Room + 1 bytes takes two blocks, holding Room and 1.
                if (Used == 0 || Used > Room) Faults.push_back(At + ": holds " + std::to_string(Used));
                if (Link != 0 && Used != Room) Faults.push_back(At + ": not full before the last");
                Held += Used;
                Previous = Block;
                Block = Link;
            }
            if (Held != Total)
                Faults.push_back(Who + ": holds " + std::to_string(Held) + " of " + std::to_string(Total));
        }
    }
    // After a walk that broke off, the blocks beyond the break have no owner unless another chain
    // claims them, so one bad link can also produce several of these lines.
    for (std::uint32_t Block = 1; Block <= Present; ++Block)
        if (Owner[Block].empty()) Faults.push_back("block " + std::to_string(Block) + " lost");
    return Faults;
}

rezezo::TTableDefinition BlobDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 20),
                CursorField(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(3, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
                CursorField(4, "Stisnjen", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Fields counts from 0 while field numbers count from 1, so index 3 is field 4, Stisnjen.
    D.Fields[3].SetCompression(6);
    D.Indexes[rezezo::TDataCursor::TextIndexNumber] = CursorIndex("", {2}, false);
    return D;
}

void TBlobCursorFixture::CreateBlobTable(rezezo::TTableDefinition Definition) { Create("Blobi", Definition); }

void TBlobCursorFixture::OpenBlobTable(bool Exclusive) {
    Cursor = &NewCursor("Blobi", Exclusive);
    Cursor->OpenCursor();
    // The record buffer comes from the table, so the cursor has to be open first.
    Record = Cursor->Table()->AllocRecord();
}

void TBlobCursorFixture::CloseBlobTable() {
    Cursor->Table()->FlushBuffers(false);
    Record.reset();
    delete Cursor;
    Cursor = nullptr;
}

std::uint32_t TBlobCursorFixture::NewRecord() {
    std::memset(Record->Data.get(), 0, Record->DataSize);
    // The zeroed image gives every BLOB field a first block of 0, which means no value. Appending
    // also puts the new number into Record, where SaveRecord later finds it.
    return AppendTestRecord(*Cursor, *Record);
}

void TBlobCursorFixture::LoadRecord(std::uint32_t Number) {
    rezezo::TRecord* Stored = nullptr;
    // On failure the assertion leaves only this method; the test goes on with Record unchanged.
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Stored));
    std::memcpy(Record->Data.get(), Stored->Data.get(), Record->DataSize);
    Cursor->ReleaseRecordBuffer(Stored);
}

void TBlobCursorFixture::SaveRecord() {
    rezezo::TRecord* Stored = nullptr;
    // The slot is found by the number this call reads from Record, so Record must come from
    // NewRecord or LoadRecord.
    const std::uint32_t Number = std::uint32_t(Cursor->GetRecordErrorCode(*Record));
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Stored, false));
    std::memcpy(Stored->Data.get(), Record->Data.get(), Record->DataSize);
    Stored->Dirty = true;
    Cursor->ReleaseRecordBuffer(Stored);
}

// The order matters. WriteChangedBlobs stamps the new ids into the blocks, so they are assigned
// first; it also settles each value's first block, which StoreOpenBlobs then puts into Record in
// place of the handle. The values are freed last because the earlier steps go through the open
// ones.
void TBlobCursorFixture::WriteSequence() {
    Cursor->AssignBlobIds(*Record, false);
    Cursor->WriteChangedBlobs();
    Cursor->StoreOpenBlobs(*Record, false);
    Cursor->FreeAllBlobs(false);
}

void TBlobCursorFixture::WriteValue(int Field, const std::vector<std::uint8_t>& Bytes) {
    std::int32_t Size = 0;
    Cursor->OpenBlob(Field, *Record, rezezo::BlobModeReadWrite, false, true, Size);
    // Cut to nothing first, so that writing 4 bytes over an old value of 10 does not keep the last
    // 6.
    Cursor->TruncateBlob(Field, *Record, 0, false);
    Cursor->PutBlob(Field, *Record, 0, Bytes.data(), std::int32_t(Bytes.size()), false);
    WriteSequence();
    SaveRecord();
}

std::vector<std::uint8_t> TBlobCursorFixture::ReadValue(int Field) {
    std::int32_t Size = 0;
    Cursor->OpenBlob(Field, *Record, rezezo::BlobModeRead, false, false, Size);
    std::vector<std::uint8_t> Bytes(std::size_t(Size), 0);
    std::int32_t Copied = 0;
    Cursor->GetBlob(Field, *Record, 0, Bytes.data(), Size, Copied, false);
    // An expectation rather than an assertion, so the value is still freed after a short read.
    EXPECT_EQ(Copied, Size);
    Cursor->FreeBlob(Field, *Record, false);
    return Bytes;
}

// Signed, because the word holds a block number when stored but the negated handle while the value
// is open. With a NullOffset of 30 it lies in bytes 31 to 34, after the has-value byte.
std::int32_t TBlobCursorFixture::FirstWord(int Field) const {
    return rezezo::GetLittleEndian<std::int32_t>(Record->Data.get() + Cursor->GetFieldDesc(Field)->NullOffset() + 1);
}

// The BLOB id, four bytes after the first word; a changed value gets a new one in AssignBlobIds.
std::int32_t TBlobCursorFixture::SecondWord(int Field) const {
    return rezezo::GetLittleEndian<std::int32_t>(Record->Data.get() + Cursor->GetFieldDesc(Field)->NullOffset() + 5);
}

bool TBlobCursorFixture::HasValue(int Field) const {
    return Record->Data[Cursor->GetFieldDesc(Field)->NullOffset()] != 0;
}

}  // namespace korvex::testing
