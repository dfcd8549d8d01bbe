// Readers of the files of tables of versions 0-5 (old_table_format.h), as
// the upgrade and GetDataHeader read them. Each reader takes the end of the
// bytes it was given and checks every size and count against its limit
// before it uses one: a damaged old file raises the engine's coded error
// naming the table (8961 header, definitions and sizes; 8962 records; 8963
// BLOB offsets and blocks; 8965 index header and parameter chain), never
// reads past what it was given, and every walk stops after as many steps
// as the file has blocks or pages. Scrambled units are restored here, so
// callers see plain bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/files/cache_seams.h"
#include "engine/core/md5.h"
#include "engine/core/tables/old_table_format.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

class TEngineFile;

// The table an old file belongs to, as errors name it.
struct TOldTableName {
    std::string DatabaseName;
    std::string TableName;
};

// Raises Code naming the table; never returns.
[[noreturn]] void RaiseOldTableError(const TOldTableName& Table, TErrorCode Code);

// Restores (or scrambles: the routine is its own inverse) Length bytes as
// one unit starting from Pair.
void ScrambleOldUnit(std::uint8_t* Data, std::size_t Length, TScramblePair Pair);

// Positioned reads of one old file. Read fills exactly Length bytes inside
// Size() or raises Code naming the table.
class TOldFileBytes {
public:
    virtual ~TOldFileBytes() = default;
    virtual std::uint64_t Size() const = 0;
    void Read(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length, TErrorCode Code,
              const TOldTableName& Table);

protected:
    virtual void ReadAt(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length) = 0;
};

// An open engine file; its size is taken once.
class TOldEngineFileBytes final : public TOldFileBytes {
public:
    explicit TOldEngineFileBytes(TEngineFile& File);
    std::uint64_t Size() const override { return Size_; }

protected:
    void ReadAt(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length) override;

private:
    TEngineFile& File;
    std::uint64_t Size_;
};

// Bytes in memory (tests and small files).
class TOldMemoryBytes final : public TOldFileBytes {
public:
    explicit TOldMemoryBytes(std::vector<std::uint8_t> Bytes) : Bytes(std::move(Bytes)) {}
    std::uint64_t Size() const override { return Bytes.size(); }

protected:
    void ReadAt(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length) override;

private:
    std::vector<std::uint8_t> Bytes;
};

// ---- The old data header ----
class TOldDataHeader {
public:
    // The 127 bytes at Data (8961 when End leaves fewer). Only the version
    // is trusted here: CheckLimits judges the rest before it is used.
    static TOldDataHeader Read(const std::uint8_t* Data, const std::uint8_t* End, const TOldTableName& Table);

    // 8961 unless: the version is 0-5; the block size is 19-65,536; 1-1,024
    // fields, at most 128 BLOB fields and no more than fields; a record
    // holds more than its prefix; next record at least 1; the computed last
    // BLOB id of versions 0-3 a counter value; an encrypted table names its
    // password; the locale is one the engine has; and a file of
    // DataFileSize bytes holds the header, the definitions and every record.
    void CheckLimits(std::uint64_t DataFileSize, const TOldTableName& Table) const;

    std::uint8_t Version = 0;
    std::uint32_t ChangeCounter = 0;
    std::uint32_t BlobBlockSize = 0;  // as stored
    std::uint32_t FirstFreeRecord = 0;
    std::uint32_t NextRecord = 0;
    std::uint32_t LastRecordID = 0;
    std::uint16_t RecordLength = 0;
    std::uint16_t FieldCount = 0;
    std::uint16_t BlobFieldCount = 0;
    std::array<std::uint8_t, 8> LastUpdated{};  // copied as it stands
    std::string Description;  // restored
    bool Encrypted = false;
    std::string Password;     // restored; empty when not encrypted
    std::uint16_t LanguageID = 0;
    std::uint16_t SortID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    // Stored in versions 4-5; BLOB fields x (next record - 1) before.
    std::uint64_t LastBlobID = 0;

    std::uint32_t PhysicalRecords() const { return NextRecord == 0 ? 0 : NextRecord - 1; }
    std::size_t FieldDefSize() const { return OldFieldDefLayout(Version).Size; }
    std::uint64_t RecordsOffset() const;
    std::uint64_t RecordOffset(std::uint32_t Record) const;  // Record from 1
    // The block size of the new BLOB file: rounded up to 8, at least 64.
    std::uint32_t NewBlobBlockSize() const;
    // Whether the BLOB blocks can be copied one to one.
    bool BlockSizeUnchanged() const { return NewBlobBlockSize() == BlobBlockSize; }
    std::uint32_t LocaleID() const;
};

// The current 512-byte header from an old one: version 6 with Signature,
// record count 0, the rounded block size, index page size 4096, the locale
// id and Check as the password check block (zero when not encrypted). The
// record length is copied as it stands; the upgrade sets the new one.
void ConvertOldDataHeader(const TOldDataHeader& Old, const TMD5Digest& Signature, const TPasswordCheckBlock& Check,
                          TTableFileHeader& Header);

// ---- Old field definitions ----
struct TOldFieldDef {
    std::uint16_t Number = 0;
    std::string Name;
    std::string Description;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint8_t DeclaredSize = 0;
    std::uint8_t DeclaredDecimals = 0;
    std::uint8_t Scale = 0;  // of a BCD value
    std::uint16_t Offset = 0;  // in the old record
    bool Required = false;
    std::uint8_t CharCase = 0;  // 0 in versions 0-3
    std::string MinValue;
    std::string MaxValue;
    std::string DefaultValue;
    // Bytes the field takes in the old record: the null flag (none for an
    // auto-increment field) and the old value.
    std::uint16_t OldWidth = 0;

    bool IsAutoInc() const;
    bool IsBlob() const;
    bool IsBCD() const;
    // Whether the null flag is absent in the old record.
    bool HasNullFlag() const { return !IsAutoInc(); }
};

class TOldFieldDefReader {
public:
    TOldFieldDefReader(const TOldDataHeader& Header, const TOldTableName& Table) : Header(Header), Table(Table) {}
    // The definitions from Data (the bytes after the header; 8961 when End
    // leaves fewer than FieldCount definitions): each restored with pair B
    // when encrypted, of a known type with a value of at least one byte,
    // inside the old record after its prefix, and as many BLOB fields as
    // the header says (8961 otherwise).
    std::vector<TOldFieldDef> Read(const std::uint8_t* Data, const std::uint8_t* End) const;
    // One definition at Data (restored with pair B when encrypted).
    TOldFieldDef ReadOne(const std::uint8_t* Data, const std::uint8_t* End) const;

private:
    const TOldDataHeader& Header;
    const TOldTableName& Table;
};

// ---- Old BLOB geometry and references ----
// What a BLOB reference or block link may point at: blocks 1..BlockCount
// of BlockSize bytes after the 512-byte header.
struct TOldBlobGeometry {
    std::uint8_t Version = 0;
    std::uint32_t BlockSize = 0;   // the old, checked size
    std::uint32_t BlockCount = 0;  // whole blocks in the file
    static TOldBlobGeometry Of(const TOldDataHeader& Header, std::uint64_t BlobFileSize);
    // A stored link (an offset in versions 0-4, else a block number) as a
    // block number: 0 stays 0; 8963 unless the offset is at least 512 and
    // aligned to the block size, and the block inside the file.
    std::uint32_t BlockOf(std::uint32_t Stored, const TOldTableName& Table) const;
};

struct TOldBlobReference {
    bool HasValue = false;       // the null flag
    std::uint32_t FirstBlock = 0; // a block number
    std::uint32_t BlobID = 0;
};

// ---- Old records ----
class TOldRecordReader {
public:
    TOldRecordReader(const TOldDataHeader& Header, const std::vector<TOldFieldDef>& Fields,
                     const TOldTableName& Table)
        : Header(Header), Fields(Fields), Table(Table) {}
    // Copies the record at Data into Record (old record length bytes; 8962
    // when End leaves fewer), restored with pair B when encrypted.
    void Read(const std::uint8_t* Data, const std::uint8_t* End, std::vector<std::uint8_t>& Record) const;

    static std::uint8_t Status(const std::vector<std::uint8_t>& Record);
    static bool IsDeleted(const std::vector<std::uint8_t>& Record);
    static std::uint32_t Link(const std::vector<std::uint8_t>& Record);
    static std::uint32_t RecordID(const std::vector<std::uint8_t>& Record);
    // The value bytes of Field (after its null flag, if it has one).
    const std::uint8_t* Value(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field) const;
    bool HasValue(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field) const;
    // A BCD value of versions 0-4: the scaled integer.
    std::int64_t ScaledBCD(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field) const;
    // The reference of the record's k-th BLOB field (k from 1): the first
    // block as a number (8963 when it points outside Blobs), and the BLOB
    // id, computed as (RecordNumber - 1) x BLOB fields + k in versions 0-3.
    TOldBlobReference BlobReference(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field,
                                    std::uint32_t RecordNumber, std::uint32_t K,
                                    const TOldBlobGeometry& Blobs) const;

private:
    const TOldDataHeader& Header;
    // The table's field list, given with its header; no method reads it yet.
    [[maybe_unused]] const std::vector<TOldFieldDef>& Fields;
    const TOldTableName& Table;
};

// ---- Old index header ----
struct TOldIndexDef {
    std::string Name;
    std::uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    std::uint8_t Compression = 0;  // 0 in versions 0-2
    std::uint8_t FieldCount = 0;
    std::array<std::uint16_t, OldMaxKeyFields> FieldNumbers{};
};

class TOldIndexHeader {
public:
    // The header at Data for a table of Version (8965 when End leaves fewer
    // than its size), restored with pair B when Encrypted. 8965 unless: at
    // most 30 secondary indexes; each definition (the primary unless
    // NoPrimary) has 1-16 key fields, each a field number of Fields, and a
    // compression 0-3; the text index has at most 16 fields of Fields.
    static TOldIndexHeader Read(std::uint8_t Version, bool Encrypted, const std::vector<TOldFieldDef>& Fields,
                                const std::uint8_t* Data, const std::uint8_t* End, const TOldTableName& Table);

    std::uint32_t ChangeCounter = 0;
    std::uint8_t IndexCount = 0;
    std::vector<TOldIndexDef> Definitions;  // 0 the primary, then 1..IndexCount
    bool NoPrimary = false;                 // versions 3-5
    std::uint8_t TextFieldCount = 0;        // version 5
    std::array<std::uint16_t, OldMaxKeyFields> TextFieldNumbers{};
    std::uint32_t TextParamsPage = 0;  // version 5; 0 no chain
};

// The pages of a version-5 parameter chain from First, in chain order,
// each 4096 bytes restored with pair B when Encrypted. 8965 for a page
// outside the file or a chain longer than the file's pages.
std::vector<std::vector<std::uint8_t>> ReadOldParamChain(TOldFileBytes& IndexFile, std::uint32_t First,
                                                         bool Encrypted, const TOldTableName& Table);

// ---- Old BLOB file ----
class TOldBlobHeader {
public:
    // The 512 bytes at Data (8963 when End leaves fewer), restored with
    // pair B when encrypted; first free and next block as block numbers
    // (8963 unless inside Blobs, next block at most one past the last).
    static TOldBlobHeader Read(const TOldDataHeader& Header, const TOldBlobGeometry& Blobs,
                               const std::uint8_t* Data, const std::uint8_t* End, const TOldTableName& Table);
    std::uint32_t ChangeCounter = 0;
    std::uint32_t FirstFreeBlock = 0;  // block number
    std::uint32_t NextBlock = 1;       // block number
};

// One old block, restored: bytes 0-17 and the rest each with pair B.
class TOldBlobBlock {
public:
    // Block Number (1..BlockCount) from File; the links as block numbers
    // (8963 when they point outside the file).
    static TOldBlobBlock Read(TOldFileBytes& File, const TOldBlobGeometry& Blobs, std::uint32_t Number,
                              bool Encrypted, const TOldTableName& Table);
    std::vector<std::uint8_t> Bytes;  // the old block size, links as stored
    std::uint32_t PrevBlock = 0;      // block numbers
    std::uint32_t NextBlock = 0;
    std::uint16_t UsedBytes() const;
    std::uint32_t BlobID() const;
    std::uint32_t BlobSize() const;
    const std::uint8_t* Data() const { return Bytes.data() + old_block_layout::HeaderSize; }
};

// The value of the chain from First: its bytes in chain order. 8963 when
// a block holds more than its data area or nothing, the chain is longer
// than the file's blocks, or the bytes do not add up to the size the
// first block gives.
std::string ReadOldBlobValue(TOldFileBytes& File, const TOldBlobGeometry& Blobs, std::uint32_t First,
                             bool Encrypted, const TOldTableName& Table);

}  // namespace rezezo
