// The main server's connection thread. Its dispatcher and its end of
// connection come with the sessions; until then it is the base thread.
#pragma once

#include "engine/server/base_thread.h"

namespace rezezo {

class TServerThread : public TBaseThread {
public:
    using TBaseThread::TBaseThread;
};

}  // namespace rezezo
