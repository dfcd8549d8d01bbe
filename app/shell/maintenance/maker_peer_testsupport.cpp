/*
 * Lets shell tests do FTP work without leaving the machine. PointMakerAccountsAt rewrites the
 * process-wide services that the shell reads, and FtpPeerShellTest does this before each case with
 * the port of the one peer its suite shares.
 */
#include "app/shell/maintenance/maker_peer_testsupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/shell/maintenance/maker_services.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"

namespace korvex::testing {

void PointMakerAccountsAt(int Port, const std::string& Password)
{
    using net::testing::TFtpPeer;
    const shell::TFtpAccount Peer{"127.0.0.1", Port, TFtpPeer::User, Password.empty() ? TFtpPeer::Password : Password};
    // Working on a copy keeps the mail accounts, addresses and the on-line check as they were;
    // only the three FTP accounts change.
    shell::TMakerServices Services = shell::MakerServices();
    Services.Vzdrzevanje = Services.Quennet = Services.Korvex = Peer;
    shell::SetMakerServices(Services);
}

int ClosedLoopbackPort()
{
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    // Port 0 from the zeroed address makes the system pick a free port, and getsockname writes the
    // chosen number back into Address.
    const bool Bound = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) == 0 &&
                       ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
    ::close(Socket);
    // The check waits until the socket is closed, so the throw leaks no descriptor.
    if (!Bound) throw std::runtime_error("no free loopback port");
    return ntohs(Address.sin_port);
}

void WriteFileIn(const std::filesystem::path& Path, const std::string& Text)
{
    std::filesystem::create_directories(Path.parent_path());
    PutFileContents(Path.string(), Text);
}

std::unique_ptr<net::testing::TFtpPeer> FtpPeerShellTest::Shared;

void FtpPeerShellTest::SetUpTestSuite() { Shared = std::make_unique<net::testing::TFtpPeer>(); }

void FtpPeerShellTest::TearDownTestSuite() { Shared.reset(); }

void FtpPeerShellTest::SetUp()
{
    ShellTest::SetUp();
    // Repeated for each case, since a case may have pointed the accounts elsewhere.
    PointMakerAccountsAt(Shared->Port());
}

net::testing::TFtpPeer& FtpPeerShellTest::Peer() { return *Shared; }

}  // namespace korvex::testing
