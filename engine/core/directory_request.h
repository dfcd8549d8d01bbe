// One request of a directory to its server, as every directory request
// runs: under the session lock, connected, the items written by Fill, sent
// and waited for, the reply checked, its items taken by Read.
#pragma once

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/session_request.h"

namespace rezezo {

// Serving, when given, serves the backup and restore callbacks (requests
// that cannot get them go through the session alone).
template <class FillFn, class ReadFn>
void DirectoryRequest(TDataSession& Session, TDataDirectory* Serving, TRequestCode Code, FillFn Fill, ReadFn Read) {
    SessionRequest(
        Session, Code, Fill,
        [&] {
            if (Serving != nullptr)
                Serving->Exchange();
            else
                Session.Exchange();
        },
        Read);
}

}  // namespace rezezo
