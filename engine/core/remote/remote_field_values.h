// Field values on the wire, for both ends: the BLOB wire form, and a field
// list with one record's values (statement and server-procedure
// parameters).
//
// BLOB wire form: one 9-byte item (the has-value byte, the u32 length L, a
// u32 sent as 0 and ignored on receipt: no reference of the sender's means
// anything to the receiver), then one data item of exactly L bytes.
//
// Field values: a 2-byte count (at most 1,023), each field's 768-byte
// descriptor as one item, then per field one value item: its has-value
// byte and value, physical size + 1 bytes from the field's null offset in
// the record; a BLOB field instead in the wire form, its bytes those of the
// parameter buffer's reference (engine/core/values/param_blob_reference.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/remote/remote_items.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/param_blob_reference.h"

namespace rezezo {

inline constexpr std::uint32_t BlobWireValueSize = 9;
inline constexpr std::uint16_t MaxFieldValueCount = 1023;

void WriteBlobWireValue(TRemoteItemWriter& Writer, bool HasValue, std::span<const std::uint8_t> Data);
struct TBlobWireValue {
    bool HasValue = false;
    std::span<const std::uint8_t> Data;  // in the message buffer: valid while it is
};
// 15002 for a value item that is not 9 bytes, a missing data item or a
// length unequal to the data item's.
TBlobWireValue ReadBlobWireValue(TRemoteItemReader& Reader);

// The bytes a field takes after its has-value byte in a parameter buffer:
// the reference's 8 for a BLOB, else the physical size.
std::uint16_t ParamValueSize(const TFieldDescriptor& Field);

// Checks every field before it writes: more than 1,023 fields, a value
// reaching past Record, or a BLOB with a value whose reference names no
// entry of Blobs of exactly its length raises 11950 "Internal error:
// invalid parameter <n>" (n counted from 1) and writes nothing.
void WriteFieldValues(TRemoteItemWriter& Writer, std::span<const TFieldDescriptor> Fields,
                      std::span<const std::uint8_t> Record, std::span<const TParamBlobView> Blobs);

// What ReadFieldValues hands over: the descriptors, a value buffer with each
// value at its field's null offset, and the BLOB copies the buffer's
// references name (entry P - 1 for position P).
struct TFieldValues {
    std::vector<TFieldDescriptor> Fields;
    std::vector<std::uint8_t> Record;
    std::vector<std::vector<std::uint8_t>> Blobs;
    // Views of Blobs, valid while this object is unchanged.
    std::vector<TParamBlobView> BlobViews() const;
};
// 15002 for a count above 1,023, a descriptor item not 768 bytes, a value
// item not exactly its field's size + 1 (9 for a BLOB) or a BLOB form that
// does not hold (ReadBlobWireValue). A BLOB without a value gets reference
// 0, 0 and no copy.
TFieldValues ReadFieldValues(TRemoteItemReader& Reader);

}  // namespace rezezo
