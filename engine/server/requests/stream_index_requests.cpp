// Record streams and index management on a client's open cursor.
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/server/requests/cursor_hooks.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

// Serves client requests that load or save an open cursor's records as a byte block and that add
// or drop its indexes. Each handler finds the cursor from the handle at the front of the request,
// since decoding the rest needs that cursor's key length. The handlers that load records or change
// indexes check a database right before they require an open cursor. The cursor is then brought to
// the position the client sent, the operation runs, and the reply carries the resulting cursor
// state.
void TServerThread::HandleLoadFromStream() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    EngineSession().CheckDatabaseRight(&Cursor->Directory, drInsert);
    RequireOpen(*Cursor);
    // The reader holds the block to exactly its announced size (15002).
    const TLoadFromStreamRequest Wanted = ReadLoadFromStream(Request(), Cursor->KeyLength(), ClientVersion());
    SyncPosition(*Cursor, Wanted.Position);
    if (Wanted.HasPercentHandler) InstallPercentHook(*Cursor, *this);
    // Only a client that asked for them is sent update errors: one that
    // asked on an earlier load may not be serving them now.
    const bool AskUpdates = Wanted.Mode == 2 && Wanted.HasUpdateErrorHandler;
    // Mode 2 with a handler installs the hook; mode 1 with the same handler clears it, and
    // LoadFromStream gets the same false flag.
    if (AskUpdates)
        InstallUpdateErrorHook(*Cursor, *this);
    else
        Cursor->SetOnUpdateError(nullptr, nullptr);
    // Lives until the handler returns, so it still covers the state reply and ends before Cursor
    // is released.
    TStreamLoadScope Loading(*Cursor);
    Cursor->LoadFromStream(Wanted.Block.data(), Wanted.Block.size(), Wanted.Mode, Wanted.HasPercentHandler,
                           AskUpdates);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSaveToStream() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TSaveToStreamRequest Wanted = ReadSaveToStream(Request(), Cursor->KeyLength(), ClientVersion());
    SyncPosition(*Cursor, Wanted.Position);
    if (Wanted.HasPercentHandler) InstallPercentHook(*Cursor, *this);
    std::vector<std::uint8_t> Block;
    std::uint64_t Size = 0;
    Cursor->SaveToStream(Block, Size, Wanted.Mode, Wanted.HasPercentHandler);
    // The reply views the first Size bytes of Block, so Size must not exceed what the vector
    // holds: 80 against 100 bytes passes and sends 80, while 120 raises the error. A Size that
    // passes also fits size_t, so the cast below loses nothing.
    if (Size > Block.size()) Cursor->CheckError(REZEZO_FILECORRUPT);
    // The reply is built by hand because the block and the cursor state, taken after the save,
    // travel in one message.
    SetReplyCode(0);
    BeginReply();
    // A block over the message limit overflows the writer: EncodeReply
    // answers 11279 in its place.
    WriteSaveToStreamReply(Reply(), TRemoteView(Block.data(), std::size_t(Size)), CursorStateOf(*Cursor));
    EncodeReply();
}

// Shared body of both add-index requests; Primary only picks the final cursor call, so rights,
// decoding and hooks stay the same for the two.
void TServerThread::HandleAddIndex(bool Primary) {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    EngineSession().CheckDatabaseRight(&Cursor->Directory, drCreate);
    RequireOpen(*Cursor);
    const TAddIndexRequest Wanted = ReadAddIndex(Request(), Cursor->KeyLength(), ClientVersion());
    SyncPosition(*Cursor, Wanted.Position);
    // Hooks a client no longer asks for are taken off.
    if (Wanted.HasPercentHandler)
        InstallPercentHook(*Cursor, *this);
    else
        Cursor->SetOnPercent(nullptr, nullptr);
    if (Wanted.HasDataLostHandler)
        InstallDataLostHook(*Cursor, *this);
    else
        Cursor->SetOnDataLost(nullptr, nullptr);
    if (Primary)
        Cursor->AddPrimaryIndex(Wanted.Definition, true, Wanted.HasPercentHandler, Wanted.HasDataLostHandler);
    else
        Cursor->AddSecondaryIndex(Wanted.Definition, true, Wanted.HasPercentHandler, Wanted.HasDataLostHandler);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleAddPrimaryIndex() { HandleAddIndex(true); }

void TServerThread::HandleAddSecondaryIndex() { HandleAddIndex(false); }

// The request has the same layout as one that sets the index name: a position plus the name, here
// the index to drop.
void TServerThread::HandleDeleteIndex() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    EngineSession().CheckDatabaseRight(&Cursor->Directory, drDrop);
    RequireOpen(*Cursor);
    const TSetIndexNameRequest Wanted = ReadSetIndexName(Request(), Cursor->KeyLength());
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->DeleteIndex(Wanted.IndexName);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleDeleteAllIndexes() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    EngineSession().CheckDatabaseRight(&Cursor->Directory, drDrop);
    RequireOpen(*Cursor);
    // No index is named, so the handle and position are all that is read.
    const THandlePositionRequest Wanted = ReadHandlePosition(Request(), Cursor->KeyLength());
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->DeleteAllIndexes();
    ReplyCursorState(*this, *Cursor);
}

}  // namespace rezezo
