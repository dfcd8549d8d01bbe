// The datasets of the engine's components, and the record a trigger or
// error event receives.
//
// TREZEZOBaseDataSet: the common base, over an engine cursor.
// TREZEZORecordDataSet: exactly one record that lies in engine record
// buffers (the current one and the old one), shown with fields.
// TREZEZORecord: owns a record dataset and binds it to the buffers of one
// cursor operation.
//
// Contract:
// - Fields are read from the active buffer through the cursor: the old
//   buffer in dsOldValue, else the current one. They are written only in
//   dsEdit, dsInsert and dsSetKey, straight into that buffer; elsewhere a
//   write is dropped without a word.
// - The numbering flag chooses the table's stored field numbers (physical
//   field and BLOB operations) or the cursor's.
// - One record, no bookmarks: moving off it gives BOF or EOF; insert,
//   delete and post store nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component_services.h"
#include "engine/core/tables/data_file.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/rezezo_defs.h"

namespace rezezo {
class TDataCursor;
}

namespace rezezo::dataset {

class TREZEZOBaseDataSet : public TDataSet {
public:
    using TDataSet::TDataSet;
    std::string ClassName() const override { return "TREZEZOBaseDataSet"; }

    // The engine cursor the dataset works on; nullptr while it has none.
    TDataCursor* Cursor() const { return EngineCursor; }
    // The record buffer the current state shows, or nullptr.
    virtual TRecord* GetActiveRecordBuffer() = 0;
    // Whether a BLOB stream may write the active record's BLOBs: false makes
    // it a read stream; a dataset may raise instead.
    virtual bool BlobWriteAllowed() = 0;
    // The BLOB operations take the table's stored field numbers.
    virtual bool PhysicalFieldNumbers() const { return false; }
    // Nothing for ftUnknown; an auto-increment field is never required.
    virtual void AddFieldDef(std::int32_t FieldNo, const std::string& Name, TFieldType DataType, std::int32_t Size,
                             bool Required, const std::string& DefaultValue, const std::string& MinValue,
                             const std::string& MaxValue, const std::string& Description, TFieldCharCase CharCase,
                             std::uint8_t Compression);

    // BLOBs of the active record buffer, through the cursor: the whole value
    // read at once (its size; 0 without a buffer), a TREZEZOBlobStream, and
    // the field's open value freed.
    std::int64_t GetBlobFieldData(int FieldNo, std::string& Bytes) override;
    void CloseBlob(TField* Field) override;
    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

protected:
    TDataCursor* EngineCursor = nullptr;
};

class TREZEZORecordDataSet : public TREZEZOBaseDataSet {
public:
    explicit TREZEZORecordDataSet(TComponent* Owner = nullptr);
    ~TREZEZORecordDataSet() override;
    std::string ClassName() const override { return "TREZEZORecordDataSet"; }

    // What a bind hands over, in this order.
    void SetCursor(TDataCursor* Cursor, bool StoredNumbering);
    void SetRecordNumber(std::int32_t Value) { Number = Value; }
    void SetBuffers(TRecord* Current, TRecord* Old);
    bool StoredNumbering() const { return Stored; }

    TRecord* GetActiveRecordBuffer() override;
    virtual void ClearFieldDefs();
    // The field numbers of the cursor's active index (the primary when
    // none is active).
    void LoadIndexInfo();
    bool IsIndexField(const TField* Field) const;
    // Shows the record of new buffers.
    void RefreshRecord();

    int RecNo() const override { return Number; }
    int RecordCount() const override { return 1; }
    bool GetFieldData(const TField* Field, void* Buffer) override;
    void SetFieldData(TField* Field, const void* Buffer) override;
    // Only while editing, inserting or setting a key.
    bool BlobWriteAllowed() override;
    bool PhysicalFieldNumbers() const override { return Stored; }

protected:
    TRecordBuffer AllocRecordBuffer() override { return &Placeholder; }
    void FreeRecordBuffer(TRecordBuffer& Buffer) override { Buffer = nullptr; }
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return EngineCursor != nullptr && Opened; }
    void InternalInitFieldDefs() override;
    // Before and after the one record, so that First and Last find it.
    void InternalFirst() override { Position = 0; }
    void InternalLast() override { Position = 2; }
    void InternalSetToRecord(TRecordBuffer) override {}
    void InternalGotoBookmark(const TBookmark&) override {}
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
    void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
    TBookmark GetBookmarkData(TRecordBuffer) override { return {}; }
    void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
    void InternalInitRecord(TRecordBuffer) override {}
    void InitRecord(TRecordBuffer) override {}
    void InternalPost() override {}
    void InternalDelete() override {}
    void InternalAddRecord(TRecordBuffer, bool) override {}

private:
    bool Stored = true;
    bool Opened = false;
    int Position = 0;  // 0 before the record, 1 on it, 2 after it
    std::vector<int> IndexFields;
    std::int32_t Number = 0;
    TRecord* Current = nullptr;
    TRecord* Old = nullptr;
    char Placeholder = 0;  // the one ring buffer: the fields read the engine's
};

// The record of a trigger or error event.
class TREZEZORecord : public rezezo::TREZEZORecord {
public:
    TREZEZORecord();
    ~TREZEZORecord() override;

    // Hands the dataset the cursor with the numbering, the record number
    // and the buffers; then refreshes it, or opens it the first time (a
    // new cursor opens it anew).
    void Bind(TDataCursor& Cursor, std::int32_t RecordNumber, TRecord& CurrentBuffer, TRecord& OldBuffer,
              bool StoredNumbering);
    void Edit();
    // Posts a changed record (the values are in the buffer already), else
    // cancels.
    void EndEdit();
    bool IsEditing() const;
    TREZEZORecordDataSet& DataSet() { return *Records; }

private:
    std::unique_ptr<TREZEZORecordDataSet> Records;
};

}  // namespace rezezo::dataset
