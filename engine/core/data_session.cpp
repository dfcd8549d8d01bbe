#include "engine/core/data_session.h"

namespace rezezo {

void TDataSession::SetInCallback(bool On) {
    if (On == InCallback_)
        return;
    InCallback_ = On;
}

}  // namespace rezezo
