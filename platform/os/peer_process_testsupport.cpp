/*
 * Starts programs with posix_spawnp, each leading its own process group, and collects their output
 * and wait status. RunProgram drives one command to its end: a poll loop moves input and output
 * through three pipes, then a second loop waits for the exit. PeerProcess keeps a server running
 * with its output in a temporary log file, and its waiting methods all poll through WaitUntil.
 * Reap is where a PeerProcess collects its child, and the Reaped flag it sets decides whether
 * later calls may still signal or wait.
 */
#include "platform/os/peer_process_testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' memory, so Args must outlive the result and stay unchanged. The
// closing null is how the spawn call finds the end of the list.
std::vector<char*> CArgs(const std::vector<std::string>& Args) {
    std::vector<char*> Result;
    for (const std::string& A : Args) Result.push_back(const_cast<char*>(A.c_str()));
    Result.push_back(nullptr);
    return Result;
}

// The program and whatever it started: it leads a process group of its own
// from the spawn on. The signal goes once: a program that takes its first
// stop signal and lets a second one end it at once (the server does) would
// otherwise be killed by the copy sent to its own id.
void KillGroup(pid_t Pid, int Signal) {
    // A negative id addresses the whole group; the single process is tried only when that fails.
    if (::kill(-Pid, Signal) != 0) ::kill(Pid, Signal);
}

// The -1 marks the stream as finished: RunProgram's loop tests for it, and poll ignores negative
// descriptors.
void CloseIf(int& Fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

// Spawns Argv with the given descriptors as its standard streams.
pid_t Spawn(const std::vector<std::string>& Argv, int In, int Out, int Err, char** Env, int& Error) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps streams 0 to 2
    // while the O_CLOEXEC originals vanish at exec.
    posix_spawn_file_actions_adddup2(&Actions, In, 0);
    posix_spawn_file_actions_adddup2(&Actions, Out, 1);
    posix_spawn_file_actions_adddup2(&Actions, Err, 2);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // Its own process group, so that Stop reaches the programs it starts.
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what KillGroup's
    // negative pid relies on.
    posix_spawnattr_setpgroup(&Attr, 0);
    std::vector<char*> Args = CArgs(Argv);
    pid_t Pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, so it is handed out
    // through Error.
    Error = posix_spawnp(&Pid, Args[0], &Actions, &Attr, Args.data(), Env);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    return Error == 0 ? Pid : -1;
}

}  // namespace

std::set<std::string> ExportedNames(const std::string& Library) {
    const ProgramResult Symbols = RunProgram({"nm", "-D", "--defined-only", Library});
    if (!Symbols.Ok()) throw std::runtime_error("nm " + Library + ": " + Symbols.Err);
    std::set<std::string> Names;
    std::istringstream Lines(Symbols.Out);
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        std::string Address, Kind, Name;
        // A line such as "0000000000001139 T Name" yields Name; a line with fewer than three
        // fields is skipped.
        if (Fields >> Address >> Kind >> Name) Names.insert(Name);
    }
    return Names;
}

ProgramResult RunProgram(const std::vector<std::string>& Argv, Deadline Limit, const std::string& Input) {
    ProgramResult Result;
    if (Argv.empty()) throw std::invalid_argument("RunProgram: no program");
    int InPipe[2], OutPipe[2], ErrPipe[2];
    // Without O_CLOEXEC the child would inherit the write end of its own input pipe and never see
    // end of file there.
    if (::pipe2(InPipe, O_CLOEXEC) != 0 || ::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ErrPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("RunProgram: pipe failed");
    int Error = 0;
    // The child's ends are closed here straight after the spawn. If this process kept a write end
    // of the output pipes, read would never report end of file and the loop would run to the
    // deadline.
    const pid_t Pid = Spawn(Argv, InPipe[0], OutPipe[1], ErrPipe[1], environ, Error);
    ::close(InPipe[0]);
    ::close(OutPipe[1]);
    ::close(ErrPipe[1]);
    if (Pid < 0) {
        ::close(InPipe[1]);
        ::close(OutPipe[0]);
        ::close(ErrPipe[0]);
        Result.ExitStatus = 127;
        Result.Err = "cannot start " + Argv[0] + ": " + std::strerror(Error);
        return Result;
    }
    // Input is written without blocking; otherwise a large write could wait for a program that is
    // itself waiting for its output to be read.
    int InFd = InPipe[1], OutFd = OutPipe[0], ErrFd = ErrPipe[0];
    ::fcntl(InFd, F_SETFL, O_NONBLOCK);
    std::size_t Written = 0;
    // With nothing to send, closing at once gives the program end of file on its input.
    if (Input.empty()) CloseIf(InFd);
    const auto End = Clock::now() + Limit;
    // Runs until all three streams are closed. A program that exits but leaves a child holding its
    // output therefore keeps the loop going until that child ends or the deadline passes.
    while (OutFd >= 0 || ErrFd >= 0 || InFd >= 0) {
        // Whole milliseconds, cut toward zero: with 0.4 ms left this is 0 and counts as the
        // deadline.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
        if (Left <= 0) {
            Result.TimedOut = true;
            break;
        }
        pollfd Fds[3] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}, {InFd, POLLOUT, 0}};
        const int Ready = ::poll(Fds, 3, static_cast<int>(Left));
        if (Ready < 0 && errno != EINTR) break;
        char Buffer[65536];
        for (int I = 0; I < 2; ++I) {
            int& Fd = I == 0 ? OutFd : ErrFd;
            // POLLHUP can arrive with bytes still in the pipe, so the stream is closed only once
            // read returns 0 or fails for a reason other than an interruption.
            if (Fd >= 0 && (Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
                if (N > 0)
                    (I == 0 ? Result.Out : Result.Err).append(Buffer, static_cast<std::size_t>(N));
                else if (N == 0 || errno != EINTR)
                    CloseIf(Fd);
            }
        }
        if (InFd >= 0 && (Fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t N = ::write(InFd, Input.data() + Written, Input.size() - Written);
            // A write may take only part of the input, so Written marks where the next one starts;
            // closing after the last byte tells the program that its input is complete.
            if (N > 0) Written += static_cast<std::size_t>(N);
            if ((N < 0 && errno != EAGAIN && errno != EINTR) || Written == Input.size()) CloseIf(InFd);
        }
    }
    CloseIf(InFd);
    CloseIf(OutFd);
    CloseIf(ErrFd);
    if (Result.TimedOut) KillGroup(Pid, SIGKILL);
    int Status = 0;
    // The streams are closed; give the program until the deadline to exit.
    while (true) {
        // After a kill the wait may block, since the program is sure to end; before that WNOHANG
        // returns 0 while it runs, which leaves room for the deadline check.
        const pid_t Done = ::waitpid(Pid, &Status, Result.TimedOut ? 0 : WNOHANG);
        if (Done == Pid) break;
        if (Done < 0 && errno != EINTR) break;
        if (Clock::now() >= End) {
            Result.TimedOut = true;
            KillGroup(Pid, SIGKILL);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program ended by a signal keeps ExitStatus at -1, so Ok() is false for it.
    if (WIFEXITED(Status)) Result.ExitStatus = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
    return Result;
}

PeerProcess::PeerProcess(const std::vector<std::string>& Argv, Deadline Lifetime,
                         const std::vector<std::string>& Environment)
    : End(Clock::now() + Lifetime) {
    if (Argv.empty()) throw std::invalid_argument("PeerProcess: no program");
    // mkostemp writes the chosen name over the X's, so LogPath is copied only afterwards.
    char Template[] = "/tmp/korvex-peer-XXXXXX";
    const int Log = ::mkostemp(Template, O_CLOEXEC);
    if (Log < 0) throw std::runtime_error("PeerProcess: no log file");
    LogPath = Template;
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E) Env.emplace_back(*E);
    Env.insert(Env.end(), Environment.begin(), Environment.end());
    std::vector<char*> CEnv = CArgs(Env);
    int Error = 0;
    // Output and errors share one open file and thus one write position, so neither overwrites the
    // other.
    Pid = Spawn(Argv, Null, Log, Log, CEnv.data(), Error);
    ::close(Null);
    ::close(Log);
    // The destructor does not run when the constructor throws, so the log file is removed here.
    if (Pid < 0) {
        ::unlink(LogPath.c_str());
        throw std::runtime_error("PeerProcess: cannot start " + Argv[0] + ": " + std::strerror(Error));
    }
}

PeerProcess::~PeerProcess() {
    if (!Reaped) {
        KillGroup(Pid, SIGKILL);
        Reap(true);
    }
    ::unlink(LogPath.c_str());
}

// waitpid yields a child's status only once, so it is stored and later calls return at once. With
// Block false this only looks; with Block true it waits for the exit.
bool PeerProcess::Reap(bool Block) {
    if (Reaped) return true;
    int S = 0;
    pid_t Done;
    do Done = ::waitpid(Pid, &S, Block ? 0 : WNOHANG);
    while (Done < 0 && errno == EINTR);
    if (Done == Pid) {
        Reaped = true;
        Status = S;
        ::kill(-Pid, SIGKILL);  // what it started dies with it
    }
    return Reaped;
}

// Also false once the lifetime has passed, even if the process itself still exists.
bool PeerProcess::Running() { return !Reap(false) && Clock::now() < End; }

bool PeerProcess::WaitUntil(Deadline Limit, const std::function<bool()>& Ready) {
    // The peer's lifetime caps each wait. A Limit of zero returns false without calling Ready.
    const auto Until = std::min(End, Clock::now() + Limit);
    while (Clock::now() < Until) {
        if (Ready()) return true;
        // What the peer did before it exited still counts.
        if (Reap(false)) return Ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PeerProcess::WaitForPort(uint16_t Port, Deadline Limit) {
    return WaitUntil(Limit, [Port] {
        // Each try uses a new socket, because one whose connect failed cannot portably be used
        // again. The server sees a successful probe as a connection that closes without sending
        // anything.
        const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(Port);
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0;
        ::close(Fd);
        return Ok;
    });
}

bool PeerProcess::WaitForFile(const std::string& Path, Deadline Limit) {
    return WaitUntil(Limit, [&Path] {
        struct stat St;
        // Only existence is tested; the peer may still be writing the contents.
        return ::stat(Path.c_str(), &St) == 0;
    });
}

bool PeerProcess::WaitForLog(const std::string& Text, Deadline Limit) {
    return WaitUntil(Limit, [&] { return LogText().find(Text) != std::string::npos; });
}

// May be called again: once the peer is reaped, the stored status is returned and no signal is
// sent.
int PeerProcess::Stop(Deadline Grace) {
    if (Reap(false)) return Status;
    KillGroup(Pid, SIGTERM);
    const auto Until = Clock::now() + Grace;
    while (Clock::now() < Until) {
        if (Reap(false)) return Status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    KillGroup(Pid, SIGKILL);
    Reap(true);
    return Status;
}

std::string PeerProcess::LogText() const {
    std::ifstream In(LogPath, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

uint16_t FreeLoopbackPort() {
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose, and getsockname reads the choice back. Closing the socket
    // frees the port for the peer to bind; nothing reserves it in between.
    Addr.sin_port = 0;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof Addr;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0) {
        if (Fd >= 0) ::close(Fd);
        throw std::runtime_error("FreeLoopbackPort: no port");
    }
    ::close(Fd);
    return ntohs(Addr.sin_port);
}

}  // namespace korvex::testing
