// The first word of a BLOB field in a record buffer: a stored reference
// (the first block, >= 0) or, while the value is open, -handle.
#pragma once

#include <cstdint>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_descriptor.h"

namespace rezezo::blob_words {

inline std::int32_t FirstWord(const TFieldDescriptor& Field, const TRecord& Record) {
    return GetLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1);
}

inline std::int32_t SecondWord(const TFieldDescriptor& Field, const TRecord& Record) {
    return GetLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1 + sizeof(std::int32_t));
}

inline std::uint32_t HandleOf(std::int32_t First) { return 0u - static_cast<std::uint32_t>(First); }

inline std::int32_t StoredHandle(const TBlobBuffer& Value) { return -static_cast<std::int32_t>(Value.Handle()); }

}  // namespace rezezo::blob_words
