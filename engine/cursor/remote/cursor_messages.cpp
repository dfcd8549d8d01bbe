/*
 * Turns the requests, replies and callbacks of a remote cursor into a sequence of items and back.
 * The Write and Read functions come in pairs, and a pair must handle the same items in the same
 * order, because a reader knows an item only by its place and length. Keys, records and
 * descriptors must have exactly the length the reader expects, and another length raises the
 * remote item error. Some items are left out depending on the peer's version, the request code or
 * what the caller asked for, so both sides must agree on these beforehand. Request readers copy
 * keys and records into their own vectors, while record replies and callbacks take the item's view
 * without such a copy.
 */
#include "engine/cursor/remote/cursor_messages.h"

#include <algorithm>
#include <array>

#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

namespace {

// A flag is an item of one byte. ReadOpenCursorReply relies on that length to recognise a table
// structure.
void WriteFlag(TRemoteItemWriter& Writer, bool Flag) { Writer.WriteInteger<std::uint8_t>(Flag ? 1 : 0); }
// Any value other than 0 reads as true, not only the 1 that WriteFlag sends.
bool ReadFlag(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint8_t>() != 0; }

// Copies the item, so the result does not depend on the reader's buffer staying alive.
std::vector<std::uint8_t> ReadOwned(TRemoteItemReader& Reader, std::size_t Size) {
    const TRemoteView Item = ReadFixedItem(Reader, Size);
    return {Item.begin(), Item.end()};
}

// The block's own size sets the length expected. A wrong length raises before the copy, so Into is
// left as it was.
template <class Block>
void ReadBlock(TRemoteItemReader& Reader, Block& Into) {
    const TRemoteView Item = ReadFixedItem(Reader, Into.Bytes.size());
    std::copy(Item.begin(), Item.end(), Into.Bytes.begin());
}

// Does the same as ReadBlock for a header image, which is itself the byte array and has no Bytes
// member.
void ReadHeader(TRemoteItemReader& Reader, THeaderImage& Into) {
    const TRemoteView Item = ReadFixedItem(Reader, Into.size());
    std::copy(Item.begin(), Item.end(), Into.begin());
}

// The writers cut names to RemoteTableNameMax bytes; a longer one arriving here is refused, not
// cut.
std::string ReadTableName(TRemoteItemReader& Reader) {
    std::string Name = Reader.ReadText();
    if (Name.size() > RemoteTableNameMax) RaiseRemoteItemError();
    return Name;
}

// The next item's length without taking it; none at the end.
std::optional<std::size_t> NextItemLength(const TRemoteItemReader& Reader) {
    // Reads from a copy of the reader, so the caller's position does not move.
    TRemoteItemReader Peek = Reader;
    TRemoteView Item;
    if (!Peek.TryReadItemView(Item)) return std::nullopt;
    return Item.size();
}

}  // namespace

// ---- Shared blocks ----

void WriteFixedItem(TRemoteItemWriter& Writer, TRemoteView Bytes) {
    Writer.WriteItem(Bytes.data(), std::uint32_t(Bytes.size()));
}

// Returns a view of the item, not a copy. On a wrong length the reader is put back to the start of
// the item before the error is raised, so a caller that catches it finds the item still unread.
TRemoteView ReadFixedItem(TRemoteItemReader& Reader, std::size_t Size) {
    const TRemoteItemReader Start = Reader;
    const TRemoteView Item = Reader.ReadItemView();
    if (Item.size() != Size) {
        Reader = Start;
        RaiseRemoteItemError();
    }
    return Item;
}

// The key goes out at its full length with no separate length value; the reading side has to know
// that length already.
void WriteClientPosition(TRemoteItemWriter& Writer, const TClientPosition& Position) {
    WriteFixedItem(Writer, Position.Key);
    WriteFlag(Writer, Position.Bof);
    WriteFlag(Writer, Position.Eof);
}

// KeyLength must equal the length of the key that was sent, or the read fails at the first item.
TClientPosition ReadClientPosition(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TClientPosition Position;
    Position.Key = ReadOwned(Reader, KeyLength);
    Position.Bof = ReadFlag(Reader);
    Position.Eof = ReadFlag(Reader);
    return Position;
}

// A state starts with a four-byte number, which tells it apart from a table structure in an open
// reply. State.RecordCount and Counters.RecordCount are separate items and must not be swapped.
void WriteCursorState(TRemoteItemWriter& Writer, const TCursorState& State) {
    Writer.WriteInteger<std::uint32_t>(State.RecordNumber);
    Writer.WriteInteger<std::uint32_t>(State.PhysicalRecordNumber);
    Writer.WriteInteger<std::uint32_t>(State.RecordCount);
    Writer.WriteInteger<std::uint32_t>(State.Counters.PhysicalRecordCount);
    Writer.WriteInteger<std::uint32_t>(State.Counters.LastAutoInc);
    Writer.WriteDouble(State.Counters.LastUpdated);
    Writer.WriteInteger<std::uint32_t>(State.Counters.RecordCount);
    WriteFixedItem(Writer, State.Key);
    WriteFlag(Writer, State.Bof);
    WriteFlag(Writer, State.Eof);
}

namespace {

// The state with a key of KeyLength bytes, or of any length up to the
// longest key when none is given yet.
TCursorState ReadStateItems(TRemoteItemReader& Reader, std::optional<std::uint16_t> KeyLength) {
    TCursorState State;
    State.RecordNumber = Reader.ReadInteger<std::uint32_t>();
    State.PhysicalRecordNumber = Reader.ReadInteger<std::uint32_t>();
    State.RecordCount = Reader.ReadInteger<std::uint32_t>();
    State.Counters.PhysicalRecordCount = Reader.ReadInteger<std::uint32_t>();
    State.Counters.LastAutoInc = Reader.ReadInteger<std::uint32_t>();
    State.Counters.LastUpdated = Reader.ReadDouble();
    State.Counters.RecordCount = Reader.ReadInteger<std::uint32_t>();
    if (KeyLength) {
        State.Key = ReadOwned(Reader, *KeyLength);
    } else {
        // The key's proper length is not known yet, so it is only held to the longest key allowed.
        // ReadOpenCursorReply checks the exact length once it has the index number. The reader is
        // put back before the error, as in ReadFixedItem.
        const TRemoteItemReader Start = Reader;
        const TRemoteView Key = Reader.ReadItemView();
        if (Key.size() > RemoteKeyLengthMax) {
            Reader = Start;
            RaiseRemoteItemError();
        }
        State.Key.assign(Key.begin(), Key.end());
    }
    State.Bof = ReadFlag(Reader);
    State.Eof = ReadFlag(Reader);
    return State;
}

}  // namespace

// For callers that know the key length, so the key is checked at once.
TCursorState ReadCursorState(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    return ReadStateItems(Reader, KeyLength);
}

// No counts are sent for the two lists: the reader takes them from the data header and the index
// header. Fields and Indexes must therefore hold as many entries as those headers say, with one
// index more than the index header's count.
void WriteTableStructure(TRemoteItemWriter& Writer, const TTableStructure& Structure, std::uint32_t PeerVersion) {
    WriteFlag(Writer, Structure.ReadOnly);
    Writer.WriteInteger<std::uint8_t>(Structure.StateFlag);
    WriteFixedItem(Writer, Structure.DataHeader);
    // The password is an item only for peers of at least this version. If the two sides used
    // different values of PeerVersion, the reader would take the first field descriptor for a
    // password or the other way round.
    if (PeerVersion >= RemoteTablePasswordVersion) WriteTextItem(Writer, Structure.Password);
    for (const TFieldDescriptor& Field : Structure.Fields) WriteFixedItem(Writer, Field.Bytes);
    WriteFixedItem(Writer, Structure.IndexHeader);
    for (const TIndexDescriptor& Index : Structure.Indexes) WriteFixedItem(Writer, Index.Bytes);
    WriteFixedItem(Writer, Structure.TextIndex.Bytes);
    WriteFixedItem(Writer, Structure.BlobHeader);
}

// Reads the headers before the lists that depend on them. Checks holds optional tests that the
// caller can run on a header as soon as it has arrived.
TTableStructure ReadTableStructure(TRemoteItemReader& Reader, std::uint32_t PeerVersion,
                                   const TTableStructureChecks& Checks) {
    TTableStructure Structure;
    Structure.ReadOnly = ReadFlag(Reader);
    Structure.StateFlag = Reader.ReadInteger<std::uint8_t>();
    ReadHeader(Reader, Structure.DataHeader);
    // Runs before the field count is taken from the header, so a header the caller rejects by
    // raising never drives the loop below.
    if (Checks.DataHeader) Checks.DataHeader(Structure.DataHeader);
    if (PeerVersion >= RemoteTablePasswordVersion) Structure.Password = Reader.ReadText();
    const std::uint16_t FieldCount = GetLittleEndian<std::uint16_t>(&Structure.DataHeader[data_header_layout::FieldCount]);
    // A table without fields is refused, and the upper limit bounds the number of descriptors
    // read.
    if (FieldCount == 0 || FieldCount > MaxFieldCount) RaiseRemoteItemError();
    for (std::uint16_t i = 0; i < FieldCount; ++i) ReadBlock(Reader, Structure.Fields.emplace_back());
    ReadHeader(Reader, Structure.IndexHeader);
    if (Checks.IndexHeader) Checks.IndexHeader(Structure.IndexHeader);
    const std::uint8_t IndexCount = Structure.IndexHeader[index_header_layout::IndexCount];
    if (IndexCount > MaxSecondaryIndexes) RaiseRemoteItemError();
    // The header's count leaves out one index, so the loop runs once more than the count: a count
    // of 2 reads three descriptors and a count of 0 still reads one.
    for (std::uint16_t i = 0; i <= IndexCount; ++i) ReadBlock(Reader, Structure.Indexes.emplace_back());
    ReadBlock(Reader, Structure.TextIndex);
    ReadHeader(Reader, Structure.BlobHeader);
    return Structure;
}

// ---- Lifecycle ----

void WriteOpenCursor(TRemoteItemWriter& Writer, const TOpenCursorRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    // Cut to the limit that ReadTableName enforces; a longer name would be refused on the other
    // side.
    WriteTextItem(Writer, Request.TableName.substr(0, RemoteTableNameMax));
    WriteFlag(Writer, Request.Exclusive);
    WriteFlag(Writer, Request.ReadOnly);
}

// Takes the items in the order WriteOpenCursor sends them. The two flags have the same form, so
// swapping them would raise no error.
TOpenCursorRequest ReadOpenCursor(TRemoteItemReader& Reader) {
    TOpenCursorRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.TableName = ReadTableName(Reader);
    Request.Exclusive = ReadFlag(Reader);
    Request.ReadOnly = ReadFlag(Reader);
    return Request;
}

// Nothing announces whether a structure is sent. The reader sees it from the first item: one byte
// is the structure's ReadOnly flag, four bytes are the state's record number. A change to either
// first item must keep their lengths different.
void WriteOpenCursorReply(TRemoteItemWriter& Writer, const TOpenCursorReply& Reply, std::uint32_t PeerVersion) {
    if (Reply.Structure) WriteTableStructure(Writer, *Reply.Structure, PeerVersion);
    WriteCursorState(Writer, Reply.State);
    Writer.WriteInteger<std::uint8_t>(Reply.IndexNumber);
}

// For a key length that is already fixed: the function passed on returns it whatever the structure
// and index number are.
TOpenCursorReply ReadOpenCursorReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion,
                                     const TTableStructureChecks& Checks) {
    return ReadOpenCursorReply(
        Reader, [KeyLength](const auto&, std::uint8_t) { return KeyLength; }, PeerVersion, Checks);
}

// The key arrives before the index number that decides its length. The state is therefore read
// with a key of any allowed length, and the length is compared afterwards with what KeyLengthOf
// gives for the structure and the index number.
TOpenCursorReply ReadOpenCursorReply(TRemoteItemReader& Reader, const TOpenKeyLength& KeyLengthOf,
                                     std::uint32_t PeerVersion, const TTableStructureChecks& Checks) {
    TOpenCursorReply Reply;
    // At the end of the items NextItemLength gives no value, which does not equal 1, so no
    // structure is read and the state is tried next.
    if (NextItemLength(Reader) == 1u) Reply.Structure = ReadTableStructure(Reader, PeerVersion, Checks);
    Reply.State = ReadStateItems(Reader, std::nullopt);
    Reply.IndexNumber = Reader.ReadInteger<std::uint8_t>();
    // Passes Reply.Structure even when none was sent, so KeyLengthOf has to cope with an absent
    // structure.
    if (Reply.State.Key.size() != KeyLengthOf(Reply.Structure, Reply.IndexNumber)) RaiseRemoteItemError();
    return Reply;
}

// ---- Positioning and reads ----

void WriteSetIndexName(TRemoteItemWriter& Writer, const TSetIndexNameRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteTextItem(Writer, Request.IndexName);
}

// The position is read before the index name, so KeyLength cannot depend on the name in this
// request and must be known from elsewhere.
TSetIndexNameRequest ReadSetIndexName(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TSetIndexNameRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.IndexName = Reader.ReadText();
    return Request;
}

// The position is left out when the request has none, and no flag says so.
void WriteHandleNumber(TRemoteItemWriter& Writer, const THandleNumberRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    if (Request.Position) WriteClientPosition(Writer, *Request.Position);
    Writer.WriteInteger<std::uint32_t>(Request.Number);
}

// A KeyLength means that a position is expected, no KeyLength means there is none. The caller must
// choose as the sender did, or the number would be read from the wrong item.
THandleNumberRequest ReadHandleNumber(TRemoteItemReader& Reader, std::optional<std::uint16_t> KeyLength) {
    THandleNumberRequest Request;
    Request.Handle = ReadHandle(Reader);
    if (KeyLength) Request.Position = ReadClientPosition(Reader, *KeyLength);
    Request.Number = Reader.ReadInteger<std::uint32_t>();
    return Request;
}

// The handle goes first, as in the other requests, so that the receiver can find the cursor before
// it needs the key length.
void WriteHandlePosition(TRemoteItemWriter& Writer, const THandlePositionRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
}

THandlePositionRequest ReadHandlePosition(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    THandlePositionRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    return Request;
}

// Each handle is followed directly by its own position.
void WriteSetToCursor(TRemoteItemWriter& Writer, const TSetToCursorRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteHandle(Writer, Request.Other);
    WriteClientPosition(Writer, Request.OtherPosition);
}

// The two cursors may have keys of different lengths. OtherKeyLength is a parameter, so the caller
// needs it before Request.Other has been read here.
TSetToCursorRequest ReadSetToCursor(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint16_t OtherKeyLength) {
    TSetToCursorRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.Other = ReadHandle(Reader);
    Request.OtherPosition = ReadClientPosition(Reader, OtherKeyLength);
    return Request;
}

void WriteGetCurRecord(TRemoteItemWriter& Writer, const TGetCurRecordRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteFixedItem(Writer, Request.Record);
    WriteFlag(Writer, Request.ForEdit);
}

// The record must have exactly RecordSize bytes and is copied into the request, since the reader's
// view may not last as long.
TGetCurRecordRequest ReadGetCurRecord(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize) {
    TGetCurRecordRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.Record = ReadOwned(Reader, RecordSize);
    Request.ForEdit = ReadFlag(Reader);
    return Request;
}

// The record item is written in each case, even if it is empty, unlike in WriteFoundReply.
void WriteRecordReply(TRemoteItemWriter& Writer, std::uint16_t Code, const TCursorState& State, TRemoteView Record) {
    Writer.WriteInteger<std::uint16_t>(Code);
    WriteCursorState(Writer, State);
    WriteFixedItem(Writer, Record);
}

// Without WantRecord the record item is not taken and the reader stays in front of it. With it,
// Reply.Record takes the view itself, so it is valid only while the bytes behind the reader are.
TRecordReply ReadRecordReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize,
                             bool WantRecord) {
    TRecordReply Reply;
    Reply.Code = Reader.ReadInteger<std::uint16_t>();
    Reply.State = ReadCursorState(Reader, KeyLength);
    if (WantRecord) Reply.Record = ReadFixedItem(Reader, RecordSize);
    return Reply;
}

void WriteSetToBookmark(TRemoteItemWriter& Writer, const TSetToBookmarkRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteFixedItem(Writer, Request.Bookmark);
    WriteFlag(Writer, Request.Nearest);
    WriteFlag(Writer, Request.ReadHeld);
}

// The bookmark has no length rule of its own: it must be as long as a key, and KeyLength checks
// it.
TSetToBookmarkRequest ReadSetToBookmark(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TSetToBookmarkRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Bookmark = ReadOwned(Reader, KeyLength);
    Request.Nearest = ReadFlag(Reader);
    Request.ReadHeld = ReadFlag(Reader);
    return Request;
}

// Makes the private flag form available to other files for messages that are a single flag.
void WriteFlagItem(TRemoteItemWriter& Writer, bool Flag) { WriteFlag(Writer, Flag); }

bool ReadFlagItem(TRemoteItemReader& Reader) { return ReadFlag(Reader); }

// ---- Find, locate, ranges ----

void WriteFind(TRemoteItemWriter& Writer, const TFindRequest& Request) {
    // Two keys are sent, the one in the position and the one to find. Both are read with the same
    // KeyLength, so Request.Key must be a whole key even when only its first fields count.
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteFixedItem(Writer, Request.Key);
    Writer.WriteInteger<std::int32_t>(Request.FieldCount);
    WriteFlag(Writer, Request.Nearest);
    Writer.WriteInteger<std::uint16_t>(Request.PartialLength);
    WriteFlag(Writer, Request.WantRecord);
}

// FieldCount is signed and is handed on as it arrives; the three numbers and flags after the key
// have to be taken in exactly the order WriteFind uses.
TFindRequest ReadFind(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TFindRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.Key = ReadOwned(Reader, KeyLength);
    Request.FieldCount = Reader.ReadInteger<std::int32_t>();
    Request.Nearest = ReadFlag(Reader);
    Request.PartialLength = Reader.ReadInteger<std::uint16_t>();
    Request.WantRecord = ReadFlag(Reader);
    return Request;
}

void WriteLocate(TRemoteItemWriter& Writer, const TLocateRequest& Request) {
    // Must come before the loop, because the array below has room for only RemoteLocateFieldsMax
    // numbers.
    if (Request.FieldNumbers.size() > RemoteLocateFieldsMax) RaiseRemoteItemError();
    // The block has a fixed size whatever the number of fields, and the unused rest stays zero.
    // Field numbers 3 and 5 give the bytes 03 00 05 00 followed by zeros, and the count item says
    // 2.
    std::array<std::uint8_t, RemoteLocateFieldsMax * 2> Numbers{};
    for (std::size_t i = 0; i < Request.FieldNumbers.size(); ++i)
        PutLittleEndian<std::int16_t>(Numbers.data() + 2 * i, Request.FieldNumbers[i]);
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    Writer.WriteInteger<std::uint16_t>(std::uint16_t(Request.FieldNumbers.size()));
    WriteFixedItem(Writer, Numbers);
    WriteFixedItem(Writer, Request.Values);
    WriteFlag(Writer, Request.CaseInsensitive);
    Writer.WriteInteger<std::uint16_t>(Request.PartialLength);
    WriteFlag(Writer, Request.WantRecord);
}

// RecordSize is needed because the values to look for arrive in a buffer as large as a whole
// record.
TLocateRequest ReadLocate(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize) {
    TLocateRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    const std::uint16_t Count = Reader.ReadInteger<std::uint16_t>();
    // Keeps the loop within the fixed block, which holds this many numbers at most.
    if (Count > RemoteLocateFieldsMax) RaiseRemoteItemError();
    // The whole block is expected even if Count is 1; only the first Count numbers are used.
    const TRemoteView Numbers = ReadFixedItem(Reader, RemoteLocateFieldsMax * 2);
    for (std::uint16_t i = 0; i < Count; ++i)
        Request.FieldNumbers.push_back(GetLittleEndian<std::int16_t>(Numbers.data() + 2 * i));
    Request.Values = ReadOwned(Reader, RecordSize);
    Request.CaseInsensitive = ReadFlag(Reader);
    Request.PartialLength = Reader.ReadInteger<std::uint16_t>();
    Request.WantRecord = ReadFlag(Reader);
    return Request;
}

void WriteFoundReply(TRemoteItemWriter& Writer, bool Found, const TCursorState& State,
                     std::optional<TRemoteView> Record) {
    // The record is the last item, so leaving it out does not shift the others.
    WriteFlag(Writer, Found);
    WriteCursorState(Writer, State);
    if (Record) WriteFixedItem(Writer, *Record);
}

// WantRecord must match what the sender did. If no record was sent, asking for one would take an
// item that is not there.
TFoundReply ReadFoundReply(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize,
                           bool WantRecord) {
    TFoundReply Reply;
    Reply.Found = ReadFlag(Reader);
    Reply.State = ReadCursorState(Reader, KeyLength);
    if (WantRecord) Reply.Record = ReadFixedItem(Reader, RecordSize);
    return Reply;
}

// Each key is followed by the number of its fields that count, first for the start of the range
// and then for its end.
void WriteSetRange(TRemoteItemWriter& Writer, const TSetRangeRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteFixedItem(Writer, Request.StartKey);
    Writer.WriteInteger<std::int32_t>(Request.StartFieldCount);
    WriteFixedItem(Writer, Request.EndKey);
    Writer.WriteInteger<std::int32_t>(Request.EndFieldCount);
}

// Both keys are whole keys of KeyLength bytes, even where the field count covers only part of
// them.
TSetRangeRequest ReadSetRange(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TSetRangeRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.StartKey = ReadOwned(Reader, KeyLength);
    Request.StartFieldCount = Reader.ReadInteger<std::int32_t>();
    Request.EndKey = ReadOwned(Reader, KeyLength);
    Request.EndFieldCount = Reader.ReadInteger<std::int32_t>();
    return Request;
}

// ---- Editing ----

void WriteBlobUpdates(TRemoteItemWriter& Writer, std::span<const TBlobUpdate> Updates) {
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Updates.size()));
    for (const TBlobUpdate& Update : Updates) {
        WriteHandle(Writer, Update.Handle);
        Writer.WriteInteger<std::uint8_t>(Update.State);
        Writer.WriteInteger<std::uint32_t>(std::uint32_t(Update.Data.size()));
        // An update without data sends the size 0 and no data item. The reader decides on the size
        // alone, so the two conditions must stay alike.
        if (!Update.Data.empty()) WriteFixedItem(Writer, Update.Data);
    }
}

std::vector<TBlobUpdate> ReadBlobUpdates(TRemoteItemReader& Reader) {
    const std::uint32_t Count = Reader.ReadInteger<std::uint32_t>();
    std::vector<TBlobUpdate> Updates;
    // Updates grows with each update that has been read, so Count by itself reserves no memory.
    for (std::uint32_t i = 0; i < Count; ++i) {
        TBlobUpdate Update;
        Update.Handle = ReadHandle(Reader);
        Update.State = Reader.ReadInteger<std::uint8_t>();
        const std::uint32_t Size = Reader.ReadInteger<std::uint32_t>();
        // The size is sent twice, as a number and as the item's own length, and ReadOwned raises
        // if they differ.
        if (Size > 0) Update.Data = ReadOwned(Reader, Size);
        Updates.push_back(std::move(Update));
    }
    return Updates;
}

// The request code decides the layout and is not written here. A modify has both ReleaseLock and
// the blob updates, a delete has neither, and other codes have the blob updates only.
void WriteRecordChange(TRemoteItemWriter& Writer, std::uint16_t Code, const TRecordChangeRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    WriteFixedItem(Writer, Request.Record);
    if (Code == REQUEST_MODIFYRECORD) WriteFlag(Writer, Request.ReleaseLock);
    WriteFlag(Writer, Request.Reposition);
    if (Code != REQUEST_DELETERECORD) WriteBlobUpdates(Writer, Request.BlobUpdates);
}

// Code must be the one the request was written with. ReleaseLock and BlobUpdates keep their
// initial values when the code leaves them out.
TRecordChangeRequest ReadRecordChange(TRemoteItemReader& Reader, std::uint16_t Code, std::uint16_t KeyLength,
                                      std::uint32_t RecordSize) {
    TRecordChangeRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.Record = ReadOwned(Reader, RecordSize);
    if (Code == REQUEST_MODIFYRECORD) Request.ReleaseLock = ReadFlag(Reader);
    Request.Reposition = ReadFlag(Reader);
    if (Code != REQUEST_DELETERECORD) Request.BlobUpdates = ReadBlobUpdates(Reader);
    return Request;
}

// ---- Flushing ----

void WriteFlushBuffers(TRemoteItemWriter& Writer, const TFlushBuffersRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    // The order in this list is the order of the items. ReadFlushBuffers repeats it, and since the
    // five flags look alike, a difference between the lists would raise no error.
    for (const bool Flag : {Request.Force, Request.OSFlush, Request.Data, Request.Index, Request.Blob})
        WriteFlag(Writer, Flag);
}

TFlushBuffersRequest ReadFlushBuffers(TRemoteItemReader& Reader) {
    TFlushBuffersRequest Request;
    Request.Handle = ReadHandle(Reader);
    // Goes over pointers so that each flag is stored straight into its member.
    for (bool* Flag : {&Request.Force, &Request.OSFlush, &Request.Data, &Request.Index, &Request.Blob})
        *Flag = ReadFlag(Reader);
    return Request;
}

// ---- Callbacks ----

void WriteFilterCallback(TRemoteItemWriter& Writer, const TFilterCallbackItems& Items) {
    WriteFixedItem(Writer, Items.Record);
    Writer.WriteInteger<std::uint32_t>(Items.PhysicalRecordNumber);
}

// The record is a view, which spares a copy for each record filtered. Whoever keeps it after the
// callback must copy it.
TFilterCallbackItems ReadFilterCallback(TRemoteItemReader& Reader, std::uint32_t RecordSize) {
    TFilterCallbackItems Items;
    Items.Record = ReadFixedItem(Reader, RecordSize);
    Items.PhysicalRecordNumber = Reader.ReadInteger<std::uint32_t>();
    return Items;
}

void WritePercentCallback(TRemoteItemWriter& Writer, std::uint16_t Percent) {
    Writer.WriteInteger<std::uint16_t>(Percent);
}

std::uint16_t ReadPercentCallback(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint16_t>(); }

// Sends the current values of both flags along with the text; WriteDataLostAnswer uses the same
// two flags in the same order.
void WriteDataLostCallback(TRemoteItemWriter& Writer, const TDataLostCallbackItems& Items) {
    Writer.WriteInteger<std::uint8_t>(Items.Cause);
    WriteTextItem(Writer, Items.Text);
    WriteFlag(Writer, Items.Continue);
    WriteFlag(Writer, Items.StopAsking);
}

TDataLostCallbackItems ReadDataLostCallback(TRemoteItemReader& Reader) {
    TDataLostCallbackItems Items;
    Items.Cause = Reader.ReadInteger<std::uint8_t>();
    Items.Text = Reader.ReadText();
    Items.Continue = ReadFlag(Reader);
    Items.StopAsking = ReadFlag(Reader);
    return Items;
}

void WriteDataLostAnswer(TRemoteItemWriter& Writer, bool Continue, bool StopAsking) {
    WriteFlag(Writer, Continue);
    WriteFlag(Writer, StopAsking);
}

std::pair<bool, bool> ReadDataLostAnswer(TRemoteItemReader& Reader) {
    // Read in a statement of its own so that Continue surely takes the first item and StopAsking
    // the second; as two arguments of one ordinary call their order would be left open.
    const bool Continue = ReadFlag(Reader);
    return {Continue, ReadFlag(Reader)};
}

void WriteUpdateErrorCallback(TRemoteItemWriter& Writer, const TUpdateErrorCallbackItems& Items,
                              std::uint32_t PeerVersion) {
    WriteFixedItem(Writer, Items.Record);
    WriteFixedItem(Writer, Items.Current);
    Writer.WriteInteger<std::uint32_t>(Items.Value);
    Writer.WriteInteger<std::uint8_t>(Items.Kind);
    // Sent last and only to peers that know it, so the items before it keep their places for older
    // ones.
    if (PeerVersion >= RemoteUpdateErrorRetryVersion) Writer.WriteInteger<std::uint8_t>(Items.Retry);
}

TUpdateErrorCallbackItems ReadUpdateErrorCallback(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                                  std::uint32_t PeerVersion) {
    TUpdateErrorCallbackItems Items;
    // Both records must have RecordSize bytes, and both are views into the reader's data.
    Items.Record = ReadFixedItem(Reader, RecordSize);
    Items.Current = ReadFixedItem(Reader, RecordSize);
    Items.Value = Reader.ReadInteger<std::uint32_t>();
    Items.Kind = Reader.ReadInteger<std::uint8_t>();
    // For an older peer Retry keeps the value it has in a new TUpdateErrorCallbackItems.
    if (PeerVersion >= RemoteUpdateErrorRetryVersion) Items.Retry = Reader.ReadInteger<std::uint8_t>();
    return Items;
}

// ---- Result cursors ----

void WriteCursorInfo(TRemoteItemWriter& Writer, const TCursorInfo& Info) {
    WriteHandle(Writer, Info.Handle);
    // Cut for the same reason as in WriteOpenCursor: ReadCursorInfo checks the name with
    // ReadTableName.
    WriteTextItem(Writer, Info.TableName.substr(0, RemoteTableNameMax));
    for (const bool Flag : {Info.Exclusive, Info.TemporaryExtensions, Info.ResultCursor, Info.SourceCursor})
        WriteFlag(Writer, Flag);
}

TCursorInfo ReadCursorInfo(TRemoteItemReader& Reader) {
    TCursorInfo Info;
    Info.Handle = ReadHandle(Reader);
    Info.TableName = ReadTableName(Reader);
    // Must list the members in the same order as WriteCursorInfo.
    for (bool* Flag : {&Info.Exclusive, &Info.TemporaryExtensions, &Info.ResultCursor, &Info.SourceCursor})
        *Flag = ReadFlag(Reader);
    return Info;
}

void WriteFieldDefs(TRemoteItemWriter& Writer, std::span<const TFieldDef> Fields) {
    // The count is sent in 16 bits, and the reader refuses more than RemoteFieldDefsMax.
    Writer.WriteInteger<std::uint16_t>(std::uint16_t(Fields.size()));
    for (const TFieldDef& Field : Fields) {
        WriteFixedItem(Writer, Field.Descriptor.Bytes);
        // Only a computed field is followed by a tree. One plain and one computed field give one
        // descriptor, then a descriptor, a size and a tree.
        if (!Field.Descriptor.Computed()) continue;
        Writer.WriteInteger<std::uint32_t>(std::uint32_t(Field.Tree.size()));
        // Written even when the tree is empty, unlike the data of a blob update, so the reader can
        // expect it after each size.
        WriteFixedItem(Writer, Field.Tree);
    }
}

std::vector<TFieldDef> ReadFieldDefs(TRemoteItemReader& Reader) {
    const std::uint16_t Count = Reader.ReadInteger<std::uint16_t>();
    if (Count > RemoteFieldDefsMax) RaiseRemoteItemError();
    std::vector<TFieldDef> Fields;
    for (std::uint16_t i = 0; i < Count; ++i) {
        // The reference holds only until the next emplace_back, which may move the vector's
        // elements; it is not used beyond this pass.
        TFieldDef& Field = Fields.emplace_back();
        ReadBlock(Reader, Field.Descriptor);
        // Asks the descriptor just read, so it has to be complete before this decision; the writer
        // decides by the same call.
        if (!Field.Descriptor.Computed()) continue;
        const std::uint32_t Size = Reader.ReadInteger<std::uint32_t>();
        // With a size of 0 this still takes one item, which must be empty.
        Field.Tree = ReadOwned(Reader, Size);
    }
    return Fields;
}

}  // namespace rezezo
