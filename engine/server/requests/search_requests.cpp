// Find, locate and key ranges on a client's cursor: the client builds the
// keys from its copy of the structure, the server searches.
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_items.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/search_key.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

// A key of the client's (KeyLength bytes) in a whole key image, which the
// engine's searches take.
std::vector<std::uint8_t> KeyImage(const std::vector<std::uint8_t>& Key) {
    std::vector<std::uint8_t> Image(TDataCursor::KeyImageSize, 0);
    std::memcpy(Image.data(), Key.data(), std::min(Key.size(), Image.size()));
    return Image;
}

// A key field count the active index does not have is a malformed request;
// 0 and below mean "all" to the engine.
void CheckKeyFieldCount(const TDataCursor& Cursor, std::int32_t FieldCount) {
    if (FieldCount > std::int32_t(SearchKeyFieldCount(Cursor))) RaiseRemoteItemError();
}

void ReplyFound(TServerThread& Thread, TDataCursor& Cursor, bool Found, const TRecord* Record) {
    const TCursorState State = CursorStateOf(Cursor);
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    std::optional<TRemoteView> Bytes;
    if (Record != nullptr) Bytes = RecordBytes(Cursor, *Record);
    WriteFoundReply(Thread.Reply(), Found, State, Bytes);
    Thread.EncodeReply();
}

// 360's items as the server takes them: the field count is kept as sent,
// so that the cursor refuses one above its limit with its own error; the
// numbers' item must be whole.
struct TLocateItems {
    TClientPosition Position;
    std::uint16_t FieldCount = 0;
    std::array<std::int16_t, RemoteLocateFieldsMax> FieldNumbers{};
    TRemoteView Values;
    bool CaseInsensitive = false;
    std::uint16_t PartialLength = 0;
    bool WantRecord = false;
};

TLocateItems ReadLocateItems(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize) {
    TLocateItems Items;
    ReadHandle(Reader);
    Items.Position = ReadClientPosition(Reader, KeyLength);
    Items.FieldCount = Reader.ReadInteger<std::uint16_t>();
    const TRemoteView Numbers = ReadFixedItem(Reader, RemoteLocateFieldsMax * 2);
    for (std::size_t i = 0; i < RemoteLocateFieldsMax; ++i)
        Items.FieldNumbers[i] = GetLittleEndian<std::int16_t>(Numbers.data() + 2 * i);
    Items.Values = ReadFixedItem(Reader, RecordSize);
    Items.CaseInsensitive = ReadFlagItem(Reader);
    Items.PartialLength = Reader.ReadInteger<std::uint16_t>();
    Items.WantRecord = ReadFlagItem(Reader);
    return Items;
}

}  // namespace

void TServerThread::HandleFind() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TFindRequest Wanted = ReadFind(Request(), Cursor->KeyLength());
    CheckKeyFieldCount(*Cursor, Wanted.FieldCount);
    const std::vector<std::uint8_t> Key = KeyImage(Wanted.Key);
    const std::unique_ptr<TRecord> Record = Wanted.WantRecord ? RecordBuffer(*Cursor) : nullptr;
    SyncPosition(*Cursor, Wanted.Position);
    const bool Found = Cursor->Find(true, Key.data(), Wanted.FieldCount, Wanted.Nearest, Wanted.PartialLength,
                                    Record ? Record->Data.get() : nullptr);
    ReplyFound(*this, *Cursor, Found, Record.get());
}

void TServerThread::HandleLocate() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TLocateItems Wanted = ReadLocateItems(Request(), Cursor->KeyLength(), Cursor->GetRecordSize());
    const std::unique_ptr<TRecord> Values = RecordBuffer(*Cursor, Wanted.Values);
    const std::unique_ptr<TRecord> Record = Wanted.WantRecord ? RecordBuffer(*Cursor) : nullptr;
    SyncPosition(*Cursor, Wanted.Position);
    const bool Found = Cursor->Locate(Wanted.FieldCount, Wanted.FieldNumbers.data(), Values.get(),
                                      Wanted.CaseInsensitive, Wanted.PartialLength, Record.get());
    ReplyFound(*this, *Cursor, Found, Record.get());
}

void TServerThread::HandleSetRange() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TSetRangeRequest Wanted = ReadSetRange(Request(), Cursor->KeyLength());
    CheckKeyFieldCount(*Cursor, Wanted.StartFieldCount);
    CheckKeyFieldCount(*Cursor, Wanted.EndFieldCount);
    const std::vector<std::uint8_t> Start = KeyImage(Wanted.StartKey);
    const std::vector<std::uint8_t> End = KeyImage(Wanted.EndKey);
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->SetRange(true, Start.data(), Wanted.StartFieldCount, End.data(), Wanted.EndFieldCount);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleResetRange() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    const THandlePositionRequest Wanted = ReadHandlePosition(Request(), Cursor->KeyLength());
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->ResetRange();
    ReplyCursorState(*this, *Cursor);
}

}  // namespace rezezo
