// TDataFile: the data file of one open table (".dat"), a buffered file
// whose units are the table's records. It holds the 512-byte DataFileHeader
// and the field descriptors that follow it, and it owns the chain of deleted
// records. TRecord is one cached record. Layout: table_file_header.h.
//
// Header setters only set the header's changed mark; WriteHeader and
// MarkHeaderChanged raise its change counter. The data header is never
// enciphered; in an encrypted table the descriptor area and every record
// are, each as one chain through the table's key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files/buffered_file.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

class TDataFile;

// One cached record: record-length bytes laid out as on disk, plain in
// memory.
class TRecord : public TBuffer {
public:
    explicit TRecord(TDataFile& Owner);

    std::uint8_t GetStatus() const { return Data[record_layout::Status]; }
    void SetStatus(std::uint8_t Value);  // marks changed
    // The next deleted record when this one is deleted, else 0.
    std::uint32_t GetNextFree() const;
    void SetNextFree(std::uint32_t Value);  // marks changed
    // The record's own number in bytes 1-4, as record buffers carry it; not
    // a change of the record.
    void SetRecordNo(std::uint32_t Value);
    std::uint32_t GetRecordID() const;
    void SetRecordID(std::uint32_t Value);  // marks changed
    TMD5Digest GetRecordHash() const;
    void SetRecordHash(const TMD5Digest& Value);  // marks changed

    // Deciphered after loading, enciphered when saved, in an encrypted table.
    void LoadFromImage(const std::uint8_t* Image) override;
    void SaveToImage(std::uint8_t* Image) override;
    void LoadFromPlainImage(const std::uint8_t* Plain) override;
    void SaveToPlainImage(std::uint8_t* Plain) override;

private:
    TDataFile& File() const;
};

// What a new table's data header holds beside its fields.
struct TDataTableInfo {
    std::uint32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    TPasswordCheckBlock PasswordCheck{};  // zero when not encrypted
    std::string Description;              // cut to 100 characters
    std::uint32_t IndexPageSize = 0;
    std::uint32_t BlobBlockSize = 0;
    std::uint32_t LastAutoInc = 0;  // 0xFFFFFFFF (-1) is stored as 0
};

class TDataFile : public TBufferedFile {
public:
    explicit TDataFile(TTableFileOwner& Table);

    // ---- Slots ----
    // The table's display name.
    std::string GetName() const override;
    // Reads the header and checks its version and signature (12035,
    // 12036), the field count (8961) and, when encrypted, the password
    // (the table raises 10498); then reads the descriptors and resets the
    // cache. A failed open leaves the file for the caller to close.
    void OpenFile() override;
    void CloseFile() override;
    // A zero header with version 6, the engine's signature digest, next
    // record 1, marked changed; no descriptors.
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;  // 8962
    // 9479 when the records have reached MaxRecords or the file
    // MaxFileSize.
    void CheckTableFull() override;
    void AddUnit() override;
    std::uint32_t GetCacheSize() override;
    std::uint32_t GetReadAheadCount() override;
    // The record length. Raise 8962 while it is outside 32..65,528 or not a
    // multiple of 8, so that a table opened without verification never
    // reads a record through a length it cannot hold.
    std::uint32_t GetImageSize() override;
    std::uint32_t GetDataSize() override;
    std::int64_t GetHeaderSize() override;  // 512 + 768 x field count
    std::uint32_t GetUnitCount() override;  // next record number - 1
    std::uint32_t GetChangeCounter() override;
    std::uint8_t GetMRUScanCount() override { return 4; }
    std::uint8_t GetCacheGrowth() override { return 64; }
    std::uint32_t GetCursorReadAhead(TCacheCursor* Cursor, TReadDirection Direction) override;
    void ReadHeader() override;
    // When forced or marked: change counter + 1, last update time from the
    // local clock, the 512 bytes written with the mark as it stands, the
    // table's headers-changed flag set, the mark cleared.
    bool WriteHeader(bool Force) override;
    void MarkHeaderChanged() override;
    // The file is cut after its header and the record counters start over;
    // the BLOB counter is kept, so BLOB ids are never reused.
    void Truncate() override;
    // The open-time check: raises 15878 for a locale that is not installed
    // and 8961 at the first fault of the descriptors or the file.
    void VerifyFile() override;
    // The same checks, each fault logged through Cursor; unless VerifyOnly
    // each is mended where it can be, then the header and the descriptors
    // are marked changed for the caller to write. True when nothing was
    // found. Never raises for a fault it lists.
    bool RepairFile(TCacheCursor* Cursor, bool VerifyOnly) override;
    bool HeaderChanged() override;

    // ---- A remote table's images (no file behind them) ----
    // The header and the descriptors as received; the memory-only part of
    // each descriptor starts zero. 8961 above 1,024 fields or for a count
    // other than the header's.
    void SetRemoteImage(const TTableFileHeader& Image, std::span<const TFieldDescriptor> Descriptors);
    // VerifyFile's checks of the header and the descriptors without those
    // that need the file (its size against the record count).
    void VerifyImage();
    // The counters a remote cursor's replies carry.
    void SetRemoteCounters(std::uint32_t PhysicalRecordCount, std::uint32_t LastAutoInc, TDateTime LastUpdated,
                           std::uint32_t RecordCount);

    // ---- Field descriptors ----
    // The table's fields at create: copied, counted (8961 above 1,024
    // fields, 9498 above 128 BLOB fields) and the record length computed
    // (9477 above 65,534). Nothing changes when it raises.
    void SetFieldDescs(std::span<const TFieldDescriptor> Descriptors);
    // Field count x 768 bytes at offset 512, deciphered when encrypted;
    // the memory-only part of each descriptor starts zero.
    void ReadFieldDescs();
    // Writes them when changed (enciphered when encrypted) and flushes when
    // the session forces flushes; true when written.
    bool WriteFieldDescs();
    bool GetFieldDescsChanged() const { return FieldDescsChanged; }
    std::size_t FieldDescCount() const { return FieldDescs.size(); }
    // Position 1..count, or -1 RecordID and -2 RecordHash; nullptr else.
    TFieldDescriptor* GetFieldDesc(int Position);
    // The first descriptor with that stored number (-1, -2 the hidden ones);
    // its position is noted in its ListPosition. nullptr when none.
    TFieldDescriptor* FindFieldDescByNumber(int Number);
    // By trimmed name without regard to case; "RecordID" and "RecordHash"
    // give the hidden ones. nullptr when none.
    TFieldDescriptor* FindFieldDesc(std::string_view Name);
    // The position of a name: -1 RecordID, -2 RecordHash, 0 when none.
    int GetFieldNumber(std::string_view Name);
    // Copies name, subtype, description, required flag and the minimum,
    // maximum and default texts of Source into the field at Position
    // (1..count; nothing otherwise) and flags the descriptors changed.
    void UpdateFieldDesc(int Position, const TFieldDescriptor& Source);

    // The field at Position (1..count; nothing otherwise) takes Number as
    // its stored number.
    void SetFieldNumber(int Position, std::int16_t Number);
    // The field at Position (1..count; nothing otherwise) takes Level as its
    // BLOB compression.
    void SetFieldCompression(int Position, std::uint8_t Level);

    // ---- Header ----
    // Stores the table information and marks the header changed.
    void SetTableInfo(const TDataTableInfo& Info);
    TTableFileHeader GetDataHeader() const { return Header; }
    bool GetHeaderMarked() const { return Header.Bytes[data_header_layout::ChangedMark] != 0; }

    std::uint32_t GetRecordCount() const;
    void SetRecordCount(std::uint32_t Value);
    void IncRecordCount();
    void DecRecordCount();  // never below 0
    std::uint32_t GetNextRecordNumber() const;
    std::uint16_t GetFieldCount() const;
    std::uint16_t GetBlobFieldCount() const;
    std::uint16_t GetRecordSize() const;
    std::uint32_t GetLastRecordID() const;
    void SetLastRecordID(std::uint32_t Value);
    // Last RecordID + 1, wrapping from 2,147,483,647 to 1; stored.
    std::uint32_t NextRecordID();
    std::uint32_t GetLastAutoInc() const;
    void SetLastAutoInc(std::uint32_t Value);
    std::uint32_t GetBlobCounter() const;
    // BLOB counter + 1, wrapping from 2,147,483,647 to 1; stored.
    std::uint32_t NextBlobNumber();
    std::uint32_t GetBlobBlockSize() const;
    std::uint32_t GetIndexPageSize() const;
    std::uint32_t GetLocaleID() const;
    std::uint16_t GetUserMajorVersion() const;
    std::uint16_t GetUserMinorVersion() const;
    std::string GetDescription() const;
    TDateTime GetLastUpdated() const;
    bool IsEncrypted() const { return Header.Bytes[data_header_layout::Encrypted] != 0; }
    TPasswordCheckBlock GetPasswordCheck() const;
    // The head of the deleted-record chain, or the next record number when
    // the chain is empty: the record a new row gets.
    std::uint32_t GetFreeRecord() const;
    void SetFreeRecord(std::uint32_t Value);

    // ---- Records ----
    // The record length can be used to read and write records.
    bool RecordLengthUsable() const;
    // Record Number pinned from the cache (TBufferedFile::GetBuffer).
    bool GetRecord(TCacheCursor* Cursor, std::uint32_t Number, bool ReadAhead,
                   TReadDirection Direction, TRecord*& Record);
    // The slot of a new record, pinned: the head of the deleted-record chain,
    // whose link becomes the head, or else a record appended at the end
    // (9479 when the table is full). Its number is in bytes 1-4. A head
    // above the physical records, or one whose status is not deleted,
    // raises 8962 before anything changes. False, with nothing changed, when
    // Cursor reports that the table changed.
    bool TakeRecordSlot(TCacheCursor* Cursor, TRecord*& Record);
    // Record (pinned by the caller) is deleted and becomes the head of the
    // chain, linked to the old head (0 when the chain was empty).
    void FreeRecordSlot(TRecord& Record);

private:
    friend class TDataFileCheck;

    TTableFileHeader Header;
    std::vector<TFieldDescriptor> FieldDescs;  // entries 1..field count
    bool FieldDescsChanged = false;
    TFieldDescriptor RecordIDDesc;    // the hidden fields, never stored
    TFieldDescriptor RecordHashDesc;

    void MarkChanged() { Header.Bytes[data_header_layout::ChangedMark] = 1; }
    template <class T, std::size_t At>
    void SetHeaderValue(T Value) {
        if (Header.Get<T, At>() == Value) return;
        Header.Put<T, At>(Value);
        MarkChanged();
    }
    void SetFieldCount(std::uint16_t Value);
    void SetBlobFieldCount(std::uint16_t Value);
    void SetRecordSize(std::uint16_t Value);
    void SetNextRecordNumber(std::uint32_t Value);
    void VerifyDescriptors(bool WithFile);
};

}  // namespace rezezo
