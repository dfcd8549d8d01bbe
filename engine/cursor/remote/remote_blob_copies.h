// The server's copies of a remote cursor's open BLOB values, as the client
// keeps track of them in TBlobBuffer::RemoteHandle.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo::remote_blobs {

// RemoteHandle of a value whose server copy may be gone: the server lets go
// of its copies with an append, and an append whose answer was lost may
// have been carried out. Before the value travels with a record again, it
// gets a new copy on the server and goes whole.
inline constexpr std::int32_t LostServerCopy = -1;

// The server's handle in a received record's field; 15002 for a stored
// reference, which no server copy stands behind.
inline std::int32_t ServerHandleIn(const TFieldDescriptor& Field, TRemoteView Record) {
    if (std::size_t(Field.NullOffset()) + 1 + TDataCursor::BlobReferenceSize > Record.size())
        RaiseRemoteItemError();
    const std::int32_t First = GetLittleEndian<std::int32_t>(Record.data() + Field.NullOffset() + 1);
    if (First >= 0 || First == INT_MIN) RaiseRemoteItemError();
    return First;
}

}  // namespace rezezo::remote_blobs
