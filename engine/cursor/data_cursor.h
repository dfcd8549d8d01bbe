// TDataCursor: one view on one table of a data directory. It holds its own
// copies of the table's field descriptors, the record buffers through which
// records travel, the active index with its facts, the position, the range
// and the text-index parameters; every record, page and block it touches it
// reaches through the shared TDataTable.
//
// Only the local bodies are built; a remote session's cursor raises where
// it would send a request. Positioning, ranges and the B-tree, field
// values, locks, BLOBs and filters come with their own layers: the members
// that stand for them say which.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/cache_seams.h"
#include "engine/core/query_services.h"
#include "engine/core/records_bitmap.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/safe_object.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/core/text/string_library.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/records/search_words_memo.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

class EREZEZOEngineError;
class TBaseThread;
class TBlobBuffer;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
struct TClientPosition;
struct TCursorState;
struct TBlobUpdate;
struct TKeyEntry;
struct TRecordSlots;
struct TPackedRecord;

// The cursor's callbacks: an owner and a procedure each.
using TCursorProgressProc = void (*)(void* Owner, std::string_view Text, std::int32_t Percent);
using TCursorLogProc = void (*)(void* Owner, std::string_view Text);
using TCursorPercentProc = void (*)(void* Owner, std::int32_t Percent);
// Cause 1: a duplicate key; 0: any other loss.
using TCursorDataLostProc = void (*)(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue,
                                     bool& StopAsking);
// Asked when a change from a stream cannot be applied: Kind 0 append, 1
// modify, 2 delete; Current the table's version of the record, nullptr when
// there is none. The answer: 0 fail, 1 abort the load silently, 2 retry the
// same record, any other value skip it.
using TCursorUpdateErrorProc = std::int32_t (*)(void* Owner, std::uint8_t Kind, const EREZEZOEngineError& Error,
                                                const TRecord* Current);

template <class Proc>
struct TCursorHook {
    void* Owner = nullptr;
    Proc Procedure = nullptr;
    explicit operator bool() const { return Procedure != nullptr; }
};

// The facts of the active index, from its descriptor.
struct TCursorIndexInfo {
    std::string Name;
    std::uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    std::uint8_t Compression = 0;
    std::uint8_t FieldCount = 0;
    std::array<bool, MaxKeyFields> FieldDescending{};
    std::array<std::int16_t, MaxKeyFields> FieldNumbers{};
    // The table's descriptor of each key field; nullptr for a number that
    // names none.
    std::array<const TFieldDescriptor*, MaxKeyFields> Fields{};
    bool NoCounts = false;
};

// A table to create: its properties, fields and indexes. Validation works
// on it in place (trimmed names, sizes, offsets, key lengths).
struct TTableDefinition {
    std::uint32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    std::uint32_t IndexPageSize = 4096;
    std::uint32_t BlobBlockSize = 512;
    std::uint32_t LastAutoInc = 0;
    // Replaces the default stop words when given.
    bool HasStopWords = false;
    std::vector<std::string> StopWords;
    // Each replaces its default set when not empty.
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool ReplaceExisting = false;
    std::vector<TFieldDescriptor> Fields;
    // Entry 0 the primary, 1..IndexCount the secondaries, 31 the text index.
    std::uint8_t IndexCount = 0;
    std::array<TIndexDescriptor, IndexDescriptorCount> Indexes{};
};

class TDataCursor : public TSafeObject, public TRegisteredCursor, public TCacheCursor {
public:
    // ==== engine/cursor/: the cursor object and what every concern uses ====
    static constexpr TSafeKind SafeKind = TSafeKind::DataCursor;
    static constexpr std::size_t TableNameMax = 60;
    static constexpr std::size_t SourceTextMax = 100;
    static constexpr std::size_t IndexPathLevels = 64;
    static constexpr std::size_t MaxFilters = 64;
    static constexpr std::size_t KeyImageSize = 4106;
    // A key image for one record's edit, not zeroed (BuildKey clears the
    // key's own bytes): on the stack, since a heap block per edit costs more
    // than the edit's own key work.
    using TKeyImage = std::array<std::uint8_t, KeyImageSize>;
    static constexpr std::uint8_t NoIndex = 255;
    static constexpr std::uint8_t TextIndexNumber = 31;

    // Registers the cursor with Directory. A remote cursor asks the server
    // for its handle unless DeferHandle.
    TDataCursor(TDataDirectory& Directory, bool DeferHandle);
    // Closes, leaves the directory and frees what the cursor made; never
    // raises.
    ~TDataCursor() override;

    TDataDirectory& Directory;
    std::uint32_t RemoteHandle = 0;
    // A remote cursor: the code of the last request that may have moved the
    // server's position (requests that leave it alone keep the copy).
    std::uint16_t GetLastRequestCode() const { return LastRequestHeader_.Code; }

    // ---- Result cursors of a remote statement ----
    // From the statement's reply, under the session lock its caller holds:
    // the cursor's handle, table name and open options; then its fields,
    // each computed field's expression checked (15002 for a tree that does
    // not fill its item exactly or that the shape check refuses) and its
    // columns bound to this cursor as their table, as a local cursor's are.
    void ReadCursorInfo(TRemoteItemReader& Reader);
    void ReadFieldDefs(TRemoteItemReader& Reader);
    // After the statement ran again: the open BLOBs and the filters dropped
    // without requests of their own, the read-ahead block of the old result
    // forgotten, and the new state read from the statement's reply.
    void ReadResultState(TRemoteItemReader& Reader);

    // ---- Open options, read at open ----
    TCursorOptions Options;
    bool Exclusive = false;
    bool ReadOnly = false;  // forced on by a read-only directory or file
    bool FilesReadOnly = false;
    bool RepairMode = false;
    bool AlterMode = false;
    bool Refill = false;
    bool InStep = true;
    std::int32_t ReadAheadRecordCount = 1;

    // ---- Names and session ----
    void SetTableName(std::string_view Name);
    const std::string& GetTableName() const { return TableName; }
    void SetDisplayTableName(std::string_view Name);
    std::string GetDisplayTableName() const { return DisplayName.empty() ? TableName : DisplayName; }
    TDataSession& GetSession() const;
    bool IsRemote() const;
    std::uint16_t GetProgressStep() const;
    std::string GetDatabaseName() const { return Directory.GetDatabaseName(); }

    // ---- Open and close ----
    void OpenCursor(bool Prepared = false);
    void CloseCursor(bool Final = true);
    bool IsOpen() const { return Opened; }
    TDataTable* Table() const { return Table_; }

    // ---- Reads, writes and locks ----
    // An exclusive cursor, or one on read-only files, takes no read, write,
    // record or table lock and sees no change by others.
    //
    // Brackets of every read: with strict change detection the table's
    // read lock and the refresh when anything changed; without it only the
    // refresh for what this process already knows, the read lock then being
    // taken by a cache miss. EndRead releases the table's read lock, which
    // is one flag per table object: for every cursor of the directory;
    // not while a copy holds it (TDataTable::ReadHolds).
    void BeginRead();
    void EndRead();
    // Brackets of inserts, modifies, deletes and index rebuilds: the
    // table's write lock, and the refresh when anything changed.
    void BeginWrite();
    void EndWrite();
    // The read lock, and the refresh when the headers were re-read or the
    // counters moved.
    void StrictBeginRead();
    // Whether any of the three change counters moved since they were saved.
    bool HasTableChanged();
    // The refresh, unless the table is being written by an UPDATE or
    // DELETE that reads through this cursor.
    void CheckForChanges();
    // The refresh step: counters saved, range recounted, position found
    // again.
    void Resync();
    // 0 locks the current record. On success the table's read lock stays
    // held until the EndRead of the operation around the call. 10258.
    void LockRecord(std::uint32_t Number);
    // 10242 when the record is not locked.
    void UnlockRecord(std::uint32_t Number, bool LocalOnly = false);
    void LockTable();    // 10241
    void UnlockTable();  // 10242
    // False for a number outside 1..the engine's semaphore count or when
    // refused after the retries; taken by exclusive cursors too.
    bool LockSemaphore(std::int32_t Number);
    bool UnlockSemaphore(std::int32_t Number);
    // An exclusive cursor without Force only moves the chosen files' change
    // counters: its changed buffers stay cached until a forced flush or the
    // close.
    void FlushBuffers(bool Force, bool OSFlush, bool Data = true, bool Index = true, bool Blob = true);
    void FlushOSBuffers();
    // The read lock and the refresh whatever the session's setting says.
    void Refresh();
    // The three files' sizes added; 0 while closed.
    std::uint64_t TableSize() const;
    void DiscardBuffers(bool Shrink, bool ReloadHeaders, bool ReloadIndexDescs);

    // ---- Guards ----
    void CommitBeforeMaintenance();
    void CheckExclusive() const;    // 10253
    void CheckNotReadOnly() const;  // 11013
    void CheckNotOpen() const;      // 10031
    // Nothing for 0; else Code with the database and table names and Text.
    void CheckError(TErrorCode Code, std::string_view Text = {}) const;

    // ---- Field descriptors ----
    // Cursor numbering 1..count; in alter mode by stored field number.
    // 9985 when there is none.
    TFieldDescriptor* GetFieldDesc(int Number);
    TFieldDescriptor* GetFieldDescAt(int Position);
    TFieldDescriptor* GetFieldDescByName(std::string_view Name);
    // The table's stored descriptors (-1 RecordID, -2 RecordHash); nullptr
    // when none.
    TFieldDescriptor* GetPhysicalFieldDesc(int Number);
    TFieldDescriptor* GetPhysicalFieldDescAt(int Position);
    // The stored descriptor behind the cursor field Name; nullptr for a
    // field with no source.
    TFieldDescriptor* GetSourceFieldDesc(std::string_view Name);
    std::uint16_t GetFieldCount() const { return FieldCount; }
    std::uint16_t GetRecordSize() const { return RecordSize; }
    std::uint16_t GetBlobFieldCount();
    bool HasConstraints() const { return HasConstraints_; }
    bool HasDefaults() const { return HasDefaults_; }
    bool HasAutoInc() const { return HasAutoInc_; }
    bool HasComputedFields() const { return HasComputed_; }

    // ---- Table information, open or closed ----
    std::uint32_t GetLastAutoInc();
    std::uint32_t GetBlobBlockSize();
    std::uint32_t GetIndexPageSize();
    std::uint32_t GetLocaleID();
    std::uint16_t GetUserMajorVersion();
    std::uint16_t GetUserMinorVersion();
    std::string GetDescription();
    double GetLastUpdated();
    bool GetEncrypted();
    std::string GetTablePassword();

    // ---- Table definitions ----
    void CreateTable(TTableDefinition& Definition);
    void ValidateTableDefinition(TTableDefinition& Definition, bool AllowDerived);
    void ValidateFieldDefs(bool AssignOffsets, std::vector<TFieldDescriptor>& Fields, bool AllowDerived);
    void ValidateIndexDefs(std::uint32_t LocaleID, std::uint32_t IndexPageSize,
                           const std::vector<TFieldDescriptor>& Fields, std::uint8_t IndexCount,
                           std::array<TIndexDescriptor, IndexDescriptorCount>& Indexes);
    // Fills the default primary and the key lengths; the page size to use.
    std::uint32_t PrepareIndexDefs(std::vector<TFieldDescriptor>& Fields, std::uint8_t IndexCount,
                                   std::array<TIndexDescriptor, IndexDescriptorCount>& Indexes);
    void SetFieldDefs(std::vector<TFieldDescriptor> Fields);
    void PrepareResultFields();
    // The data header, and the password the session reads it with. A table
    // of an older format reports its header in the current layout.
    void GetDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength = 255);
    // Left as given while closed.
    void GetIndexHeader(TTableFileHeader& Header);
    void GetBlobHeader(TTableFileHeader& Header);

    // ---- Active index ----
    std::uint8_t GetIndexNumber() const { return IndexNumber; }
    const TCursorIndexInfo& IndexInfo() const { return *IndexInfo_; }
    void SetIndexNumber(std::uint8_t Number);
    void LoadIndexInfo();
    bool FiltersActive() const { return FiltersActive_; }

    // ---- Keys ----
    // 4 in physical order (a bookmark is then a record number), else the
    // active index's key length.
    std::uint16_t KeyLength() const;
    // The active index's key of Record into Key (KeyLength bytes, zeroed
    // first). 8961 for a key field number that names no field, 8962 for a
    // field that lies outside the record.
    void BuildKey(const TRecord& Record, std::uint8_t* Key);
    // For the next AppendRecord only, while keys are gathered: the
    // record's key in index 0 as BuildKey made it from the same bytes
    // before the append gave the record its RecordID. A caller that sorted
    // its rows by that key passes it on rather than have it built twice;
    // over a field the append fills itself the key is built anyway.
    void GivePrimaryKey(const std::uint8_t* Key) { GivenPrimaryKey_ = Key; }
    // -1, 0 or 1 over the first Length bytes, in the active index's order.
    int CompareKeys(const std::uint8_t* A, const std::uint8_t* B, std::uint16_t Length) const;
    // 8962 naming the table unless the stored field's null-flag byte and
    // value (both words of a BLOB field, whatever size it claims) lie inside
    // Record's field area; the hidden RecordID and RecordHash must lie at
    // their own places in the prefix.
    void CheckFieldBounds(const TFieldDescriptor& Descriptor, const TRecord& Record) const;

    // ---- Bookmarks ----
    // The current position in the active index's form: the current entry's
    // key (KeyLength bytes, zeros without an entry), in physical order the
    // record number in 4 bytes. Valid for that index only.
    void GetBookmark(std::vector<std::uint8_t>& Bookmark) const;
    // Back onto Bookmark: true with Nearest, else whether the record now
    // current has that bookmark; a miss stands on the neighbour. A bookmark
    // of another length is not found and moves nothing. EndRead runs also
    // with ReadHeld, then ending the read the caller began.
    bool SetToBookmark(std::span<const std::uint8_t> Bookmark, bool Nearest, bool ReadHeld = false);
    // -1, 0 or 1; bookmarks of another length compare as plain bytes.
    int CompareBookmarks(std::span<const std::uint8_t> A, std::span<const std::uint8_t> B) const;
    void ClearBookmark(std::vector<std::uint8_t>& Bookmark) const;

    // ---- Position ----
    bool Bof() const { return Bof_; }
    bool Eof() const { return Eof_; }
    std::int32_t RangeFirst() const { return RangeFirst_; }
    std::int32_t RangeLast() const { return RangeLast_; }
    bool RangeActive() const { return RangeActive_; }
    // Record reads: 0, 8705 at BOF, 8706 at EOF, 8709 with no current
    // record. A nonzero code zero-fills the caller's buffer.
    static TErrorCode ReadResult(TErrorCode Code, void* Buffer, std::size_t Size);

    // ---- Text-index parameters ----
    // Stop words sorted under the table's locale; marked changed.
    void SetTextIndexParams(const std::vector<std::string>* Words, const TCharSet& SpaceChars,
                            const TCharSet& IncludeChars);
    void SaveTextIndexParams();
    bool TextIndexParamsChanged() const { return TextParamsChanged; }
    std::vector<std::string> GetStopWords();
    TCharSet GetSpaceChars();
    TCharSet GetIncludeChars();

    // ---- File accessors ----
    // Pinned: the slot's number in bytes 1-4. False when the table changed.
    bool NewRecordSlot(TRecord*& Record);
    void FreeRecordSlot(TRecord& Record);
    bool GetRecordBuffer(std::uint32_t Number, TRecord*& Record, bool SetNumber = true,
                         TReadDirection Direction = TReadDirection::None);
    // GetRecordBuffer for a read that copies the record out and releases
    // it at once: a miss may be served outside the cache
    // (TBufferedFile::GetLooseBuffer). The buffer is never changed.
    bool GetRecordToCopy(std::uint32_t Number, TRecord*& Record, TReadDirection Direction);
    // Record Number of a walk over every physical record up to Last in
    // turn (verify and repair): a miss reads on up to Last at once, as far
    // as the cache allows. The number goes into bytes 1-4 as above.
    bool GetScanRecordBuffer(std::uint32_t Number, std::uint32_t Last, TRecord*& Record);
    void ReleaseRecordBuffer(TRecord* Record);
    bool GetIndexPage(std::uint32_t Number, TPage*& Page);
    bool GetTextIndexPage(std::uint32_t Number, TPage*& Page);
    void ReleaseIndexPage(TPage* Page);
    bool NewIndexPage(TPage*& Page);
    bool NewTextIndexPage(TPage*& Page);
    void FreeIndexPage(TPage& Page);
    std::unique_ptr<TPage> AllocIndexPage();
    std::unique_ptr<TPage> AllocTextIndexPage();
    std::uint32_t GetRootPage() const;
    void SetRootPage(std::uint32_t Value);
    std::uint32_t GetDataRootPage() const;
    void SetDataRootPage(std::uint32_t Value);
    std::uint32_t GetTextRootPage() const;
    void SetTextRootPage(std::uint32_t Value);
    std::uint32_t GetTextDataRootPage() const;
    void SetTextDataRootPage(std::uint32_t Value);
    bool GetBlobBlock(std::uint32_t Number, TBlock*& Block);
    void ReleaseBlobBlock(TBlock* Block);
    bool NewBlobBlock(TBlock*& Block);
    void FreeBlobBlock(TBlock& Block);
    std::uint32_t GetLastRecordID() const;
    void SetLastRecordID(std::uint32_t Value);
    std::uint32_t NextRecordID();
    void SetLastAutoInc(std::uint32_t Value);
    std::uint32_t NextBlobNumber();
    std::uint32_t GetTableRecordCount() const;
    void IncRecordCount();
    void DecRecordCount();
    std::uint8_t GetSecondaryIndexCount() const;

    // ---- Field values ----
    // A BLOB field's value in a record: first block (or -handle) and BLOB id.
    static constexpr std::size_t BlobReferenceSize = 8;
    // Field numbers are the cursor's for the plain forms and the table's
    // stored ones (-1 RecordID, -2 RecordHash) for the physical forms; a
    // number that names no field raises 9985. Every access first checks
    // that the field lies inside Record (8962).
    // Value may be nullptr when only the null state is wanted; it gets the
    // first word (4 bytes) of a BLOB field, else the physical size.
    void GetField(int FieldNo, const TRecord& Record, void* Value, bool& IsNull);
    void GetPhysicalField(int FieldNo, const TRecord& Record, void* Value, bool& IsNull);
    // Field's value in Record into Token, typed as the field: a string up
    // to its end plus a closing zero, a BLOB whole (a memo with a closing
    // zero), a null BLOB empty.
    void ReadColumnValue(const TFieldDescriptor& Field, const TRecord& Record, TExpToken& Token);
    // Value nullptr stores null; a string is read up to its #0. BlobEmpty
    // tells, for a BLOB handle stored as the first word, whether the open
    // value is empty. Computed fields only with AllowComputed, and never
    // through the physical form.
    void PutField(int FieldNo, TRecord& Record, const void* Value, bool AllowComputed = false,
                  bool BlobEmpty = false);
    void PutPhysicalField(int FieldNo, TRecord& Record, const void* Value, bool BlobEmpty = false);
    void GetFieldValue(const TFieldDescriptor& Descriptor, const TRecord& Record, void* Value, bool& IsNull);
    void PutFieldValue(const TFieldDescriptor& Descriptor, TRecord& Record, const void* Value,
                       bool AllowComputed, bool BlobEmpty);
    // The record prefix of a caller's buffer. Bytes 1-4 hold the physical
    // record number after a read and the error code in block replies.
    std::uint8_t GetRecordStatus(const TRecord& Record) const;
    void SetRecordStatus(TRecord& Record, std::uint8_t Status);
    std::int32_t GetRecordErrorCode(const TRecord& Record) const;
    void SetRecordErrorCode(TRecord& Record, std::int32_t Code);
    std::uint32_t GetRecordID(const TRecord& Record) const;
    void SetRecordID(TRecord& Record, std::uint32_t ID);
    TMD5Digest GetRecordHash(const TRecord& Record) const;
    void SetRecordHash(TRecord& Record, const TMD5Digest& Hash);
    // The BLOB id, the second word of a BLOB field; 10753 for another type.
    std::int32_t GetBlobNumber(int FieldNo, const TRecord& Record, bool Physical);
    void SetBlobNumber(int FieldNo, TRecord& Record, std::int32_t Number, bool Physical);
    // Names compare without regard to case.
    bool FieldExists(std::string_view Name) const;
    // "RecordID" and "RecordHash" give the hidden fields; nullptr when none.
    TFieldDescriptor* FindPhysicalFieldDesc(std::string_view Name);
    // The stored number: -1 RecordID, -2 RecordHash, 0 when none.
    int FindPhysicalFieldNumber(std::string_view Name);
    void UpdateFieldDesc(int Position, const TFieldDescriptor& Descriptor);
    // Both write through the table and reload the index facts when N is the
    // active index. SetIndexDesc sets the primary and the text index whole
    // (with their checks); a secondary takes what UpdateIndexDesc copies:
    // its name, key fields and their directions.
    void SetIndexDesc(std::uint8_t N, const TIndexDescriptor& Definition);
    void UpdateIndexDesc(std::uint8_t N, const TIndexDescriptor& Source);

    // ---- Callbacks ----
    void SetOnProgress(void* Owner, TCursorProgressProc Proc) { OnProgress = {Owner, Proc}; }
    void SetOnLog(void* Owner, TCursorLogProc Proc) { OnLog = {Owner, Proc}; }
    void SetOnPercent(void* Owner, TCursorPercentProc Proc) { OnPercent = {Owner, Proc}; }
    void SetOnDataLost(void* Owner, TCursorDataLostProc Proc) { OnDataLost = {Owner, Proc}; }
    void SetOnUpdateError(void* Owner, TCursorUpdateErrorProc Proc) { OnUpdateError = {Owner, Proc}; }
    void SetServerThread(TBaseThread* Thread) override;
    void LeaveClosingDirectory() noexcept override;
    void DoProgress(std::string_view Text, std::int32_t Percent);
    void DoPercent(std::int32_t Percent);

    // ---- Ranges ----
    // The view restricted to the keys of the active index from Start to End,
    // both key images or records (IsKey), or nullptr: the zero-filled
    // lowest key. A bound of fewer key fields than the key, and every bound
    // on a non-unique index (where 0 fields means all of them), takes in
    // all keys that share its fields. 10022 in physical order, nothing
    // changed.
    void SetRange(bool IsKey, const void* Start, std::int32_t StartFieldCount, const void* End,
                  std::int32_t EndFieldCount);
    // The whole table in view again, the current record kept.
    void ResetRange();

    // ---- What the cache asks ----
    // Read-ahead: the run of records the cursor's next moves read (the
    // questions and the records granted are counted).
    std::uint32_t GetReadAheadCount(std::uint32_t Count, TReadDirection Direction) override;
    void GetScatteredReadAhead(std::uint32_t Number, std::uint32_t Limit, TReadDirection Direction,
                               std::vector<std::uint32_t>& Units) override;
    std::uint32_t GetBlobReadAhead(std::uint32_t Limit) override;
    bool LockAndCheckChanged() override;
    void DoLog(std::string_view Text) override;
    // From the current record in Direction: units of the set running on,
    // gaps of at most Count div 4 counted through; at least 1.
    std::uint32_t GetPhysicalReadAhead(std::uint32_t Count, TReadDirection Direction) const;
    std::uint64_t ReadAheadQuestions() const { return ReadAheadAsked; }
    std::uint64_t ReadAheadGranted() const { return ReadAheadTotal; }

    // ---- Linked objects, freed at close ----
    TDataCursor* LinkedCursor = nullptr;
    TDataDirectory* LinkedDirectory = nullptr;
    TDataSession* LinkedSession = nullptr;
    std::unique_ptr<TREZEZORecord> RecordComponent;

    // ---- Seams of later layers ----
    // The change counters that change detection compares (E15).
    void SaveChangeCounters();
    void FreeAllBlobs();  // E15

    // ==== engine/cursor/btree/: the index trees ====
    // ---- Index management ----
    // Local bodies; each raises on a remote cursor.
    // Selects index Number (255 physical order) keeping the current record.
    void SetActiveIndex(std::uint8_t Number);
    // The index named Name (case ignored; "" the primary); 10022 for none.
    void SetIndexName(std::string_view Name);
    bool IndexExists(std::string_view Name) const;
    // Secondary indexes: numbers 0..the count are in use.
    std::uint8_t GetIndexCount() const;
    const TIndexDescriptor& GetIndexDesc(std::uint8_t Number) const;
    bool HasDefaultPrimaryIndex() const;
    // The first index 0..count whose leading fields are FieldNumbers.
    bool FindIndexForFields(std::uint8_t Count, const std::int16_t* FieldNumbers, bool CaseInsensitive,
                            bool MatchDescending, std::uint8_t& Number);
    // With AllowPrefix the wanted fields must be the index's leading ones.
    bool IndexMatchesFields(const TIndexDescriptor& Wanted, const TIndexDescriptor& Index, bool MatchDescending,
                            bool AllowPrefix);
    // Exclusive (10253), writable (11013), a key that fits (10026), for the
    // primary no user primary yet (9993). Duplicates of a unique build go
    // through the data-lost callback and are removed after the scan; a stop
    // or an error restores the index file and changes nothing. Afterwards
    // the cursor stands at BOF of the index that was active.
    // The handler flags tell a server whether to forward its percent and
    // data-lost callbacks; by default, whether this cursor has them.
    void AddPrimaryIndex(const TIndexDescriptor& Definition, bool DropDuplicates,
                         std::optional<bool> HasPercentHandler = std::nullopt,
                         std::optional<bool> HasDataLostHandler = std::nullopt);
    void AddSecondaryIndex(const TIndexDescriptor& Definition, bool DropDuplicates,
                           std::optional<bool> HasPercentHandler = std::nullopt,
                           std::optional<bool> HasDataLostHandler = std::nullopt);
    // 10022 for an unknown name; afterwards at BOF of index 0.
    void DeleteIndex(std::string_view Name);
    // Leaves the default primary on RecordID only.
    void DeleteAllIndexes();
    // A secondary's or user primary's tree freed, then its definition; a
    // default primary stays as it is.
    void RemoveIndex(std::uint8_t Number, bool Rebuild, bool Remove);
    // Page Number and every page below it onto the free chain.
    void FreeIndexPages(std::uint32_t Number);
    // The default indexes of a recreated index file, primary keys rebuilt.
    void ResetDefaultIndexes();
    // Index 0 built anew from the live records, the record count with it.
    void RebuildPrimaryKeys();

    // ---- Searches inside one index page ----
    // Keys compare under CompareKeys over the page's key length unless a
    // length is given; a page without entries raises 8965. Positions are
    // entry numbers from 1. The forms with a logical counter add the records
    // before the position to it.
    // The equal entry, else the last below Key, else 1; true for an equal
    // entry on a leaf.
    bool PageFindExact(const TPage& Page, const std::uint8_t* Key, std::uint16_t Length, std::uint32_t& Position) const;
    // As PageFindExact, except on a leaf with Nearest: the equal entry, else
    // the first above Key, else the last. True for an equal entry.
    bool PageFindKey(const TPage& Page, const std::uint8_t* Key, bool Nearest, std::uint32_t& Position,
                     std::int32_t& Logical) const;
    // From entry 1 on: stops at the first entry above EndKey (one back unless
    // at entry 1), at an entry equal to Key, at the first above Key (one
    // back, except on a leaf with Nearest), or at the last entry. True for
    // an equal entry on a leaf.
    bool PageScanKey(const TPage& Page, const std::uint8_t* Key, bool Nearest, std::uint32_t& Position,
                     std::int32_t& Logical, const std::uint8_t* EndKey) const;
    // Leaves: the equal entry, else the first above Key, else the last.
    // Inner pages: the equal entry, else the last below Key, else 1.
    void PageFindFirstGE(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const;
    void PageFindRangeStart(const TPage& Page, std::int32_t& Logical, const std::uint8_t* Key,
                            std::uint32_t& Position) const;
    // The equal entry, else the last below Key, else 1.
    void PageFindLastLE(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const;
    void PageFindRangeEnd(const TPage& Page, std::int32_t& Logical, const std::uint8_t* Key,
                          std::uint32_t& Position) const;
    // Entry 1 with logical 1; the last entry with the records before it
    // added.
    void PageFirst(const TPage& Page, std::int32_t& Logical, std::uint32_t& Position) const;
    void PageLast(const TPage& Page, std::int32_t& Logical, std::uint32_t& Position) const;

    // ---- Walks of the active index's tree ----
    // A walk whose page read reports a change by another session releases
    // what it holds and starts again. A damaged tree gives 8965: a page
    // number that names no page, a descent deeper than IndexPathLevels.
    // The root page, pinned; false with Page nullptr when the index is
    // empty, false with Restart when the read asks to start again. A root
    // of another type than 0 or 3, or without entries, raises 8965.
    bool GetRootPage(TPage*& Page, bool& Restart);
    // Page Number, pinned; 8965 for 0 or a number that names no page.
    bool ReadIndexPage(std::uint32_t Number, TPage*& Page);
    // An exact search over the key length: true when a leaf holds Key.
    bool KeyExists(const std::uint8_t* Key);
    // True when the leaf entry found for Key holds RecordNumber and every
    // inner entry on the way equals its child's first key.
    bool KeyPresent(const std::uint8_t* Key, std::uint32_t RecordNumber);
    // True when the sub-tree below page Number is sound: pages readable and
    // with entries, ParentKey (when given) its first key, leaf records
    // within the physical record count, every inner entry verifying with its
    // own key and count, and the records adding up to ExpectedCount (not
    // checked on an index without counts). False, never an error, for a
    // damaged tree.
    bool VerifySubtree(std::uint32_t Number, const std::uint8_t* ParentKey, std::uint32_t ExpectedCount);
    bool IsUniqueIndex(std::uint8_t Number) const;
    // Replace Page, a leaf copy, by its right (left) sibling when there is
    // one with entries: Entry becomes 1 (its last). False at the end of the
    // chain, and with Restart when the read asks to start again. A sibling
    // number that names no page, a sibling that is no leaf, does not link
    // back or does not continue the key order raises 8965.
    bool NextLeafPage(TPage& Page, std::uint32_t& Entry, bool& Restart);
    bool PriorLeafPage(TPage& Page, std::uint32_t& Entry, bool& Restart);
    // One entry on or back along the leaves; Logical follows and Moved
    // tells whether the step took another leaf. True when it stands on an
    // entry.
    bool StepNext(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    bool StepPrior(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    // An exact search for a record's key, over K bytes on a unique index
    // and K - 4 (the RecordID left out) otherwise. A hit stands the cursor
    // on the entry, BOF and EOF clear; the logical number stays.
    bool SearchRecordKey(const std::uint8_t* Key);
    // The key of the current entry in the cursor's page copy.
    const std::uint8_t* GetCurrentKey() const;
    // From entry Entry on, the entries (at most Max) whose record numbers
    // run on by exactly Direction (1 or -1) from the first one's.
    std::uint32_t CountConsecutiveRecords(const TPage& Page, std::uint32_t Max, std::uint32_t Entry,
                                          std::int32_t Direction) const;
    std::uint32_t GetEntryNumber() const { return EntryNumber; }
    std::int32_t GetLogicalRecordNumber() const { return RecordNumber; }

    // ---- Range keys ----
    // Each zeroes its image and copies K bytes of Key.
    void SetRangeStartKey(const std::uint8_t* Key);
    void SetRangeEndKey(const std::uint8_t* Key);
    const std::uint8_t* GetRangeStartKey() const { return RangeStartKey.data(); }
    const std::uint8_t* GetRangeEndKey() const { return RangeEndKey.data(); }
    void ActivateRange() { RangeActive_ = true; }
    // Locally: both images zero and the range the whole table; the flag off.
    void ClearRange();

    // ---- Search and navigation ----
    // Stands the cursor on Key in the active index: true for a hit that is
    // in view (within the range, passing the filters). With Nearest a miss
    // stands on the next entry in view, or on the last one with EOF set;
    // without it the position stays. KeepEdges keeps a cursor that was at
    // BOF (EOF) there when the entry found is the first (last) in view.
    bool SearchKey(const std::uint8_t* Key, bool Nearest, bool KeepEdges);
    // Stands the cursor on Key, a key of the filters' key list, with its
    // logical number; an empty view gives SetEmpty.
    bool GotoListKey(const std::uint8_t* Key, bool& Restart);
    // As StepNext and StepPrior, failing past the range end (start) key;
    // the filtered forms step on until an entry's record is in the filtered
    // set, counting every entry in Logical. A failed step may leave Entry on
    // an entry out of view.
    bool StepNextInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    bool StepPriorInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    bool StepNextFiltered(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    bool StepPriorFiltered(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry);
    bool StepNextFilteredInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                 std::uint32_t& Entry);
    bool StepPriorFilteredInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                  std::uint32_t& Entry);
    // The entry holding record RecNo of the range (logical - range first +
    // 1 = Target), walking the counts from entry 1 with Logical running; on
    // an inner page the entry whose sub-tree holds it. True for an exact hit
    // on a leaf.
    bool PageFindRecNo(const TPage& Page, std::int32_t Target, std::uint32_t& Position, std::int32_t& Logical) const;
    // Stands on record RecNo of the view; before the first, on the first
    // at BOF; after the last, on the last at EOF.
    void GotoRecNo(std::int32_t RecNo);
    // Physical order only: record N, clamped to the physical records.
    void GotoPhysicalRecord(std::int32_t N);
    // The next record of the physical-order set from the current one.
    void RepositionPhysical();
    // The range's first and last logical numbers from the range keys; the
    // whole table without a range, in physical order or with filters.
    void CalcRangeBounds();
    // Sets in Bitmap the record of every leaf entry from Entry on that is not
    // above EndKey, along the leaf chain.
    // With Match, only the entries whose key it accepts.
    void CollectRangeRecords(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart, std::uint32_t& Entry,
                             const std::uint8_t* EndKey, const std::function<bool(const std::uint8_t*)>* Match = nullptr);
    // No record in view: BOF and EOF, range and counts 0.
    void SetEmpty();
    // Position only, nothing read.
    void MoveFirst();
    void MoveLast();
    void MoveBy(std::int32_t N);
    // Records in view; the position in the range (0 for none); the record
    // the current entry names (0 for none).
    std::int32_t GetRecordCount() const;
    std::int32_t GetRecordNumber() const;
    std::int32_t GetPhysicalRecordNumber() const;

    // ---- Records and positions ----
    // Each local body runs between BeginRead and EndRead. The cursor ends
    // at BOF (SetToBegin) or EOF (SetToEnd) with the first (last) record in
    // view in its buffer.
    void SetToBegin();
    void SetToEnd();
    // Onto record RecNo of the view (GotoRecNo's rules); true when
    // the record number afterwards is RecNo, never in physical order.
    bool SetToRecNo(std::int32_t RecNo);
    // One record on (back) into Buffer (GetRecordSize bytes; nullptr
    // allowed): 0, or 8706 (8705) at the end with Buffer zero-filled.
    TErrorCode GetNextRecord(void* Buffer);
    TErrorCode GetPriorRecord(void* Buffer);
    // Onto Other's current record, Other being a cursor of the same table:
    // 8710 when it is no longer there or now has another key.
    void SetToCursor(TDataCursor& Other);
    // The current record into the cursor's buffer (cleared when there is
    // none), read again once when the cache reports a change; then its
    // computed fields.
    void ReadCurrentRecord(TReadDirection ReadAhead);
    // Physical record N, cleared when N names none.
    void ReadRecordByNumber(std::int32_t N);
    // From the record read, on in Direction (None as Forward) to one that
    // passes the filters, else back the other way ending at that edge;
    // BOF and EOF both when none passes.
    void SkipFiltered(TReadDirection Direction);
    const TRecord& GetCurrentRecord() const { return *CurrentRecord; }
    // The range bounds over the active index (CalcRangeBounds), then the
    // filtered set and count when filters are active.
    void RecalcRange();
    // After this cursor wrote record Number (OldRecord nullptr for an
    // insert) or deleted it: the range recounted and the filtered set
    // kept for that record alone.
    void RecalcAfterInsert(std::int32_t Number, const TRecord& NewRecord, const TRecord* OldRecord);
    void RecalcAfterDelete(std::int32_t Number, const TRecord& Record);
    // Nearest match on the key of the current-record buffer, keeping a BOF
    // or EOF edge when the record found is the first (last) in view.
    void RepositionByKey();
    // Next record number - 1: deleted slots included.
    std::uint32_t GetPhysicalRecordCount() const;
    // Filters are active in physical order and while any filter is active.
    void RecalcFiltersActive();
    // The range's set and the active filters' sets intersected. Without
    // either the set holds every physical record number and the count is
    // the table's live count; records deleted since leave the set as
    // navigation meets them.
    void RecalcFilteredRecords();
    // A deleted record fails, in physical order too; without filters a
    // live record passes when it lies within the range keys.
    bool RecordPassesFilters(std::int32_t Number, const TRecord& Record);
    // Finds the current record again and reads it (the positioning layer).
    void Reposition();
    // After this cursor wrote record Number: the range's set and every
    // active filter's set learn its answer; a deleted one leaves them.
    void FilterRecordChanged(std::int32_t Number, const TRecord& Record);
    void FilterRecordDeleted(std::int32_t Number);

    // ---- Key maintenance ----
    // On the active index, under the table's write lock. A damaged tree
    // gives 8965; pages changed before an error stay changed.
    // KeyExists over the whole key: asked for each unique index before a
    // record is written.
    bool IsDuplicateKey(const std::uint8_t* Key);
    // 9729 naming the active index, "Primary" for the unnamed one.
    [[noreturn]] void RaiseDuplicateKey() const;
    // A leaf entry for Key holding RecordNumber. 9479 when the file is full.
    void InsertKey(const std::uint8_t* Key, std::uint32_t RecordNumber);
    // Removes the entry of exactly Key; 8965 when there is none.
    void DeleteKey(const std::uint8_t* Key);
    // 8965 when OldKey is not there; else OldKey out, NewKey in.
    void ReplaceKey(const std::uint8_t* OldKey, const std::uint8_t* NewKey, std::uint32_t RecordNumber);

    // Keys of one index gathered for a build in key order: Length bytes
    // each, with the record each points to.
    struct TKeyBatch {
        std::uint16_t Length = 0;
        std::vector<std::uint8_t> Keys;
        std::vector<std::uint32_t> Records;
        std::size_t Size() const { return Records.size(); }
        const std::uint8_t* Key(std::size_t i) const { return Keys.data() + i * Length; }
        void Add(const std::uint8_t* Key, std::uint32_t Record) {
            Keys.insert(Keys.end(), Key, Key + Length);
            Records.push_back(Record);
        }
        // Back to its first Count keys, also after an Add that failed half-way.
        void Truncate(std::size_t Count) {
            if (Records.size() > Count) Records.resize(Count);
            Keys.resize(Records.size() * Length);
        }
    };
    // The positions of Batch's keys in the active index's order; equal keys
    // keep the order they were added in.
    std::vector<std::uint32_t> SortKeyBatch(const TKeyBatch& Batch) const;
    // Whether the active index orders its keys as their bytes: no text
    // under a locale, no descending field, not the text index.
    bool KeysCompareAsBytes() const;
    // Order (0 .. size - 1 on entry) sorted by Batch's keys as bytes,
    // equal keys in the order they came.
    static void SortBytewise(const TKeyBatch& Batch, std::vector<std::uint32_t>& Order);
    // For an index of one text field under a locale: Order sorted as
    // SortKeyBatch sorts it, the keys' null flags and first primary weights
    // compared as one number and the whole keys only on a tie. False, with
    // Order untouched, for any other index or a text whose weights do not
    // fit.
    bool SortByTextHeads(const TKeyBatch& Batch, std::vector<std::uint32_t>& Order) const;
    // The first position in Order whose key equals the one before it, or
    // Order's size when the keys are all distinct.
    std::size_t FirstEqualKey(const TKeyBatch& Batch, const std::vector<std::uint32_t>& Order) const;
    // Batch's keys in Order, strictly ascending, into the active index,
    // which must be empty (8965 otherwise). The pages of the right edge
    // stay pinned and no key is searched for, yet the pages come out byte
    // for byte as InsertKey of the same keys in the same order makes them.
    void BuildIndexInOrder(const TKeyBatch& Batch, const std::vector<std::uint32_t>& Order);
    // From here on an append keeps its record's keys for
    // BuildGatheredIndexes instead of putting them in, and looks up no
    // unique key: for a new table filled from a sound one. Expected, the
    // number of appends to come, only sizes the batches up front.
    void GatherKeys(std::uint32_t Expected = 0);
    // The gathered keys into the indexes, each built in key order; they
    // must be empty. When a unique index is given two equal keys, the table
    // is left as appends one at a time would have left it: the records
    // from the first that repeats an earlier unique key on are taken out
    // again, every index holds the rest, and 9729 names that index.
    void BuildGatheredIndexes();

    // ==== engine/cursor/records/: records, their BLOBs and words ====
    // ---- Words and record preparation ----
    // The text-index parameters, read from the index file once per open;
    // the engine's defaults when the table has none.
    void TextIndexParams();
    void LoadTextIndexParams();
    // ExtractTextWords over the cursor's parameters; Words takes the
    // table's locale.
    void ParseTextWords(std::string_view TableName, std::string_view FieldName, bool AllowWildcard,
                        bool CountMode, TLocaleStringList& Words, std::string_view Text);
    // The words Text puts into the text index: the text through the
    // engine's text filter, cut without wildcards (first offsets), stop
    // words left out.
    void IndexedTextWords(std::string_view FieldName, std::string_view Text, TLocaleStringList& Words);
    bool IsStopWord(const std::string& Word);
    // The text-index key of Word in field FieldNumber for RecordID (68
    // bytes into Key), upper-cased under the table's locale.
    void BuildTextWordKey(std::uint16_t FieldNumber, std::string_view Word, std::uint32_t RecordID,
                          std::uint8_t* Key);
    // Whether every word of SearchText is among the words of FieldText
    // (case ignored; "x*" any word starting with x; stop words ignored), and
    // how often they occur there. FieldNumber is not used.
    bool TextSearch(std::int16_t FieldNumber, std::string_view FieldName, std::string_view SearchText,
                    std::string_view FieldText);
    std::int32_t TextOccurs(std::int16_t FieldNumber, std::string_view FieldName, std::string_view SearchText,
                            std::string_view FieldText);
    // The cursor as the source table of its own expressions' columns.
    class TOwnSourceTable final : public TSourceTable {
    public:
        explicit TOwnSourceTable(TDataCursor& Owner) : Owner_(Owner) {}
        TDataCursor* Cursor() const override { return &Owner_; }
        std::string TableName() const override;
        void SetTableName(std::string_view Name) override;
        bool TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                        std::string_view FieldText) override;
        std::int32_t TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                                std::string_view FieldText) override;
        std::int32_t GetLastAutoInc() override;

    private:
        TDataCursor& Owner_;
    };
    TSourceTable& SourceTable() { return OwnSourceTable; }
    // Record buffers hold GetRecordSize bytes laid out as a stored record.
    void ClearRecord(TRecord& Buffer);
    // Zero-filled, then each stored field with a default text holds its
    // value; a text that does not convert raises the conversion error.
    void InitRecord(TRecord& Buffer);
    // 9732 for a required field without a value, 9730 below a minimum,
    // 9731 above a maximum, naming the first field that fails.
    void CheckConstraints(TRecord& Buffer);
    // True when Value (the field's stored bytes; a null string as empty)
    // lies below the minimum Bound (Minimum) or above the maximum Bound.
    bool CheckBound(const TFieldDescriptor& Field, const std::uint8_t* Value, std::string_view Bound,
                    bool Minimum);
    // KeepGiven false: each null auto-increment field gets the last value
    // + 1 (wrapping to 1); answers the value given, 0 when none was. True:
    // the last value rises to the fields' values. AssignRecordID the same
    // for the RecordID, which keeps its value on a keep-RecordID cursor.
    std::uint32_t AssignAutoInc(TRecord& Buffer, bool KeepGiven);
    std::uint32_t AssignRecordID(TRecord& Buffer, bool KeepGiven);
    // After a record is stored: a value the engine assigned becomes the
    // last value as it is (so a wrap to 1 starts again from 1); values the
    // caller kept raise the last values.
    void UpdateLastValues(TRecord& Stored, std::uint32_t AssignedAutoInc, std::uint32_t AssignedRecordID);
    TMD5Digest CalcRecordHash(const TRecord& Buffer);
    // Computes the computed fields of Buffer from their expressions.
    void CalcFields(TRecord& Buffer);
    // The compiled expression of the computed field at Position, kept
    // until the cursor is freed.
    void SetCalcFieldExpression(int Position, std::shared_ptr<TExpToken> Expression);
    // The expression of the computed field at Position; null for none.
    TExpToken* GetCalcFieldExpression(int Position) const;
    // The column callback of computed fields: the value, in the record
    // being computed, of the table's field that the column numbers.
    static bool GetCalcFieldValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);

    // ---- Text-index upkeep ----
    // Word keys of one field's text on the text index, which each selects.
    // The text passes the engine's text filter and is cut without
    // wildcards; stop words never enter. Physical is the record's number.
    void AddTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                      std::uint32_t RecordID, std::string_view Text);
    // The old words' keys (under OldRecordID) that the new text lacks go,
    // the new words' keys (under NewRecordID) that were missing come in;
    // true when any key went or came. A RecordID that changed rekeys every
    // word.
    bool UpdateTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                         std::uint32_t OldRecordID, std::uint32_t NewRecordID, std::string_view OldText,
                         std::string_view NewText);
    // Each word's key removed where present.
    void RemoveTextWords(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t RecordID,
                         std::string_view Text);
    // Every word's key present with Physical.
    bool TextWordsPresent(std::uint16_t FieldNumber, std::string_view FieldName, std::uint32_t Physical,
                          std::uint32_t RecordID, std::string_view Text);
    // The words of a record's text-indexed fields; nothing when the table
    // has none. Strings come from the record; a memo from the open value
    // the record holds when it is modified (its contents as read being the
    // old text), for Rebuild and Verify from the stored value; an update
    // that changes the RecordID moves an unchanged memo's words too. An
    // alter cursor keys added words under the field's source number. The
    // text index stays selected.
    void AddRecordWords(TRecord& Record);
    bool UpdateRecordWords(TRecord& NewRecord, TRecord& OldRecord);
    void RemoveRecordWords(TRecord& Record);
    void RebuildRecordWords(TRecord& Record);
    bool VerifyRecordWords(TRecord& Record);

    // ---- Record blocks (engine/cursor/records/record_blocks.cpp) ----
    // Reads of many records at once, each inside one read bracket. Slots
    // must hold exactly Count records and Count bookmarks (15002 else); a
    // read stops early at the view's end, whose slot is zeroed, and answers
    // 8706 going forward (8705 backward), else 0. Backward reads fill from
    // the last slot down and then move what they read to the front, so the
    // slots handled always come first, in view order.
    TErrorCode ReadFirstRecordBlock(TRecordSlots& Slots);
    TErrorCode ReadLastRecordBlock(TRecordSlots& Slots);
    TErrorCode ReadNextRecordBlock(TRecordSlots& Slots);
    TErrorCode ReadPriorRecordBlock(TRecordSlots& Slots);
    // The records after RecNo. A live result cursor counts from whichever
    // end of its view is nearer.
    TErrorCode ReadAbsoluteRecordBlock(std::int32_t RecNo, TRecordSlots& Slots);
    // The records from Offset on after Bookmark (exact); 8706 and nothing
    // read when it is gone. With Return the cursor goes back onto Bookmark
    // (nearest) afterwards.
    TErrorCode ReadBookmarkRecordBlock(std::int32_t Offset, std::span<const std::uint8_t> Bookmark, bool Return,
                                       TRecordSlots& Slots);
    // Writes of many records at once. A single record's outcome never
    // raises: its slot's status byte says 0 done, 1 missing, 2 failed, and
    // the code at offset 1 says why (8708 for a record that is gone, 0 for
    // one done). Slots are checked as for the reads.
    // Each slot's record is read anew by its bookmark (renewed with it); a
    // record that is gone is zeroed. Unless the session is strict about
    // changes, the cursor refreshes first.
    void RefreshRecordBlock(TRecordSlots& Slots);
    // Each slot's record (its edit token) is deleted by its bookmark; the
    // ones deleted have status 1 with code 0. Count comes out as the
    // records deleted.
    void DeleteRecordBlock(TRecordSlots& Slots);
    // One packed record per slot (15002 for another number, or for a value
    // not of its field's physical size, before anything is written). Add
    // appends each; update edits the record of each slot's bookmark with
    // the slot's record as its token. Count comes out as the records
    // written, each slot's bookmark as its record's.
    void AddRecordBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots);
    void UpdateRecordBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots);

    // Before serving a request that carries the client's position: nothing
    // while in step; else the client's BOF and EOF are taken, the cursor is
    // in step again, and it moves onto Bookmark (nearest) when its own
    // bookmark differs.
    void SyncClientPosition(std::span<const std::uint8_t> Bookmark, bool ClientBof, bool ClientEof);

    // ---- Record editing ----
    // Reads answer 0, 8705 (BOF), 8706 (EOF) or 8709 (no current record);
    // on a nonzero code Buffer is zero-filled.
    std::int16_t GetCurRecord(TRecord& Buffer, bool ForEdit);
    std::int16_t CloneCurRecord(TRecord* Buffer);
    void AppendRecord(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                      bool KeepAutoInc, bool KeepRecordNumber);
    void ModifyRecord(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck);
    void CancelRecord();
    void DeleteRecord(TRecord& Buffer, bool Reposition);

    // ---- BLOBs ----
    // Open BLOB values. A cursor keeps at most MaxOpenBlobs open, each a
    // TBlobBuffer whose handle h stands in the field's first word as -h;
    // a handle is valid only while its value is in this cursor's list.
    // Reads, writes and truncations work on the open copy in memory.
    static constexpr std::size_t MaxOpenBlobs = 128;
    // Opens the value (Mode BlobModeRead, BlobModeReadWrite or
    // BlobModeReadNoWriteBack); Size its length. An open value is opened
    // once more. 9998 for a handle this cursor does not know, 9494 for one
    // value too many, 8963 or 8708 when the chain no longer belongs to the
    // record. NoRequest matters to remote cursors only.
    void OpenBlob(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                  std::int32_t& Size, bool NoRequest = false);
    // Closes one open; the last puts the stored reference back into the
    // field. The handle operations raise 10030 for a handle not in the list.
    void FreeBlob(int FieldNo, TRecord& Record, bool Physical, std::uint8_t Flag = 0);
    // A negative Offset or Count copies nothing.
    void GetBlob(int FieldNo, const TRecord& Record, std::int32_t Offset, void* Buffer, std::int32_t Count,
                 std::int32_t& Copied, bool Physical);
    // Both act on values open for writing only, and raise 10029 for a
    // negative offset, count or size or an end past 2,147,483,647, the
    // value unchanged.
    void PutBlob(int FieldNo, TRecord& Record, std::int32_t Offset, const void* Buffer, std::int32_t Count,
                 bool Physical);
    void TruncateBlob(int FieldNo, TRecord& Record, std::int32_t NewSize, bool Physical);
    void GetBlobSize(int FieldNo, const TRecord& Record, std::int32_t& Size, bool Physical);
    // The stored field belongs to the word index.
    bool IsTextIndexedField(int FieldNo) const;
    // Every stored BLOB field opened for writing, Temporary, and emptied.
    void ClearRecordBlobs(TRecord& Record);
    // The write sequence of a record, in this order: new BLOB ids for the
    // changed values, their chains written (8963 when values of two
    // records are mixed; true when any was), the stored references put
    // into Record, and the Temporary values freed.
    void AssignBlobIds(TRecord& Record, bool Physical);
    bool WriteChangedBlobs();
    void StoreOpenBlobs(TRecord& Record, bool Physical);
    void FreeAllBlobs(bool All, bool NoRequest = false);
    // Frees the values Record holds that are unchanged or Temporary.
    void FreeRecordBlobs(TRecord& Record);
    // Frees every open value Record references, changed or not and however
    // often it was opened, dropping its changes and putting the stored
    // reference back: what a cancelled edit or insert leaves must not reach
    // the next record's write. An emptied value counts too.
    void DropRecordBlobs(TRecord& Record);
    // Opens every BLOB field for reading, never written back; closes one
    // open of each again.
    void OpenRecordBlobs(TRecord& Record, bool Physical);
    void CloseRecordBlobs(TRecord& Record, bool Physical);
    std::size_t OpenBlobCount() const { return OpenBlobs.size(); }
    // The open value behind handle h; nullptr when it is not in the list.
    TBlobBuffer* FindBlobHandle(std::uint32_t Handle) const;

    // ==== engine/cursor/filters/: filters, key ranges, find and locate ====
    // ---- Key ranges ----
    // Ranges of the active index for one condition on its first key field
    // (key_range.cpp). Keys are KeyImageSize-byte images; positions count
    // from 0, the first field's has-value byte being position 0.
    //
    // On entry Start holds the constant's key for the first key field
    // (has-value byte and key bytes; all zero for NULL), for BETWEEN and NOT
    // BETWEEN Start the low bound's and End the high bound's. On return every
    // entry from Start to End, both included, satisfies Op (= <> > < >= <=,
    // BETWEEN, NOT BETWEEN by their operator codes); <> gives the = range,
    // whose complement the caller takes. An empty range comes back with Start
    // above End. FieldType is the column's engine type, KeySize its
    // FieldKeySize. PartialLength n (not 0) compares the first n key bytes: a
    // string's first n characters; on the text index the two field-number
    // bytes count, so a word prefix of m characters is PartialLength 2 + m.
    void BuildKeyRange(std::uint8_t Op, std::uint8_t FieldType, std::uint16_t KeySize, std::uint16_t PartialLength,
                       std::uint8_t* Start, std::uint8_t* End, bool IsNull, bool NoNullExclusion);
    // The lowest and highest key images of the active index (all KeyLength
    // bytes).
    void SetLowestKey(std::uint8_t* Key);
    void SetHighestKey(std::uint8_t* Key);
    // Everything after the first Length bytes filled so that Key sorts
    // lowest (highest) among the keys sharing those bytes.
    void FillKeyLow(std::uint8_t* Key, std::uint16_t Length);
    void FillKeyHigh(std::uint8_t* Key, std::uint16_t Length);
    // Key becomes the smallest key above Bound (the largest below it) in its
    // first Length positions. False when there is none: the range on that
    // side is empty.
    bool NextKeyAfter(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length, std::uint8_t FieldType);
    bool PriorKeyBefore(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length, std::uint8_t FieldType);
    // One step up (down) in key order at Position, carrying to the left;
    // Position ends where the step was taken. Running past the first byte
    // fills the first PadLength bytes with the highest (lowest) value.
    void IncrementKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength);
    void DecrementKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength);
    // Of the key field whose bytes (has-value byte included) hold Position:
    // its engine type, and whether it is descending; 0 / false beyond the
    // fields.
    std::uint8_t KeyFieldTypeAt(std::uint16_t Position) const;
    bool KeyFieldDescendingAt(std::uint16_t Position) const;
    // Over the table's locale sort table: entry 0 (255); the first entry
    // that is C (0 when none); the nearest entry below (above) C's that does
    // not compare equal to C, stopping at entry 0 (255).
    bool IsLowestSortChar(std::uint8_t C) const;
    bool IsHighestSortChar(std::uint8_t C) const;
    std::uint8_t SortTablePosition(std::uint8_t C) const;
    std::uint8_t PriorSortChar(std::uint8_t C) const;
    std::uint8_t NextSortChar(std::uint8_t C) const;
    // The entries from Start to End by the sub-tree counts of two descents,
    // no leaf chain walked; ends the read. 0 for Start above End, and on an
    // index without counts (the text index) or in physical order, where
    // nothing can be counted.
    std::int32_t CountKeysInRange(const std::uint8_t* Start, const std::uint8_t* End);

    // ---- Filters ----
    // At most MaxFilters, each added inactive; nothing is added on any
    // error. FilterText wins over Token: it is parsed, verified (a boolean
    // root), normalised and prepared into a tree the filter owns. A given
    // Token must have a sound shape and name stored fields only; the filter
    // owns it, when OwnsTree, only once AddFilter has returned. Callback
    // alone makes a callback filter. 9482 for a filter too many, 10051 for
    // a text or tree that is no condition, or for nothing given.
    TFilter* AddFilter(void* CallbackOwner, const char* FilterText, TExpToken* Token, bool OwnsTree,
                       TFilterCallback Callback, bool AfterOthers, bool Estimate, bool CaseInsensitive,
                       bool NoPartialCompare);
    // Each acts on Filter, or on every filter for nullptr; 10050 for a
    // filter not in the list. Only activation and ReapplyFilter build sets.
    void DropFilter(TFilter* Filter, bool LocalOnly = false);
    void ActivateFilter(TFilter* Filter);
    void DeactivateFilter(TFilter* Filter);
    // The constants of Filter's tree that come from an outer row are
    // evaluated anew over RecordBuffer and the tree's levels found again for
    // them; then the filter's set is rebuilt.
    void ReapplyFilter(TFilter* Filter, const std::uint8_t* RecordBuffer, std::uint32_t Locale,
                       TColumnCallback ColumnCallback, TExpContext* Owner);
    void FreeAllFilters();
    void ActivateAllFilters();
    void DeactivateAllFilters();
    bool HasActiveCallbackFilter() const;
    std::size_t GetFilterCount() const { return Filters.size(); }
    // In list order; nullptr past the end.
    TFilter* GetFilter(std::size_t Index) const;
    // Seconds the last activation spent building sets.
    double GetFilterTime() const { return FilterTime_; }
    // The set of one active filter (of each, in list order), started from
    // the range's set and, for a filter after the others, from theirs.
    void ApplyFilter(TFilter& Filter);
    void ApplyAllFilters();
    // The range's set over the active index.
    void BuildRangeRecords();
    // Sets in Bitmap every record whose key in the active index lies
    // between StartKey and EndKey; ends the read.
    void CollectKeyRange(const std::uint8_t* StartKey, const std::uint8_t* EndKey, TRecordsBitmap& Bitmap);
    // The candidates of Records (every record number in All mode) in
    // ascending order, read in physical order: deleted records and those
    // that fail leave the set. The read lock is given back every
    // max(1, candidates div TableMaxReadLockCount) records.
    void TestRecordsOneByOne(TRecordsBitmap& Records, TExpToken* Tree, TFilterCallback Callback,
                             void* CallbackOwner, TFilterBuildMode Mode);
    void RemoveDeletedRecords(TRecordsBitmap& Records);
    // The callback, or Tree evaluated over Record; a record that fails
    // leaves Records (when given).
    bool EvaluateFilterRecord(const TRecord& Record, std::int32_t Number, TFilterCallback Callback,
                              void* CallbackOwner, TExpToken* Tree, TRecordsBitmap* Records);
    // The sorted key list of a small filtered set in index order (at most
    // TableFilterIndexThreshhold percent of the physical records, no range):
    // navigation then walks the list instead of the B-tree.
    void BuildFilterKeyList();
    void ClearFilterKeyList();
    // Bisection of the key list: true with Index on an equal entry; else
    // Index is where Key would go.
    bool FindInKeyList(const std::uint8_t* Key, std::int32_t& Index) const;
    // After this cursor wrote record Number (OldRecord nullptr for an
    // insert): its entry leaves the list and comes back at its new place
    // while the record is in the filtered set.
    void UpdateFilterKeyList(std::int32_t Number, const TRecord& NewRecord, const TRecord* OldRecord);
    void RemoveFromFilterKeyList(const TRecord& Record);
    std::size_t FilterKeyCount() const { return FilterKeys.size(); }
    bool InKeyListMode() const;
    // The level of Tree (0 record by record, 1 partly, 2 wholly answered by
    // indexes), written into every node the analysis reaches; with
    // Estimate also each node's EstimatedCount and EstimatedCost, read from
    // the sub-tree counts only. The active index is selected again at the
    // end, also after an error.
    std::uint8_t OptimizeFilter(TExpToken* Tree, bool Estimate);
    // Moves the best condition of each AND chain to its front (leftmost,
    // near the top); true when the tree changed. Levels must be current.
    bool ReorderAndChains(TExpToken* Tree, bool Estimate);
    // The column callbacks of filter trees; Data is the cursor's filter
    // context. Binding finds a stored field by name; reading goes by the
    // field's descriptor, whatever type the node claims.
    static bool BindFilterColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
    static bool GetFilterColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);

    // ---- Filter optimisation ----
    // 2 when both are 2, 0 when both are 0, else 1.
    static std::uint8_t AndOptimizeLevel(std::uint8_t A, std::uint8_t B);
    // 2 when both are 2, 1 when both are at least 1, else 0.
    static std::uint8_t OrOptimizeLevel(std::uint8_t A, std::uint8_t B);
    // Selects, of the indexes 0..count (never the text index) whose first
    // key field is FieldNo and whose case rule fits (AnyCase, the same
    // case-insensitive flag, or a field that is not a string), the one with
    // the shortest key, then the lowest number. False, the active index
    // unchanged, when there is none.
    bool SelectFilterIndex(std::int16_t FieldNo, bool CaseInsensitive, bool AnyCase);
    // The keys of the selected index that Column Op Constant covers
    // (PartialLength leading characters for a prefix); Constant may be
    // null for NULL. Counts only, no record is read.
    std::int32_t EstimateConditionCount(std::uint8_t Op, const TExpToken& Column, const TExpToken* Constant,
                                        std::int32_t PartialLength);
    // CollectKeyRange, keeping only the entries whose key Match accepts:
    // under a locale the keys sharing a prefix in every character do not lie
    // together, so a prefix range is narrowed key by key.
    void CollectKeyRange(const std::uint8_t* StartKey, const std::uint8_t* EndKey, TRecordsBitmap& Bitmap,
                         const std::function<bool(const std::uint8_t*)>& Match);

    // ---- Locate ----
    // Field numbers a Locate takes at most.
    static constexpr std::int32_t MaxLocateFields = 128;
    // Onto the first record in view whose stored fields FieldNumbers (the
    // first FieldCount) hold the values they hold in the record buffer
    // Values; with PartialLength the last one, a string with a value, only
    // has to begin with that many characters. Through an index whose leading
    // fields they are (and whose case rule fits) when no range is active or
    // that index is the active one, else through a temporary filter. Found:
    // the record stays current and is copied into OutRecord when given; not
    // found: false, never an error, the cursor on the nearest record after
    // an index search, back where it was after a filter search. Nil Values
    // or FieldCount 0 give false; more than MaxLocateFields, or a field
    // number the table does not hold, raise 9985 before anything moves.
    // Errors of the temporary filter pass on once it is gone.
    bool Locate(std::int32_t FieldCount, const std::int16_t* FieldNumbers, const TRecord* Values,
                bool CaseInsensitive, std::int32_t PartialLength, TRecord* OutRecord);

    // ---- Find ----
    // Searches of the active index. "Not found" is false, never an error.
    // Field counts and partial lengths may come unchecked from a caller or
    // the wire: they are bounded as search_key.h says. Physical order has
    // no key: the searches there give false and leave the cursor as it was.
    //
    // KeyOrRecord: a key image (KeyLength bytes) when IsKey, else a record
    // buffer (GetRecordSize bytes) whose key is built; nullptr gives false.
    // The first FieldCount key fields and PartialLength bytes of the next
    // one are searched; the whole key of a unique index exactly, anything
    // else by its leading part (on a non-unique index nothing given means
    // every key field, the RecordID left out). The cursor ends on the record
    // found, else on the nearest one in view after it (on the last one at
    // EOF). OutRecord (GetRecordSize bytes) gets the current record.
    bool Find(bool IsKey, const void* KeyOrRecord, std::int32_t FieldCount, bool Nearest,
              std::int32_t PartialLength, void* OutRecord);
    // For joins: Record's key searched exactly, whatever the range, filters
    // and record numbers say (without the RecordID on a non-unique index).
    // A hit stands on the entry and reads it into OutRecord when given.
    bool FindByRecord(const TRecord* Record, TRecord* OutRecord);
    // Nearest search of Record's key on its first FieldCount key fields:
    // true when the entry reached is not above them. At EOF the cursor goes
    // back to the last record. nullptr gives false.
    bool FindByRecordPartial(const TRecord* Record, std::int32_t FieldCount);

    // ==== engine/cursor/maintenance/: whole-table operations ====
    // ---- Verify and repair ----
    // On a closed cursor with the Exclusive flag (10031, 10253; a repair
    // also 11013 on a read-only cursor or files): the table opened in repair
    // mode, its headers, text-index parameters, records, BLOB chains, indexes
    // and counters checked, each fault one log line, mended unless
    // VerifyOnly. True when no fault was found. A verify writes nothing. The
    // handler flags let the progress and log callbacks be called; errors
    // outside the record loops are raised after the cursor is closed.
    bool RepairTable(bool VerifyOnly, bool AfterUpgrade, bool HasProgressHandler, bool HasLogHandler,
                     bool ForceIndexRebuild);
    // The chain of one BLOB of physical record PhysicalRecord from
    // FirstBlock; a repair mends it in place and sets FirstBlock to 0 when
    // the value cannot be kept. With AfterUpgrade, blocks of another BLOB id
    // take BlobID unreported. True when no fault was found.
    bool VerifyBlobChain(bool VerifyOnly, std::int32_t& FirstBlock, bool AfterUpgrade, std::uint32_t RecordID,
                         std::uint32_t PhysicalRecord, std::uint32_t BlobID);
    // Bisection of the repair list, the RecordIDs the run has met in
    // ascending order: true with Index on Value, else Index where Value
    // would go.
    bool FindSortedInt(std::uint32_t Value, std::size_t& Index) const;

    // ---- Upgrade ----
    // An old default, minimum or maximum text in the current format
    // settings as the text of this format: "DATE", "TIME" and "NOW" as the
    // SQL keywords, a date, time, float or BCD value in its fixed form.
    // Other types, empty texts and texts that do not parse stay as given.
    static void GetUpgradeDefaultText(const std::string& Text, std::uint8_t DataType, std::string& Result);
    // On a closed cursor with the Exclusive flag (10031, 10253, 11013): a
    // table of formats 0-5 rewritten in the current one. The three new
    // files are built as temporaries first and then take the table's
    // names, the old ones kept under the upgrade extensions; a repair with
    // a forced index rebuild follows. A table already current, or newer,
    // only gets its log line. The handler flags let the progress and log
    // callbacks be called; both are cleared at the end.
    void UpgradeTable(bool HasProgressHandler, bool HasLogHandler);

    // ---- Alter table ----
    // On a closed cursor with the Exclusive flag (10031, 10253, 11013): the
    // table takes Definition, the form CreateTable takes (ReplaceExisting
    // unused). LastAutoInc 0xFFFFFFFF keeps the table's counter, a larger
    // one raises it; no stop-word list, or an empty set, keeps the table's.
    // Fields are matched by field number. The cheapest way is taken: a
    // descriptive update, an index rebuild in place, or a restructure that
    // copies the records into a new table with converted values. What
    // cannot be carried over goes through the data-lost callback (causes
    // 0-4); a stop leaves the three files as they were. Guard and
    // validation errors come before anything is touched.
    void AlterTable(TTableDefinition& Definition, bool NoBackup, bool HasPercentHandler, bool HasDataLostHandler);
    // Whether a field's stored form or constraints differ (texts compared
    // without regard to case; integer to auto-increment counts).
    static bool FieldDefChanged(const TFieldDescriptor& Old, const TFieldDescriptor& New);
    // Stored (key fields by position in the open table) against New (key
    // fields by number among Fields; 9985 naming a number none has).
    bool IndexDefChanged(const TIndexDescriptor& Stored, const TIndexDescriptor& New,
                         const std::vector<TFieldDescriptor>& Fields);
    // On an open alter cursor: each index's key fields, then each field,
    // numbered by position, stored through the table.
    void RenumberFields();
    // Index's key field numbers replaced by the positions of the fields
    // that carry them; RecordID and RecordHash stay.
    void MapIndexFieldsToPositions(TIndexDescriptor& Index);
    // What the data header holds of Definition beside its fields.
    static TDataTableInfo TableInfoOf(const TTableDefinition& Definition);

    // ---- Table maintenance ----
    // Each first commits the directory's active transaction. Delete and
    // rename work on a closed cursor (10031) and read the data header
    // before any file is touched: 11010 for a missing table, 12036 for a
    // file that is none, 10498 without the password; a table open in the
    // directory gives 11013, and so does a new name that is taken or blank.
    void DeleteTable();
    void RenameTable(std::string_view NewName);
    // On an open, exclusive (10253), writable (11013) cursor: the three
    // files back at their headers, the stop words and sets kept, the BLOB
    // counter too; afterwards at BOF and EOF.
    void EmptyTable();
    // On a closed cursor with the Exclusive flag (10031, 10253, 11013): the
    // table rewritten into new files of the same definition in the order
    // of index IndexName ("" the primary; 10022 for none), each record
    // keeping its RecordID and hash. The old files are deleted with
    // NoBackup, else kept under the backup extensions in place of an older
    // backup. The number of records written.
    std::uint32_t OptimizeTable(std::string_view IndexName, bool NoBackup, bool HasPercentHandler);
    // On an open cursor, under its read lock: the records in view, in its
    // order, into table NewTableName of NewDatabase ("" the cursor's own,
    // "Memory" the in-memory database, else a folder; on a server session
    // a database name, whose create right is demanded: 11288), replacing a
    // table of that name that nobody has open (11013 otherwise). Without
    // CopyIndexes only the primary on RecordID. The cursor ends at EOF.
    void CopyTable(std::string_view NewDatabase, std::string_view NewTableName, bool CopyIndexes,
                   bool HasPercentHandler);

    // ---- Text import and export ----
    // Where an import reads its bytes: the size first, then pieces in turn;
    // a read gives fewer bytes than asked only at the end.
    class TImportSource {
    public:
        virtual ~TImportSource() = default;
        virtual std::uint64_t Size() = 0;
        virtual std::size_t Read(char* Buffer, std::size_t Count) = 0;
    };
    // The field list of an import grows by a header line's names up to
    // this many entries.
    static constexpr std::size_t ImportFieldMax = 1024;
    // Appends a record for each line of the delimited text file FileName
    // (CR LF line ends), the values in the order of Fields (nullptr entries
    // skip a value) followed by the fields a HeaderLine names; 11309 with
    // line and column, 9985 for an unknown header name, 11010 for a missing
    // file. Records appended before an error stay. The number appended.
    std::uint32_t ImportTable(std::string_view FileName, char Delimiter, std::uint16_t FieldCount,
                              const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                              std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine,
                              bool HasPercentHandler);
    // The same over any source of bytes.
    std::uint32_t ImportFromSource(TImportSource& Source, char Delimiter, std::uint16_t FieldCount,
                                   const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                                   std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine);
    // Writes the records in view, in the cursor's order, to the new file
    // FileName (11013 when it is open elsewhere or read-only): strings in
    // double quotes, BLOBs and nulls empty. 11310 for an empty field list
    // or a value that does not convert; a partial file then stays. The
    // number of record lines written.
    std::uint32_t ExportTable(std::string_view FileName, char Delimiter, std::uint16_t FieldCount,
                              const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                              std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine,
                              bool HasPercentHandler);

    // ---- Table streams ----
    // The block layout is table_stream_format.h. Modes: 0 records only, 1
    // with record headers (link, RecordID, hash, status), 2 the changed
    // records of a refill table with their headers. Any other mode is 11312.
    // Save replaces Data with the block and sets Size: modes 0 and 1 walk the
    // records in view from the first (the cursor ends at EOF), mode 2 the
    // physical records whose status is not 0, outside the active index and
    // range, which are restored afterwards.
    void SaveToStream(std::vector<std::uint8_t>& Data, std::uint64_t& Size, std::uint8_t Mode,
                      bool HasPercentHandler);
    // Mode 0 appends, mode 1 appends keeping link, RecordID and hash, mode 2
    // deletes, modifies or appends by each header and hands each failed
    // change to the update-error hook. The block is checked before any
    // record is read (11312; a stream field the table lacks is 9985); a
    // damaged record is 11312 naming the field, the records before it
    // staying applied. Modes 0 and 2 end with Resync, also after an error.
    void LoadFromStream(const std::uint8_t* Data, std::uint64_t Size, std::uint8_t Mode, bool HasPercentHandler,
                        bool HasUpdateErrorHandler);
    // The linked result cursor emptied and refilled in mode 1 from this
    // cursor's records in view, its refill flag off for the run; it is
    // resynchronised at the end, also after an error. Nothing without one.
    void RefreshResultCursor();

private:
    std::string TableName;
    std::string DisplayName;
    bool Opened = false;
    TDataTable* Table_ = nullptr;

    std::uint16_t FieldCount = 0;
    std::uint16_t RecordSize = 0;
    std::vector<std::unique_ptr<TFieldDescriptor>> FieldDescs;  // positions 1..count
    bool HasConstraints_ = false;
    bool HasDefaults_ = false;
    bool HasAutoInc_ = false;
    bool HasComputed_ = false;
    // The RecordIDs a verify or repair run has met, ascending.
    std::vector<std::uint32_t> RepairList;
    // The BLOB blocks the file holds, taken once for a record scan, which
    // neither adds blocks nor cuts the file; unset outside one.
    std::optional<std::uint32_t> RepairBlobBlocks;
    friend class TTableRepair;

    std::uint32_t LocaleID = 0;
    const std::array<std::uint8_t, 256>* SortTable = nullptr;

    std::unique_ptr<TRecord> CurrentRecord;
    std::unique_ptr<TRecord> EditRecord;
    // The record this cursor's edit locked, 0 when none: the table's locks
    // name no cursor, so this alone tells the edit's lock from another
    // cursor's on the same record.
    std::uint32_t EditLock = 0;
    std::unique_ptr<TRecord> WorkRecord;
    std::unique_ptr<TRecord> HashRecord;
    // Record editing: one attempt of each write (the trigger-error hook
    // decides on a retry), the write bracket of an edit and its end.
    void AppendAttempt(TRecord& Buffer, bool Reposition, bool ComputeHash, bool SkipDuplicateCheck,
                       bool KeepAutoInc, bool KeepRecordNumber, const std::uint8_t* GivenKey);
    // Given (a key of the active index as BuildKey made it before the
    // append set Record's RecordID) into Key with Record's RecordID; false,
    // Key untouched, where the index holds another field the append fills.
    bool PlaceGivenKey(const TRecord& Record, const std::uint8_t* Given, std::uint8_t* Key);
    // One key field of Record at At (its null flag, then its value), At
    // zeroed before.
    void EncodeKeyField(const TFieldDescriptor& D, const TRecord& Record, std::uint8_t* At, std::uint32_t Locale);
    void ModifyAttempt(TRecord& Buffer, bool ReleaseLock, bool Reposition, bool SkipDuplicateCheck);
    void DeleteAttempt(TRecord& Buffer, bool Reposition);
    // Record's BLOBs and words freed, its slot put on the free chain and
    // the count lowered; its keys are the caller's. Whether a BLOB block
    // was written.
    bool FreeRecordStorage(TRecord& Record);
    // Record Number, whose keys are in no index, deleted under its own
    // write bracket.
    void DropUnindexedRecord(std::uint32_t Number);
    // The before or after trigger of Kind, unless the cursor runs none.
    void FireTrigger(std::uint8_t Kind, std::int32_t Number, TRecord& Current, TRecord& Old);
    // Runs the attempt again while the trigger-error hook answers retry;
    // abort ends silently, fail (or a cursor without triggers) re-raises.
    void RunAttempts(std::uint8_t ErrorKind, TRecord& Buffer, const std::function<void()>& Run);
    // 9729 for the first unique index that already holds Record's key; with
    // Old, only keys that differ from Old's are looked up.
    void CheckUniqueKeys(const TRecord& Record, const TRecord* Old);
    // The encoder's copy of a key field, kept between calls: a fresh vector
    // per key field was a large part of what a bulk load allocated. Each use
    // sizes and clears what it takes, so no call sees an earlier one's bytes.
    std::vector<std::uint8_t> KeyFieldValue;
    // The open values Record names become record Number's: each takes the
    // chain of Stored, the record as it now lies in the table (none for a
    // new record), and one read from elsewhere is written into it whole.
    void AdoptStoredBlobChains(const TRecord* Stored, TRecord& Record, std::uint32_t Number);
    // A new record naming a stored chain (a buffer read from another
    // record) reads it into a value of its own, which its write copies.
    void OpenNamedChains(TRecord& Record);
    // Whether Record's field of Value holds Value's handle.
    bool NamesOpenValue(const TRecord& Record, const TBlobBuffer& Value);
    bool WriteRecordBlobs(TRecord& Record);
    // Record Number pinned for a write; 8962 when the table reports a change
    // twice under the write lock.
    TRecord* PinRecordForWrite(std::uint32_t Number);
    std::unique_ptr<TPage> CurrentPage;
    // The stamp of the cached page CurrentPage was copied from, 0 when not
    // known: while the cached page still carries it the copy is exact.
    // Whatever puts other bytes into CurrentPage sets it to 0.
    std::uint64_t KeptStamp = 0;
    // Records a miss may read ahead along the leaf: none on the first miss
    // after the cursor was placed, then doubling with each miss of the
    // walk, so that a lookup or a short walk reads nothing it does not use.
    // Set to 0 wherever KeptStamp is.
    std::uint32_t ScatterBudget = 0;
    // The stamp of the cached page a walk's page was last copied from.
    std::uint64_t WalkStamp = 0;
    // The stamp of the cached leaf DescendCopy last copied.
    std::uint64_t CopiedStamp = 0;
    // The index file's latest stamp when a key-list move last stood on its
    // key by a descent: while it holds, no page of the index changed since,
    // so the logical number found then holds too.
    std::uint64_t ListStandStamp = 0;
    // A move's work page, kept so that a move allocates none.
    std::unique_ptr<TPage> MovePage;
    // The page a key-list move descends into; on a hit it changes places
    // with CurrentPage, so a walk over the list copies no page.
    std::unique_ptr<TPage> ListPage;
    // CollectKeyRange's leaf copy, kept between walks: a join's filter
    // collects a range for every row of the tables before it.
    std::unique_ptr<TPage> RangePage;
    std::uint16_t EntryNumber = 0;
    std::uint8_t PathDepth = 0;
    std::array<std::uint32_t, IndexPathLevels> PathPages{};
    std::array<std::uint16_t, IndexPathLevels> PathEntries{};
    // Keys of appends kept for BuildGatheredIndexes, one batch an index.
    bool Gathering_ = false;
    std::vector<TKeyBatch> Gathered_;
    const std::uint8_t* GivenPrimaryKey_ = nullptr;

    std::int32_t RecordNumber = 0;
    std::int32_t PhysicalRecordNumber = 0;
    bool Bof_ = false;
    bool Eof_ = false;
    std::uint64_t ReadAheadAsked = 0;
    std::uint64_t ReadAheadTotal = 0;
    // Records a whole-file walk still wants from the one being read; 0
    // outside GetScanRecordBuffer.
    std::uint32_t ScanRecordsLeft = 0;
    void MovePhysical(bool First);
    void MoveByPhysical(std::int32_t N);
    // A record that failed the filters leaves the filtered set.
    void ForgetFilteredRecord(std::int32_t Number);
    bool CurrentRecordPasses();
    // Record Number (0: none) into the current-record buffer, computed
    // fields included; a read that reports a change twice gives 8962.
    void LoadCurrentRecord(std::int32_t Number, TReadDirection ReadAhead);
    // Record's bytes 1-4 take Number, unless the cursor refills or the
    // record's link means something else.
    void NameRecord(TRecord& Record, std::uint32_t Number) const;
    // The block readers proper, run inside the caller's read bracket.
    void CheckSlots(const TRecordSlots& Slots) const;
    TErrorCode ReadForwardBlock(TRecordSlots& Slots);
    TErrorCode ReadBackwardBlock(TRecordSlots& Slots);
    // The current record and its bookmark into Slot.
    void FillSlot(TRecordSlots& Slots, std::int32_t Slot);
    // Packed values: one per slot, each of its field's size (15002 else);
    // then stored into Record, BLOB fields opened for writing and filled.
    void CheckPacked(std::span<const TPackedRecord> Packed, const TRecordSlots& Slots) const;
    void ApplyPacked(const TPackedRecord& Packed, TRecord& Record);
    // Add or update, one slot at a time: every open BLOB of the work
    // record is freed whatever happens, and a failure cancels the edit.
    void WritePackedBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots, bool Update);
    // The block operations of a remote cursor (remote/remote_cursor_blocks.cpp):
    // the server cursor does them, and the slots come back as it left them.
    // Number is 1310's record number or 1320's offset; Bookmark is 1320's.
    TErrorCode RemoteReadBlock(TRequestCode Code, std::int32_t Number, std::span<const std::uint8_t> Bookmark,
                               bool Return, TRecordSlots& Slots);
    void RemoteRefreshBlock(TRecordSlots& Slots);
    void RemoteDeleteBlock(TRecordSlots& Slots);
    // One request per slot, as the wire carries one packed record each.
    void RemotePackedBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots, bool Update);
    // GetNextRecord (GetPriorRecord when not Forward).
    TErrorCode StepAndRead(bool Forward, void* Buffer);
    // Body between BeginRead and EndRead; EndRead also after an error.
    template <class Body>
    void WithinRead(Body&& Run);

    std::uint8_t IndexNumber = NoIndex;
    // The active index's information: NoIndexInfo_, or the entry of
    // IndexInfos_ kept for the index while its definition, its table and
    // its fields stay what they were.
    struct TIndexInfoEntry {
        const TDataTable* Table = nullptr;
        bool AlterMode = false;
        TIndexDescriptor Definition;
        TCursorIndexInfo Info;
    };
    const TCursorIndexInfo NoIndexInfo_{};
    const TCursorIndexInfo* IndexInfo_ = &NoIndexInfo_;
    std::array<std::unique_ptr<TIndexInfoEntry>, 32> IndexInfos_;
    // For an index number outside IndexInfos_.
    TIndexInfoEntry OtherIndexInfo_;
    // A build of index Number over the physical records; Stopped when the
    // data-lost callback ended it.
    void BuildIndex(std::uint8_t Number, bool DropDuplicates, bool& Stopped);
    void AddIndex(bool Primary, const TIndexDescriptor& Definition, bool DropDuplicates, bool HasPercentHandler,
                  bool HasDataLostHandler);
    // Record Number read forward; when live, index Index selected and its
    // key built into Key. False for a deleted record.
    bool ScanRecordKey(std::uint32_t Number, std::uint8_t Index, std::uint8_t* Key);
    void FreeIndexPagesAt(std::uint32_t Number, std::size_t Depth);
    // Index Number selected even when it is the active one (its definition
    // may have changed).
    void ReloadIndex(std::uint8_t Number);
    // Index Number active, the range cleared, the current record kept.
    void SelectKeepingRecord(std::uint8_t Number);
    // Index Number active, the range cleared, before its first record.
    void StandAtBeginOf(std::uint8_t Number);

    std::vector<std::uint8_t> RangeStartKey;
    std::vector<std::uint8_t> RangeEndKey;
    std::int32_t RangeFirst_ = 0;
    std::int32_t RangeLast_ = 0;
    bool RangeActive_ = false;
    // The logical number of the first entry not below Key (First), else of
    // the last not above it; 0 when there is none. False to start again.
    bool KeyBound(bool First, const std::uint8_t* Key, std::int32_t& Bound);
    // The exact neighbour in key order (After: above, else below) of
    // Bound's text in a string key field of a table with a locale, at
    // FieldStart (the has-value byte).
    bool LocaleTextNeighbour(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t FieldStart,
                             std::uint16_t Size, bool After);
    // NextKeyAfter (After) and PriorKeyBefore.
    bool KeyNeighbour(std::uint8_t* Key, const std::uint8_t* Bound, std::uint16_t Length, std::uint8_t FieldType,
                      bool After);
    // IncrementKey (Up) and DecrementKey.
    void StepKey(std::uint8_t* Key, std::uint16_t& Position, std::uint16_t PadLength, bool Up);
    // FillKeyHigh (High) and FillKeyLow; SetHighestKey and SetLowestKey.
    void FillKey(std::uint8_t* Key, std::uint16_t Length, bool High);
    void SetEdgeKey(std::uint8_t* Key, bool High);

    bool FiltersActive_ = false;
    std::int32_t FilteredCount = 0;
    std::unique_ptr<TRecordsBitmap> FilterSet;
    std::unique_ptr<TRecordsBitmap> FilterWorkSet;
    std::vector<std::unique_ptr<TKeyEntry>> FilterKeys;
    std::int32_t FilterKeyPosition = 0;

    std::vector<TBlobBuffer*> OpenBlobs;
    // The table stream reader (table_stream.cpp) raises and asks the hook.
    friend class TStreamLoader;
    // The BLOB field FieldNo names, checked to lie inside Record; 10753 for
    // a field of another type.
    const TFieldDescriptor& BlobFieldDesc(int FieldNo, const TRecord& Record, bool Physical);
    // Blocks the chain read under way still wants, for read-ahead.
    std::uint32_t BlobBlocksWanted = 0;
    bool FindOpenBlob(const TBlobBuffer* Value, std::size_t& Index) const;
    // The value a handle (First < 0) stands for, opened once more; nullptr
    // when the list does not hold it.
    TBlobBuffer* OpenAgain(std::int32_t First, std::uint8_t Mode, bool Temporary);
    // 8963 when the changed values belong to more than one record.
    void CheckChangedBlobsOfOneRecord();
    // The open inside the read bracket.
    void OpenBlobRead(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                      std::int32_t& Size);
    // The open value whose handle the field holds; 10030 otherwise.
    TBlobBuffer& ResolveHandle(int FieldNo, const TRecord& Record, bool Physical, const TFieldDescriptor*& Field);
    // The value's field in Record's layout.
    const TFieldDescriptor& OpenBlobField(const TBlobBuffer& Value, const TRecord& Record, bool Physical);
    void PutBlobWord(const TFieldDescriptor& Field, TRecord& Record, std::int32_t First, bool HasValue);
    void DestroyOpenBlob(std::size_t Index);
    // Reads the chain into Value; true when the chain no longer belongs to
    // it (another session rewrote or reused it).
    bool ReadBlob(TBlobBuffer& Value);
    // Takes the field's reference anew from the stored record.
    void RereadBlobReference(const TFieldDescriptor& Field, TRecord& Record, TBlobBuffer& Value);
    // The stored value a whole record of a local table refers to, read
    // without opening a handle: neither the record nor the list of open
    // values sees it. The bytes stay valid until the next read; nullptr
    // where the field holds a handle or the record cannot be read so, and
    // the caller opens the value instead.
    const TByteBuffer* ReadStoredBlob(int FieldNo, const TRecord& Record);
    // The value ReadStoredBlob reads into, made once: a read of every
    // record's memo pays no registration of its own.
    std::unique_ptr<TBlobBuffer> StoredBlobValue;
    void WriteBlob(TBlobBuffer& Value);
    void FreeBlobBlocks(TBlobBuffer& Value);
    // Frees the chain from First (pinned, stamped; its pin is taken over),
    // each later block carrying Owner; Steps counts the blocks walked.
    void FreeBlobChain(TBlobBuffer& Value, TBlock* First, std::uint32_t Owner, std::uint32_t& Steps);
    // Block Number of the BLOB file, pinned, for a write; 8963 for a number
    // that names none or a block pinned already.
    TBlock* WriteChainBlock(std::uint32_t Number);

    TLocaleStringList StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool TextParamsLoaded = false;
    bool TextParamsChanged = false;
    // The words of SearchText as TextSearch and TextOccurs cut it: from the
    // memo while no word filter is installed (a filter is asked on every
    // call, as it may answer differently each time).
    TSearchWordsMemo::TWords SearchWords(std::string_view FieldName, std::string_view SearchText);
    TSearchWordsMemo SearchWordsMemo;
    // The text-indexed fields of the table, in key order, each with its
    // stored descriptor; Body(Number, Field) for each.
    template <class Body>
    void ForEachWordField(Body&& Run);
    // The modified open value that Record's memo field names (by handle,
    // else the first modified value of that field); nullptr when none.
    TBlobBuffer* ModifiedMemo(const TFieldDescriptor& Field, const TRecord& Record);
    // The stored contents of Record's memo field, opened Temporary for
    // reading and writing on a copy of Record and freed again.
    std::string StoredMemoText(const TFieldDescriptor& Field, const TRecord& Record);
    TOwnSourceTable OwnSourceTable{*this};
    // By field position; a computed field without one is left as it is.
    std::vector<std::shared_ptr<TExpToken>> CalcExpressions;
    // The record CalcFields is computing; null when it is not.
    TRecord* CalcRecord = nullptr;

    std::uint32_t DataChangeCounter = 0;
    std::uint32_t IndexChangeCounter = 0;
    std::uint32_t BlobChangeCounter = 0;
    bool NoLocks() const { return Exclusive || FilesReadOnly; }
    bool StrictChangeDetection() const;
    // The open table, or nullptr under the no-locks condition.
    TDataTable* LockingTable(std::string_view What) const;
    // The refresh step when a lock re-read the headers or the counters moved.
    void ResyncIf(bool Reread);

    TCursorHook<TCursorProgressProc> OnProgress;
    TCursorHook<TCursorLogProc> OnLog;
    TCursorHook<TCursorPercentProc> OnPercent;
    TCursorHook<TCursorDataLostProc> OnDataLost;
    TCursorHook<TCursorUpdateErrorProc> OnUpdateError;
    TBaseThread* ServerThread = nullptr;
    // The callbacks a maintenance run saves before it opens the cursor:
    // closing clears them, and its last report comes after the close.
    struct TSavedHooks {
        TCursorHook<TCursorProgressProc> Progress;
        TCursorHook<TCursorLogProc> Log;
        TCursorHook<TCursorPercentProc> Percent;
        TCursorHook<TCursorDataLostProc> DataLost;
    };
    TSavedHooks SaveHooks() const { return {OnProgress, OnLog, OnPercent, OnDataLost}; }
    void RestoreHooks(const TSavedHooks& Saved);
    // Physical record Number copied into Into; 8965 when the cache keeps
    // reporting a change.
    void ReadPhysicalRecord(std::uint32_t Number, TRecord& Into);
    // The data-lost answers of one maintenance run: Continue starts true,
    // and once StopAsking is set the callback is not asked again.
    struct TDataLostState {
        bool Continue = true;
        bool StopAsking = false;
    };
    void AskDataLost(TDataLostState& State, std::int32_t Cause, std::string_view Text);
    // Duplicates of an index build, removed after its scan: keys in every
    // index but those Unkeyed marks (they never got the record's keys),
    // words, BLOBs and the record.
    void RemoveDuplicateRecords(const std::vector<std::uint32_t>& Numbers,
                                const std::array<bool, IndexDescriptorCount>& Unkeyed);
    // The ways of AlterTable, on the open table; Temp holds the new table
    // or the index backup.
    void AlterRestructure(TTableDefinition& Definition, TDataDirectory& Temp, bool NoBackup);
    void AlterRebuildIndexes(TTableDefinition& Definition, TDataDirectory& Temp, bool NoBackup);
    void AlterDescriptive(const TTableDefinition& Definition);

    void LoadFieldDescs();
    void FreeFieldDescs();
    void FreeLinkedObjects();
    void CheckLocal(std::string_view What) const;

    // ---- Remote requests (remote/remote_cursor.cpp) ----
    // The body of every request: under the session lock and connected,
    // Fill writes the items after the code, the exchange serves the
    // cursor's callbacks and retries as the session's rule allows, the
    // reply is checked and Read takes its items; the lock is released on
    // every path. Defined in remote/remote_cursor_request.h.
    template <class FillFn, class ReadFn>
    void RemoteRequest(TRequestCode Code, FillFn Fill, ReadFn Read);
    // The session's wait, serving the sub-codes a cursor serves (filter,
    // percent, progress, log, data lost, update error); other sub-codes go
    // back.
    std::uint16_t RemoteWaitForReply(std::uint16_t& CallbackCode);
    // Sends the answer (780) of a served callback; Fill writes its items.
    void AnswerRemoteCallback(const std::function<void(TRemoteItemWriter&)>& Fill);
    void KeepRequestHeader();
    void CreateRemoteHandle();
    // Swallows every failure: the server frees the cursor with its session
    // at the latest.
    void FreeRemoteHandle() noexcept;
    // 420 and 430: the server's answer.
    bool RemoteSemaphore(TRequestCode Code, std::int32_t Number);
    TRemoteMessageHeader LastRequestHeader_;

    // ---- The remote cursor's mirror of its server cursor ----
    // The view's record count of the last state received; the record and
    // physical numbers, BOF and EOF live where the local cursor keeps them.
    std::uint32_t RemoteRecordCount = 0;
    std::vector<std::uint8_t> RemoteKey;  // KeyLength bytes
    // The last record read's reply, whose entries the next reads take
    // while the last request code is still that read's.
    std::vector<std::uint8_t> RecordBlock;
    TRemoteItemReader BlockReader;
    // After the table is opened (the open's own error handling around it):
    // 150 unless Prepared, the reply read and the mirror set up.
    void OpenRemote(bool Prepared);
    // Reads the open's reply, the table's structure into its table object
    // when the reply carries it (15002 when it must and does not).
    void ReadOpenReply(TRemoteItemReader& Reader);
    // 160, every failure swallowed.
    void CloseRemote() noexcept;
    TClientPosition RemotePosition() const;
    void TakeCursorState(const TCursorState& State);
    void ReadRemoteState(TRemoteItemReader& Reader);
    // A request whose reply is the cursor state.
    void RemoteStateRequest(TRequestCode Code, const std::function<void(TRemoteItemWriter&)>& Fill);
    // 250 or 260 through the record block.
    TErrorCode RemoteReadRecord(bool Forward, void* Buffer);
    // The read-ahead count a 250 or 260 carries: at least 1, at most what
    // one reply can hold.
    std::uint32_t RemoteReadAheadCount() const;
    std::int16_t RemoteGetCurRecord(TRecord& Buffer, bool ForEdit);
    std::int16_t RemoteCloneCurRecord(TRecord* Buffer);
    void RemoteRecordChange(TRequestCode Code, TRecord& Buffer, bool ReleaseLock, bool Reposition);
    void RemoteCancelRecord();
    bool RemoteSetToBookmark(std::span<const std::uint8_t> Bookmark, bool Nearest, bool ReadHeld);
    void RemoteSetIndexName(std::uint8_t Number, std::string_view Name);
    // Search and range (remote/remote_cursor_search.cpp).
    std::vector<std::uint8_t> RemoteSearchKey(bool IsKey, const void* Source);
    bool RemoteFound(TRequestCode Code, const std::function<void(TRemoteItemWriter&)>& Fill, std::uint8_t* OutRecord,
                     std::size_t OutSize);
    bool RemoteFind(bool IsKey, const void* KeyOrRecord, std::int32_t FieldCount, bool Nearest,
                    std::int32_t PartialLength, void* OutRecord);
    bool RemoteLocate(std::uint8_t FieldCount, const std::int16_t* FieldNumbers, const TRecord& Values,
                      bool CaseInsensitive, std::int32_t PartialLength, TRecord* OutRecord);
    void RemoteSetRange(bool IsKey, const void* Start, std::int32_t StartFieldCount, const void* End,
                        std::int32_t EndFieldCount);
    void RemoteResetRange();
    // BLOBs (remote/remote_cursor_blobs.cpp). The values live on the
    // client; the server holds its own copies under its handles.
    void RemoteOpenBlob(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                        std::int32_t& Size, bool NoRequest);
    // The open value of a field whose first word in Record holds the
    // server's handle; First is the word before the open, Value the bytes.
    TBlobBuffer& AdoptRemoteBlob(const TFieldDescriptor& Field, TRecord& Record, std::int32_t First,
                                 std::uint8_t Mode, bool Temporary, std::span<const std::uint8_t> Value);
    // 650 with the field holding the server's handle; on a failure the
    // value stays open as it was.
    void RemoteFreeBlob(int FieldNo, const TFieldDescriptor& Field, TRecord& Record, bool Physical,
                        std::uint8_t Flag, TBlobBuffer& Value);
    void RemoteFreeAllBlobs(bool All);
    // 660 before 160 when values are open; failures are swallowed as the
    // close's are.
    void FreeRemoteBlobsAtClose() noexcept;
    // Index management and text-index parameters
    // (remote/remote_cursor_indexes.cpp). Definition carries its key
    // length and field count.
    void RemoteAddIndex(bool Primary, const TIndexDescriptor& Definition, bool HasPercentHandler,
                        bool HasDataLostHandler);
    // 620 for index Number (Name as given), or 630 without a number.
    void RemoteDeleteIndexes(std::optional<std::uint8_t> Number, std::string_view Name);
    void RemoteLoadTextIndexParams();
    // Filters (remote/remote_cursor_filters.cpp): 720 or 730 for a filter
    // not yet in the list; its handle and level from the reply.
    void RemoteAddFilter(TFilter& Filter, bool OwnsTree, bool Estimate);
    // 740, 750 or 760 with the filter's handle, 0 for all.
    void RemoteFilterRequest(TRequestCode Code, const TFilter* Filter);
    // Table maintenance (remote/remote_cursor_tables.cpp): the request of
    // texts and flags; Read takes the reply's items, if any.
    void RemoteTableRequest(TRequestCode Code, std::vector<std::string> Texts, std::vector<bool> Flags,
                            const std::function<void(TRemoteItemReader&)>& Read = {});
    void RemoteGetDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength);
    bool RemoteRepairTable(bool VerifyOnly, bool AfterUpgrade, bool HasProgressHandler, bool HasLogHandler,
                           bool ForceIndexRebuild);
    void RemoteEmptyTable();
    // 470 and 480 with the validated definition; the server creates or
    // alters the table and the client's cursor stays closed.
    void RemoteCreateTable(const TTableDefinition& Definition);
    void RemoteAlterTable(const TTableDefinition& Definition, bool NoBackup, bool HasPercentHandler,
                          bool HasDataLostHandler);
    // 560 or 570: the file lies on the server's machine; the reply is the
    // state and the server's count, which this gives.
    std::uint32_t RemoteTextTransfer(TRequestCode Code, std::string_view FileName, char Delimiter,
                                     std::uint16_t FieldCount, const TFieldDescriptor* const* Fields,
                                     std::string_view DateFormat, std::string_view TimeFormat, char DecimalSeparator,
                                     bool HeaderLine, bool HasPercentHandler);
    // Streams (remote/remote_cursor_streams.cpp).
    void RemoteSaveToStream(std::vector<std::uint8_t>& Data, std::uint64_t& Size, std::uint8_t Mode,
                            bool HasPercentHandler);
    void RemoteLoadFromStream(const std::uint8_t* Data, std::uint64_t Size, std::uint8_t Mode, bool HasPercentHandler,
                              bool HasUpdateErrorHandler);
    // Set when the data-lost hook answered continue false during the
    // request running: the server then stopped what it was doing.
    bool RemoteDataLostStopped = false;
    // In a record about to be sent, the server's handle in place of each
    // client handle of a value the server holds: the server knows its own.
    void PutServerBlobHandles(std::span<std::uint8_t> Record) const;
    // The changed values an append or modify carries.
    std::vector<TBlobUpdate> RemoteBlobUpdates();
    // After an append whose answer was lost: the server copies of the
    // values it sent (SentRecord's and Sent's handles) count as gone ...
    void ForgetServerCopies(std::span<const std::uint8_t> SentRecord, const std::vector<TBlobUpdate>& Sent);
    // ... and each of Record's values among them gets a new one before the
    // record goes again, its value sent whole.
    void RenewLostServerCopies(TRecord& Record);
    // 240's reply: the code, the state and, into Buffer when given, the
    // record with its values (one per non-null BLOB field, in field order)
    // opened for writing. Read whole before anything changes.
    std::uint16_t ReadCloneReply(TRemoteItemReader& Reader, TRecord* Buffer);
    void RemoteLockTable();
    void RemoteUnlockTable();
    void RemoteUnlockRecord(std::uint32_t Number, bool LocalOnly);
    // Requests of the handle alone whose reply carries nothing.
    void RemotePlainRequest(TRequestCode Code);
    // Update error (8): the hook's answer, 0 without a hook.
    std::uint8_t ServeUpdateError(TRemoteItemReader& Reader);
    void CheckPageHasEntries(const TPage& Page) const;  // 8965
    // Logical plus the records before Position; 8965 past the 32-bit
    // numbers.
    void AddRecordsBefore(const TPage& Page, std::uint32_t Position, std::int32_t& Logical) const;
    friend struct TCursorTestAccess;  // test support sets the filter state
    using TEntryChooser = std::function<void(const TPage& Page, std::uint32_t& Position)>;
    // One descent choosing each page's entry with Choose; the leaf reached
    // is copied into Leaf. False when the walk must start again; Empty when
    // the index has no root.
    bool DescendCopy(TPage& Leaf, std::uint32_t& Position, bool& Empty, const TEntryChooser& Choose);
    // Within the range keys (when a range is active) and in the filtered
    // set (when filters are active).
    bool EntryInView(const TPage& Page, std::uint32_t Entry) const;
    // The step variant that the range and the filters call for.
    bool StepInView(bool Forward, TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                    std::uint32_t& Entry);
    // StepNext (StepPrior when not Forward), failing past the range bound
    // when InRange, repeated while Filtered and the record is not in the
    // filtered set; leaf moves bounded by the page count.
    bool StepUntil(bool Forward, bool InRange, bool Filtered, TPage& Page, std::int32_t& Logical, bool& Moved,
                   bool& Restart, std::uint32_t& Entry);
    bool AboveRangeEnd(const TPage& Page, std::uint32_t Entry) const;
    bool BelowRangeStart(const TPage& Page, std::uint32_t Entry) const;
    // After a miss at Entry: stand there when StandHere and in view, else on
    // the next entry in view, else on the last one with EOF; SetEmpty when
    // none is in view. False when the walk must start again.
    bool StandNearest(TPage& Page, std::uint32_t Entry, std::int32_t Logical, bool StandHere);
    void StandOn(const TPage& Page, std::uint32_t Entry, std::int32_t Logical);
    // Stands on the leaf a search copied into ListPage by trading the pages:
    // a placement, so the kept stamp and the walk's read-ahead start anew.
    void StandOnListPage(std::uint32_t Entry, std::int32_t Logical);
    // Whether the cursor stands on Key already, on a copy its cached leaf
    // still matches: standing there again needs no descent.
    bool StandsOnKeptKey(const std::uint8_t* Key);
    // A one-entry move that stays on the leaf in hand, whose cached page
    // Fresh still carries KeptStamp: no copy, no walk. False, with nothing
    // changed, where the move needs more (another leaf, an entry out of
    // view, a page that changed since it was copied).
    bool StepOnKeptLeaf(bool Forward, const TPage& Fresh);
    // The position of MoveFirst (MoveLast when not First); false to start
    // again.
    bool EdgeInView(bool First);
    // The range's first (last) logical number from one descent; false to
    // start again.
    bool RangeBound(bool First, std::int32_t& Bound);
    // NextLeafPage (PriorLeafPage), Logical following.
    bool TakeSiblingLeaf(bool Next, TPage& Page, std::uint32_t& Entry, std::int32_t& Logical, bool& Restart);
    // Physical-order positioning comes with record reading: raises until
    // then.
    void CheckIndexOrder() const;
    // Descends from the root, choosing each page's entry with Choose
    // (page, position); Leaf is the pinned leaf reached, nullptr when the
    // index is empty. False when the walk must start again.
    template <class Choose>
    bool DescendTo(TPage*& Leaf, std::uint32_t& Position, Choose&& ChooseEntry);
    // An exact descent over Length bytes, started again until a walk
    // completes; Leaf as DescendTo leaves it.
    bool DescendExact(const std::uint8_t* Key, std::uint16_t Length, TPage*& Leaf, std::uint32_t& Position);
    bool SiblingLeafPage(TPage& Page, std::uint32_t Sibling, bool Last, std::uint32_t& Entry, bool& Restart);
    // Links: per level below the page VerifySubtree started from, the last
    // page reached and its next link, which the next page reached on that
    // level must match.
    struct TVerifyLinks {
        bool FromRoot = false;  // the first page of a level has no previous, the last no next
        std::vector<std::uint32_t> Last, Next;
    };
    bool VerifyPage(std::uint32_t Number, const std::uint8_t* ParentKey, std::uint32_t ExpectedCount,
                    std::size_t Depth, TVerifyLinks& Links);
    TDataTable& OpenTable() const;
    void ReadClosedDataHeader(TTableFileHeader& Header);
    TTableFileHeader InfoHeader();
    [[noreturn]] void RaiseCursorError(TErrorCode Code, std::string_view FieldName = {},
                                       std::string_view IndexName = {}, std::string_view TableName = {}) const;

private:
    // ==== engine/cursor/: the cursor object and what every concern uses ====
    // ---- Upgrade ----
    // GetDataHeader of a closed table of an older format.
    void GetOldDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength);

    // ---- Ranges ----
    // A range bound into Key: Bound's key filled after FieldCount fields
    // (high for the end), zeros for nullptr.
    void RangeBoundKey(bool IsKey, const void* Bound, std::int32_t FieldCount, bool High, std::uint8_t* Key);

    // ==== engine/cursor/btree/: the index trees ====
    // ---- Key maintenance ----
    // The index path: PathPages[d - 1] is the parent of level d (0 at the
    // root), PathEntries[d - 1] the entry chosen at level d, PathDepth the
    // level being worked on. Pages passed as pointers are pinned and the
    // callee releases them.
    // The entries below Key (0: it goes in front); an equal entry's number.
    void PageFindInsertPos(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const;
    // As PageFindExact over the whole key.
    void PageFindDeletePos(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const;
    // From the root to the leaf for Key, filling the path; the sub-tree
    // counts on the path then change by Delta (after the whole path proved
    // sound). Delete descents (Delta -1) raise 8965 unless the leaf holds
    // Key. The leaf, pinned.
    TPage* DescendForChange(const std::uint8_t* Key, int Delta);
    void InsertEntryInPage(TPage* Page, const std::uint8_t* Key, std::uint32_t Count, std::uint32_t Pointer);
    // InsertEntryInPage for a key above every key of the index, with
    // Edge the pinned pages from the root down the last entries.
    void AppendAtRightEdge(std::vector<TPage*>& Edge, std::size_t Level, const std::uint8_t* Key,
                           std::uint32_t Count, std::uint32_t Pointer);
    void SplitPage(TPage& Page, TPage& NewPage);
    TPage* PinNewRoot(const std::uint8_t* OldFirst, std::uint32_t OldNumber, std::uint32_t OldTotal,
                      const std::uint8_t* NewFirst, std::uint32_t NewNumber, std::uint32_t NewTotal);
    void PropagateFirstKey(const TPage& Page, const std::uint8_t* Key);
    void RemoveEntryFromPage(TPage* Page);
    void MergeIntoLeft(TPage& Left, TPage& Page);
    void MergeIntoRight(TPage& Page, TPage& Right);
    void BalanceWithLeft(TPage& Left, TPage& Page);
    void BalanceWithRight(TPage& Page, TPage& Right);
    // A type-0 root of at most one entry, or an empty root leaf, gives way.
    void CollapseRoot(TPage* Root);
    // Page's neighbours linked to each other (each must link back to it),
    // then Page freed.
    void UnlinkAndFreePage(TPage& Page);
    // Pinned page reads and allocations that give 8965 where a read still
    // reports a change after a second try.
    TPage* PinIndexPage(std::uint32_t Number);
    TPage* PinNewIndexPage();

    // ---- Records and positions ----
    bool HasActiveFilter() const;
    // The active index's key of Record between the range keys.
    bool KeyWithinRange(const TRecord& Record);

    // ==== engine/cursor/filters/: filters, key ranges, find and locate ====
    // ---- Locate ----
    // Through index Index: the key of Values there, searched by FieldCount
    // fields (and PartialLength characters of the next), then the record
    // found again in the active index, which is restored on every path.
    bool LocateByIndex(std::uint8_t Index, std::uint8_t FieldCount, const TRecord& Values, std::uint16_t PartialLength,
                       TRecord* OutRecord);
    // Through a temporary expression filter of FieldCount equal comparisons,
    // dropped on every path.
    bool LocateByFilter(std::uint8_t FieldCount, const std::int16_t* FieldNumbers, const TRecord& Values,
                        bool CaseInsensitive, std::uint16_t PartialLength, TRecord* OutRecord);
    // The AND chain of Field = value comparisons over Values.
    TExpTreePtr BuildLocateTree(std::uint8_t FieldCount, const std::int16_t* FieldNumbers, const TRecord& Values,
                                bool CaseInsensitive, std::uint16_t PartialLength);

    // ---- Filters ----
    std::vector<std::unique_ptr<TFilter>> Filters;
    std::unique_ptr<TExpressionParser> FilterParser;
    std::unique_ptr<TExpressionVerifier> FilterVerifier;
    // What the filter trees' column callbacks get as their data.
    TExpContext FilterContext{this};
    double FilterTime_ = 0;
    // The record being evaluated, which the column callback reads.
    const TRecord* FilterRecord = nullptr;
    std::unique_ptr<TRecord> FilterBlobRecord;
    std::vector<std::uint8_t> FilterScratch;
    // Set walks under way: a refresh they trigger rebuilds no set.
    int FilterBuildDepth = 0;
    TExpTreePtr ParseFilter(const char* FilterText);
    void VerifyFilter(TExpToken* Tree);
    // A comparison at the root (under unary operators) with the column on
    // the right gets its sides swapped.
    void NormalizeFilterComparisons(TExpToken* Tree);
    void CheckGivenFilterTree(const TExpToken* Tree);
    [[noreturn]] void RaiseFilterError(std::string_view Message) const;
    void InsertFilter(std::unique_ptr<TFilter> Filter);
    // The filter's place in the list; 10050 when it is not there.
    std::size_t FilterIndex(const TFilter* Filter);
    // Range bounds, the sets (Apply: Filter's, or all), the filtered set,
    // the key list and the position, inside one read.
    void RefreshFilteredView(bool Apply, TFilter* Filter);
    void ReadFilterBlob(const TFieldDescriptor& Field, const TRecord& Record, TExpToken& Token, bool Memo);
    bool RangeInForce() const;
    // The record of each key-list entry, in the list's order.
    std::vector<std::int32_t> FilterKeyRecords;
    std::uint8_t FilterKeysIndex = NoIndex;
    void EraseFilterKey(std::size_t Index);
    // A listed key whose record is gone: out of the list and every set.
    void DropListedRecord(std::size_t Index);
    // Stands on the listed key at Position, going on in Direction (1 or -1)
    // past keys no longer found, then back the other way with the edge
    // flag set; SetEmpty when none is found. False when the table changed
    // and the list is no longer in use.
    bool StandOnListKey(std::int32_t Position, std::int32_t Direction);
    // Key-list forms of the moves.
    // Each false when the list went out of use: the B-tree takes over.
    bool MoveInKeyList(std::int32_t N);
    bool GotoRecNoInKeyList(std::int32_t RecNo);
    // The entry of record Number, if listed, leaves the list.
    void ForgetListedRecord(std::int32_t Number);
    // The entry the position stood on has left the list.
    bool FilterKeyGone = false;
    // A refresh is under way; the reads inside it refresh nothing more.
    bool FilterRefreshing = false;
    // An active callback filter, and no set build, refresh or evaluation
    // under way.
    bool CallbackRefreshDue() const;
    // Record Number pinned from the cache, taken once more when the cache
    // reports a change; 8962 when that fails too.
    TRecord* PinFilterRecord(std::int32_t Number);
    void WalkFilterCandidates(TRecordsBitmap& Records, TFilterBuildMode Mode,
                              const std::function<void(TRecord&, std::int32_t)>& Test);

    // ---- Filter optimisation ----
    // The sets of a filter's tree are built by the filter over this
    // cursor's indexes.
    friend class TFilter;
    std::uint8_t AnalyseFilterNode(TExpToken* Node, bool Estimate);
    std::uint8_t AnalyseComparison(TExpToken* Node, bool Estimate);
    std::uint8_t AnalysePredicate(TExpToken* Node, bool Estimate);
    void AnalyseAnd(TExpToken* Node, bool Estimate);
    // The column a condition's side stands for: the column itself, or the
    // column under UPPER/LOWER when IgnoreCase is set (then case-insensitive
    // whatever PlainCaseInsensitive says). Null when the side is neither or
    // names no stored field.
    TExpToken* FilterConditionColumn(TExpToken* Side, bool IgnoreCase, bool PlainCaseInsensitive,
                                     bool& CaseInsensitive);
    // A constant whose value the key encoder can read for Column's field:
    // NULL, or of the field's type and holding a whole value of it.
    bool IndexableConstant(const TExpToken* Constant, const TExpToken& Column);
    // The TEXTSEARCH form an index answers: a constant search text whose
    // words the text index can tell apart as TextSearch does.
    bool IndexableTextSearch(const TExpToken* Call);
    // Key (KeyImageSize bytes, zeroed here) := has-value byte and the key
    // image of Constant for Column's field on the selected index; false,
    // the key left zero, for a missing or NULL constant. The tree's value
    // stays as it is: the encoder works on a copy.
    bool BuildConstantKey(const TExpToken& Column, const TExpToken* Constant, std::uint8_t* Key);
    TExpToken* BestInAndChain(TExpToken* Parent, TExpToken* Node, bool Estimate);
    TExpToken* BetterCondition(TExpToken* A, TExpToken* B, bool Estimate);
    // Physical records and their full-scan cost, for the estimates.
    std::int32_t EstimatedRecords() const;
    std::int64_t FullScanCost() const;
    // The encoder's copy of a constant's value.
    std::vector<std::uint8_t> FilterKeyValue;

    // ---- Find ----
    // Key (KeyLength bytes) := Source as a key image (IsKey), else the key
    // built from Source, a record buffer.
    void SearchKeyFrom(bool IsKey, const void* Source, std::uint8_t* Key);
    // Find's search and read: Key filled low after Length when Partial
    // (found: the entry reached equals Key over Length), else searched whole
    // (found: an exact hit in view). A miss stands on the next key in view;
    // the record reached is read and skipped on, back from the end to the
    // last record in view.
    bool SearchLeadingKey(std::uint8_t* Key, std::uint16_t Length, bool Partial);
    // The current record's key equals Key over Length bytes (the whole key
    // for 0).
    bool CurrentRecordHasKey(const std::uint8_t* Key, std::uint16_t Length);
};

// One entry of a cursor's sorted key list: a key image and the cursor whose
// order it follows.
struct TKeyEntry {
    std::array<std::uint8_t, TDataCursor::KeyImageSize> Key{};
    const TDataCursor* Owner = nullptr;
};

// Entry against Key through the owning cursor's CompareKeys over its
// KeyLength.
int CompareKeyEntries(const TKeyEntry& Entry, const std::uint8_t* Key);

}  // namespace rezezo
