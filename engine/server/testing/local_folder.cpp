/*
 * Opens a directory on a folder in a new session of the installed engine, passes it to the
 * caller's function, and frees the session whether that function returns or throws.
 */
#include "engine/server/testing/local_folder.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"

namespace rezezo::server::testing {

void InLocalFolder(const std::string& Folder, const std::function<void(TDataDirectory&)>& Use,
                   const std::string& Password) {
    TDataSession* Local = nullptr;
    Engine().CreateSession(Local);
    // An empty password adds none to the session.
    if (!Password.empty()) Local->AddPassword(Password);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Lokalna";
    Options.Directory = Folder;
    try {
        Use(*Local->OpenDataDirectory(Options));
    } catch (...) {
        Engine().FreeSession(Local);
        throw;
    }
    Engine().FreeSession(Local);
}

}  // namespace rezezo::server::testing
