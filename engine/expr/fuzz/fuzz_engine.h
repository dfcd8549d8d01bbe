// The engine object of a fuzz target, installed once as the test fixture
// installs it, so that parse errors can be raised.
#pragma once

#include "engine/core/data_engine.h"

namespace korvex::fuzz {

inline void InstallFuzzEngine() {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
}

}  // namespace korvex::fuzz
