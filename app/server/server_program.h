// The database server program around the engine: the log, the
// configuration changes asked for at start, the listeners in their order
// and the stop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/server/server_log_book.h"
#include "app/server/server_options.h"
#include "engine/core/data_engine.h"

namespace korvex::server_app {

// What comes from the environment, never from the command line.
struct TServerSecrets {
    std::string EncryptionPassword = "quorndapelt";
    std::string ConfigPassword = "quorndapelt";
    std::optional<std::string> AdminPassword;  // set: Admin's new password
    // Reads DBSRVR_ENCRYPTION_PASSWORD, DBSRVR_CONFIG_PASSWORD and
    // DBSRVR_ADMIN_PASSWORD; an unset or empty one keeps its default.
    static TServerSecrets FromEnvironment();
};

class TServerProgram {
public:
    // Installs its own engine object; one program object at a time.
    TServerProgram();
    ~TServerProgram();
    TServerProgram(const TServerProgram&) = delete;
    TServerProgram& operator=(const TServerProgram&) = delete;

    // Opens the log file LogFileName, starts the engine, makes the asked
    // changes of the configuration, then the admin and the main listener,
    // and writes the port file. False with the reason in Error, the engine
    // stopped again. Warnings collects what the operator should know.
    bool Start(const TServerOptions& Options, const TServerSecrets& Secrets, const std::string& LogFileName,
               std::string& Error, std::vector<std::string>& Warnings);
    // Frees the server: listeners, sessions, running events; the
    // configuration is saved when it changed.
    void Stop();

    rezezo::TDataEngine& Engine() { return Engine_; }
    TServerLogBook& Log() { return Log_; }

private:
    bool Configure(const TServerOptions& Options, const TServerSecrets& Secrets, std::string& Error,
                   std::vector<std::string>& Warnings);

    rezezo::TDataEngine Engine_;
    TServerLogBook Log_;
};

}  // namespace korvex::server_app
