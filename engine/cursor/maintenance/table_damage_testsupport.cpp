/*
 * Reads and patches the data, index and BLOB files of a table directly on disk, and removes index
 * keys through an exclusive cursor. Records, blocks, pages and descriptors are handled as whole
 * units: a unit is read, deciphered if the table is encrypted, changed in memory, enciphered again
 * and written back. The counters of the data header are the exception and are patched in place
 * without the cipher. Sizes and offsets come from the data header, which is read again for each
 * operation, so a patch to it affects the ones that follow. The table should be closed while its
 * files are patched, since an open cursor would know nothing of the change.
 */
#include "engine/cursor/maintenance/table_damage_testsupport.h"

#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_descriptor.h"

namespace korvex::testing {

namespace {

using rezezo::GetLittleEndian;
using rezezo::PutLittleEndian;

// Gives the offset of a counter from the start of the data file. The switch has no default, so a
// compiler can warn about an enumerator that is not handled, and the throw catches a value outside
// the enumeration.
std::size_t CounterAt(TableDamage::TCounter Counter) {
    namespace H = rezezo::data_header_layout;
    switch (Counter) {
        case TableDamage::TCounter::FirstFreeRecord: return H::FirstFreeRecord;
        case TableDamage::TCounter::NextRecord: return H::NextRecord;
        case TableDamage::TCounter::LastRecordID: return H::LastRecordID;
        case TableDamage::TCounter::LastAutoInc: return H::LastAutoInc;
        case TableDamage::TCounter::RecordCount: return H::RecordCount;
        case TableDamage::TCounter::BlobCounter: return H::BlobCounter;
    }
    throw std::logic_error("no such counter");
}

// Gives the offset from the start of a block. It says nothing of the width: Used is 16 bits and
// the other fields are 32, and callers must choose accordingly.
std::size_t BlockFieldAt(TableDamage::TBlockField Field) {
    namespace B = rezezo::block_layout;
    switch (Field) {
        case TableDamage::TBlockField::Previous: return B::PrevBlock;
        case TableDamage::TBlockField::Next: return B::NextBlock;
        case TableDamage::TBlockField::Used: return B::UsedBytes;
        case TableDamage::TBlockField::BlobID: return B::BlobID;
        case TableDamage::TBlockField::Total: return B::BlobSize;
    }
    throw std::logic_error("no such block field");
}

// Low byte first whatever the machine, so 4242 becomes 146, 16, 0, 0.
std::vector<std::uint8_t> Word32(std::uint32_t Value) {
    std::vector<std::uint8_t> Bytes(4);
    PutLittleEndian<std::uint32_t>(Bytes.data(), Value);
    return Bytes;
}

// The cursor's buffer of Record, released on every path.
template <class Use>
void WithStoredRecord(rezezo::TDataCursor& Cursor, std::uint32_t Record, Use&& Body) {
    rezezo::TRecord* Buffer = nullptr;
    // Thrown before the try block, as there is no buffer to release yet.
    if (!Cursor.GetRecordBuffer(Record, Buffer)) throw std::runtime_error("the table changed under the damage");
    try {
        Body(*Buffer);
    } catch (...) {
        Cursor.ReleaseRecordBuffer(Buffer);
        throw;
    }
    Cursor.ReleaseRecordBuffer(Buffer);
}

// Opens table Name exclusively for Change, then closes it and drops it from
// the directory, so that later reads of the files see what was written.
void WithExclusiveCursor(rezezo::TDataDirectory& Directory, const std::string& Name,
                         const std::function<void(rezezo::TDataCursor&)>& Change) {
    {
        // The scope ends the cursor's life before CloseUnusedTables, so that the table no longer
        // has this user when the directory looks for unused ones.
        rezezo::TDataCursor Cursor(Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = true;
        // RepairMode is not set, so the table must still open normally. Keys therefore have to be
        // removed before any patch that would stop such an open.
        Cursor.OpenCursor();
        try {
            Change(Cursor);
        } catch (...) {
            Cursor.CloseCursor();
            throw;
        }
        Cursor.CloseCursor();
    }
    Directory.CloseUnusedTables();
}

// Deletes Key, which must be present with Record: a damage that removes
// nothing would let a test pass on a sound table.
void DeletePresentKey(rezezo::TDataCursor& Cursor, const std::vector<std::uint8_t>& Key, std::uint32_t Record) {
    if (!Cursor.KeyPresent(Key.data(), Record)) throw std::runtime_error("the key to remove is not in the index");
    // DeleteKey is given no index and works on the selected one, so callers must call
    // SetIndexNumber first.
    Cursor.DeleteKey(Key.data());
}

}  // namespace

// The sizes needed to find a unit in the files. Layout fills it anew for each operation and it is
// not kept.
struct TableDamage::TLayout {
    std::size_t HeaderSize = 0;  // header and descriptors
    std::size_t RecordLength = 0;
    std::uint16_t FieldCount = 0;
    std::size_t BlockSize = 0;
    std::size_t PageSize = 0;
};

TableDamage::TableDamage(const std::filesystem::path& Folder, const std::string& Name, const std::string& Password)
    : Folder(Folder), Name(Name) {
    // Folder and Name are already set at this point, which Encrypted needs to read the file. A
    // password given for a plain table creates a key that is never used.
    if (!Password.empty()) Key = std::make_unique<TTestTableOwner>(Password);
    // ReadUnit and ChangeUnit use Key without testing it whenever the table is encrypted, and this
    // check is what makes that valid.
    if (Encrypted() && !Key) throw std::logic_error("an encrypted table needs its password");
}

TableDamage::~TableDamage() = default;

// The three files share folder and base name and differ in the extension alone, as in
// Poskodba.dat, Poskodba.idx and Poskodba.blb.
std::string TableDamage::DataPath() const { return (Folder / (Name + ".dat")).string(); }
std::string TableDamage::IndexPath() const { return (Folder / (Name + ".idx")).string(); }
std::string TableDamage::BlobPath() const { return (Folder / (Name + ".blb")).string(); }

TableDamage::TLayout TableDamage::Layout() const {
    namespace H = rezezo::data_header_layout;
    // This part of the header is read without deciphering, even in an encrypted table. The
    // descriptors behind it are enciphered and go through ReadUnit instead.
    const auto Header = FileBytes(DataPath(), 0, rezezo::table_file_layout::HeaderSize);
    TLayout L;
    L.FieldCount = GetLittleEndian<std::uint16_t>(Header.data() + H::FieldCount);
    // Records start right after the last descriptor, so for three fields this is DescriptorsOffset
    // plus three descriptor sizes.
    L.HeaderSize = H::DescriptorsOffset + std::size_t{L.FieldCount} * rezezo::FieldDescriptorSize;
    L.RecordLength = GetLittleEndian<std::uint16_t>(Header.data() + H::RecordLength);
    L.BlockSize = GetLittleEndian<std::uint32_t>(Header.data() + H::BlobBlockSize);
    L.PageSize = GetLittleEndian<std::uint32_t>(Header.data() + H::IndexPageSize);
    return L;
}

bool TableDamage::Encrypted() const {
    // Has to be read raw, since this byte decides whether anything else is deciphered. Any value
    // but zero counts as encrypted.
    return FileBytes(DataPath(), rezezo::data_header_layout::Encrypted, 1)[0] != 0;
}

std::vector<std::uint8_t> TableDamage::ReadUnit(const std::string& Path, std::size_t Offset,
                                                std::size_t Length) const {
    // Offset and Length must cover exactly one unit as it was enciphered. The cipher chains
    // through a unit, so a read that starts in its middle would not decipher.
    std::vector<std::uint8_t> Unit = FileBytes(Path, Offset, Length);
    if (Encrypted()) Key->DecryptBuffer(Unit.data(), std::int32_t(Unit.size()));
    return Unit;
}

void TableDamage::ChangeUnit(const std::string& Path, std::size_t Offset, std::size_t Length,
                             const std::function<void(std::uint8_t*)>& Change) {
    // Reading comes first, so a unit past the end of the file throws before anything is written. A
    // Change that throws leaves the file as it was, too.
    std::vector<std::uint8_t> Unit = ReadUnit(Path, Offset, Length);
    // Change receives a bare pointer and no length, so callers check the range beforehand.
    Change(Unit.data());
    if (Encrypted()) Key->EncryptBuffer(Unit.data(), std::int32_t(Unit.size()));
    PatchFile(Path, Offset, Unit);
}

std::size_t TableDamage::RecordOffset(const TLayout& L, std::uint32_t Record) const {
    // Record 0 would make Record - 1 wrap to the largest 32-bit number. There is no upper check
    // here; a record past the end is refused when the file is read.
    if (Record == 0 || L.RecordLength == 0) throw std::out_of_range("no such record");
    // Records count from 1, so record 3 starts two record lengths after the header.
    return L.HeaderSize + std::size_t{Record - 1} * L.RecordLength;
}

std::size_t TableDamage::FieldOffset(int Field) const {
    // The offset counts from the start of the record and names the null flag, with the value one
    // byte behind it. It comes from the file, so a patched NullOffset moves later field patches
    // with it.
    return DescriptorWord(Field, rezezo::field_descriptor_layout::NullOffset);
}

// ---- Records ----

void TableDamage::SetRecordBytes(std::uint32_t Record, std::size_t At, const std::vector<std::uint8_t>& Bytes) {
    const TLayout L = Layout();
    // Keeps the copy inside the buffer that ChangeUnit allocates for one record.
    if (At + Bytes.size() > L.RecordLength) throw std::out_of_range("the patch passes the record's end");
    ChangeUnit(DataPath(), RecordOffset(L, Record), L.RecordLength,
               [&](std::uint8_t* Image) { std::copy(Bytes.begin(), Bytes.end(), Image + At); });
}

std::vector<std::uint8_t> TableDamage::RecordImage(std::uint32_t Record) const {
    const TLayout L = Layout();
    return ReadUnit(DataPath(), RecordOffset(L, Record), L.RecordLength);
}

void TableDamage::SetStatus(std::uint32_t Record, std::uint8_t Status) {
    SetRecordBytes(Record, rezezo::record_layout::Status, {Status});
}

void TableDamage::SetLink(std::uint32_t Record, std::uint32_t Link) {
    SetRecordBytes(Record, rezezo::record_layout::Link, Word32(Link));
}

void TableDamage::SetRecordID(std::uint32_t Record, std::uint32_t ID) {
    SetRecordBytes(Record, rezezo::record_layout::RecordID, Word32(ID));
}

void TableDamage::SetHash(std::uint32_t Record, const std::vector<std::uint8_t>& Hash) {
    // A shorter patch would go through unnoticed and leave the tail of the old hash in place.
    if (Hash.size() != rezezo::record_layout::RecordHashSize) throw std::invalid_argument("a hash is 16 bytes");
    SetRecordBytes(Record, rezezo::record_layout::RecordHash, Hash);
}

void TableDamage::SetNullFlag(std::uint32_t Record, int Field, std::uint8_t Flag) {
    SetRecordBytes(Record, FieldOffset(Field), {Flag});
}

void TableDamage::SetFieldBytes(std::uint32_t Record, int Field, std::size_t At,
                                const std::vector<std::uint8_t>& Bytes) {
    // The 1 skips the null flag. Only the record's end is checked, so bytes beyond this field's
    // size run into whatever follows it.
    SetRecordBytes(Record, FieldOffset(Field) + 1 + At, Bytes);
}

void TableDamage::SetFieldWord(std::uint32_t Record, int Field, std::size_t At, std::uint32_t Value) {
    SetFieldBytes(Record, Field, At, Word32(Value));
}

std::uint32_t TableDamage::RecordID(std::uint32_t Record) const {
    return GetLittleEndian<std::uint32_t>(RecordImage(Record).data() + rezezo::record_layout::RecordID);
}

std::uint32_t TableDamage::FieldWord(std::uint32_t Record, int Field, std::size_t At) const {
    const std::size_t Offset = FieldOffset(Field) + 1 + At;
    const std::vector<std::uint8_t> Image = RecordImage(Record);
    // The word is checked against the image before it is read; the four bytes must all lie inside
    // the record.
    if (Offset + 4 > Image.size()) throw std::out_of_range("the word passes the record's end");
    return GetLittleEndian<std::uint32_t>(Image.data() + Offset);
}

// Puts the record at the head of the free chain, while its fields, index keys and BLOB blocks stay
// as they are. The record must not be free already: marking the current head again would link it
// to itself.
void TableDamage::MarkDeleted(std::uint32_t Record) {
    SetStatus(Record, rezezo::record_layout::StatusDeleted);
    // The old head has to be saved in the link before the next line replaces it, or the rest of
    // the chain would be lost. With 2 at the head, deleting 5 gives 5 the link 2 and makes 5 the
    // head.
    SetLink(Record, Counter(TCounter::FirstFreeRecord));
    SetCounter(TCounter::FirstFreeRecord, Record);
    // The count must be above zero, as the unsigned subtraction would wrap.
    SetCounter(TCounter::RecordCount, Counter(TCounter::RecordCount) - 1);
}

// ---- Field descriptors ----

void TableDamage::SetDescriptorWord(int Field, std::size_t At, std::uint16_t Value) {
    const TLayout L = Layout();
    // Fields count from 1, and the two bytes must lie within a single descriptor. For a table of
    // three fields, field 4 is refused.
    if (Field < 1 || Field > L.FieldCount || At + 2 > rezezo::FieldDescriptorSize)
        throw std::out_of_range("no such descriptor word");
    // All descriptors together form one enciphered unit, so the whole area is rewritten to change
    // two bytes. Field 2 starts one descriptor size into it.
    ChangeUnit(DataPath(), rezezo::data_header_layout::DescriptorsOffset,
               L.HeaderSize - rezezo::data_header_layout::DescriptorsOffset, [&](std::uint8_t* Area) {
                   PutLittleEndian<std::uint16_t>(Area + std::size_t(Field - 1) * rezezo::FieldDescriptorSize + At,
                                                  Value);
               });
}

std::uint16_t TableDamage::DescriptorWord(int Field, std::size_t At) const {
    const TLayout L = Layout();
    if (Field < 1 || Field > L.FieldCount || At + 2 > rezezo::FieldDescriptorSize)
        throw std::out_of_range("no such descriptor word");
    const auto Area = ReadUnit(DataPath(), rezezo::data_header_layout::DescriptorsOffset,
                               L.HeaderSize - rezezo::data_header_layout::DescriptorsOffset);
    return GetLittleEndian<std::uint16_t>(Area.data() + std::size_t(Field - 1) * rezezo::FieldDescriptorSize + At);
}

// ---- The data header ----

void TableDamage::SetCounter(TCounter Which, std::uint32_t Value) {
    // Written straight to the file, because the counters are not enciphered. Going through
    // ChangeUnit would garble them in an encrypted table.
    PatchFile(DataPath(), CounterAt(Which), Word32(Value));
}

std::uint32_t TableDamage::Counter(TCounter Which) const {
    return GetLittleEndian<std::uint32_t>(FileBytes(DataPath(), CounterAt(Which), 4).data());
}

// ---- BLOB blocks ----

void TableDamage::SetBlock(std::uint32_t Number, TBlockField Field, std::uint32_t Value) {
    const TLayout L = Layout();
    if (Number == 0) throw std::out_of_range("blocks count from 1");
    // Blocks follow the file header and count from 1, so with blocks of 512 bytes, block 2 starts
    // 512 bytes after the header.
    ChangeUnit(BlobPath(), rezezo::table_file_layout::HeaderSize + std::size_t{Number - 1} * L.BlockSize,
               L.BlockSize, [&](std::uint8_t* Image) {
                   // Used is 16 bits wide, and a 32-bit write would also overwrite the two bytes
                   // behind it. Larger values lose their high part: 65543 is stored as 7.
                   if (Field == TBlockField::Used)
                       PutLittleEndian<std::uint16_t>(Image + BlockFieldAt(Field), std::uint16_t(Value));
                   else
                       PutLittleEndian<std::uint32_t>(Image + BlockFieldAt(Field), Value);
               });
}

std::uint32_t TableDamage::Block(std::uint32_t Number, TBlockField Field) const {
    const TLayout L = Layout();
    if (Number == 0) throw std::out_of_range("blocks count from 1");
    // Whole: the cipher chains through the block, and the header's 18 bytes
    // end inside an 8-byte unit.
    const auto Image = ReadUnit(BlobPath(), rezezo::table_file_layout::HeaderSize + std::size_t{Number - 1} * L.BlockSize,
                                L.BlockSize);
    if (Field == TBlockField::Used) return GetLittleEndian<std::uint16_t>(Image.data() + BlockFieldAt(Field));
    return GetLittleEndian<std::uint32_t>(Image.data() + BlockFieldAt(Field));
}

std::uint32_t TableDamage::BlockCount() const {
    // This header is enciphered as a whole, unlike that of the data file, so it is read as a unit.
    const auto Header = ReadUnit(BlobPath(), 0, rezezo::table_file_layout::HeaderSize);
    // The header holds the number the next new block will get, so a stored 4 means three blocks.
    return GetLittleEndian<std::uint32_t>(Header.data() + rezezo::blob_header_layout::NextBlock) - 1;
}

// ---- The index file ----

void TableDamage::SetPageBytes(std::uint32_t Page, std::size_t At, const std::vector<std::uint8_t>& Bytes) {
    const TLayout L = Layout();
    if (Page == 0) throw std::out_of_range("pages count from 1");
    if (At + Bytes.size() > L.PageSize) throw std::out_of_range("the patch passes the page's end");
    // Pages start after IndexFileHeaderSize, while the enciphered header unit used further down
    // has the length table_file_layout::HeaderSize. With pages of 1024 bytes, page 2 starts 1024
    // bytes after page 1.
    ChangeUnit(IndexPath(), std::size_t(rezezo::IndexFileHeaderSize) + std::size_t{Page - 1} * L.PageSize, L.PageSize,
               [&](std::uint8_t* Image) { std::copy(Bytes.begin(), Bytes.end(), Image + At); });
}

std::vector<std::uint8_t> TableDamage::PageImage(std::uint32_t Page) const {
    const TLayout L = Layout();
    if (Page == 0) throw std::out_of_range("pages count from 1");
    return ReadUnit(IndexPath(), std::size_t(rezezo::IndexFileHeaderSize) + std::size_t{Page - 1} * L.PageSize,
                    L.PageSize);
}

std::uint32_t TableDamage::PageCount() const {
    // As with blocks, the header names the next page to be added, which is one more than the
    // count.
    return IndexHeaderWord(rezezo::index_header_layout::NextPage) - 1;
}

void TableDamage::SetIndexHeaderWord(std::size_t At, std::uint32_t Value) {
    if (At + 4 > rezezo::table_file_layout::HeaderSize) throw std::out_of_range("outside the index header");
    // The header is one enciphered unit, so changing one word means rewriting all of it.
    ChangeUnit(IndexPath(), 0, rezezo::table_file_layout::HeaderSize,
               [&](std::uint8_t* Header) { PutLittleEndian<std::uint32_t>(Header + At, Value); });
}

std::uint32_t TableDamage::IndexHeaderWord(std::size_t At) const {
    if (At + 4 > rezezo::table_file_layout::HeaderSize) throw std::out_of_range("outside the index header");
    // The vector returned by ReadUnit lives until the end of this expression, so the pointer into
    // it is still valid while the word is read.
    return GetLittleEndian<std::uint32_t>(ReadUnit(IndexPath(), 0, rezezo::table_file_layout::HeaderSize).data() + At);
}

void TableDamage::SetRoot(std::uint8_t Index, std::uint32_t Page) {
    // The roots are an array of 32-bit words, so index 1 lies 4 bytes after RootPages. Whether the
    // table has such an index is not checked, only that the word lies in the header.
    SetIndexHeaderWord(rezezo::index_header_layout::RootPages + 4 * std::size_t{Index}, Page);
}

std::uint32_t TableDamage::Root(std::uint8_t Index) const {
    return IndexHeaderWord(rezezo::index_header_layout::RootPages + 4 * std::size_t{Index});
}

// ---- Through a cursor ----

void TableDamage::RemoveKey(rezezo::TDataDirectory& Directory, const std::string& Name, std::uint8_t Index,
                            std::uint32_t Record) {
    WithExclusiveCursor(Directory, Name, [&](rezezo::TDataCursor& Cursor) {
        if (Index > Cursor.GetIndexCount()) throw std::out_of_range("no such index");
        // Must come before BuildKey, which takes no index number and builds the key for the
        // selected index.
        Cursor.SetIndexNumber(Index);
        std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize);
        // The key is built into a buffer of its own, so it outlives the record buffer, which is
        // released before the deletion.
        WithStoredRecord(Cursor, Record, [&](rezezo::TRecord& Stored) { Cursor.BuildKey(Stored, Key.data()); });
        DeletePresentKey(Cursor, Key, Record);
    });
}

void TableDamage::RemoveWord(rezezo::TDataDirectory& Directory, const std::string& Name, std::uint16_t Field,
                             const std::string& Word, std::uint32_t Record) {
    WithExclusiveCursor(Directory, Name, [&](rezezo::TDataCursor& Cursor) {
        std::uint32_t ID = 0;
        // The word key contains the record's ID, while the lookup takes its number. The two need
        // not be equal, so the ID is read from the stored record.
        WithStoredRecord(Cursor, Record, [&](rezezo::TRecord& Stored) { ID = Stored.GetRecordID(); });
        std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize);
        // Word must be spelled as the index stores it: the test passes IZDELEK for a field that
        // holds izdelek. Otherwise the key is not found and DeletePresentKey throws.
        Cursor.BuildTextWordKey(Field, Word, ID, Key.data());
        Cursor.SetIndexNumber(rezezo::TDataCursor::TextIndexNumber);
        DeletePresentKey(Cursor, Key, Record);
    });
}

}  // namespace korvex::testing
