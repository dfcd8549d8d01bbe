// Creating, opening, closing and freeing a client's cursor.
#include <memory>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

void TServerThread::HandleCreateCursor() {
    TDataDirectory* Directory = RequestDirectory();
    auto Cursor = std::make_unique<TDataCursor>(*Directory, true);
    SetReplyCode(0);
    BeginReply();
    WriteHandle(Reply(), Cursor->Handle());
    EncodeReply();
    // Until here a failure frees the cursor; from now on the directory
    // holds it until 170 or the session's end.
    Cursor.release();
}

void TServerThread::HandleOpenCursor() {
    const TOpenCursorRequest Wanted = ReadOpenCursor(Request());
    TCursorUse Cursor(*this, Wanted.Handle);
    TDataDirectory& Directory = Cursor->Directory;
    EngineSession().CheckDatabaseRight(&Directory, drRead);
    Cursor->SetTableName(Wanted.TableName);
    Cursor->Exclusive = Wanted.Exclusive;
    Cursor->ReadOnly = Wanted.ReadOnly;
    Cursor->OpenCursor();
    TOpenCursorReply Open;
    // The client keeps the structure for the later cursors of the table in
    // this directory, so only the first one is sent it.
    if (Cursor->Table()->UseCount == 1) Open.Structure = ClientTableStructure(*Cursor);
    Open.State = CursorStateOf(*Cursor);
    Open.IndexNumber = Cursor->GetIndexNumber();
    SetReplyCode(0);
    BeginReply();
    WriteOpenCursorReply(Reply(), Open, ClientVersion());
    EncodeReply();
}

void TServerThread::HandleCloseCursor() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->CloseCursor();
    ReplyDone();
}

void TServerThread::HandleFreeCursor() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    delete &*Cursor;
    ReplyDone();
}

}  // namespace rezezo
