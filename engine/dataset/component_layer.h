// The component layer: the process's engine component and its default
// session. The program's main makes one TComponentLayer before any dataset
// component and keeps it until the last one is gone; so does each test.
#pragma once

#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {

class TComponentLayer {
public:
    // A second layer while one exists throws std::logic_error.
    TComponentLayer();
    // Frees the engine component: the engine stops and every session
    // component still alive goes with it.
    ~TComponentLayer();
    TComponentLayer(const TComponentLayer&) = delete;
    TComponentLayer& operator=(const TComponentLayer&) = delete;
};

// Throw std::logic_error while no layer exists.
TREZEZOEngine& GlobalEngine();
TREZEZOSession& GlobalSession();

}  // namespace rezezo::dataset
