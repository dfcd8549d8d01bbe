// The messages of the cursor requests, one writer and one reader each, so
// that the remote cursor, the server's handlers and the test peers read and
// write the same bytes.
//
// Sizes are exact and bounded: a record item is the record size, a key or
// bookmark item the cursor's key length (4 in physical order), a
// descriptor 768 bytes and a header 512; anything else raises 15002, as
// does a missing item. The record size, the key length and the peer's
// version are parameters: the reader goes by what its cursor holds. No
// reader sizes an allocation from a count it received: lists grow only as
// their items are read.
//
// Every request except 140 starts with the cursor's handle (WriteHandle);
// a request of the handle alone (160, 170, 190, 200, 300, 320, 390, 400,
// 451) has no writer of its own. Views returned by a reader point into the
// message buffer and are valid while it is.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/remote/remote_items.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"

namespace rezezo {

// From this peer version the table structure carries the table password.
inline constexpr std::uint32_t RemoteTablePasswordVersion = 41600;
// From this peer version the update-error callback carries its retry byte.
inline constexpr std::uint32_t RemoteUpdateErrorRetryVersion = 41900;
// Up to this peer version expression trees travel with the old token kinds.
inline constexpr std::uint32_t RemoteOldTokenKindsVersion = 40500;

inline constexpr std::size_t RemoteHeaderImageSize = 512;
inline constexpr std::size_t RemoteTableNameMax = 60;
// The longest key a cursor can have: 4,096 key bytes and the record
// number and tail a key image carries.
inline constexpr std::uint16_t RemoteKeyLengthMax = 4106;
inline constexpr std::uint16_t RemoteFieldDefsMax = 1024;

using TRemoteView = std::span<const std::uint8_t>;
using THeaderImage = std::array<std::uint8_t, RemoteHeaderImageSize>;

// ---- Shared blocks ----

// Where the client believes its cursor stands: the current key (KeyLength
// bytes), BOF, EOF.
struct TClientPosition {
    std::vector<std::uint8_t> Key;
    bool Bof = false;
    bool Eof = false;
    bool operator==(const TClientPosition&) const = default;
};
void WriteClientPosition(TRemoteItemWriter& Writer, const TClientPosition& Position);
TClientPosition ReadClientPosition(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// The table's header counters as a cursor state carries them.
struct THeaderCounters {
    std::uint32_t PhysicalRecordCount = 0;
    std::uint32_t LastAutoInc = 0;
    double LastUpdated = 0;  // the engine's date-time
    std::uint32_t RecordCount = 0;  // live records of the whole table
    bool operator==(const THeaderCounters&) const = default;
};

// The reply tail of every positioning request: ten items.
struct TCursorState {
    std::uint32_t RecordNumber = 0;
    std::uint32_t PhysicalRecordNumber = 0;
    std::uint32_t RecordCount = 0;  // with range and filters
    THeaderCounters Counters;
    std::vector<std::uint8_t> Key;  // KeyLength bytes
    bool Bof = false;
    bool Eof = false;
    bool operator==(const TCursorState&) const = default;
};
void WriteCursorState(TRemoteItemWriter& Writer, const TCursorState& State);
TCursorState ReadCursorState(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// A record or a bookmark: an item of exactly Size bytes.
void WriteFixedItem(TRemoteItemWriter& Writer, TRemoteView Bytes);
TRemoteView ReadFixedItem(TRemoteItemReader& Reader, std::size_t Size);

// The table structure, sent with an open that first opens the table in the
// directory and with result sets. The data header's field count (u16 at
// 47) and the index header's count (u8 at 33) say how many descriptors
// follow.
struct TTableStructure {
    bool ReadOnly = false;
    std::uint8_t StateFlag = 0;  // the table's second state flag
    THeaderImage DataHeader{};
    std::string Password;  // travels from 41600 on
    std::vector<TFieldDescriptor> Fields;
    THeaderImage IndexHeader{};
    std::vector<TIndexDescriptor> Indexes;  // 0 (primary) to the count
    TIndexDescriptor TextIndex;             // descriptor 31
    THeaderImage BlobHeader{};
};
void WriteTableStructure(TRemoteItemWriter& Writer, const TTableStructure& Structure, std::uint32_t PeerVersion);
// The checks a received header passes before its counts are used: each may
// raise the error a damaged file gives. Without them a count beyond the
// file format's limits is 15002.
struct TTableStructureChecks {
    std::function<void(const THeaderImage&)> DataHeader;
    std::function<void(const THeaderImage&)> IndexHeader;
};
TTableStructure ReadTableStructure(TRemoteItemReader& Reader, std::uint32_t PeerVersion,
                                   const TTableStructureChecks& Checks = {});

// ---- Lifecycle (140, 150) ----
// 140: the directory's handle; the reply: the cursor's handle.
struct TOpenCursorRequest {
    std::uint32_t Handle = 0;
    std::string TableName;  // at most 60 bytes
    bool Exclusive = false;
    bool ReadOnly = false;
    bool operator==(const TOpenCursorRequest&) const = default;
};
void WriteOpenCursor(TRemoteItemWriter& Writer, const TOpenCursorRequest& Request);
TOpenCursorRequest ReadOpenCursor(TRemoteItemReader& Reader);
// The reply: the structure when the open first opened the table, the state,
// the active index's number (255 none).
struct TOpenCursorReply {
    std::optional<TTableStructure> Structure;
    TCursorState State;
    std::uint8_t IndexNumber = 255;
};
void WriteOpenCursorReply(TRemoteItemWriter& Writer, const TOpenCursorReply& Reply, std::uint32_t PeerVersion);
// The structure is recognised by the reply's shape (it starts with a 1-byte
// item, the state with a 4-byte one). KeyLength sizes the state's key.
TOpenCursorReply ReadOpenCursorReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion,
                                     const TTableStructureChecks& Checks = {});
// The state's key comes before the index number that decides its length:
// KeyLengthOf gives it from the structure received (if any) and the index
// number; a key of another length is 15002.
using TOpenKeyLength = std::function<std::uint16_t(const std::optional<TTableStructure>& Structure,
                                                   std::uint8_t IndexNumber)>;
TOpenCursorReply ReadOpenCursorReply(TRemoteItemReader& Reader, const TOpenKeyLength& KeyLengthOf,
                                     std::uint32_t PeerVersion, const TTableStructureChecks& Checks = {});

// ---- Positioning and reads (180-260, 330, 340) ----
// 180: position, index name.
struct TSetIndexNameRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::string IndexName;
    bool operator==(const TSetIndexNameRequest&) const = default;
};
void WriteSetIndexName(TRemoteItemWriter& Writer, const TSetIndexNameRequest& Request);
TSetIndexNameRequest ReadSetIndexName(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// 210 (record number), 410 (after the position: a physical record number),
// 420 and 430 (semaphore number), 250 and 260 (after the position: the
// read-ahead count): a handle and one u32, with the position where the
// request carries one.
struct THandleNumberRequest {
    std::uint32_t Handle = 0;
    std::optional<TClientPosition> Position;
    std::uint32_t Number = 0;
    bool operator==(const THandleNumberRequest&) const = default;
};
void WriteHandleNumber(TRemoteItemWriter& Writer, const THandleNumberRequest& Request);
// KeyLength only when the request carries a position.
THandleNumberRequest ReadHandleNumber(TRemoteItemReader& Reader, std::optional<std::uint16_t> KeyLength);

// 330, 380, 630, 240: a handle and the position.
struct THandlePositionRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    bool operator==(const THandlePositionRequest&) const = default;
};
void WriteHandlePosition(TRemoteItemWriter& Writer, const THandlePositionRequest& Request);
THandlePositionRequest ReadHandlePosition(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// 220: position, the other cursor's handle and position.
struct TSetToCursorRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::uint32_t Other = 0;
    TClientPosition OtherPosition;
    bool operator==(const TSetToCursorRequest&) const = default;
};
void WriteSetToCursor(TRemoteItemWriter& Writer, const TSetToCursorRequest& Request);
TSetToCursorRequest ReadSetToCursor(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint16_t OtherKeyLength);

// 230: position, the caller's record, ForEdit.
struct TGetCurRecordRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::uint8_t> Record;
    bool ForEdit = false;
    bool operator==(const TGetCurRecordRequest&) const = default;
};
void WriteGetCurRecord(TRemoteItemWriter& Writer, const TGetCurRecordRequest& Request);
TGetCurRecordRequest ReadGetCurRecord(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize);

// A record read's reply, and one entry of a 250 or 260 block: the code
// (0, 8705, 8706 ...), the state, the record. 240 ends the same way; the
// client reads its record only when it has a buffer for it.
struct TRecordReply {
    std::uint16_t Code = 0;
    TCursorState State;
    TRemoteView Record;
};
void WriteRecordReply(TRemoteItemWriter& Writer, std::uint16_t Code, const TCursorState& State, TRemoteView Record);
// Without WantRecord the record item is left unread.
TRecordReply ReadRecordReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize,
                             bool WantRecord = true);

// 340: bookmark, Nearest, ReadHeld; the reply: found (1), state.
struct TSetToBookmarkRequest {
    std::uint32_t Handle = 0;
    std::vector<std::uint8_t> Bookmark;
    bool Nearest = false;
    bool ReadHeld = false;
    bool operator==(const TSetToBookmarkRequest&) const = default;
};
void WriteSetToBookmark(TRemoteItemWriter& Writer, const TSetToBookmarkRequest& Request);
TSetToBookmarkRequest ReadSetToBookmark(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// A one-byte flag or result (340's found, 420's and 430's result).
void WriteFlagItem(TRemoteItemWriter& Writer, bool Flag);
bool ReadFlagItem(TRemoteItemReader& Reader);

// ---- Find, locate, ranges (350-380) ----
// 350: position, the key the client built (KeyLength bytes), FieldCount
// (4), Nearest, PartialLength (2), whether the record is wanted.
struct TFindRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::uint8_t> Key;
    std::int32_t FieldCount = 0;
    bool Nearest = false;
    std::uint16_t PartialLength = 0;
    bool WantRecord = false;
    bool operator==(const TFindRequest&) const = default;
};
void WriteFind(TRemoteItemWriter& Writer, const TFindRequest& Request);
TFindRequest ReadFind(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// 360: position, the field count (2), the field numbers in one item of 128
// u16 (zero after the count), the values (a record), CaseInsensitive,
// PartialLength (2), whether the record is wanted. A count above 128 is
// 15002.
inline constexpr std::size_t RemoteLocateFieldsMax = 128;
struct TLocateRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::int16_t> FieldNumbers;  // the count is its size
    std::vector<std::uint8_t> Values;
    bool CaseInsensitive = false;
    std::uint16_t PartialLength = 0;
    bool WantRecord = false;
    bool operator==(const TLocateRequest&) const = default;
};
void WriteLocate(TRemoteItemWriter& Writer, const TLocateRequest& Request);
TLocateRequest ReadLocate(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize);

// The reply of 350 and 360: found (1), the state, the record when the
// request wanted it.
struct TFoundReply {
    bool Found = false;
    TCursorState State;
    TRemoteView Record;  // empty when not wanted
};
void WriteFoundReply(TRemoteItemWriter& Writer, bool Found, const TCursorState& State,
                     std::optional<TRemoteView> Record);
TFoundReply ReadFoundReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize,
                           bool WantRecord);

// 370: position, start key, its field count (4), end key, its field count
// (4); both keys KeyLength bytes, zero-filled for a missing bound. The
// reply is the state. 380 is a handle and the position.
struct TSetRangeRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::uint8_t> StartKey;
    std::int32_t StartFieldCount = 0;
    std::vector<std::uint8_t> EndKey;
    std::int32_t EndFieldCount = 0;
    bool operator==(const TSetRangeRequest&) const = default;
};
void WriteSetRange(TRemoteItemWriter& Writer, const TSetRangeRequest& Request);
TSetRangeRequest ReadSetRange(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// ---- Editing (270, 280, 290) ----
// The changed BLOBs of an append or modify: a count (4), then per BLOB its
// handle (4), state flag (1), new size (4) and, above 0, its data.
struct TBlobUpdate {
    std::uint32_t Handle = 0;
    std::uint8_t State = 0;
    std::vector<std::uint8_t> Data;
    bool operator==(const TBlobUpdate&) const = default;
};
void WriteBlobUpdates(TRemoteItemWriter& Writer, std::span<const TBlobUpdate> Updates);
std::vector<TBlobUpdate> ReadBlobUpdates(TRemoteItemReader& Reader);

// 270: position, record, Reposition, BLOB updates. 280: position, record,
// ReleaseLock, Reposition, BLOB updates. 290: position, record, Reposition.
struct TRecordChangeRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::uint8_t> Record;
    bool ReleaseLock = false;  // 280 only
    bool Reposition = false;
    std::vector<TBlobUpdate> BlobUpdates;  // 270 and 280
    bool operator==(const TRecordChangeRequest&) const = default;
};
void WriteRecordChange(TRemoteItemWriter& Writer, std::uint16_t Code, const TRecordChangeRequest& Request);
TRecordChangeRequest ReadRecordChange(TRemoteItemReader& Reader, std::uint16_t Code, std::uint16_t KeyLength,
                                      std::uint32_t RecordSize);

// ---- Flushing (310) ----
struct TFlushBuffersRequest {
    std::uint32_t Handle = 0;
    bool Force = false;
    bool OSFlush = false;
    bool Data = false;
    bool Index = false;
    bool Blob = false;
    bool operator==(const TFlushBuffersRequest&) const = default;
};
void WriteFlushBuffers(TRemoteItemWriter& Writer, const TFlushBuffersRequest& Request);
TFlushBuffersRequest ReadFlushBuffers(TRemoteItemReader& Reader);

// ---- Callbacks of a cursor request (reply code 11284) ----
// After the sub-code (WriteCallbackSubCode):
inline constexpr std::uint16_t CallbackFilter = 1;       // record, physical record number; answer 1 byte
inline constexpr std::uint16_t CallbackPercent = 2;      // percent (2); no answer
inline constexpr std::uint16_t CallbackCursorProgress = 4;  // text, percent; no answer (as the backup's)
inline constexpr std::uint16_t CallbackCursorLog = 5;    // text; no answer
inline constexpr std::uint16_t CallbackDataLost = 6;     // cause, text, continue, stop asking; answer both flags
inline constexpr std::uint16_t CallbackUpdateError = 8;  // records, value, kind, [retry], error; answer the action

struct TFilterCallbackItems {
    TRemoteView Record;
    std::uint32_t PhysicalRecordNumber = 0;
};
void WriteFilterCallback(TRemoteItemWriter& Writer, const TFilterCallbackItems& Items);
TFilterCallbackItems ReadFilterCallback(TRemoteItemReader& Reader, std::uint32_t RecordSize);

void WritePercentCallback(TRemoteItemWriter& Writer, std::uint16_t Percent);
std::uint16_t ReadPercentCallback(TRemoteItemReader& Reader);

struct TDataLostCallbackItems {
    std::uint8_t Cause = 0;
    std::string Text;
    bool Continue = false;
    bool StopAsking = false;
    bool operator==(const TDataLostCallbackItems&) const = default;
};
void WriteDataLostCallback(TRemoteItemWriter& Writer, const TDataLostCallbackItems& Items);
TDataLostCallbackItems ReadDataLostCallback(TRemoteItemReader& Reader);
// The answer (780): continue, stop asking.
void WriteDataLostAnswer(TRemoteItemWriter& Writer, bool Continue, bool StopAsking);
std::pair<bool, bool> ReadDataLostAnswer(TRemoteItemReader& Reader);

// The update error's fixed items; the error's context follows them, as an
// error reply's (WriteErrorReply, read as the session reads a refusal).
struct TUpdateErrorCallbackItems {
    TRemoteView Record;
    TRemoteView Current;  // the second record
    std::uint32_t Value = 0;
    std::uint8_t Kind = 0;
    std::uint8_t Retry = 0;  // from 41900 on; else 0
};
void WriteUpdateErrorCallback(TRemoteItemWriter& Writer, const TUpdateErrorCallbackItems& Items,
                              std::uint32_t PeerVersion);
TUpdateErrorCallbackItems ReadUpdateErrorCallback(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                                  std::uint32_t PeerVersion);

// ---- Result cursors of statements ----
struct TCursorInfo {
    std::uint32_t Handle = 0;
    std::string TableName;  // at most 60 bytes
    bool Exclusive = false;
    bool TemporaryExtensions = false;
    bool ResultCursor = false;
    bool SourceCursor = false;
    bool operator==(const TCursorInfo&) const = default;
};
void WriteCursorInfo(TRemoteItemWriter& Writer, const TCursorInfo& Info);
TCursorInfo ReadCursorInfo(TRemoteItemReader& Reader);

// A u16 count (at most 1,024), then per field its descriptor and, when it
// is computed, a u32 size and an item of that many bytes: its expression
// tree as the stream carries it (the cursor checks and installs it).
struct TFieldDef {
    TFieldDescriptor Descriptor;
    std::vector<std::uint8_t> Tree;
};
void WriteFieldDefs(TRemoteItemWriter& Writer, std::span<const TFieldDef> Fields);
std::vector<TFieldDef> ReadFieldDefs(TRemoteItemReader& Reader);

}  // namespace rezezo
