// TBlobBuffer: the in-memory copy of one BLOB value that a cursor has open.
// It is a safe object: the value's handle, not its address, is what leaves
// the engine. It belongs to the one cursor that opened it and is used by
// that cursor's thread only.
#pragma once

#include <cstdint>

#include "engine/core/values/field_descriptor.h"
#include "engine/core/safe_object.h"
#include "engine/core/zlib_compression.h"

namespace rezezo {

class TDataCursor;

// How a value is open.
inline constexpr std::uint8_t BlobModeRead = 1;
inline constexpr std::uint8_t BlobModeReadWrite = 2;
// Read only, and never written back into the record (a record's BLOBs
// handed to trigger events).
inline constexpr std::uint8_t BlobModeReadNoWriteBack = 3;

class TBlobBuffer : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::BlobBuffer;

    // Empty, not modified, not open yet.
    TBlobBuffer(TDataCursor* Cursor, const TFieldDescriptor& Field);
    ~TBlobBuffer() override;

    TDataCursor* Cursor;            // keeps this value in its list of open BLOBs
    bool Modified = false;          // changed since read or last written
    std::int32_t BlobID = 0;        // from the record's reference; new when written
    TFieldDescriptor Field;         // the cursor's descriptor of the field
    std::int32_t FirstBlock = 0;    // first block of the stored chain; 0 none
    std::int32_t RecordNumber = 0;  // physical record the value was opened from
    TByteBuffer Data;               // the value, uncompressed while open
    TByteBuffer DataAsRead;         // a copy as read, for memo fields of the text index
    std::uint8_t Mode = 0;          // BlobModeRead, BlobModeReadWrite, BlobModeReadNoWriteBack
    std::uint16_t OpenCount = 0;    // opens of the value outstanding
    bool Temporary = false;         // opened by the engine for one operation
    std::int32_t RemoteHandle = 0;  // the server's handle of the value, for a remote cursor

    std::int32_t Size() const { return static_cast<std::int32_t>(Data.size()); }
    std::int32_t SizeAsRead() const { return static_cast<std::int32_t>(DataAsRead.size()); }

    // Resizes Data (growth zero-filled) and marks the value modified, when
    // NewSize differs from Size. A negative size raises 10029.
    void SetSize(std::int32_t NewSize);
    void AddRef() { ++OpenCount; }
    // Never below 0.
    void Release() {
        if (OpenCount > 0) --OpenCount;
    }
    void SaveDataAsRead() { DataAsRead = Data; }
    // With the field's compression level above 0 and a value that is not
    // empty, Data becomes its compressed (Compress, 15001 on failure) or
    // decompressed (Decompress, 15002) form. A failure leaves Data as it was.
    void Compress();
    void Decompress();
};

}  // namespace rezezo
