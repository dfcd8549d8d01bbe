// The messages of a remote cursor's BLOB requests (640, 650, 660) and the
// value items that a 640 reply and a 240 reply carry, one writer and one
// reader each, shared by the client, the server and the test peers.
//
// A value travels as its length (4) and, when above 0, an item of exactly
// that many bytes; a length unequal to its data item is 15002, and nothing
// is allocated from the length before its item is there.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

void WriteBlobValue(TRemoteItemWriter& Writer, TRemoteView Value);
TRemoteView ReadBlobValue(TRemoteItemReader& Reader);

// 640: FieldNo (2), the record, Mode, Physical, Temporary.
struct TOpenBlobRequest {
    std::uint32_t Handle = 0;
    std::int16_t FieldNo = 0;
    std::vector<std::uint8_t> Record;
    std::uint8_t Mode = 0;
    bool Physical = false;
    bool Temporary = false;
    bool operator==(const TOpenBlobRequest&) const = default;
};
void WriteOpenBlob(TRemoteItemWriter& Writer, const TOpenBlobRequest& Request);
TOpenBlobRequest ReadOpenBlob(TRemoteItemReader& Reader, std::uint32_t RecordSize);

// The reply: the record, with the server's handle in the field, then the
// value. The server always sends the value; the client reads it only when
// its field held a stored reference other than 0 before the request
// (WithValue).
struct TOpenBlobReply {
    TRemoteView Record;
    TRemoteView Value;
};
void WriteOpenBlobReply(TRemoteItemWriter& Writer, TRemoteView Record, TRemoteView Value);
TOpenBlobReply ReadOpenBlobReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, bool WithValue);

// 650: FieldNo (2), the record (the field holding the server's handle),
// Physical, Flag.
struct TFreeBlobRequest {
    std::uint32_t Handle = 0;
    std::int16_t FieldNo = 0;
    std::vector<std::uint8_t> Record;
    bool Physical = false;
    std::uint8_t Flag = 0;
    bool operator==(const TFreeBlobRequest&) const = default;
};
void WriteFreeBlob(TRemoteItemWriter& Writer, const TFreeBlobRequest& Request);
TFreeBlobRequest ReadFreeBlob(TRemoteItemReader& Reader, std::uint32_t RecordSize);

// 660: All (1).
struct TFreeAllBlobsRequest {
    std::uint32_t Handle = 0;
    bool All = false;
    bool operator==(const TFreeAllBlobsRequest&) const = default;
};
void WriteFreeAllBlobs(TRemoteItemWriter& Writer, const TFreeAllBlobsRequest& Request);
TFreeAllBlobsRequest ReadFreeAllBlobs(TRemoteItemReader& Reader);

}  // namespace rezezo
