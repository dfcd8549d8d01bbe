#include "engine/dataset/base/blob_field.h"

#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/text_boundary.h"

namespace rezezo::dataset {

TBlobField::TBlobField(TComponent* Owner, TFieldType Type) : TField(Owner, Type) {}

TVariant TBlobField::FromNative(const void*) const {
    std::string Bytes;
    OwnedDataSet()->GetBlobFieldData(FieldNo(), Bytes);
    if (DataType() == ftMemo) return TVariant(FromEngineText(Bytes));
    return TVariant::Bytes(Bytes);
}

void TBlobField::ToNative(const TVariant&, std::vector<unsigned char>&) const {
    // Writes go through the dataset's BLOB stream (SetAsVariant).
    DatabaseErrorFmt("Field '%s' cannot be modified", {DisplayName()});
}

void TBlobField::WriteBytes(const std::string& Bytes) {
    std::unique_ptr<TStream> Stream = OwnedDataSet()->CreateBlobStream(this, bmWrite);
    Stream->WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    // Freeing the stream hands the bytes to the record.
    Stream.reset();
}

void TBlobField::SetAsVariant(const TVariant& V) {
    if (V.IsNull() || V.IsEmpty()) {
        WriteBytes(std::string());
        return;
    }
    // Converted before anything is written: a text that does not convert
    // leaves the stored bytes as they are.
    WriteBytes(DataType() == ftMemo ? ToEngineText(V.AsString(), What()) : V.AsBytes());
}

void TBlobField::Clear() { WriteBytes(std::string()); }

void TBlobField::LoadFromStream(TStream& Stream) {
    std::string Bytes(std::size_t(Stream.Size() - Stream.Position()), '\0');
    Stream.ReadBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    WriteBytes(Bytes);
}

void TBlobField::SaveToStream(TStream& Stream) const {
    std::string Bytes;
    OwnedDataSet()->GetBlobFieldData(FieldNo(), Bytes);
    Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
}

}  // namespace rezezo::dataset
