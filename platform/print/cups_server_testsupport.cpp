/*
 * Runs a private cupsd for tests and talks to it through its socket, with the CUPS command line
 * tools and libcups. The constructor lays out a directory tree, writes both configuration files
 * and calls Start, which returns once the socket takes connections. Queues print through the
 * capture backend, whose files are read back by job id. Socket, configuration and folders all
 * derive from Dir, so a restarted scheduler finds the same state. Daemon is empty between Kill and
 * the next Start.
 */
#include "platform/print/cups_server_testsupport.h"

#include <cups/cups.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvex::testing {

namespace fs = std::filesystem;

namespace {

void CupsWriteFile(const fs::path& Path, const std::string& Text)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out)
        throw std::runtime_error("cannot write " + Path.string());
}

// A file that cannot be opened gives an empty string, so ErrorLog works even before cupsd has
// created its log.
std::string CupsReadFile(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// A successful connect shows that a process is listening, which the socket file alone does not:
// the file outlives a killed scheduler.
bool CupsSocketAnswers(const std::string& Path)
{
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    // Addr starts zeroed and the copy stops one byte short of the array, so the path stays
    // null-terminated.
    Path.copy(Addr.sun_path, sizeof(Addr.sun_path) - 1);
    const bool Ok = ::connect(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof(Addr)) == 0;
    ::close(Fd);
    return Ok;
}

}  // namespace

CupsServer::CupsServer()
{
    const fs::path Root = Dir.path();
    for (const char* Sub : {"spool", "spool/tmp", "cache", "state", "log", "capture", "sbin/backend"})
        fs::create_directories(Root / Sub);
    // The path needs a byte for its terminator: with the 108 bytes Linux gives sun_path, 107
    // characters pass and 108 throw.
    if (Socket().size() >= sizeof(sockaddr_un{}.sun_path))
        throw std::runtime_error("socket path too long: " + Socket());

    CupsWriteFile(Root / "cupsd.conf",
                  "LogLevel info\n"
                  "Listen " + Socket() + "\n"
                  "WebInterface No\n"
                  "Browsing No\n"
                  "DefaultAuthType None\n"
                  // Queues reach printers.conf at once, so a killed scheduler
                  // comes back with them.
                  "DirtyCleanInterval 0\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n");
    CupsWriteFile(Root / "cups-files.conf",
                  "ServerRoot " + Root.string() + "\n"
                  "RequestRoot " + (Root / "spool").string() + "\n"
                  "CacheDir " + (Root / "cache").string() + "\n"
                  "StateDir " + (Root / "state").string() + "\n"
                  "TempDir " + (Root / "spool/tmp").string() + "\n"
                  "AccessLog " + (Root / "log/access_log").string() + "\n"
                  "ErrorLog " + (Root / "log/error_log").string() + "\n"
                  "PageLog " + (Root / "log/page_log").string() + "\n"
                  "Printcap " + (Root / "printcap").string() + "\n"
                  "ServerBin " + (Root / "sbin").string() + "\n");
    // ServerBin points into this tree so that cupsd finds the capture backend, which means the
    // system's helper programs must be linked in beside it.
    fs::create_directory_symlink("/usr/lib/cups/daemon", Root / "sbin/daemon");
    // Mode 0700 makes cupsd run the backend as root, so it may write into
    // the test's own folders.
    const fs::path Backend = Root / "sbin/backend/capture";
    fs::copy_file(KORVEX_CAPTURE_BACKEND, Backend);
    fs::permissions(Backend, fs::perms::owner_all, fs::perm_options::replace);
    Start();
}

CupsServer::~CupsServer()
{
    if (Daemon)
        Daemon->Stop();
}

std::string CupsServer::Socket() const { return (Dir.path() / "cups.sock").string(); }

void CupsServer::Start()
{
    std::error_code Ignored;
    fs::remove(Socket(), Ignored);
    const fs::path Root = Dir.path();
    // The -f option keeps cupsd in the foreground, so the process held in Daemon is the scheduler
    // itself and Running and Id refer to it.
    Daemon = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/sbin/cupsd", "-f", "-c", (Root / "cupsd.conf").string(), "-s", (Root / "cups-files.conf").string()});
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A scheduler that exits early, for instance over a bad configuration, ends the wait at once
    // instead of using up the 20 seconds.
    while (!CupsSocketAnswers(Socket())) {
        if (!Daemon->Running() || std::chrono::steady_clock::now() >= End)
            throw std::runtime_error("cupsd did not start:\n" + ErrorLog());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CupsServer::Kill()
{
    // SIGKILL goes out before Stop, so the scheduler cannot save anything or remove its socket on
    // the way out. Resetting Daemon makes a second Kill do nothing, and Restart also works after a
    // Kill.
    if (Daemon) {
        ::kill(Daemon->Id(), SIGKILL);
        Daemon->Stop();
        Daemon.reset();
    }
}

void CupsServer::Restart()
{
    Kill();
    Start();
}

void CupsServer::Admin(const std::vector<std::string>& Argv) const
{
    const ProgramResult Result = RunProgram(Argv, std::chrono::seconds(30));
    if (!Result.Ok()) {
        std::string Line;
        for (const std::string& Arg : Argv)
            Line += Arg + " ";
        throw std::runtime_error(Line + "failed (" + std::to_string(Result.ExitStatus) + "): " + Result.Err +
                                 "\n" + ErrorLog());
    }
}

void CupsServer::AddQueue(const std::string& Name, bool Default)
{
    const fs::path Folder = CaptureFolder(Name);
    fs::create_directories(Folder);
    // After -p, -E enables the queue and makes it accept jobs; ahead of it, the option would ask
    // for encryption. The scheme of the capture: URI selects the backend program of that name.
    Admin({"lpadmin", "-h", Socket(), "-p", Name, "-E", "-v", "capture:" + Folder.string()});
    if (Default)
        Admin({"lpadmin", "-h", Socket(), "-d", Name});
}

void CupsServer::RejectJobs(const std::string& Name) { Admin({"cupsreject", "-h", Socket(), Name}); }

fs::path CupsServer::CaptureFolder(const std::string& Name) const { return Dir.path() / "capture" / Name; }

std::vector<fs::path> CupsServer::Captures(const std::string& Name) const
{
    std::vector<fs::path> Files;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code Error;
    for (const auto& Entry : fs::directory_iterator(CaptureFolder(Name), Error))
        Files.push_back(Entry.path());
    std::sort(Files.begin(), Files.end());
    return Files;
}

std::optional<std::string> CupsServer::Capture(const std::string& Name, int JobId) const
{
    const fs::path File = CaptureFolder(Name) / (std::to_string(JobId) + ".bin");
    if (!fs::exists(File))
        return std::nullopt;
    return CupsReadFile(File);
}

std::vector<CupsJobInfo> CupsServer::Jobs() const
{
    std::vector<CupsJobInfo> Result;
    http_t* Http = httpConnect2(Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (Http == nullptr)
        return Result;
    cups_job_t* List = nullptr;
    // A failed request returns -1, so the loop is skipped and the result is empty, just as when
    // there is no connection. The strings are copied into Result before cupsFreeJobs releases
    // them.
    const int Count = cupsGetJobs2(Http, &List, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int I = 0; I < Count; ++I)
        Result.push_back({List[I].id, List[I].title ? List[I].title : "", List[I].dest ? List[I].dest : "",
                          static_cast<int>(List[I].state)});
    cupsFreeJobs(Count, List);
    httpClose(Http);
    return Result;
}

std::optional<CupsJobInfo> CupsServer::Job(int JobId) const
{
    for (const CupsJobInfo& Info : Jobs())
        if (Info.Id == JobId)
            return Info;
    return std::nullopt;
}

std::optional<CupsJobInfo> CupsServer::WaitForJobEnd(int JobId, Deadline Limit) const
{
    const auto End = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const std::optional<CupsJobInfo> Info = Job(JobId);
        // The final states have the highest numbers, so one comparison covers 7, 8 and 9. The job
        // is looked up before the deadline is checked, so even a zero limit gets one look; an
        // unknown job is polled for like an unfinished one.
        if (Info && Info->State >= IPP_JSTATE_CANCELED)
            return Info;
        if (std::chrono::steady_clock::now() >= End)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

std::string CupsServer::ErrorLog() const
{
    std::string Text = "--- cupsd error_log ---\n" + CupsReadFile(Dir.path() / "log/error_log");
    if (Daemon)
        Text += "--- cupsd output ---\n" + Daemon->LogText();
    return Text;
}

}  // namespace korvex::testing
