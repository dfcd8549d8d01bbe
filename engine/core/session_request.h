// The frame of every remote request a directory or a cursor makes: under
// the session lock, connected, the items written by Fill and encoded; then
// Exchange sends and waits as its owner does, and Read takes the reply's
// items. The lock is released on every path.
#pragma once

#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"

namespace rezezo {

template <class FillFn, class ExchangeFn, class ReadFn>
void SessionRequest(TDataSession& Session, TRequestCode Code, FillFn Fill, ExchangeFn Exchange, ReadFn Read) {
    TSessionLock Guard(Session);
    Session.CheckConnected();
    Session.SetRequestCode(Code);
    Session.BeginRequest();
    Fill(Session.RequestWriter());
    Session.EncodeRequest();
    Exchange();
    Read(Session.ReplyReader());
}

// Runs Ask; when a cut took its answer and left the session unconnected,
// runs Before and then Ask once more, which reconnects. For the requests
// that store nothing but make or move something of the session's on the
// server (a cursor, a statement, a record lock): Before undoes what the lost
// run may have done, or a lost run leaves at most an unused handle, which
// the server frees with the session.
template <class AskFn, class BeforeFn>
void AskAgainAfterCut(TDataSession& Session, AskFn Ask, BeforeFn Before) {
    try {
        Ask();
    } catch (const EREZEZOEngineError& Error) {
        const bool Lost = Error.ErrorCode == REZEZO_REMOTECOMMLOST || Error.ErrorCode == REZEZO_REMOTEOUTCOMEUNKNOWN;
        if (!Lost || Session.Connected()) throw;
        Before();
        Ask();
    }
}

}  // namespace rezezo
