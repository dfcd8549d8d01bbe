// The server module's factory for the engine: installed once, it lives for
// the process. The program and the tests install it before a server engine
// starts.
#pragma once

namespace rezezo::server {

void InstallDataServerFactory();

}  // namespace rezezo::server
