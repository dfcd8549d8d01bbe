/*
 * Moves a list of field descriptors and one record's values between a parameter buffer and message
 * items. Plain values are copied byte for byte, while a BLOB's slot in the buffer holds only a
 * length and a position, so its bytes are fetched from a separate list and sent as an item of
 * their own. The writer checks the whole buffer before it sends anything. The reader rebuilds a
 * buffer with the same offsets and gives each BLOB a new position in its own list of copies.
 */
#include "engine/core/remote/remote_field_values.h"

#include <algorithm>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/values/field_types.h"

namespace rezezo {

namespace {

bool IsBlobField(const TFieldDescriptor& Field) { return Field.EngineDataType() == TypeBLOB; }

// Being noreturn, it lets WriteFieldValues use an offset or a looked-up entry right after the
// check that calls it.
[[noreturn]] void RaiseInvalidParameter(std::size_t Number) {
    Engine().RaiseError(REZEZO_SQLEXEC, "", "", "", "", "", "", "Internal error: invalid parameter " + std::to_string(Number),
                        "", "", 0, 0);
}

}  // namespace

// Writes both items even when there is no value, so the reader can always take two.
void WriteBlobWireValue(TRemoteItemWriter& Writer, bool HasValue, std::span<const std::uint8_t> Data) {
    // The zero fill also supplies the last four bytes, 5 to 8, which are not set below.
    std::uint8_t Value[BlobWireValueSize] = {};
    Value[0] = HasValue ? 1 : 0;
    // A length of 3072 gives the bytes 00 0C 00 00 at 1 to 4.
    PutLittleEndian<std::uint32_t>(Value + 1, std::uint32_t(Data.size()));
    Writer.WriteItem(Value, BlobWireValueSize);
    Writer.WriteItem(Data.data(), std::uint32_t(Data.size()));
}

// The returned Data points into the message, so a caller that needs it longer copies it, as
// ReadFieldValues does.
TBlobWireValue ReadBlobWireValue(TRemoteItemReader& Reader) {
    const std::span<const std::uint8_t> Value = Reader.ReadItemView();
    // Comes before any byte is read, since the flag and the length below rely on the nine bytes.
    if (Value.size() != BlobWireValueSize) RaiseRemoteItemError();
    TBlobWireValue Read;
    Read.HasValue = Value[0] != 0;
    Read.Data = Reader.ReadItemView();
    if (GetLittleEndian<std::uint32_t>(Value.data() + 1) != Read.Data.size()) RaiseRemoteItemError();
    return Read;
}

std::uint16_t ParamValueSize(const TFieldDescriptor& Field) {
    return IsBlobField(Field) ? std::uint16_t(param_blob_reference_layout::Size) : Field.PhysicalSize();
}

void WriteFieldValues(TRemoteItemWriter& Writer, std::span<const TFieldDescriptor> Fields,
                      std::span<const std::uint8_t> Record, std::span<const TParamBlobView> Blobs) {
    if (Fields.size() > MaxFieldValueCount) RaiseInvalidParameter(MaxFieldValueCount + 1);
    // Each field's value and, for a BLOB with a value, its bytes; all
    // checked before the first item goes in.
    std::vector<TParamBlobView> Data(Fields.size());
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        const TFieldDescriptor& Field = Fields[i];
        const std::size_t Offset = Field.NullOffset();
        // The end of the value must lie within Record: a BLOB at 27 ends at 27 + 1 + 8 = 36, which
        // fits 36 bytes but not 35. This also covers the read of Record[Offset] on the next line.
        if (Offset + 1 + ParamValueSize(Field) > Record.size()) RaiseInvalidParameter(i + 1);
        // A BLOB without a value keeps its empty view in Data, and its reference is not looked at.
        if (!IsBlobField(Field) || Record[Offset] == 0) continue;
        const auto Reference = ReadParamBlobReference(Record.subspan(Offset + 1));
        const auto Entry = Reference ? ResolveParamBlob(*Reference, Blobs) : std::nullopt;
        if (!Entry) RaiseInvalidParameter(i + 1);
        Data[i] = *Entry;
    }
    Writer.WriteInteger<std::uint16_t>(std::uint16_t(Fields.size()));
    // All descriptors go before the first value, because the reader needs every offset and size to
    // lay out its record.
    for (const TFieldDescriptor& Field : Fields) Writer.WriteItem(Field.Bytes.data(), TFieldDescriptor::Size);
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        const TFieldDescriptor& Field = Fields[i];
        const std::size_t Offset = Field.NullOffset();
        if (IsBlobField(Field))
            WriteBlobWireValue(Writer, Record[Offset] != 0, Data[i]);
        else
            Writer.WriteItem(Record.data() + Offset, std::uint32_t(Field.PhysicalSize()) + 1);
    }
}

// Keeps the order of Blobs, so that position P in a reference still finds entry P - 1.
std::vector<TParamBlobView> TFieldValues::BlobViews() const {
    std::vector<TParamBlobView> Views;
    Views.reserve(Blobs.size());
    for (const auto& Blob : Blobs) Views.emplace_back(Blob);
    return Views;
}

TFieldValues ReadFieldValues(TRemoteItemReader& Reader) {
    const std::uint16_t Count = Reader.ReadInteger<std::uint16_t>();
    if (Count > MaxFieldValueCount) RaiseRemoteItemError();
    TFieldValues Values;
    std::size_t RecordSize = 0;
    for (std::uint16_t i = 0; i < Count; ++i) {
        const std::span<const std::uint8_t> Item = Reader.ReadItemView();
        if (Item.size() != TFieldDescriptor::Size) RaiseRemoteItemError();
        TFieldDescriptor& Field = Values.Fields.emplace_back();
        std::copy(Item.begin(), Item.end(), Field.Bytes.begin());
        // The largest end of a field, not a sum of sizes, since the offsets come from the sender
        // and may leave gaps or run out of order.
        RecordSize = std::max<std::size_t>(RecordSize, std::size_t(Field.NullOffset()) + 1 + ParamValueSize(Field));
    }
    // Sized once, after all descriptors are known, so no write below moves the buffer. Bytes in
    // gaps between fields stay 0.
    Values.Record.assign(RecordSize, 0);
    for (const TFieldDescriptor& Field : Values.Fields) {
        std::uint8_t* At = Values.Record.data() + Field.NullOffset();
        if (!IsBlobField(Field)) {
            const std::span<const std::uint8_t> Value = Reader.ReadItemView();
            // An exact match is required because the copy below takes its length from the item,
            // not from the descriptor.
            if (Value.size() != std::size_t(Field.PhysicalSize()) + 1) RaiseRemoteItemError();
            std::copy(Value.begin(), Value.end(), At);
            continue;
        }
        const TBlobWireValue Blob = ReadBlobWireValue(Reader);
        TParamBlobReference Reference;
        if (Blob.HasValue) {
            Values.Blobs.emplace_back(Blob.Data.begin(), Blob.Data.end());
            // The position is the list's size after the copy went in, so it counts from 1: the
            // first BLOB with a value gets 1. BLOBs without a value use up no position.
            Reference = {std::int32_t(Blob.Data.size()), std::uint32_t(Values.Blobs.size())};
        }
        At[0] = Blob.HasValue ? 1 : 0;
        WriteParamBlobReference({At + 1, param_blob_reference_layout::Size}, Reference);
    }
    return Values;
}

}  // namespace rezezo
