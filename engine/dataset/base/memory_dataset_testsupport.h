// TMemoryDataSetForTests: a dataset over records held in a vector, for the
// tests of the base and of what builds on it, without the engine.
//
// Record buffer: the record image (per field definition a has-value byte and
// the field's native form), the calculated area, 8 info bytes (the record
// number as int32, the bookmark flag, three zero bytes) and the bookmark (the
// record's id, int32). Writing a field writes the active buffer in any
// state, and the stored record with it when the buffer holds one.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dataset/base/dataset.h"

namespace rezezo::dataset {

class TMemoryDataSetForTests : public TDataSet {
public:
    explicit TMemoryDataSetForTests(TComponent* Owner = nullptr);
    ~TMemoryDataSetForTests() override;
    std::string ClassName() const override { return "TMemoryDataSetForTests"; }

    // Appends a record with Values for the data fields in definition order
    // (a missing value is Null). Only while open.
    void AppendRecord(const std::vector<TVariant>& Values);
    // Takes the record at Index (0-based) out behind the dataset's back.
    void RemoveStoredRecord(int Index);
    int StoredCount() const { return int(Rows.size()); }
    // Every record buffer handed out fails after this many (-1: never).
    void FailAllocationAfter(int Count) { AllocationsLeft = Count; }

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

private:
    struct TRow {
        std::int32_t Id;
        std::vector<char> Image;
    };
    int IndexOfId(std::int32_t Id) const;
    void FillBuffer(int Index, TRecordBuffer Buffer);
    char* FieldSlot(const TField* Field, TRecordBuffer Record) const;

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
};

}  // namespace rezezo::dataset
