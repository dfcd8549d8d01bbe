// BLOB, memo and graphic fields. Their data lives outside the record: a
// field reads it through the dataset's GetBlobFieldData and writes it through
// a write-mode stream of the dataset's CreateBlobStream, so the dataset
// decides which record's BLOB a state sees and when a write is allowed.
//
// A memo is text: UTF-8 outside, Windows-1250 inside; a character without a
// Windows-1250 form raises and the stored bytes stay as they were. The bytes
// of a BLOB or graphic field are never converted; LoadFromStream and
// SaveToStream move the stored bytes as they stand for every kind.
#pragma once

#include <string>

#include "engine/dataset/base/field.h"
#include "engine/dataset/base/stream.h"

namespace rezezo::dataset {

class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* Owner, TFieldType Type = ftBlob);
    std::string ClassName() const override { return "TBlobField"; }
    // The record holds no BLOB bytes, only whether there are any.
    std::int32_t DataSize() const override { return 0; }

    // An earlier stream changed this record's BLOB; cleared when the record
    // is posted or cancelled.
    bool Modified() const { return IsModified; }
    void SetModified(bool Value) { IsModified = Value; }

    void SetAsVariant(const TVariant& V) override;
    void Clear() override;
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

protected:
    TVariant FromNative(const void* Buffer) const override;
    void ToNative(const TVariant& V, std::vector<unsigned char>& Buffer) const override;

private:
    void WriteBytes(const std::string& Bytes);
    bool IsModified = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* Owner) : TBlobField(Owner, ftMemo) {}
    std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* Owner) : TBlobField(Owner, ftGraphic) {}
    std::string ClassName() const override { return "TGraphicField"; }
};

}  // namespace rezezo::dataset
