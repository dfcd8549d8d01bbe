// Test helper: a fresh engine object, installed as the process's engine for
// the lifetime of this object (an engine removes itself when destroyed).
#pragma once

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"

namespace korvex::testing {

class InstalledEngine {
public:
    InstalledEngine() { rezezo::InstallEngine(Engine_); }
    InstalledEngine(const InstalledEngine&) = delete;
    InstalledEngine& operator=(const InstalledEngine&) = delete;

    rezezo::TDataEngine& engine() { return Engine_; }

private:
    rezezo::TDataEngine Engine_;
};

// Runs Raise and returns the engine error it threw; a test failure when it
// threw none.
template <typename Raise>
rezezo::EREZEZOEngineError CatchEngineError(Raise&& Fn) {
    try {
        Fn();
    } catch (const rezezo::EREZEZOEngineError& Error) {
        return Error;
    }
    ADD_FAILURE() << "no engine error was raised";
    return rezezo::EREZEZOEngineError(0, {});
}

// The code of the engine error Call raised, 0 when it raised none.
template <class Call>
rezezo::TErrorCode RaisedCode(Call C) {
    try {
        C();
    } catch (const rezezo::EREZEZOEngineError& Error) {
        return Error.ErrorCode;
    }
    return 0;
}

}  // namespace korvex::testing
