// The Python peers of the network tests, started on loopback for one test:
// an FTP server over a root folder of its own, and the POP3 and SMTP servers
// with their journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::net::testing {

// The path of one of the scripts in platform/net/testing.
std::string PeerScript(const std::string& Name);

class TFtpPeer {
public:
    static constexpr const char* User = "korvex";
    static constexpr const char* Password = "Geslo-1";

    // Throttle limits the data channel to that many bytes a second (0: none).
    explicit TFtpPeer(int Throttle = 0);
    std::filesystem::path Root() const { return Dir.path() / "root"; }
    uint16_t Port() const { return PortNumber; }
    pid_t Id() const { return Process->Id(); }
    std::string Log() const { return Process->LogText(); }

private:
    korvex::testing::TempDir Dir;
    std::unique_ptr<korvex::testing::PeerProcess> Process;
    uint16_t PortNumber = 0;
};

class TMailPeers {
public:
    static constexpr const char* User = "blagajna@korvex.si";
    static constexpr const char* Password = "Geslo-2";

    explicit TMailPeers(const std::string& SmtpMode = "normal");
    uint16_t Pop3Port() const { return Pop3; }
    uint16_t SmtpPort() const { return Smtp; }
    // The journal's lines so far.
    std::vector<std::string> Journal() const;
    std::string Log() const { return Process->LogText(); }

private:
    korvex::testing::TempDir Dir;
    std::unique_ptr<korvex::testing::PeerProcess> Process;
    uint16_t Pop3 = 0;
    uint16_t Smtp = 0;
};

}  // namespace korvex::net::testing
