// Test support for the FTP work of the shell: the maker's accounts pointed
// at a test peer on loopback, a loopback port nobody listens on, and files
// written with their folders.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/shell_fixture_testsupport.h"
#include "platform/net/net_peers_testsupport.h"

namespace korvex::testing {

// Every one of the three accounts logs in to 127.0.0.1:Port as the test
// peer's user, with Password (the peer's own when empty).
void PointMakerAccountsAt(int Port, const std::string& Password = "");
// A port on 127.0.0.1 that was free a moment ago and has no listener.
int ClosedLoopbackPort();
// Writes Text to Path, making its folders first.
void WriteFileIn(const std::filesystem::path& Path, const std::string& Text);

// A shell test whose suite shares one FTP peer (a process start per suite,
// not per case), with the maker's accounts pointed at it before each case.
class FtpPeerShellTest : public ShellTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static net::testing::TFtpPeer& Peer();

private:
    static std::unique_ptr<net::testing::TFtpPeer> Shared;
};

}  // namespace korvex::testing
