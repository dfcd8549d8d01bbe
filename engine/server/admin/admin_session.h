// A session of the admin server: the base session as it stands, with no
// engine session and no application events.
#pragma once

#include "engine/server/server_session.h"

namespace rezezo {

class TAdminSession : public TBaseSession {
public:
    using TBaseSession::TBaseSession;
};

}  // namespace rezezo
