// TMemoryDataSetForTests: a dataset over records held in a vector, for the
// tests of the base and of what builds on it, without the engine.
//
// Record buffer: the record image (per field definition a has-value byte and
// the field's native form), the calculated area, 8 info bytes (the record
// number as int32, the bookmark flag, three zero bytes) and the bookmark (the
// record's id, int32).
//
// Each state reads its own buffer: browse, edit and insert the active one,
// dsOldValue the record as it was at Edit, dsCurValue the stored record,
// dsSetKey the key buffer, dsFilter the record under the filter
// (SetFilterRecord). A field is written only in dsEdit, dsInsert (the active
// buffer, stored at Post), dsSetKey and the calculated states; elsewhere
// "Table is not in edit or insert mode".
//
// BLOBs are kept per record beside the image. A BLOB written in edit or
// insert is held apart until Post stores it (Cancel drops it); dsOldValue
// sees the BLOB as it was at Edit, dsCurValue the stored one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/dataset.h"

namespace rezezo::dataset {

class TMemoryDataSetForTests : public TDataSet {
public:
    explicit TMemoryDataSetForTests(TComponent* Owner = nullptr);
    ~TMemoryDataSetForTests() override;
    std::string ClassName() const override { return "TMemoryDataSetForTests"; }

    // Stores a record with Values for the data fields in definition order
    // (a missing value is Null) behind the dataset's back, with no event and
    // no state. Only while open.
    void AddStoredRecord(const std::vector<TVariant>& Values);
    // Takes the record at Index (0-based) out behind the dataset's back.
    void RemoveStoredRecord(int Index);
    int StoredCount() const { return int(Rows.size()); }
    // Every record buffer handed out fails after this many (-1: never).
    void FailAllocationAfter(int Count) { AllocationsLeft = Count; }

    // The record dsFilter reads (0-based stored index; -1: none, a read raises).
    void SetFilterRecord(int Index) { FilterIndex = Index; }
    // CanModify answers !ReadOnlyData.
    bool ReadOnlyData = false;
    bool CanModify() const override { return !ReadOnlyData; }

    // The editing steps as they ran: "InternalEdit 11" (the record number
    // the cursor stood on), "InternalInsert", "InitRecord", "InternalPost",
    // "Stored 3" (the record number written), "InternalCancel",
    // "InternalDelete 11".
    std::vector<std::string> Calls;

    // Enters dsSetKey (the key buffer); Post and Cancel leave it.
    void SetKey();
    void Post() override;
    void Cancel() override;
    // FindRecord records "FindRecord(1,1)" and answers FindAnswer.
    bool FindAnswer = false;
    int GetRecordCalls = 0;
    int ReadRecordAtCalls = 0;

    int RecNo() const override;
    void SetRecNo(int Value) override;
    int RecordCount() const override;
    bool BookmarkValid(const TBookmark& Bookmark) override;
    int CompareBookmarks(const TBookmark& A, const TBookmark& B) override;

    bool GetFieldData(const TField* Field, void* Buffer) override;
    void SetFieldData(TField* Field, const void* Buffer) override;

    std::int32_t RecordImageSize() const { return ImageSize; }

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& Buffer) override;
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return CursorOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { Position = -1; }
    void InternalLast() override { Position = int(Rows.size()); }
    void InternalSetToRecord(TRecordBuffer Buffer) override;
    void InternalGotoBookmark(const TBookmark& Bookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) override;
    TBookmark GetBookmarkData(TRecordBuffer Buffer) override;
    void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
    void InternalInitRecord(TRecordBuffer Buffer) override;
    void ClearCalcFields(TRecordBuffer Buffer) override;
    void InternalReadRecordAt(int RecNo, TRecordBuffer Buffer) override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InitRecord(TRecordBuffer Buffer) override;
    bool FindRecord(bool Restart, bool GoForward) override;

public:
    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    std::int64_t GetBlobFieldData(int FieldNo, std::string& Bytes) override;

protected:

private:
    using TBlobs = std::map<int, std::string>;
    struct TRow {
        std::int32_t Id;
        std::vector<char> Image;
        TBlobs Blobs;
    };
    class TBlobStream;
    // The BLOB of FieldNo the current state sees; nullptr: none.
    const std::string* BlobOf(int FieldNo);
    int IndexOfId(std::int32_t Id) const;
    void FillBuffer(int Index, TRecordBuffer Buffer);
    char* FieldSlot(const TField* Field, TRecordBuffer Record) const;
    // The buffer the current state reads and writes; nullptr: none.
    TRecordBuffer StateBuffer();
    std::int32_t ActiveId();

    std::vector<TRow> Rows;
    std::vector<std::int32_t> DefOffsets;  // of each definition's has-value byte
    std::int32_t ImageSize = 0;
    std::int32_t BufferSize = 0;
    std::int32_t NextId = 1;
    int Position = -1;
    bool Lost = false;
    bool CursorOpen = false;
    int AllocationsLeft = -1;
    TRecordBuffer WriteTarget = nullptr;
    std::vector<char> OldRecord, KeyRecord, CurRecord, FilterRecord;
    int FilterIndex = -1;
    bool HasOld = false;
    TBlobs PendingBlobs, OldBlobs, ScratchBlobs;
};

}  // namespace rezezo::dataset
