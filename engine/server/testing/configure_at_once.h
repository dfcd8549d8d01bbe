// Test setups change the server's configuration many times, and each change
// saves the file (a copy of the backup, a write, a flush and two renames).
// This applies a setup's changes to a copy that has no file, whose saves
// fail at once and cost nothing, then writes the result once and has the
// server's configuration load it.
#pragma once

#include <functional>
#include <string_view>

#include "engine/server/configuration.h"

namespace rezezo::server::testing {

// Target must not serve connections yet (its load resets the users'
// connection counts). Password is the one Target's file is enciphered with.
void ConfigureAtOnce(TConfiguration& Target, std::string_view Password,
                     const std::function<void(TConfiguration&)>& Changes);

}  // namespace rezezo::server::testing
