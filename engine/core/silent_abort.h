// ESilentAbort: the engine's silent end of an operation the user declined
// (a remote time-out or reconnection): the dataset layer drops it without
// a message, as every EAbort.
#pragma once

#include "platform/os/os_errors.h"

namespace rezezo {

class ESilentAbort : public korvex::os::EAbort {
public:
    ESilentAbort() = default;
};

}  // namespace rezezo
