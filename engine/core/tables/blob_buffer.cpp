/*
 * Resizes a BLOB value's buffer in memory and swaps its bytes between plain and zlib form as the
 * field's compression level asks.
 */
#include "engine/core/tables/blob_buffer.h"

#include "engine/core/data_engine.h"

namespace rezezo {

TBlobBuffer::TBlobBuffer(TDataCursor* Cursor, const TFieldDescriptor& Field)
    : TSafeObject(SafeKind), Cursor(Cursor), Field(Field) {}

TBlobBuffer::~TBlobBuffer() { Unregister(); }

void TBlobBuffer::SetSize(std::int32_t NewSize) {
    // Has to come before the cast below, where -1 would turn into the largest size_t.
    if (NewSize < 0)
        Engine().RaiseError(REZEZO_INVALIDBLOBLEN, "", "", "", "", Field.FieldName(), "", "", "", "", 0, 0);
    if (NewSize == Size()) return;
    Modified = true;
    Data.resize(static_cast<std::size_t>(NewSize), 0);
}

void TBlobBuffer::Compress() {
    const std::uint8_t Level = Field.Compression();
    if (Level == 0 || Data.empty()) return;
    TByteBuffer Out;
    // Modified stays as it is, since only the form changes, but Size() now gives the compressed
    // length.
    Engine().Compress(Data.data(), Size(), Level, Out);
    Data = std::move(Out);
}

void TBlobBuffer::Decompress() {
    if (Field.Compression() == 0 || Data.empty()) return;
    TByteBuffer Out;
    Engine().Decompress(Data.data(), Size(), Out);
    Data = std::move(Out);
}

}  // namespace rezezo
