// The frame of every remote request a directory or a cursor makes: under
// the session lock, connected, the items written by Fill and encoded; then
// Exchange sends and waits as its owner does, and Read takes the reply's
// items. The lock is released on every path.
#pragma once

#include "engine/core/data_session.h"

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

}  // namespace rezezo
