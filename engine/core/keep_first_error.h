// Series of steps that must all run, such as giving up locks and files:
// one failing step does not skip the others.
#pragma once

#include <exception>

namespace rezezo {

// Runs Step; the first failure of a series is kept in First, for rethrowing
// once the series is done.
template <class TStep>
void RunKeeping(std::exception_ptr& First, TStep&& Step) {
    try {
        Step();
    } catch (...) {
        if (!First) First = std::current_exception();
    }
}

}  // namespace rezezo
