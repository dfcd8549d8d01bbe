// The remote cursor's streams: the server saves or loads the block, which
// travels whole in one item.
#include "engine/core/data_engine.h"
#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

void TDataCursor::RemoteSaveToStream(std::vector<std::uint8_t>& Data, std::uint64_t& Size, std::uint8_t Mode,
                                     bool HasPercentHandler) {
    const std::uint32_t Version = GetSession().ServerVersion();
    RemoteRequest(
        REQUEST_SAVETOSTREAM,
        [&](TRemoteItemWriter& W) {
            WriteSaveToStream(W, {RemoteHandle, RemotePosition(), Mode, HasPercentHandler}, Version);
        },
        [&](TRemoteItemReader& R) {
            const TSaveToStreamReply Reply = ReadSaveToStreamReply(R, KeyLength());
            Data.assign(Reply.Block.begin(), Reply.Block.end());
            Size = Reply.Block.size();
            TakeCursorState(Reply.State);
        });
}

void TDataCursor::RemoteLoadFromStream(const std::uint8_t* Data, std::uint64_t Size, std::uint8_t Mode,
                                       bool HasPercentHandler, bool HasUpdateErrorHandler) {
    TDataSession& Session = GetSession();
    // A block the message cannot hold is refused before anything is sent,
    // as the message limit refuses any request.
    if (Size > Session.RemoteLimits.MaxMessageSize)
        Engine().RaiseError(REZEZO_REMOTEINVREQUEST, Session.GetServerName(), "", "", "", "", "", "", "", "", 0, 0);
    TLoadFromStreamRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    if (Size > 0) Request.Block.assign(Data, Data + Size);
    Request.Mode = Mode;
    Request.HasPercentHandler = HasPercentHandler;
    Request.HasUpdateErrorHandler = HasUpdateErrorHandler;
    const std::uint32_t Version = Session.ServerVersion();
    RemoteStateRequest(REQUEST_LOADFROMSTREAM, [&](TRemoteItemWriter& W) { WriteLoadFromStream(W, Request, Version); });
}

}  // namespace rezezo
