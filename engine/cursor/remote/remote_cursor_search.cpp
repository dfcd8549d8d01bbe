// The remote cursor's searches and range: the client builds the keys from
// its mirrored descriptors and the server searches, fills the leading-part
// keys and keeps the range; the reply's state moves the mirror.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

namespace {

// The server limits a partial length to its field itself; the wire has two
// bytes for it.
std::uint16_t WirePartialLength(std::int32_t PartialLength) {
    return std::uint16_t(std::clamp<std::int32_t>(PartialLength, 0, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

std::vector<std::uint8_t> TDataCursor::RemoteSearchKey(bool IsKey, const void* Source) {
    std::vector<std::uint8_t> Key(KeyImageSize, 0);
    if (Source != nullptr) SearchKeyFrom(IsKey, Source, Key.data());
    Key.resize(KeyLength());
    return Key;
}

bool TDataCursor::RemoteFound(TRequestCode Code, const std::function<void(TRemoteItemWriter&)>& Fill,
                              std::uint8_t* OutRecord, std::size_t OutSize) {
    bool Found = false;
    RemoteRequest(Code, Fill, [&](TRemoteItemReader& R) {
        const TFoundReply Reply = ReadFoundReply(R, KeyLength(), RecordSize, OutRecord != nullptr);
        TakeCursorState(Reply.State);
        Found = Reply.Found;
        if (OutRecord != nullptr) std::memcpy(OutRecord, Reply.Record.data(), std::min<std::size_t>(OutSize, RecordSize));
    });
    return Found;
}

bool TDataCursor::RemoteFind(bool IsKey, const void* KeyOrRecord, std::int32_t FieldCount, bool Nearest,
                             std::int32_t PartialLength, void* OutRecord) {
    TFindRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    Request.Key = RemoteSearchKey(IsKey, KeyOrRecord);
    Request.FieldCount = FieldCount;
    Request.Nearest = Nearest;
    Request.PartialLength = WirePartialLength(PartialLength);
    Request.WantRecord = OutRecord != nullptr;
    return RemoteFound(
        REQUEST_FIND, [&](TRemoteItemWriter& W) { WriteFind(W, Request); }, static_cast<std::uint8_t*>(OutRecord),
        RecordSize);
}

bool TDataCursor::RemoteLocate(std::uint8_t FieldCount, const std::int16_t* FieldNumbers, const TRecord& Values,
                               bool CaseInsensitive, std::int32_t PartialLength, TRecord* OutRecord) {
    if (Values.DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    TLocateRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    Request.FieldNumbers.assign(FieldNumbers, FieldNumbers + FieldCount);
    Request.Values.assign(Values.Data.get(), Values.Data.get() + RecordSize);
    Request.CaseInsensitive = CaseInsensitive;
    Request.PartialLength = WirePartialLength(PartialLength);
    Request.WantRecord = OutRecord != nullptr;
    return RemoteFound(
        REQUEST_LOCATE, [&](TRemoteItemWriter& W) { WriteLocate(W, Request); },
        OutRecord != nullptr ? OutRecord->Data.get() : nullptr, OutRecord != nullptr ? OutRecord->DataSize : 0);
}

void TDataCursor::RemoteSetRange(bool IsKey, const void* Start, std::int32_t StartFieldCount, const void* End,
                                 std::int32_t EndFieldCount) {
    TSetRangeRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    // Both keys are built before anything is sent: a bound whose key cannot
    // be built leaves the range as it was.
    Request.StartKey = RemoteSearchKey(IsKey, Start);
    Request.StartFieldCount = StartFieldCount;
    Request.EndKey = RemoteSearchKey(IsKey, End);
    Request.EndFieldCount = EndFieldCount;
    RemoteStateRequest(REQUEST_SETRANGE, [&](TRemoteItemWriter& W) { WriteSetRange(W, Request); });
    RangeActive_ = true;
}

void TDataCursor::RemoteResetRange() {
    RemoteStateRequest(REQUEST_RESETRANGE,
                       [this](TRemoteItemWriter& W) { WriteHandlePosition(W, {RemoteHandle, RemotePosition()}); });
    RangeActive_ = false;
}

}  // namespace rezezo
