// The HTTP test service of the company-register lookup
// (register_service.py) started for one test: what it answers, chosen
// before each call, and the journal of what it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::lookup::testing {

struct TRegisterRequest {
    std::string Path;
    std::string ContentType;
    std::string Body;                           // byte for byte
    std::map<std::string, std::string> Fields;  // the form, read as UTF-8
};

class TRegisterService {
public:
    // Serves an empty root element until told otherwise.
    TRegisterService();

    uint16_t Port() const { return Port_; }
    // "http://127.0.0.1:<port>/publicservices/publicservices.asmx"
    std::string Url() const;

    // 200 with these bytes.
    void Serve(const std::string& Reply);
    // Waits that long before closing without an answer.
    void ServeSlowly(int Seconds);
    void ServeStatus(int Code);
    // 200 with Bytes bytes of "a" and no length given.
    void ServeBig(std::size_t Bytes);

    std::vector<TRegisterRequest> Journal() const;
    std::string LogText() const { return Peer->LogText(); }

private:
    void Control(const std::string& Line);

    korvex::testing::TempDir Dir;
    std::unique_ptr<korvex::testing::PeerProcess> Peer;
    uint16_t Port_ = 0;
};

// A shared object of the system that lacks the lookup's export (zlib).
std::string ForeignSharedObject();

// The bytes of a fixture of platform/lookup/testdata.
std::string RegisterFixture(const std::string& Name);

}  // namespace korvex::lookup::testing
