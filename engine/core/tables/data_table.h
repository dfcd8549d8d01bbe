// TDataTable: one table as a data directory holds it open: its data, index
// and BLOB files with their caches, its password, and the locks it holds
// (TDataTableLockState). All cursors of one directory share one TDataTable;
// they reach records, index pages and BLOB blocks only through it.
//
// Every write-back moves the data header's change counter, which other
// sessions and processes poll through CheckForChanges under the slot's
// read lock. A remote table keeps no open files; its branches are seams.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/table_lock_state.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_file.h"

namespace rezezo {

class TDataDirectory;
struct TTableIndexDefs;

// What a remote cursor's server sends of a table it opens: its state flags,
// the three headers and the descriptors.
struct TRemoteTableHeaders {
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    TTableFileHeader DataHeader;
    std::string Password;
    std::vector<TFieldDescriptor> Fields;
    TTableFileHeader IndexHeader;
    std::vector<TIndexDescriptor> Indexes;  // 0 (primary) to the count
    TIndexDescriptor TextIndex;
    TTableFileHeader BlobHeader;
};

class TDataTable : public TTableLockOwner {
public:
    explicit TDataTable(TDataDirectory& Directory);
    // Closes the table (temporary changes discarded) and frees the files;
    // never raises.
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    TDataDirectory& Directory;
    std::uint16_t OpenCount = 0;
    std::uint16_t UseCount = 0;
    std::string TableName;    // without path or extension, at most 255 bytes
    std::string DisplayName;  // the name in messages when not empty
    bool Opened = false;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool Temporary = false;
    bool IndexRecreated = false;
    bool InTransaction = false;
    bool Written = false;
    TDataFile DataFile;
    TIndexFile IndexFile;
    TBlobFile BlobFile;
    TDataPassword Password;
    TDataTableLockState Locks;

    // ---- Life and files ----
    // A missing or unreadable index file is created anew (IndexRecreated).
    // A failure leaves the files closed.
    void Open(bool NoOpenCount, bool Verify);
    // Writes back (or, for a temporary exclusive table with
    // DiscardTemporary, drops) the cached changes and releases every lock.
    void Close(bool DiscardTemporary, bool NoOpenCount);
    // The table is left open and counted. A failure leaves the files closed.
    void CreateFiles(std::span<const TFieldDescriptor> Fields, const TTableIndexDefs& Indexes,
                     const TDataTableInfo& Info, bool Encrypted, std::string_view PasswordText);
    void DeleteFiles();
    // Into Target's folder under the file-name part of NewName; never
    // replaces a file except an old backup when AsBackup.
    void RenameFiles(TDataDirectory& Target, std::string_view NewName, bool AsBackup);
    // Cuts the open files back to their headers; the BLOB counter stays.
    void EmptyTable();
    void EmptyIndexFile();
    void BackupIndexFile(TDataDirectory& Target);
    void RestoreIndexFile(TDataDirectory& Source, bool KeepCurrent, bool DeleteBackup);
    void ReadHeaders();
    void VerifyFiles();

    // ---- Idle between statements ----
    // A source table's last close may leave it idle: its files keep their
    // handles and caches, its OS shares and its locks are given back, so
    // that to anyone else it is closed (exclusive opens, deletes, renames
    // and changes go ahead). Idle tables count no open.
    bool Idle = false;
    std::uint64_t IdleSince = 0;  // the directory's stamp when it went idle
    // Its slot while idle: a name keeps its slot for the lock file's life.
    TDataTableLocks* IdleSlot = nullptr;
    // Open, unused, shared, on disk, nothing to write: enciphered tables
    // (a password is checked at every open), exclusive, temporary, memory
    // and remote ones close as before.
    bool CanGoIdle() const;
    // Raises only while giving back locks, and then changes nothing else.
    void GoIdle();
    // The table taken up again where its files are still what it left:
    // shares re-taken, still under their names, headers unchanged (read
    // under the slot's read lock, as an open reads them). Otherwise false
    // with the files closed, for an open afresh that meets whatever changed
    // as a first open would.
    bool Resume();
    // An idle table's files closed; never raises.
    void LeaveIdle() noexcept;
    void RepairHeaders(TCacheCursor* Cursor, bool VerifyOnly, bool& BlobOK, bool& IndexOK, bool& DataOK);

    // ---- Remote tables: a mirror of the server's headers, no files ----
    // The received images after the checks an opened file's headers pass
    // (8961 and the other errors a damaged file gives); on a refusal the
    // table keeps what it held.
    void ReadRemoteHeaders(const TRemoteTableHeaders& Headers);
    // The header checks that come before a received header's counts are
    // used: 8961 for a field count above 1,024 (data) or a secondary count
    // above 30 (index).
    void CheckRemoteDataHeader(const TTableFileHeader& Header) const;
    void CheckRemoteIndexHeader(const TTableFileHeader& Header) const;
    // The header counters of a cursor state: the physical record count (the
    // next record number is one more), the last auto-increment value, the
    // last update and the live record count.
    void ReadHeaderCounters(std::uint32_t PhysicalRecordCount, std::uint32_t LastAutoInc, TDateTime LastUpdated,
                            std::uint32_t RecordCount) {
        DataFile.SetRemoteCounters(PhysicalRecordCount, LastAutoInc, LastUpdated, RecordCount);
    }

    // ---- Change detection and write-back ----
    // Inside a transaction the header counters have moved in memory only,
    // so a re-read would drop the transaction's changes: calling it then is
    // a programming error (std::logic_error).
    bool CheckForChanges() override;
    void FlushBuffers(bool Trim, bool ForceDataHeader = false, bool ForceIndexHeader = false,
                      bool ForceBlobHeader = false, bool OSFlush = false);
    void BumpChangeCounters(bool Data, bool Index, bool Blob);
    void DiscardBuffers(bool Trim, bool ReReadHeaders = false, bool ReloadIndexDescriptors = false);
    void FlushOSBuffers();

    // ---- Transactions, driven by the directory ----
    // Joins the directory's transaction: a restricted one takes the slot's
    // transaction byte here, a whole-directory one holds them all already.
    void StartTransaction();
    // Writes the cached changes under the slot's write region. A failed
    // write-back leaves the table in the transaction with its changes,
    // locks and deferred unlocks, for a rollback or a repeated commit.
    void CommitTransaction(bool OSFlush, bool EndTransaction);
    // The journaled commit's two steps, driven by the directory, which holds
    // the write locks: the write-back alone (the table stays in the
    // transaction, also when it fails), and after the journal is gone the
    // end (the trim and the deferred unlocks).
    void WriteBackTransaction(bool OSFlush);
    void FinishCommit(bool EndTransaction);
    // The changed buffers of the three files, for the journal: what a
    // write-back will write besides the headers.
    void CollectChangedBuffers(std::vector<TBuffer*>& Data, std::vector<TBuffer*>& Index,
                               std::vector<TBuffer*>& Blob) const;
    // Any header or unit waits to be written.
    bool HasChangesToWrite() const;
    // Drops the cached changes, re-reads the headers and releases the
    // deferred unlocks (and a restricted transaction's byte).
    void RollbackTransaction();
    // The slot number, 0 without a slot.
    std::uint32_t SlotNumber() const;

    // ---- Counts, never below 0 ----
    void IncOpenCount() { ++OpenCount; }
    void DecOpenCount() {
        if (OpenCount > 0) --OpenCount;
    }
    void IncUseCount() { ++UseCount; }
    void DecUseCount() {
        if (UseCount > 0) --UseCount;
    }
    TDataSession& GetSession() const;

    // ---- Passwords and encryption ----
    void CheckPassword(const TPasswordCheckBlock& CheckBlock) override;
    // The check block of a new password; 10498 when no password of that
    // text can be had.
    void GetPasswordBlock(std::string_view PasswordText, TPasswordCheckBlock& Block);
    // The data header's table information, with the check block of
    // PasswordText when Encrypted.
    void SetTableInfo(TDataTableInfo Info, bool Encrypted, std::string_view PasswordText);
    void EncryptBuffer(void* Buffer, std::int32_t Length) override;
    void DecryptBuffer(void* Buffer, std::int32_t Length) override;
    void DecryptBufferParts(void* Buffer, std::int32_t Length, std::span<const TCipherPart> Parts) override;
    std::string GetPassword() const { return Password.Text; }
    bool IsEncrypted() const override { return DataFile.IsEncrypted(); }

    // ---- Locks, kept by the lock state ----
    bool ReadLock() { return Locks.ReadLock(); }
    // While a long read holds the lock (a copy, from its start to its end),
    // the reads inside it leave the lock where it is.
    void ReadUnlock() {
        if (ReadHolds == 0) Locks.ReadUnlock();
    }
    std::uint32_t ReadHolds = 0;
    bool WriteLock() { return Locks.WriteLock(); }
    void WriteUnlock() { Locks.WriteUnlock(); }
    bool LockRecord(std::uint32_t Number) { return Locks.LockRecord(Number); }
    void UnlockRecord(std::uint32_t Number) { Locks.UnlockRecord(Number); }
    void UnlockAllRecords(bool PendingOnly) { Locks.UnlockAllRecords(PendingOnly); }
    bool IsRecordLocked(std::uint32_t Number) const { return Locks.IsRecordLocked(Number); }
    bool LockTable() { return Locks.LockTable(); }
    void UnlockTable() { Locks.UnlockTable(); }
    bool LockSemaphore(std::int32_t Number) { return Locks.LockSemaphore(Number); }
    bool UnlockSemaphore(std::int32_t Number) { return Locks.UnlockSemaphore(Number); }
    void UnlockAllSemaphores() { Locks.UnlockAllSemaphores(); }

    // ---- Header accessors, forwarded to the files ----
    std::uint32_t GetRecordCount() const { return DataFile.GetRecordCount(); }
    void SetRecordCount(std::uint32_t Value) { DataFile.SetRecordCount(Value); }
    void IncRecordCount() { DataFile.IncRecordCount(); }
    void DecRecordCount() { DataFile.DecRecordCount(); }
    std::uint32_t GetPhysicalRecordCount() const { return DataFile.GetNextRecordNumber() - 1; }
    std::uint32_t GetIndexPageCount() const { return IndexFile.GetPageCount(); }
    std::uint32_t GetBlobBlockCount() const { return HasBlobs() ? BlobFile.GetBlockCount() : 0; }
    std::uint16_t GetFieldCount() const { return DataFile.GetFieldCount(); }
    std::uint16_t GetBlobFieldCount() const { return DataFile.GetBlobFieldCount(); }
    std::uint16_t GetRecordSize() const { return DataFile.GetRecordSize(); }
    std::uint32_t GetBlobBlockSize() const { return DataFile.GetBlobBlockSize(); }
    std::uint32_t GetIndexPageSize() const override { return DataFile.GetIndexPageSize(); }
    std::uint32_t GetLocaleID() const { return DataFile.GetLocaleID(); }
    std::uint16_t GetUserMajorVersion() const { return DataFile.GetUserMajorVersion(); }
    std::uint16_t GetUserMinorVersion() const { return DataFile.GetUserMinorVersion(); }
    std::string GetDescription() const { return DataFile.GetDescription(); }
    TDateTime GetLastUpdated() const { return DataFile.GetLastUpdated(); }
    std::uint32_t GetLastRecordID() const { return DataFile.GetLastRecordID(); }
    void SetLastRecordID(std::uint32_t Value) { DataFile.SetLastRecordID(Value); }
    std::uint32_t NextRecordID() { return DataFile.NextRecordID(); }
    std::uint32_t GetLastAutoInc() const { return DataFile.GetLastAutoInc(); }
    void SetLastAutoInc(std::uint32_t Value) { DataFile.SetLastAutoInc(Value); }
    std::uint32_t NextBlobNumber() { return DataFile.NextBlobNumber(); }
    std::uint32_t GetFreeRecord() const { return DataFile.GetFreeRecord(); }
    void SetFreeRecord(std::uint32_t Value) { DataFile.SetFreeRecord(Value); }
    std::uint32_t GetFreeIndexPage() const { return IndexFile.GetFreePage(); }
    void SetFreeIndexPage(std::uint32_t Value) { IndexFile.SetFreePage(Value); }
    std::uint32_t GetFreeBlobBlock() const { return BlobFile.GetFreeBlock(); }
    void SetFreeBlobBlock(std::uint32_t Value) { BlobFile.SetFreeBlock(Value); }

    TFieldDescriptor* GetFieldDesc(int Position) { return DataFile.GetFieldDesc(Position); }
    void UpdateFieldDesc(int Position, const TFieldDescriptor& Source) { DataFile.UpdateFieldDesc(Position, Source); }
    TFieldDescriptor* FindFieldDescByNumber(int Number) { return DataFile.FindFieldDescByNumber(Number); }
    void SetFieldNumber(int Position, std::int16_t Number) { DataFile.SetFieldNumber(Position, Number); }
    const TFieldDescriptor* GetFieldDescByNumber(std::int16_t Number) override {
        return DataFile.FindFieldDescByNumber(Number);
    }
    TFieldDescriptor* FindFieldDesc(std::string_view Name) { return DataFile.FindFieldDesc(Name); }
    int GetFieldNumber(std::string_view Name) { return DataFile.GetFieldNumber(Name); }

    std::uint8_t GetIndexCount() const { return IndexFile.GetIndexCount(); }
    void SetIndexCount(std::uint8_t Value) { IndexFile.SetIndexCount(Value); }
    bool HasDefaultPrimaryIndex() const { return IndexFile.IsDefaultPrimaryIndex(); }
    const TIndexDescriptor& GetIndexDesc(std::uint32_t n) const { return IndexFile.GetIndexDesc(n); }
    void UpdateIndexDesc(std::uint32_t n, const TIndexDescriptor& Definition) {
        IndexFile.UpdateIndexDesc(n, Definition);
    }
    bool IndexExists(std::string_view Name) const { return IndexFile.IndexExists(Name); }
    void AddPrimaryIndex(const TIndexDescriptor& Definition) { IndexFile.SetPrimaryIndexDesc(Definition); }
    void AddSecondaryIndex(const TIndexDescriptor& Definition) { IndexFile.AddSecondaryIndexDesc(Definition); }
    void ReplaceSecondaryIndex(std::uint32_t n, const TIndexDescriptor& Definition) {
        IndexFile.ReplaceSecondaryIndexDesc(n, Definition);
    }
    void DeleteIndex(std::uint32_t n, bool Remove) { IndexFile.DeleteIndex(n, Remove); }
    std::uint32_t GetIndexRootPage(std::uint32_t n) const { return IndexFile.GetRootPage(n); }
    void SetIndexRootPage(std::uint32_t n, std::uint32_t Value) { IndexFile.SetRootPage(n, Value); }
    std::uint32_t GetIndexDataRootPage(std::uint32_t n) const { return IndexFile.GetDataRootPage(n); }
    void SetIndexDataRootPage(std::uint32_t n, std::uint32_t Value) { IndexFile.SetDataRootPage(n, Value); }

    std::uint32_t GetDataChangeCounter() { return DataFile.GetChangeCounter(); }
    std::uint32_t GetIndexChangeCounter() { return IndexFile.GetChangeCounter(); }
    std::uint32_t GetBlobChangeCounter() { return HasBlobs() ? BlobFile.GetChangeCounter() : 0; }
    // Data, index and BLOB, as the three getters above.
    using TChangeCounters = std::array<std::uint32_t, 3>;
    TChangeCounters GetChangeCounters() {
        return {GetDataChangeCounter(), GetIndexChangeCounter(), GetBlobChangeCounter()};
    }
    // The counters as this process's last commit found and left them: its
    // header writes move them without a change anyone has not seen yet.
    TChangeCounters CommittedFrom{}, CommittedTo{};
    TTableFileHeader GetDataHeader() const { return DataFile.GetDataHeader(); }
    TTableFileHeader GetIndexHeader() const { return IndexFile.GetIndexHeader(); }
    TTableFileHeader GetBlobHeader() const { return HasBlobs() ? BlobFile.GetBlobHeader() : TTableFileHeader{}; }

    // ---- Unit access: pinned buffers of the caches ----
    bool GetRecordBuffer(TCacheCursor* Cursor, std::uint32_t RecordNumber, TRecord*& Record, bool ReadAhead = false,
                         TReadDirection Direction = TReadDirection::None) {
        return DataFile.GetRecord(Cursor, RecordNumber, ReadAhead, Direction, Record);
    }
    void ReleaseRecordBuffer(TRecord* Record) { DataFile.ReleaseBuffer(Record); }
    bool GetIndexPage(TCacheCursor* Cursor, std::uint8_t Index, TPage*& Page, std::uint32_t PageNumber) {
        return IndexFile.GetPage(Cursor, Index, PageNumber, Page);
    }
    void ReleaseIndexPage(TPage* Page) { IndexFile.ReleaseBuffer(Page); }
    bool GetBlobBlock(TCacheCursor* Cursor, std::uint32_t BlockNumber, TBlock*& Block, bool ReadAhead = false,
                      TReadDirection Direction = TReadDirection::None) {
        return BlobFile.GetBlock(Cursor, BlockNumber, ReadAhead, Direction, Block);
    }
    void ReleaseBlobBlock(TBlock* Block) { BlobFile.ReleaseBuffer(Block); }
    // Cleared buffers outside the caches, owned by the caller.
    std::unique_ptr<TRecord> AllocRecord();
    std::unique_ptr<TPage> AllocPage(std::uint8_t Index) { return IndexFile.NewDetachedPage(Index); }

    // Header area + units x unit size.
    std::int64_t GetDataFileSize();
    std::int64_t GetIndexFileSize();
    std::int64_t GetBlobFileSize();

    bool HasBlobs() const { return DataFile.GetBlobFieldCount() > 0; }
    // The data, index and BLOB file names as the flags give them.
    std::string FileNameFor(std::string_view Extension) const;

    // ---- What the files and the locks ask of the table ----
    bool GetInTransaction() const override { return InTransaction; }
    bool GetWritten() const override { return Written; }
    void SetWritten(bool Value) override { Written = Value; }
    bool GetForceBufferFlush() const override;
    bool GetStrictChangeDetection() const override;
    bool IsRemote() const override;
    std::string GetDisplayName() const override { return DisplayName.empty() ? TableName : DisplayName; }
    std::string GetDatabaseName() const override;
    TEngineFile& GetLockDataFile() override { return DataFile; }
    std::uint16_t GetLockRetryCount() const override;
    std::uint16_t GetLockWaitTime() const override;

private:
    void AssignFileNames(bool Opening);
    void CloseFiles();
    // Where BackupIndexFile puts the index file's copy in Target.
    std::string IndexBackupName(const TDataDirectory& Target) const;
    // The locks given back and the files closed, whatever fails on the
    // way; the first error is returned for the caller to raise or drop.
    std::exception_ptr ShutDown() noexcept;
    void RecreateIndexFile();
    void ReleaseLocks();
    // One file's step of the write-back: buffers, header, descriptors, the
    // flush to disk and the trim; true when its header was written.
    bool FlushFile(TBufferedFile& File, bool Trim, bool ForceHeader, bool OSFlush);
    [[noreturn]] void RaiseNoPassword() const;

    // The copy BackupIndexFile made, until RestoreIndexFile has put it
    // back, deleted it or moved it beside the table.
    std::string IndexBackupPath;
};

}  // namespace rezezo
