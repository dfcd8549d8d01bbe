/*
 * Starts the Python HTTPS service as a child process and reads back what it recorded. The two
 * sides share a temporary folder: the service reports its port in one file and writes its journal
 * into a subfolder. The constructor returns once the port is known, so Url can be used right away.
 * Journal and Connections read the files anew on each call and show what has been written by then.
 */
#include "platform/fiscal/testing/fiscal_test_service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fiscal/testing/fiscal_test_certificates.h"

namespace korvex::fiscal::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

}  // namespace

// Server picks the certificate the service shows; the CA for client certificates is ca.pem in
// either case, so a client of the second CA is foreign even to "server2".
TFiscalTestService::TFiscalTestService(const std::string& Server, const std::string& TlsVersion) {
    fs::create_directories(Dir.path() / "journal");
    std::string PortFile = Dir.file("port");
    std::vector<std::string> Command{"/usr/bin/python3", std::string(KORVEX_FISCAL_TESTING_DIR) + "/fiscal_service.py",
                                     "--cert", TTestCertificates::File(Server + ".pem"), "--key",
                                     TTestCertificates::File(Server + ".key"), "--client-ca",
                                     TTestCertificates::File("ca.pem"), "--journal", (Dir.path() / "journal").string(),
                                     "--port-file", PortFile};
    if (!TlsVersion.empty()) {
        Command.push_back("--tls-version");
        Command.push_back(TlsVersion);
    }
    // Peer is declared after Dir and so destroyed first, before the folder it writes to.
    Peer = std::make_unique<korvex::testing::PeerProcess>(Command, std::chrono::minutes(5));
    if (!Peer->WaitForFile(PortFile)) throw std::runtime_error("fiscal test service did not start:\n" + Peer->LogText());
    // stoi ignores a newline after the number but throws if the file holds no number.
    Port_ = static_cast<uint16_t>(std::stoi(ReadAll(PortFile)));
}

// Behaviour becomes the first path segment. Host can be replaced to reach the same port under
// another name, for example "localhost".
std::string TFiscalTestService::Url(const std::string& Behaviour, const std::string& Host) const {
    return "https://" + Host + ":" + std::to_string(Port_) + "/" + Behaviour + "/v1/cash_registers";
}

std::vector<TJournalEntry> TFiscalTestService::Journal() const {
    std::vector<fs::path> Metas;
    // One .meta file stands for one entry. Directory order is unspecified, so the entries are
    // sorted by path, and the file names decide their order.
    for (const auto& Entry : fs::directory_iterator(Dir.path() / "journal"))
        if (Entry.path().extension() == ".meta") Metas.push_back(Entry.path());
    std::sort(Metas.begin(), Metas.end());
    std::vector<TJournalEntry> Result;
    for (const auto& Meta : Metas) {
        TJournalEntry Entry;
        fs::path Base = Meta;
        // Drops ".meta", so that the entry's other two files are found under the same stem with
        // .body and .reply.
        Base.replace_extension();
        Entry.Body = ReadAll(Base.string() + ".body");
        Entry.Reply = ReadAll(Base.string() + ".reply");
        std::istringstream Lines(ReadAll(Meta));
        for (std::string Line; std::getline(Lines, Line);) {
            // Splits at the first ": ", so a value may contain that sequence itself. Lines without
            // it and unknown names are skipped, leaving the entry's field empty.
            size_t Colon = Line.find(": ");
            if (Colon == std::string::npos) continue;
            std::string Name = Line.substr(0, Colon), Value = Line.substr(Colon + 2);
            if (Name == "path") Entry.Path = Value;
            if (Name == "subject") Entry.Subject = Value;
            if (Name == "tls") Entry.Tls = Value;
            if (Name == "soapaction") Entry.SoapAction = Value;
            if (Name == "content-type") Entry.ContentType = Value;
        }
        Result.push_back(std::move(Entry));
    }
    return Result;
}

// Counts the log's line ends; with no log file yet the result is 0.
size_t TFiscalTestService::Connections() const {
    std::string Log = ReadAll(Dir.path() / "journal" / "connections.log");
    return static_cast<size_t>(std::count(Log.begin(), Log.end(), '\n'));
}

}  // namespace korvex::fiscal::testing
