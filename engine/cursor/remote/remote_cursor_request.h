// The body every request of a remote cursor follows (TDataCursor::
// RemoteRequest), for the files that hold the cursor's remote bodies.
#pragma once

#include "engine/core/data_session.h"
#include "engine/core/session_request.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

template <class FillFn, class ReadFn>
void TDataCursor::RemoteRequest(TRequestCode Code, FillFn Fill, ReadFn Read) {
    TDataSession& Session = GetSession();
    SessionRequest(
        Session, Code, Fill,
        [&] {
            KeepRequestHeader();
            std::uint16_t CallbackCode = 0;
            Session.SendAndWait(CallbackCode, this, [](void* Owner, std::uint16_t& Sub) {
                return static_cast<TDataCursor*>(Owner)->RemoteWaitForReply(Sub);
            });
            Session.CheckReply();
        },
        Read);
}

}  // namespace rezezo
