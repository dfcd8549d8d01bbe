/*
 * Starts the Python peers as child processes and learns from a port file which ports they listen
 * on. Each constructor launches its script, waits for that file and only then parses it; a peer
 * that does not appear in time becomes an exception carrying its log. The file and the mail
 * journal lie in the peer's own Dir, which is declared before Process and so outlives it.
 */
#include "platform/net/net_peers_testsupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvex::net::testing {
namespace {

// The "name port" lines of a peer's port file.
uint16_t PortOf(const std::string& File, const std::string& Name) {
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream Fields(Line);
        std::string Key;
        unsigned Port = 0;
        // With an empty Name the first line that starts with a number wins; otherwise a line such
        // as "smtp 2525" must match Name exactly.
        if (Name.empty()) {
            if (std::istringstream(Line) >> Port) return uint16_t(Port);
        } else if (Fields >> Key >> Port && Key == Name) {
            return uint16_t(Port);
        }
    }
    throw std::runtime_error("no " + Name + " port in " + File);
}

}  // namespace

std::string PeerScript(const std::string& Name) { return std::string(KORVEX_NET_TESTING_DIR) + "/" + Name; }

TFtpPeer::TFtpPeer(int Throttle) {
    std::filesystem::create_directories(Root());
    const std::string PortFile = Dir.file("port");
    Process = std::make_unique<korvex::testing::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", PeerScript("ftp_peer.py"), "--root", Root().string(), "--user", User, "--password",
        Password, "--port-file", PortFile, "--throttle", std::to_string(Throttle)});
    if (!Process->WaitForFile(PortFile)) throw std::runtime_error("the FTP peer did not start: " + Log());
    PortNumber = PortOf(PortFile, "");
}

TMailPeers::TMailPeers(const std::string& SmtpMode) {
    const std::string PortFile = Dir.file("ports");
    Process = std::make_unique<korvex::testing::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", PeerScript("mail_peers.py"), "--user", User, "--password", Password, "--journal",
        Dir.file("journal"), "--port-file", PortFile, "--smtp-mode", SmtpMode});
    if (!Process->WaitForFile(PortFile)) throw std::runtime_error("the mail peers did not start: " + Log());
    Pop3 = PortOf(PortFile, "pop3");
    Smtp = PortOf(PortFile, "smtp");
}

std::vector<std::string> TMailPeers::Journal() const {
    std::vector<std::string> Lines;
    // The file is opened afresh on every call, so a later call sees lines added since; a file that
    // cannot be opened gives an empty list.
    std::ifstream In(Dir.file("journal"));
    std::string Line;
    while (std::getline(In, Line)) Lines.push_back(Line);
    return Lines;
}

}  // namespace korvex::net::testing
