// TREZEZODataSet: a dataset over one engine cursor. It lays out the record
// buffers, turns the cursor's read codes into the dataset's answers, and
// moves field values between fields and the engine record image.
//
// Record buffer: a TRecord of the table whose data block holds, one after
// the other, the engine record image (RecordSize bytes; the record's
// DataSize stays RecordSize so that the cursor's bounds checks see exactly
// the image), the calculated-field area, 8 info bytes (the record number,
// then the bookmark flag) and the bookmark. The ring's TRecordBuffer is the
// address of that TRecord.
//
// Read codes: 8705 and 8706 are the ends and never errors; every other code
// raises only when the caller asks for the check, through the cursor's
// CheckError with the message of the exception that gave it, if any.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/rezezo_record.h"

namespace rezezo {
class TFilter;
}

namespace rezezo::dataset {

class TREZEZODataSet : public TREZEZOBaseDataSet {
public:
    explicit TREZEZODataSet(TComponent* Owner = nullptr);
    ~TREZEZODataSet() override;
    std::string ClassName() const override { return "TREZEZODataSet"; }

    // For callers that must see every record for a while: Suspend puts the
    // filter properties and the key buffers aside (the cursor keeps its
    // filters and range), Resume brings them back and sets the range again;
    // Clear switches filtering off and drops the range.
    virtual void SuspendFilters();
    virtual void ClearFilters();
    virtual void ResumeFilters();
    // Delimited-text import and export, and stream load and save: the table
    // and the query implement them.
    virtual void ImportTable(const std::string& FileName, char Delimiter) = 0;
    virtual void ExportTable(const std::string& FileName, char Delimiter) = 0;
    virtual void LoadFromStream(TStream& Source) = 0;
    virtual void SaveToStream(TStream& Dest) = 0;

    bool AutoDisplayLabels() const { return AutoLabels; }
    void SetAutoDisplayLabels(bool Value);
    bool CopyOnAppend() const { return CopyAppend; }
    void SetCopyOnAppend(bool Value) { CopyAppend = Value; }
    std::int32_t ReadAheadRecords() const { return ReadAhead; }
    // Values of 0 and below are ignored.
    void SetReadAheadRecords(std::int32_t Value);
    double FilterExecutionTime() const { return FilterTime; }

    // Events the engine's callbacks raise during the table's and the query's
    // maintenance and transfers. Texts arrive as UTF-8; a handler cannot
    // stop the operation, and its exception goes through the engine's
    // operation to the caller.
    using TSteppedProgressEvent =
        std::function<void(TDataSet* Sender, const std::string& Step, std::uint16_t PercentDone)>;
    using TLogEvent = std::function<void(TDataSet* Sender, const std::string& LogMessage)>;
    using TProgressEvent = std::function<void(TDataSet* Sender, std::uint16_t PercentDone)>;
    // As the engine's conversion gives it: 1 a duplicate key, 0 any other
    // loss.
    using TDataLossCause = std::int32_t;
    using TDataLostEvent = std::function<void(TDataSet* Sender, TDataLossCause Cause, const std::string& ContextInfo,
                                              bool& Continue, bool& StopAsking)>;
    TSteppedProgressEvent OnVerifyProgress;
    TLogEvent OnVerifyLog;
    TSteppedProgressEvent OnRepairProgress;
    TLogEvent OnRepairLog;
    TSteppedProgressEvent OnUpgradeProgress;
    TLogEvent OnUpgradeLog;
    TProgressEvent OnIndexProgress;
    TProgressEvent OnCopyProgress;  // no operation raises it
    TProgressEvent OnOptimizeProgress;
    TProgressEvent OnAlterProgress;
    TDataLostEvent OnDataLost;
    TProgressEvent OnImportProgress;
    TProgressEvent OnExportProgress;
    TProgressEvent OnLoadFromStreamProgress;
    TProgressEvent OnSaveToStreamProgress;

    // Applying one cached update: the handler answers uaApplied for a record
    // it has applied. The error event is published for forms; nothing here
    // raises it.
    using TUpdateRecordEvent =
        std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
    using TCachedUpdateErrorEvent =
        std::function<void(TDataSet* Sender, TREZEZORecord* CurrentRecord, const EDatabaseError& E,
                           TUpdateKind UpdateType, TUpdateAction& Action)>;
    TUpdateRecordEvent OnUpdateRecord;
    TCachedUpdateErrorEvent OnCachedUpdateError;
    // True when OnUpdateRecord applied Delta's record.
    bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

    // The callbacks behind them, for a cursor's SetOnProgress, SetOnLog,
    // SetOnPercent and SetOnDataLost with the dataset as owner.
    static void VerifyProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent);
    static void VerifyLogCallback(void* Owner, std::string_view Text);
    static void RepairProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent);
    static void RepairLogCallback(void* Owner, std::string_view Text);
    static void UpgradeProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent);
    static void UpgradeLogCallback(void* Owner, std::string_view Text);
    static void IndexProgressCallback(void* Owner, std::int32_t Percent);
    static void CopyProgressCallback(void* Owner, std::int32_t Percent);
    static void OptimizeProgressCallback(void* Owner, std::int32_t Percent);
    static void AlterProgressCallback(void* Owner, std::int32_t Percent);
    static void DataLostCallback(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue,
                                 bool& StopAsking);
    static void ImportProgressCallback(void* Owner, std::int32_t Percent);
    static void ExportProgressCallback(void* Owner, std::int32_t Percent);
    static void LoadFromStreamProgressCallback(void* Owner, std::int32_t Percent);
    static void SaveToStreamProgressCallback(void* Owner, std::int32_t Percent);

    // The layout of a record buffer.
    std::uint16_t RecordSize() const { return RecSize; }
    std::uint16_t RecordInfoOffset() const { return InfoOffset; }
    std::uint16_t BookmarkOffset() const { return BookmarkAt; }
    std::uint16_t BufferSize() const { return BufSize; }

    // The active index as opening read it.
    int IndexFieldCount() const { return int(IndexFields.size()); }
    const std::vector<std::uint16_t>& IndexFieldNumbers() const { return IndexFields; }
    bool IndexCaseInsensitive() const { return IndexNoCase; }
    std::uint16_t IndexKeyLength() const { return KeyLen; }
    void LoadIndexInfo();
    bool IsIndexField(const TField* Field) const;

    TRecord* GetActiveRecordBuffer() override;
    bool BlobWriteAllowed() override;

    int RecNo() const override;
    void SetRecNo(int Value) override;
    int RecordCount() const override;
    bool IsSequenced() const override;
    bool GetCurrentRecord(TRecordBuffer Buffer) override;
    bool BookmarkValid(const TBookmark& Bookmark) override;
    int CompareBookmarks(const TBookmark& A, const TBookmark& B) override;
    bool GetFieldData(const TField* Field, void* Buffer) override;
    bool GetFieldData(int FieldNo, void* Buffer);
    void SetFieldData(TField* Field, const void* Buffer) override;
    void SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) override;
    bool CanModify() const override { return CanModifyFlag; }
    void SetBlockReadSize(int Value) override;
    // The filter properties become cursor filters: the expression (text in
    // Windows-1250, parsed by the cursor) and the handler, both active while
    // Filtered, and a record shows only when it passes both.
    void SetFilter(const std::string& Value) override;
    void SetFilterOptions(TFilterOptions Value) override;
    void SetFiltered(bool Value) override;
    void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
    // Post and Cancel of a key being set keep or restore the key buffer.
    void Post() override;
    void Cancel() override;
    // The cursor reads ahead at least BufferCount records meanwhile.
    int GetNextRecords() override;
    int GetPriorRecords() override;
    // Through the cursor, by index where one fits. Locate moves onto the
    // record found; Lookup leaves the dataset where it was and answers the
    // found record's ResultFields (one value, or an array of them), Null
    // when none is found.
    bool Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options) override;
    TVariant Lookup(const std::string& KeyFields, const TVariant& KeyValues, const std::string& ResultFields) override;

protected:
    struct TKeyBuffer {
        bool Modified = false;
        std::int32_t FieldCount = 0;
        std::unique_ptr<TRecord> Record;
    };

    // The cursor to open; nullptr when none can be made. The dataset frees
    // it through FreeEngineCursor.
    virtual TDataCursor* CreateEngineCursor() { return nullptr; }
    // Closes and frees the cursor, unless a statement owns it.
    virtual void FreeEngineCursor();
    // CheckActive; the cursor's record count, 0 without one.
    std::int32_t GetCursorRecordCount() const;
    virtual void ClearFieldDefs();
    virtual void SetupIndex() {}
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();
    void ComputeBufferLayout(bool ReadCursor);

    void OpenCursor() override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return EngineCursor != nullptr; }
    void DoBeforeClose() override;
    void InternalInitFieldDefs() override;
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& Buffer) override;
    void InternalInitRecord(TRecordBuffer Buffer) override;
    void InitRecord(TRecordBuffer Buffer) override;
    void ClearCalcFields(TRecordBuffer Buffer) override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    TBookmark GetBookmarkData(TRecordBuffer Buffer) override;
    void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) override;
    void InternalGotoBookmark(const TBookmark& Bookmark) override;
    void InternalSetToRecord(TRecordBuffer Buffer) override;
    void InternalRefresh() override;
    void InternalReadRecordAt(int RecNo, TRecordBuffer Buffer) override;
    // Transfers through Cursor (the table's or the query's). Fields names
    // the columns (nullptr: every cursor field; on import, a name the
    // cursor lacks skips its column, and with ReadHeaders the file's header
    // line names them); more than 1,024 names is 9492 before any file is
    // touched. An open dataset is put back on its record afterwards, also
    // after an error. Streams hold the engine's table stream of records
    // only, which loading appends.
    void ImportFromFile(TDataCursor& Cursor, const std::string& FileName, char Delimiter, bool ReadHeaders,
                        const std::vector<std::string>* Fields, const std::string& DateFormat,
                        const std::string& TimeFormat, char DecimalSeparator);
    void ExportToFile(TDataCursor& Cursor, const std::string& FileName, char Delimiter, bool WriteHeaders,
                      const std::vector<std::string>* Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecimalSeparator);
    void LoadCursorFromStream(TDataCursor& Cursor, TStream& Stream);
    void SaveCursorToStream(TDataCursor& Cursor, TStream& Stream);

    // Find through the filters, switched on for the search alone when the
    // dataset is not filtered.
    bool FindRecord(bool Restart, bool GoForward) override;
    // The filter of slot (expression or callback) becomes New, which is
    // activated when filtering or finding is on; the old one is dropped.
    void ReplaceFilter(TFilter*& Slot, TFilter* New);
    TFilter* CreateExpressionFilter(const std::string& Text, TFilterOptions Options);
    TFilter* CreateCallbackFilter();
    void ActivateFilters();
    void DeactivateFilters();
    void SetFindFilters(bool Value);
    // The handler's view of a candidate record: a copy of its bytes, whose
    // BLOB values the handler opened are freed afterwards.
    static bool FilterRecordCallback(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record,
                                     std::int32_t PhysicalRecordNumber);
    bool FilterRecord(const std::uint8_t* Record, std::uint16_t Size);

    // Ranges. ApplyKeyRange sets the range of key buffers 1 and 2 in the
    // cursor unless it is the one in force (3 and 4); true when it did.
    // ResetKeyRange drops the cursor's range; true when there was one.
    // SetLinkRange makes the range an exact match of Values on the leading
    // index fields.
    virtual bool ApplyKeyRange();
    bool ResetKeyRange();
    void SetLinkRange(const std::vector<TField*>& Values);
    // The field of index field Index (0-based) of the active index.
    TField* GetIndexField(int Index);
    void SetIndexFieldValue(int Index, const TVariant& Value);
    // Another index: the range goes, the buffers are laid out for its
    // bookmarks. When they cannot be had the dataset closes.
    void SwitchToIndex(const std::string& Name);
    void SaveKeyBuffers();
    void RestoreKeyBuffers();
    const TKeyBuffer& KeyBufferAt(int Index) const { return KeyBuffers[std::size_t(Index)]; }

    // Key buffers: 0 the lookup key, 1 and 2 the range being set, 3 and 4
    // the range in force, 5 the copy that cancelling a key restores.
    // SetKeyBuffer enters dsSetKey over buffer Index (cleared first when
    // Clear); PostKeyBuffer leaves it, keeping the key or restoring it.
    void SetKeyBuffer(int Index, bool Clear);
    void PostKeyBuffer(bool Keep);
    void InitKeyBuffer(int Index);
    // The key values go through the fields' setters into the spare buffer,
    // which the cursor's search fills with the record found; the cursor
    // stays on that record when found.
    virtual bool LocateRecord(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions Options);

    // Editing: the record is re-read (and locked under the pessimistic
    // protocol) for an edit, and written with the record lock released,
    // unique keys checked and the cursor on the record afterwards.
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
    void InternalDelete() override;
    // With CopyOnAppend, the new record starts as a copy of the current one
    // (its BLOBs in new values, no auto-increment value).
    void DoOnNewRecord() override;

    // The record buffer behind a ring buffer, and its parts.
    static TRecord* RecordOf(TRecordBuffer Buffer) { return reinterpret_cast<TRecord*>(Buffer); }
    static TRecordBuffer BufferOf(TRecord* Record) { return reinterpret_cast<TRecordBuffer>(Record); }
    std::uint8_t* CalcArea(TRecordBuffer Buffer) const;
    std::int32_t StoredRecordNumber(TRecordBuffer Buffer) const;

    // Buffers the filters, keys and edits use.
    static constexpr int KeyBufferCount = 6;
    std::array<TKeyBuffer, KeyBufferCount> KeyBuffers;
    std::array<TKeyBuffer, KeyBufferCount> SavedKeyBuffers;
    int CurrentKeyBuffer = 0;
    std::unique_ptr<TRecord> OldValuesBuffer;
    TRecord* FilterBuffer = nullptr;
    std::unique_ptr<TRecord> FilterCopy;
    TFilter* ExpressionFilter = nullptr;
    TFilter* CallbackFilter = nullptr;
    bool FindMode = false;
    double FilterTime = 0;
    // What SuspendFilters put aside.
    struct TSuspendedFilters {
        bool Filtered = false;
        bool FindMode = false;
        std::string Filter;
        TFilterOptions Options;
        TFilter* Expression = nullptr;
        TFilter* Callback = nullptr;
        double Time = 0;
    } Suspended;

private:
    std::unique_ptr<TRecord> NewRecordBuffer() const;
    void SetRecordInfo(TRecordBuffer Buffer, std::int32_t Number, TBookmarkFlag Flag);
    // Frees every BLOB value the record buffer holds open, changes and all,
    // and forgets the fields' marks of them.
    void DropBlobs(TRecord& Record);
    void AppendBuffer(TRecord& Record);
    void CopyToOldValues(const TRecord& Record);
    void CopyKeyBuffer(TKeyBuffer& To, const TKeyBuffer& From) const;
    bool SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B) const;
    template <class Action>
    void AfterTransfer(bool ResyncAfter, Action&& Transfer);
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    template <class Fill>
    int WithReadAhead(Fill&& Step);

    std::uint16_t RecSize = 0;
    std::uint16_t InfoOffset = 0;
    std::uint16_t BookmarkAt = 0;
    std::uint16_t BufSize = 0;
    bool CanModifyFlag = false;
    std::vector<std::uint16_t> IndexFields;
    bool IndexNoCase = false;
    std::uint16_t KeyLen = 0;
    bool AutoLabels = false;
    bool CopyAppend = false;
    std::int32_t ReadAhead = 1;
    // By cursor field number, and room for the largest of them.
    std::vector<std::uint16_t> PhysicalSizes;
    std::vector<std::uint8_t> Scratch;
};

}  // namespace rezezo::dataset
