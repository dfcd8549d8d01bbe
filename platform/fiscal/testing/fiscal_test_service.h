// The HTTPS test service (fiscal_service.py) started for one test, with the
// journal of what it received and sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::fiscal::testing {

struct TJournalEntry {
    std::string Path;
    std::string Body;     // the request, byte for byte
    std::string Reply;    // the bytes the service sent
    std::string Subject;  // of the client certificate
    std::string Tls;      // the version, as "TLSv1.3"
    std::string SoapAction;
    std::string ContentType;
};

class TFiscalTestService {
public:
    // Serves with <Server>.pem and <Server>.key of the test certificates and
    // requires a client certificate of the test CA. TlsVersion "1.2" or
    // "1.3" limits it to that version; empty allows both.
    explicit TFiscalTestService(const std::string& Server = "server", const std::string& TlsVersion = "");

    uint16_t Port() const { return Port_; }
    // "https://<Host>:<port>/<Behaviour>/v1/cash_registers"
    std::string Url(const std::string& Behaviour, const std::string& Host = "127.0.0.1") const;
    std::vector<TJournalEntry> Journal() const;
    // TCP connections accepted so far.
    size_t Connections() const;
    std::string LogText() const { return Peer->LogText(); }

private:
    korvex::testing::TempDir Dir;
    std::unique_ptr<korvex::testing::PeerProcess> Peer;
    uint16_t Port_ = 0;
};

}  // namespace korvex::fiscal::testing
