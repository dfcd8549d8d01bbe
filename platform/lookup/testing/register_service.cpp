/*
 * Runs the Python test service as a child process and talks to it through files in a temporary
 * folder. The Serve methods choose the next answer by replacing the control file, and Journal
 * reads back the requests from the journal folder. The constructor must write the first answer and
 * make that folder before the process starts, then waits for the port file, on which Url depends.
 */
#include "platform/lookup/testing/register_service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvex::lookup::testing {
namespace {

namespace fs = std::filesystem;

// A file that is missing or empty gives an empty text and no error.
std::string ReadAll(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Writes beside the target and renames over it, which POSIX does in one step: a reader finds the
// old contents or the new, never half. The unnamed stream is closed before the rename.
void WriteWhole(const fs::path& Path, const std::string& Bytes)
{
    const fs::path Temporary = Path.string() + ".tmp";
    std::ofstream(Temporary, std::ios::binary) << Bytes;
    fs::rename(Temporary, Path);
}

}  // namespace

TRegisterService::TRegisterService()
{
    fs::create_directories(Dir.path() / "journal");
    Serve("<NewDataSet>\n</NewDataSet>\n");
    const std::string PortFile = Dir.file("port");
    Peer = std::make_unique<korvex::testing::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(KORVEX_LOOKUP_TESTING_DIR) + "/register_service.py",
                                 "--control", Dir.file("control"), "--journal", (Dir.path() / "journal").string(),
                                 "--port-file", PortFile},
        std::chrono::minutes(5));
    if (!Peer->WaitForFile(PortFile))
        throw std::runtime_error("register test service did not start:\n" + Peer->LogText());
    Port_ = static_cast<uint16_t>(std::stoi(ReadAll(PortFile)));
}

std::string TRegisterService::Url() const
{
    return "http://127.0.0.1:" + std::to_string(Port_) + "/publicservices/publicservices.asmx";
}

// Replaces the whole file, so only the latest instruction stands.
void TRegisterService::Control(const std::string& Line) { WriteWhole(Dir.path() / "control", Line + "\n"); }

// The bytes are written first, so the reply file is complete by the time the control line names
// it.
void TRegisterService::Serve(const std::string& Reply)
{
    WriteWhole(Dir.path() / "reply", Reply);
    Control("file " + Dir.file("reply"));
}

void TRegisterService::ServeSlowly(int Seconds) { Control("slow " + std::to_string(Seconds)); }

void TRegisterService::ServeStatus(int Code) { Control("status " + std::to_string(Code)); }

void TRegisterService::ServeBig(std::size_t Bytes) { Control("big " + std::to_string(Bytes)); }

// Makes one request from each .meta file and its .body and .fields neighbours of the same base
// name.
std::vector<TRegisterRequest> TRegisterService::Journal() const
{
    std::vector<fs::path> Metas;
    for (const auto& Entry : fs::directory_iterator(Dir.path() / "journal"))
        if (Entry.path().extension() == ".meta") Metas.push_back(Entry.path());
    // A directory is listed in no fixed order, so the requests are ordered by file name.
    std::sort(Metas.begin(), Metas.end());
    std::vector<TRegisterRequest> Requests;
    for (const auto& Meta : Metas) {
        TRegisterRequest Request;
        const std::string Base = fs::path(Meta).replace_extension().string();
        Request.Body = ReadAll(Base + ".body");
        std::istringstream Lines(ReadAll(Meta));
        for (std::string Line; std::getline(Lines, Line);) {
            if (Line.rfind("path: ", 0) == 0) Request.Path = Line.substr(6);
            if (Line.rfind("content-type: ", 0) == 0) Request.ContentType = Line.substr(14);
        }
        std::istringstream Fields(ReadAll(Base + ".fields"));
        for (std::string Line; std::getline(Fields, Line);) {
            const size_t Tab = Line.find('\t');
            // Splits at the first tab, so a value may hold further ones. A repeated name keeps its
            // last value, and a line without a tab is skipped.
            if (Tab != std::string::npos) Request.Fields[Line.substr(0, Tab)] = Line.substr(Tab + 1);
        }
        Requests.push_back(std::move(Request));
    }
    return Requests;
}

std::string ForeignSharedObject()
{
    for (const char* Candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
        if (fs::exists(Candidate)) return Candidate;
    throw std::runtime_error("no zlib shared object on this machine");
}

std::string RegisterFixture(const std::string& Name)
{
    const fs::path Path = fs::path(KORVEX_LOOKUP_TESTING_DIR) / ".." / "testdata" / Name;
    // Checked here because ReadAll would turn a misspelt name into an empty fixture.
    if (!fs::exists(Path)) throw std::runtime_error("no register fixture " + Path.string());
    return ReadAll(Path);
}

}  // namespace korvex::lookup::testing
