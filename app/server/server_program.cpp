/*
 * Runs the engine as a server, from the first log line to the stop. Start opens the log, starts
 * the engine, brings the configuration in line with the options, then starts the admin and main
 * servers and finally writes the port file. Once the engine has started, a failing step stops it
 * again and returns false with the reason in Error. The engine reports into the log book through
 * hooks, which stay set until the destructor clears them.
 */
#include "app/server/server_program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "engine/server/data_server.h"
#include "engine/server/server_factory.h"

namespace korvex::server_app {

namespace {

constexpr const char* AdminUser = "Admin";

// A variable that is set but empty counts as not set, and Value then keeps what it had.
void ReadSecret(const char* Name, std::string& Value) {
    const char* Set = std::getenv(Name);
    if (Set != nullptr && *Set != '\0') Value = Set;
}

// Written beside and renamed into place, so a reader never sees half of it.
bool WritePortFile(const std::string& Path, std::uint16_t Main, std::uint16_t Admin, std::string& Error) {
    // Placed in the same directory as the target, so the rename stays within one file system.
    const std::string Temporary = Path + ".tmp";
    {
        std::ofstream Out(Temporary, std::ios::trunc);
        Out << Main << ' ' << Admin << '\n';
        // Closed before the test because buffered bytes may reach the disk only now; a full disk
        // then shows in the stream's state.
        Out.close();
        if (!Out) {
            std::remove(Temporary.c_str());
            Error = "cannot write the port file " + Path;
            return false;
        }
    }
    if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
        std::remove(Temporary.c_str());
        Error = "cannot write the port file " + Path;
        return false;
    }
    return true;
}

}  // namespace

TServerSecrets TServerSecrets::FromEnvironment() {
    TServerSecrets Secrets;
    ReadSecret("DBSRVR_ENCRYPTION_PASSWORD", Secrets.EncryptionPassword);
    ReadSecret("DBSRVR_CONFIG_PASSWORD", Secrets.ConfigPassword);
    // Read into a local first, so that AdminPassword stays unset without the variable. Configure
    // takes unset to mean that the stored password is left as it is.
    std::string Admin;
    ReadSecret("DBSRVR_ADMIN_PASSWORD", Admin);
    if (!Admin.empty()) Secrets.AdminPassword = Admin;
    return Secrets;
}

TServerProgram::TServerProgram() {
    rezezo::InstallEngine(Engine_);
    rezezo::server::InstallDataServerFactory();
    Engine_.EngineType = rezezo::TEngineType::etServer;
}

TServerProgram::~TServerProgram() {
    // The engine stops while the hooks are still set, so what it logs on the way down reaches the
    // book. The hooks are cleared next, before the members they point to are destroyed.
    Stop();
    TServerLogBook::Remove(Engine_);
    rezezo::UninstallEngine(Engine_);
}

bool TServerProgram::Start(const TServerOptions& Options, const TServerSecrets& Secrets,
                           const std::string& LogFileName, std::string& Error, std::vector<std::string>& Warnings) {
    // The log comes first so that entries made while the engine starts are already recorded.
    if (!Log_.Open(LogFileName, Error)) return false;
    Log_.Install(Engine_);
    try {
        Engine_.Start(Engine_.LockFileName, Options.Name, Options.Description, Options.MainAddress,
                      Options.MainPort, Options.MainThreads, Options.AdminAddress, Options.AdminPort,
                      Options.AdminThreads, Options.EncryptedOnly, Secrets.EncryptionPassword, Options.ConfigFile,
                      Secrets.ConfigPassword);
    } catch (const std::exception& Failure) {
        Error = std::string("cannot start the server: ") + Failure.what();
        return false;
    }
    // Done before either server is started, so the databases and the administrator's password are
    // in place before clients are served.
    if (!Configure(Options, Secrets, Error, Warnings)) {
        Stop();
        return false;
    }
    try {
        Engine_.StartAdminServer();
        Engine_.StartServer();
    } catch (const std::exception& Failure) {
        // The newest logged error is preferred to the exception's own text, which serves only when
        // the book holds no error.
        const std::string Logged = Log_.LastError();
        Error = Logged.empty() ? std::string(Failure.what()) : Logged;
        Stop();
        return false;
    }
    auto& Server = *static_cast<rezezo::server::TDataServer*>(Engine_.Server());
    // The ports are asked of the server, not taken from the options, because an option of 0 means
    // any free port. Written after both servers have started, so a script waiting for the file can
    // connect once it appears.
    if (!Options.PortFile.empty() && !WritePortFile(Options.PortFile, Server.GetMainPort(), Server.GetAdminPort(), Error)) {
        Stop();
        return false;
    }
    return true;
}

bool TServerProgram::Configure(const TServerOptions& Options, const TServerSecrets& Secrets, std::string& Error,
                               std::vector<std::string>& Warnings) {
    auto& Configuration = static_cast<rezezo::server::TDataServer*>(Engine_.Server())->Configuration();
    for (const auto& [Name, Directory] : Options.Databases) {
        // One the configuration has keeps its directory: an administrator
        // may have moved it.
        std::string Description, Stored;
        if (Configuration.GetDatabase(Name, Description, Stored)) continue;
        // Set by AddDatabase to tell a directory that could not be created from other failures,
        // which picks the message below.
        bool DirectoryFailed = false;
        if (!Configuration.AddDatabase(Name, "", Directory, DirectoryFailed)) {
            Error = DirectoryFailed ? "cannot create the directory " + Directory + " of database " + Name
                                    : "cannot add database " + Name;
            return false;
        }
    }
    // Without a password to set, the second half is not evaluated and the user is not looked for
    // here.
    if (Secrets.AdminPassword && !Configuration.ChangeUserPassword(AdminUser, *Secrets.AdminPassword)) {
        Error = std::string("the configuration has no user ") + AdminUser + " whose password could be set";
        return false;
    }
    // Tested after the change above, so a password just set counts, and setting the public one
    // again still brings the warning.
    if (Configuration.CheckLogin(AdminUser, rezezo::TConfiguration::PublicAdminPassword))
        Warnings.push_back(std::string("the administrator ") + AdminUser +
                           " still has the public default password, which only a client on this machine may "
                           "use: set DBSRVR_ADMIN_PASSWORD at one start to change it");
    return true;
}

void TServerProgram::Stop() {
    // Does nothing when the engine has no server and is not active, so the failure paths, the main
    // program and the destructor can call it without tracking how far Start got.
    if (Engine_.Server() != nullptr || Engine_.Active()) Engine_.Stop();
}

}  // namespace korvex::server_app
