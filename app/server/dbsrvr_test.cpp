// The built server program, started in a temporary directory: its command
// line, its start errors, a client's work through it and its clean stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/config_contents.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using namespace korvex::testing;
using rezezo::server::testing::InLocalFolder;

// The program with Args, its current directory Folder.
std::vector<std::string> InFolder(const std::string& Folder, const std::vector<std::string>& Args) {
    // The shell takes "sh" as its $0 and Folder as $1; shift drops the folder, leaving the program
    // and its arguments, and the quotes keep spaces in them intact. exec puts the program in the
    // shell's own process, so a signal sent to that process reaches the server and the exit status
    // is the server's.
    std::vector<std::string> Argv{"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", Folder, KORVEX_DBSRVR};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return Argv;
}

std::vector<std::string> LoopbackArgs() {
    // Port 0 lets the system choose free ports, so runs side by side do not collide; the chosen
    // numbers are read back from the port file. The file and the database folder are relative, so
    // both lie in the test's temporary directory.
    return {"--main-address", "127.0.0.1", "--admin-address", "127.0.0.1", "--main-port", "0",
            "--admin-port",   "0",         "--port-file",     "ports",     "--database",  "BAZA=."};
}

// Gives the raw bytes, so that two readings can be compared exactly. A file that cannot be opened
// gives an empty string and no error.
std::string FileText(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// A client engine of this process, started.
class StartedClientEngine {
public:
    StartedClientEngine() { Installed.engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", ""); }
    // Stops the engine also when a failed ASSERT leaves the test early. The member is destroyed
    // after this body, so the engine still exists when Stop is called.
    ~StartedClientEngine() { Installed.engine().Stop(); }

private:
    InstalledEngine Installed;
};

// Appends one record whose name and stock both carry i. The buffer is initialised before the
// fields are set, and its blobs are released by hand once the record is appended.
void AppendArticle(TDataCursor& Cursor, int i) {
    auto Record = NewRecordBuffer(Cursor);
    Cursor.InitRecord(*Record);
    SetTextField(Cursor, *Record, "Naziv", "Artikel " + std::to_string(i));
    SetIntField(Cursor, *Record, "Zaloga", i);
    Cursor.AppendRecord(*Record, false, true, false, false, false);
    Cursor.FreeRecordBlobs(*Record);
}

// The three runs end with three different exit statuses: 0 for help, 2 for a bad command line and
// 1 for a server that could not start.
TEST(DbsrvrProgram, HelpBadOptionsAndAPortInUse) {
    TempDir Dir;
    const ProgramResult Help = RunProgram(InFolder(Dir.path().string(), {"--help"}), std::chrono::seconds(20));
    EXPECT_EQ(Help.ExitStatus, 0);
    EXPECT_NE(Help.Out.find("--main-port"), std::string::npos);
    const ProgramResult Bogus = RunProgram(InFolder(Dir.path().string(), {"--bogus"}), std::chrono::seconds(20));
    EXPECT_EQ(Bogus.ExitStatus, 2);
    EXPECT_NE(Bogus.Err.find("unknown option --bogus"), std::string::npos) << Bogus.Err;
    EXPECT_NE(Bogus.Err.find("Usage: dbsrvr"), std::string::npos);

    // A listener of ours holds the port the program is told to use.
    const int Holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(Holder, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Holder, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(::listen(Holder, 1), 0);
    // The address was bound with port 0, so the system picked the port and getsockname tells which
    // one. The socket keeps listening until the program has ended, otherwise the port could be
    // free again when the program tries it.
    socklen_t Length = sizeof Address;
    ::getsockname(Holder, reinterpret_cast<sockaddr*>(&Address), &Length);
    const std::string Taken = std::to_string(ntohs(Address.sin_port));
    const ProgramResult InUse = RunProgram(
        InFolder(Dir.path().string(), {"--main-address", "127.0.0.1", "--admin-address", "127.0.0.1", "--main-port",
                                        Taken, "--admin-port", "0"}),
        std::chrono::seconds(20));
    ::close(Holder);
    EXPECT_EQ(InUse.ExitStatus, 1) << InUse.Err;
    EXPECT_NE(InUse.Err.find("Internal error starting server [Cannot listen: Address already in use]"),
              std::string::npos)
        << InUse.Err;
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "ports"));
}

TEST(DbsrvrProgram, ServesATableAndStopsCleanOnSigterm) {
    TempDir Dir;
    const std::string Folder = Dir.path().string();
    {
        // The table is made locally before the server starts. The scope ends this engine first, so
        // the folder is no longer in use here when the server opens it.
        StartedClientEngine Client;
        InLocalFolder(Folder, [](TDataDirectory& Directory) {
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.Exclusive = true;
            TTableDefinition Definition = SampleDefinition();
            Cursor.CreateTable(Definition);
        });
    }

    PeerProcess Server(InFolder(Folder, LoopbackArgs()), std::chrono::minutes(2));
    // The port file is the sign that the server is up; without this wait the ports could be read
    // before they exist.
    ASSERT_TRUE(Server.WaitForFile(Dir.file("ports"))) << Server.LogText();
    std::uint16_t MainPort = 0, AdminPort = 0;
    // The file holds the main port first and the admin port second. A failed read leaves 0, which
    // the two checks below catch.
    std::istringstream(FileText(Dir.path() / "ports")) >> MainPort >> AdminPort;
    ASSERT_NE(MainPort, 0);
    ASSERT_NE(AdminPort, 0);
    // The program prints its warnings after it writes the ports.
    EXPECT_TRUE(Server.WaitForLog("public default password")) << Server.LogText();

    {
        StartedClientEngine Client;
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.RemoteAddress = "127.0.0.1";
        Session.RemotePort = MainPort;
        Session.RemoteTimeout = 5;
        Session.RemoteUser = "Admin";
        Session.RemotePassword = "TRokvel";
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "BAZA";
        TDataDirectory* Shop = Session.OpenDataDirectory(Options);
        ASSERT_NE(Shop, nullptr);
        TDataCursor Cursor(*Shop, false);
        Cursor.SetTableName("Artikli");
        Cursor.OpenCursor();
        // Two transactions: records 1 to 300 are committed, 301 to 500 are left open on purpose,
        // so the stop has something to undo.
        Shop->StartTransaction(false);
        for (int i = 1; i <= 300; ++i) AppendArticle(Cursor, i);
        Shop->Commit(true, true, false);
        Shop->StartTransaction(false);
        for (int i = 301; i <= 500; ++i) AppendArticle(Cursor, i);

        // Stopped with the transaction open and the client still there.
        const auto Asked = std::chrono::steady_clock::now();
        // Stop is called while Session is still logged in, so a server that waited for its clients
        // to leave would run past the ten seconds.
        const int Status = Server.Stop(std::chrono::seconds(10));
        EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(10));
        // A process ended by a signal has no exit status of its own, so a normal exit is checked
        // before the status is read.
        EXPECT_TRUE(WIFEXITED(Status)) << Server.LogText();
        EXPECT_EQ(WEXITSTATUS(Status), 0) << Server.LogText();
        try {
            Session.Logout();
        } catch (const EREZEZOEngineError&) {
            // The server is gone: the logout has nobody to reach.
        }
    }

    {
    // The server has ended, so the folder is opened locally again to see what it left on disk.
    StartedClientEngine Client;
    InLocalFolder(Folder, [](TDataDirectory& Directory) {
        {
            // This cursor has a scope of its own because it holds the table exclusively, and so
            // does the next one.
            TDataCursor Verify(Directory, false);
            Verify.SetTableName("Artikli");
            Verify.Exclusive = true;
            EXPECT_TRUE(Verify.RepairTable(true, false, false, false, false));
        }
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Artikli");
        Cursor.Exclusive = true;  // no lock of the server is left
        Cursor.OpenCursor();
        // Only the committed 300 may remain; 500 would mean that the open transaction had been
        // kept.
        EXPECT_EQ(Cursor.GetTableRecordCount(), 300u);
    });
    }
    const std::string Log = FileText(Dir.path() / "dbsrvr.log");
    // Each text is looked for anywhere in the log, so their order is not checked. The third is the
    // client's login request, with user and address set between tabs.
    for (const char* Line : {"Starting admin server on address 127.0.0.1", "Starting server on address 127.0.0.1",
                             "\tAdmin\t127.0.0.1\tREQUEST_LOGIN\t", "Stopping server on address 127.0.0.1",
                             "Stopping admin server on address 127.0.0.1"})
        EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
}

// The configuration file is compared between starts in the same folder, so each start depends on
// what the ones before it saved.
TEST(DbsrvrProgram, ADatabaseIsAddedOnceAndTheAdministratorsPasswordSet) {
    TempDir Dir;
    const std::string Folder = Dir.path().string();
    const auto StartAndStop = [&](const std::vector<std::string>& Environment) {
        // The port file of the previous start would satisfy the wait below at once, before the new
        // server is ready.
        std::filesystem::remove(Dir.path() / "ports");
        PeerProcess Server(InFolder(Folder, LoopbackArgs()), std::chrono::minutes(1), Environment);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this lambda
        // returns the log.
        EXPECT_TRUE(Server.WaitForFile(Dir.file("ports"))) << Server.LogText();
        const int Status = Server.Stop(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Server.LogText();
        return Server.LogText();
    };
    StartAndStop({});
    const std::string First = FileText(Dir.path() / "dbsrvr.scf");
    ASSERT_FALSE(First.empty());
    // Whether the first start leaves a backup is not prescribed; the second start just must not
    // create, remove or change one.
    const bool HadBackup = std::filesystem::exists(Dir.path() / "dbsrvr.scb");
    const std::string Backup = HadBackup ? FileText(Dir.path() / "dbsrvr.scb") : "";
    // The second start finds the database and saves nothing.
    StartAndStop({});
    // Byte for byte the same, so BAZA, given again on the command line, was neither added twice
    // nor saved again.
    EXPECT_EQ(FileText(Dir.path() / "dbsrvr.scf"), First);
    EXPECT_EQ(std::filesystem::exists(Dir.path() / "dbsrvr.scb"), HadBackup);
    if (HadBackup) {
        EXPECT_EQ(FileText(Dir.path() / "dbsrvr.scb"), Backup);
    }

    // A new administrator's password ends the warning, and stays.
    const std::string Changed = StartAndStop({"DBSRVR_ADMIN_PASSWORD=Novo geslo"});
    EXPECT_EQ(Changed.find("public default password"), std::string::npos) << Changed;
    EXPECT_NE(FileText(Dir.path() / "dbsrvr.scf"), First);
    // Started without the environment variable, so the warning can stay away only if the password
    // was saved in the configuration.
    const std::string Later = StartAndStop({});
    EXPECT_EQ(Later.find("public default password"), std::string::npos) << Later;
}

// The README's recovery from emptied address lists, as a new user would
// run it: the lists emptied through the admin port, SIGTERM, the backup
// copied over the configuration, a restart; with the administrator's
// password set from the environment at each start, and without.
TEST(DbsrvrProgram, TheBackupUndoesEmptiedAddressLists) {
    using rezezo::server::testing::TSessionClient;
    // Both rounds use a fresh directory. A failed ASSERT ends the whole test, so the second round
    // then does not run.
    for (const std::string& Password : {std::string(), std::string("Novo geslo")}) {
        SCOPED_TRACE(Password.empty() ? "the public password" : "a password from the environment");
        TempDir Dir;
        const std::string Folder = Dir.path().string();
        const std::vector<std::string> Environment =
            Password.empty() ? std::vector<std::string>{} : std::vector<std::string>{"DBSRVR_ADMIN_PASSWORD=" + Password};
        const std::string AdminPassword = Password.empty() ? "TRokvel" : Password;
        StartedClientEngine Client;
        // Returns 0 or the first error code, from opening the connection or from the login, so a
        // refusal at either point reaches the caller. The cipher is set between the two, before
        // the password is sent.
        const auto AdminLogin = [&](std::uint16_t Port, TSessionClient& Admin) {
            const int Opened = Admin.Open(Port, 42600, true);
            if (Opened != 0) return Opened;
            Admin.UseCipher("quorndapelt");
            return Admin.Login("Admin", AdminPassword);
        };
        // Both numbers have to be read to reach the second one, the admin port. The file is read
        // anew on each call, since the restarted server gets other ports.
        const auto Ports = [&] {
            std::uint16_t Main = 0, Admin = 0;
            std::istringstream(FileText(Dir.path() / "ports")) >> Main >> Admin;
            return Admin;
        };
        {
            // The scope ends this server and its client before the restart below, which uses the
            // same folder.
            PeerProcess Server(InFolder(Folder, LoopbackArgs()), std::chrono::minutes(1), Environment);
            ASSERT_TRUE(Server.WaitForFile(Dir.file("ports"))) << Server.LogText();
            TSessionClient Admin("ADMIN1", 1);
            ASSERT_EQ(AdminLogin(Ports(), Admin), 0) << Server.LogText();
            ASSERT_EQ(Admin.Ask(REQUEST_GETCONFIG), 0);
            // The whole settings block is read, changed in two lists and written back, so the
            // other settings return as they were.
            TConfigSettings Settings = rezezo::server::ReadSettingsBlock(Admin.Items);
            Settings.AuthorizedAddresses.clear();
            Settings.BlockedAddresses.clear();
            ASSERT_EQ(Admin.Ask(REQUEST_MODIFYCONFIG,
                                [&](TRemoteItemWriter& W) { rezezo::server::WriteSettingsBlock(W, Settings); }),
                      0);
            // A second connection from the same loopback address is refused at once, without a
            // restart: with both lists empty not even the administrator gets in.
            TSessionClient Locked("ADMIN2", 2);
            EXPECT_EQ(AdminLogin(Ports(), Locked), REZEZO_REMOTEADDRESSBLOCK);
            // The server is stopped before its configuration is replaced, so it cannot save its
            // own settings over the restored file.
            const int Status = Server.Stop(std::chrono::seconds(10));
            ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Server.LogText();
        }
        // The backup must still hold the address lists from before the change. The configuration
        // file exists already, and copy_file reports an error for an existing target unless told
        // to overwrite it.
        std::filesystem::copy_file(Dir.path() / "dbsrvr.scb", Dir.path() / "dbsrvr.scf",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Dir.path() / "ports");
        // The same Environment is passed again, so the login below works whether or not the backup
        // already holds the new password.
        PeerProcess Server(InFolder(Folder, LoopbackArgs()), std::chrono::minutes(1), Environment);
        ASSERT_TRUE(Server.WaitForFile(Dir.file("ports"))) << Server.LogText();
        TSessionClient Admin("ADMIN3", 3);
        // The address that was refused before is let in again, which shows that the restored lists
        // are in force.
        EXPECT_EQ(AdminLogin(Ports(), Admin), 0) << Server.LogText();
        const int Status = Server.Stop(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Server.LogText();
    }
}

}  // namespace
