/*
 * Runs the FTP client against a live peer process and compares what ends up on both sides byte by
 * byte. One long test takes files through upload, size, download, listing and rename; the others
 * each provoke a failure, such as a wrong password, a silent server, a killed or stopped peer, or
 * an event that disconnects or throws. They check the kind of error, whether the client still
 * counts as connected, and that a failed download leaves the local folder as it was. Signals are
 * sent from inside the work event, so they strike while a transfer is running.
 */
#include "platform/net/ftp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/net/net_peers_testsupport.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::net {
namespace {

using namespace std::chrono_literals;
using korvex::net::testing::TFtpPeer;
using korvex::testing::TempDir;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string FtpRandomBytes(size_t Count, unsigned Seed) {
    std::mt19937 Random(Seed);
    std::string Bytes(Count, '\0');
    for (char& C : Bytes) C = char(Random());
    return Bytes;
}

void FtpWriteFile(const fs::path& Path, const std::string& Bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the next line uses the file.
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string FtpReadFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// The names in a folder, to show that nothing was left behind.
std::vector<std::string> FtpNamesIn(const fs::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename().string());
    // A folder is walked in no fixed order, so the names are sorted before they are compared.
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Sets both time limits as well, so a test that wants its own stall limit has to set it after this
// call.
void FtpLogin(TFtpClient& Client, const TFtpPeer& Peer) {
    Client.Host = "127.0.0.1";
    Client.Port = Peer.Port();
    Client.Username = TFtpPeer::User;
    Client.Password = TFtpPeer::Password;
    Client.ConnectTimeout = 5s;
    Client.StallLimit = 10s;
    Client.Connect();
}

// The work events must rise and end at the size; an empty file gets one 0.
void FtpExpectWork(const std::vector<std::int64_t>& Work, std::int64_t Size) {
    // ASSERT leaves this helper here, before back() would be called on an empty list.
    ASSERT_FALSE(Work.empty());
    EXPECT_TRUE(std::is_sorted(Work.begin(), Work.end())) << "work counts fall";
    // Together with the sort check this demands strictly rising counts: 0, 5, 5 is sorted, but
    // fails here.
    EXPECT_EQ(std::adjacent_find(Work.begin(), Work.end()), Work.end()) << "a count repeats";
    EXPECT_EQ(Work.back(), Size);
    if (Size == 0) {
        EXPECT_EQ(Work.size(), 1u);
    }
}

TEST(FtpClientRoundTrip, UploadsListsSizesAndDownloadsEveryFileExactly) {
    TFtpPeer Peer;
    fs::create_directories(Peer.Root() / "Halmira" / "Tamberic" / "PodatkiStrank");
    TempDir Local;
    struct TCase {
        std::string Name;
        std::string Bytes;
    };
    // An empty file, a single byte, a file large enough to arrive in many blocks, and a name with
    // a blank, "#" and letters outside ASCII, which must be encoded in the URL. The last content
    // mixes "\r\n" with a bare "\n", which a text-mode transfer could alter.
    const std::vector<TCase> Cases = {
        {"prazna.dat", ""},
        {"en.dat", "x"},
        {"velika.bin", FtpRandomBytes(5'000'000, 7)},
        {"Račun šifra Ž #1.txt", "Račun 1\r\nšifra Ž\n"},
    };
    TFtpClient Client;
    FtpLogin(Client, Peer);
    ASSERT_TRUE(Client.Connected());
    Client.ChangeDir("Halmira");
    std::vector<std::int64_t> Work;
    Client.OnWork = [&](std::int64_t Bytes) { Work.push_back(Bytes); };

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The prefix keeps the source apart from the download, which goes into the same folder
        // under the plain name. Without it, Get would be compared with a file that was already
        // there.
        const fs::path Source = Local.path() / ("izvor-" + Case.Name);
        FtpWriteFile(Source, Case.Bytes);
        Work.clear();
        Client.Put(Source.string(), Case.Name);
        FtpExpectWork(Work, std::int64_t(Case.Bytes.size()));
        EXPECT_EQ(FtpReadFile(Peer.Root() / "Halmira" / Case.Name), Case.Bytes);
        EXPECT_EQ(Client.Size(Case.Name), std::int64_t(Case.Bytes.size()));

        const fs::path Target = Local.path() / Case.Name;
        Work.clear();
        Client.Get(Case.Name, Target.string());
        FtpExpectWork(Work, std::int64_t(Case.Bytes.size()));
        EXPECT_EQ(FtpReadFile(Target), Case.Bytes);
    }
    // A download over a file keeps the permissions its owner gave it.
    const fs::path Kept = Local.path() / Cases[0].Name;
    // This is 0640. The temporary file is created with 0666 less the umask, which gives 0644 under
    // the common umask 022, so the mode has to be carried over from the old file.
    const auto Private = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(Kept, Private);
    Client.Get(Cases[0].Name, Kept.string());
    EXPECT_EQ(fs::status(Kept).permissions(), Private);
    EXPECT_EQ(FtpReadFile(Kept), Cases[0].Bytes);
    EXPECT_EQ(Client.Size("velika.bin"), 5'000'000);
    // A missing file and a missing folder both answer -1 and do not raise.
    EXPECT_EQ(Client.Size("nima.dat"), -1);
    EXPECT_EQ(Client.Size("Nima\\nima.dat"), -1);

    const std::vector<std::string> Listing = Client.List();
    for (const std::string& Name : {std::string("Tamberic"), Cases[0].Name, Cases[1].Name, Cases[2].Name,
                                    Cases[3].Name}) {
        const auto Count = std::count_if(Listing.begin(), Listing.end(), [&](const std::string& Line) {
            // The name has to end the line with a blank before it, so the tail of a longer name
            // does not count. The length test comes first because the subtraction is unsigned and
            // would wrap on a short line.
            return Line.size() > Name.size() && Line.compare(Line.size() - Name.size() - 1, Name.size() + 1,
                                                             " " + Name) == 0;
        });
        EXPECT_EQ(Count, 1) << Name << " in\n" << ::testing::PrintToString(Listing);
    }
    // The four files and the folder Tamberic make five lines, so a leftover entry or a summary
    // line would show.
    EXPECT_EQ(Listing.size(), Cases.size() + 1);

    // A server path with "\" between folders, as the callers write it; a
    // second upload replaces the first.
    const fs::path Report = Local.path() / "globoko" / "mapa" / "Opis.txt";
    fs::create_directories(Report.parent_path());
    // Longer than the second text on purpose: a server file that was overwritten but not cut would
    // keep a tail of this one.
    FtpWriteFile(Report, "prvi opis, daljši");
    Client.Put(Report.string(), "Tamberic\\PodatkiStrank\\Opis.txt");
    FtpWriteFile(Report, "drugi");
    Client.Put(Report.string(), "Tamberic\\PodatkiStrank\\Opis.txt");
    EXPECT_EQ(FtpReadFile(Peer.Root() / "Halmira" / "Tamberic" / "PodatkiStrank" / "Opis.txt"), "drugi");

    // Rename sends this name as it is, while Put sent it encoded in a URL. Both forms must reach
    // the same server file.
    Client.Rename("Račun šifra Ž #1.txt", "Uvozeno-Račun šifra Ž #1.txt");
    EXPECT_FALSE(fs::exists(Peer.Root() / "Halmira" / "Račun šifra Ž #1.txt"));
    EXPECT_EQ(FtpReadFile(Peer.Root() / "Halmira" / "Uvozeno-Račun šifra Ž #1.txt"), Cases[3].Bytes);
    Client.Rename("Tamberic/PodatkiStrank/Opis.txt", "Tamberic/PodatkiStrank/Uvozeno-Opis.txt");
    EXPECT_TRUE(fs::exists(Peer.Root() / "Halmira" / "Tamberic" / "PodatkiStrank" / "Uvozeno-Opis.txt"));
    try {
        Client.Rename("nima.dat", "Uvozeno-nima.dat");
        ADD_FAILURE() << "a missing file was renamed";
    } catch (const ENetError& Error) {
        // The server's own reply has to appear in the message, not just a general failure.
        EXPECT_THAT(Error.what(), HasSubstr("550 "));
    }
    Client.Disconnect();
    EXPECT_FALSE(Client.Connected());
    // A second call on a closed client must pass quietly.
    Client.Disconnect();
}

TEST(FtpClientConnect, AWrongPasswordRaisesTheServersLine) {
    TFtpPeer Peer;
    TFtpClient Client;
    Client.Host = "127.0.0.1";
    Client.Port = Peer.Port();
    Client.Username = TFtpPeer::User;
    Client.Password = "napačno";
    try {
        Client.Connect();
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const ENetError& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("530 "));
    }
    EXPECT_FALSE(Client.Connected());
    // After the failed login the client counts as not connected, so this is refused before any
    // request is made.
    EXPECT_THROW(Client.List(), ENetError);
}

TEST(FtpClientConnect, AMissingFolderLeavesTheCurrentFolder) {
    TFtpPeer Peer;
    fs::create_directories(Peer.Root() / "Halmira");
    FtpWriteFile(Peer.Root() / "Halmira" / "znak.txt", "z");
    TFtpClient Client;
    FtpLogin(Client, Peer);
    try {
        Client.ChangeDir("Nima");
        ADD_FAILURE() << "changed into a missing folder";
    } catch (const ENetError& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("550 "));
    }
    // The listing shows which folder the client is in: only the login folder holds Halmira.
    EXPECT_THAT(Client.List(), ::testing::ElementsAre(::testing::EndsWith(" Halmira")));

    Client.ChangeDir("Halmira");
    // The client is already in Halmira, so this asks for Halmira/Halmira/Nima. The failure must
    // not move it, which the listing below confirms.
    EXPECT_THROW(Client.ChangeDir("Halmira\\Nima"), ENetError);
    EXPECT_THAT(Client.List(), ::testing::ElementsAre(::testing::EndsWith(" znak.txt")));
    // A refused folder is an answer from the server, not a lost connection.
    EXPECT_TRUE(Client.Connected());
}

TEST(FtpClientConnect, APortWithoutAServerRaises) {
    TFtpClient Client;
    Client.Host = "127.0.0.1";
    Client.Port = korvex::testing::FreeLoopbackPort();
    Client.ConnectTimeout = 2s;
    try {
        Client.Connect();
        ADD_FAILURE() << "connected to nobody";
    } catch (const ENetError& Error) {
        // The address gets into the message through the operation name that Connect builds.
        EXPECT_THAT(Error.what(), HasSubstr("127.0.0.1:" + std::to_string(Client.Port)));
    }
    EXPECT_FALSE(Client.Connected());
}

TEST(FtpClientConnect, AServerThatNeverGreetsRaisesAtTheConnectTimeout) {
    // A listening socket that never accepts: the kernel completes the
    // handshake, and no greeting ever comes.
    const int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Listener, 0);
    // The zeroed port lets the kernel choose a free one; getsockname below reads back which.
    sockaddr_in Address {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(::listen(Listener, 4), 0);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);

    TFtpClient Client;
    Client.Host = "127.0.0.1";
    Client.Port = ntohs(Address.sin_port);
    Client.ConnectTimeout = 1s;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_THROW(Client.Connect(), ENetError);
    const auto Took = std::chrono::steady_clock::now() - Start;
    // The lower bound shows that the client really waited for the greeting and was not turned away
    // at once. It lies a little under the 1 s limit to leave room for timer rounding, and the
    // upper bound is wide for slow machines.
    EXPECT_GE(Took, 900ms);
    EXPECT_LT(Took, 10s);
    EXPECT_FALSE(Client.Connected());
    ::close(Listener);
}

// A failed download keeps what the target folder held: the old file with
// its bytes, no new file and no temporary one.
class FtpClientFailedGet : public ::testing::Test {
protected:
    // Comparing the full list of names also catches a forgotten temporary file, since the folder
    // walk includes dot-names.
    void ExpectUntouched() {
        EXPECT_EQ(FtpNamesIn(Local.path()), std::vector<std::string>({"obstoječa.dat"}));
        EXPECT_EQ(FtpReadFile(Local.path() / "obstoječa.dat"), "stari podatki");
    }
    void SetUp() override { FtpWriteFile(Local.path() / "obstoječa.dat", "stari podatki"); }
    TempDir Local;
};

TEST_F(FtpClientFailedGet, AMissingServerFileLeavesNoLocalFile) {
    TFtpPeer Peer;
    TFtpClient Client;
    FtpLogin(Client, Peer);
    try {
        Client.Get("nima.dat", (Local.path() / "nima.dat").string());
        ADD_FAILURE() << "downloaded a missing file";
    } catch (const ENetError& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("550 "));
    }
    // The file exists locally but not on the server, so this would show an old file emptied or
    // removed by a failed download.
    EXPECT_THROW(Client.Get("obstoječa.dat", (Local.path() / "obstoječa.dat").string()), ENetError);
    ExpectUntouched();
    // The local folder does not exist, so the temporary file cannot be created and Get fails
    // before it asks the server for anything.
    EXPECT_THROW(Client.Get("x.dat", (Local.path() / "ni-mape" / "x.dat").string()), ENetError);
}

TEST_F(FtpClientFailedGet, APeerKilledHalfwayLeavesTheOldFile) {
    TFtpPeer Peer(500'000);
    FtpWriteFile(Peer.Root() / "obstoječa.dat", FtpRandomBytes(5'000'000, 3));
    TFtpClient Client;
    FtpLogin(Client, Peer);
    bool Killed = false;
    Client.OnWork = [&](std::int64_t Bytes) {
        // Past 1,000,000 of 5,000,000 bytes the temporary file already holds data, so there is
        // something to clean up. The flag keeps the signal from being sent again to a process that
        // is gone.
        if (!Killed && Bytes > 1'000'000) Killed = ::kill(Peer.Id(), SIGKILL) == 0;
    };
    EXPECT_THROW(Client.Get("obstoječa.dat", (Local.path() / "obstoječa.dat").string()), ENetError);
    // Without this, a download that failed before the kill would pass as well.
    EXPECT_TRUE(Killed);
    ExpectUntouched();
}

TEST_F(FtpClientFailedGet, AStoppedPeerEndsTheTransferAtTheStallLimit) {
    TFtpPeer Peer(500'000);
    FtpWriteFile(Peer.Root() / "obstoječa.dat", FtpRandomBytes(5'000'000, 4));
    TFtpClient Client;
    FtpLogin(Client, Peer);
    // Has to follow FtpLogin, which sets 10 s.
    Client.StallLimit = 2s;
    // The default value stands for "not stopped yet", so the signal is sent once.
    std::chrono::steady_clock::time_point Stopped;
    Client.OnWork = [&](std::int64_t Bytes) {
        if (Stopped == std::chrono::steady_clock::time_point() && Bytes > 500'000) {
            // A stopped process keeps its sockets open, so no connection error arrives and only
            // the stall limit can end the transfer. A failed ASSERT leaves just this lambda, which
            // is why Stopped is tested again below.
            ASSERT_EQ(::kill(Peer.Id(), SIGSTOP), 0);
            Stopped = std::chrono::steady_clock::now();
        }
    };
    try {
        Client.Get("obstoječa.dat", (Local.path() / "obstoječa.dat").string());
        ADD_FAILURE() << "downloaded from a stopped peer";
    } catch (const ENetError& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("nothing moved for 2000 ms"));
    }
    const auto Took = std::chrono::steady_clock::now() - Stopped;
    ::kill(Peer.Id(), SIGCONT);
    ASSERT_NE(Stopped, std::chrono::steady_clock::time_point());
    // Slightly under 2 s, because the last byte the client counted may have moved just before the
    // stop was noted.
    EXPECT_GE(Took, 1900ms);
    EXPECT_LT(Took, 6s);
    ExpectUntouched();
}

TEST_F(FtpClientFailedGet, DisconnectInsideTheWorkEventEndsTheDownload) {
    TFtpPeer Peer(1'000'000);
    FtpWriteFile(Peer.Root() / "velika.bin", FtpRandomBytes(5'000'000, 5));
    TFtpClient Client;
    FtpLogin(Client, Peer);
    std::int64_t Calls = 0;
    Client.OnWork = [&](std::int64_t Bytes) {
        ++Calls;
        if (Bytes > 100'000) {
            // Nothing but Disconnect may be called from here.
            EXPECT_THROW(Client.Size("velika.bin"), ENetError);
            // Refused by its own event check, before it could drop the connection that is in use.
            EXPECT_THROW(Client.Connect(), ENetError);
            // Only marks the transfer for ending; the connection is closed after Get has come out
            // of libcurl.
            Client.Disconnect();
        }
    };
    try {
        Client.Get("velika.bin", (Local.path() / "velika.bin").string());
        ADD_FAILURE() << "the download went on after Disconnect";
    } catch (const ENetError& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("disconnected"));
    }
    EXPECT_FALSE(Client.Connected());
    ExpectUntouched();
    // The client connects anew after it.
    FtpLogin(Client, Peer);
    // OnWork is still set and would disconnect again, but Size hands no work event to the
    // transfer, so it is not called.
    EXPECT_EQ(Client.Size("velika.bin"), 5'000'000);
}

TEST_F(FtpClientFailedGet, AnExceptionOfTheWorkEventEndsTheDownloadAndPassesThrough) {
    TFtpPeer Peer(1'000'000);
    FtpWriteFile(Peer.Root() / "velika.bin", FtpRandomBytes(2'000'000, 6));
    TFtpClient Client;
    FtpLogin(Client, Peer);
    Client.OnWork = [&](std::int64_t Bytes) {
        if (Bytes > 0) throw std::logic_error("ustavljeno");
    };
    // The event's exception has to arrive with its own type and not wrapped in ENetError.
    EXPECT_THROW(Client.Get("velika.bin", (Local.path() / "velika.bin").string()), std::logic_error);
    ExpectUntouched();
    // Throwing is not a request to disconnect: no abort was asked for, so Get leaves the client
    // connected.
    EXPECT_TRUE(Client.Connected());
    // Otherwise the next download would be ended by the same exception.
    Client.OnWork = nullptr;
    Client.Get("velika.bin", (Local.path() / "velika.bin").string());
    EXPECT_EQ(fs::file_size(Local.path() / "velika.bin"), 2'000'000u);
}

TEST(FtpClientPut, APeerKilledDuringTheUploadRaises) {
    TFtpPeer Peer(500'000);
    TempDir Local;
    FtpWriteFile(Local.path() / "velika.bin", FtpRandomBytes(5'000'000, 8));
    TFtpClient Client;
    FtpLogin(Client, Peer);
    bool Killed = false;
    Client.OnWork = [&](std::int64_t Bytes) {
        if (!Killed && Bytes > 1'000'000) Killed = ::kill(Peer.Id(), SIGKILL) == 0;
    };
    EXPECT_THROW(Client.Put((Local.path() / "velika.bin").string(), "velika.bin"), ENetError);
    // Shows that the upload was under way when it failed, and not refused at the start.
    EXPECT_TRUE(Killed);
}

TEST(FtpClientPut, AMissingLocalFileIsAFileError) {
    TFtpPeer Peer;
    TempDir Local;
    TFtpClient Client;
    FtpLogin(Client, Peer);
    EXPECT_THROW(Client.Put((Local.path() / "nima.dat").string(), "nima.dat"), fs::filesystem_error);
    // A folder passes fopen, so this reaches the check for a regular file.
    EXPECT_THROW(Client.Put(Local.path().string(), "mapa"), fs::filesystem_error);
    // Put opens the local file before it starts the request, so neither call may leave an empty
    // file on the server.
    EXPECT_TRUE(FtpNamesIn(Peer.Root()).empty());
}

}  // namespace
}  // namespace korvex::net
