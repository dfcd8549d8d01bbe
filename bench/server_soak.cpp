// The server's soak run: the release server program in a temporary folder
// serves the shop to 100 client threads running the load mix, while
// forked clients are killed in open transactions, the server is killed
// and started again every 3 minutes, an administrator stops and starts the
// main listener and removes sessions, and a hostile connection comes every
// second. After every restart and at the end the folder is checked
// against what the clients were told. Exits 1 on any failure.
//
// SOAK_MINUTES (default 30) sets the length; SOAK_SECONDS overrides it for
// short runs, SOAK_SEED repeats a run's random choices.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak_ledger.h"
#include "bench/soak_server.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "engine/server/testing/shop_tables.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace korvex::soak;
using namespace rezezo::server::testing::shop;
using rezezo::server::testing::TRawClient;
using rezezo::server::testing::TSessionClient;
using Clock = std::chrono::steady_clock;

constexpr int ClientThreads = 100;
constexpr int ForkedClientBase = 1000;
constexpr auto RestartEvery = std::chrono::minutes(3);
constexpr auto KillClientEvery = std::chrono::seconds(20);
// A stop of the main listener that takes longer is a failure: the
// listener stays closed to every client meanwhile.
constexpr std::uint32_t ListenerStopLimitMs = 15000;
// A hostile connection is answered or closed within the connection
// timeout and 2 s more.
constexpr std::uint32_t HostileLimitMs = (ShopConnectionTimeout + 2) * 1000u;

struct TSoakRun {
    Clock::time_point End;
    std::atomic<bool> Stopping{false};
    // 0 while no server runs.
    std::atomic<std::uint16_t> MainPort{0};
    std::atomic<std::uint16_t> AdminPort{0};
    TSoakLedger Ledger;
    unsigned Seed = 0;

    std::atomic<std::int64_t> Operations{0}, Commits{0}, Retries{0}, Logins{0}, Restarts{0}, KilledClients{0},
        ListenerStops{0}, RemovedSessions{0}, Hostile{0}, Checks{0};
    std::atomic<std::int64_t> LongestListenerStopMs{0};

    std::mutex Lock;
    std::map<int, std::int64_t> ClientErrors;  // engine error code: count
    std::vector<std::string> Failures;

    void Fail(const std::string& What) {
        std::lock_guard<std::mutex> Guard(Lock);
        std::fprintf(stderr, "FAILURE: %s\n", What.c_str());
        Failures.push_back(What);
    }
    void ClientError(int Code) {
        std::lock_guard<std::mutex> Guard(Lock);
        ++ClientErrors[Code];
    }
    bool Over() const { return Stopping.load() || Clock::now() >= End; }
};

void Pause(std::mt19937& Random, int LowMs, int HighMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(LowMs, HighMs)(Random)));
}

// A client's error that the soak's own disruptions cause: the server gone
// or restarted, the listener stopped, the session removed, a reply that
// did not come while the server was busy.
bool Disrupted(rezezo::TErrorCode Code) {
    return Code == rezezo::REZEZO_REMOTECOMMLOST || Code == rezezo::REZEZO_REMOTECONNECT ||
           Code == rezezo::REZEZO_REMOTENOLOGIN || IsLockRefusal(Code);
}

std::unique_ptr<rezezo::TDataSession> AimedSession(std::uint16_t Port) {
    auto Session = std::make_unique<rezezo::TDataSession>();
    Session->SessionType = rezezo::TSessionType::stRemote;
    Session->RemoteAddress = "127.0.0.1";
    Session->RemotePort = Port;
    Session->RemoteTimeout = 10;
    Session->RemoteUser = WriterUser;
    Session->RemotePassword = WriterPassword;
    return Session;
}

rezezo::TDataDirectory* OpenShop(rezezo::TDataSession& Session) {
    rezezo::TOpenDirectoryOptions Options;
    Options.DatabaseName = ShopDatabase;
    return Session.OpenDataDirectory(Options);
}

void LogOut(std::unique_ptr<rezezo::TDataSession>& Session) {
    if (!Session) return;
    try {
        Session->Logout();
    } catch (const std::exception&) {
        // The server or the connection is gone: nothing to log out of.
    }
    try {
        Session.reset();
    } catch (const std::exception&) {
    }
}

// One of the 100 clients: transactions of its own tags, a block read and
// a SELECT COUNT between them; a broken session is dropped and another
// logged in.
void RunClient(TSoakRun& Run, int Number) {
    std::mt19937 Random(Run.Seed + unsigned(Number));
    const int Row = Number % CounterRows + 1;
    int NextTag = 0;
    std::int64_t Committed = 0;
    while (!Run.Over()) {
        const std::uint16_t Port = Run.MainPort.load();
        if (Port == 0) {
            Pause(Random, 100, 300);
            continue;
        }
        std::unique_ptr<rezezo::TDataSession> Session = AimedSession(Port);
        try {
            Session->Login();
            ++Run.Logins;
            rezezo::TDataDirectory* Shop = OpenShop(*Session);
            rezezo::TDataCursor Promet(*Shop, false);
            Promet.SetTableName("Promet");
            Promet.OpenCursor();
            rezezo::TDataCursor Stevci(*Shop, false);
            Stevci.SetTableName("Stevci");
            Stevci.OpenCursor();
            rezezo::TDataCursor Block(*Shop, false);
            Block.SetTableName("Promet");
            Block.ReadAheadRecordCount = 20;
            Block.OpenCursor();
            TSaleCount SaleCount(*Shop);
            auto Record = korvex::testing::NewRecordBuffer(Block);
            while (!Run.Over()) {
                const int Tag = NextTag;
                Run.Ledger.Taken(Number, Tag);
                // Past here the tag's outcome is unknown until the reply: an
                // error burns it.
                NextTag = Tag + 1;
                const bool Done = CommitSale(*Shop, Promet, Stevci, Number, Tag, Row);
                ++Run.Operations;
                if (!Done) {
                    // Refused and rolled back: the tag is free again.
                    NextTag = Tag;
                    ++Run.Retries;
                    Pause(Random, 5, 50);
                    continue;
                }
                Run.Ledger.Noted(Number, Tag);
                ++Run.Commits;
                ++Committed;
                Block.SetToBegin();
                for (int Read = 0; Read < 20 && Block.GetNextRecord(Record->Data.get()) == 0; ++Read) {
                }
                const std::int64_t Seen = SaleCount();
                Run.Operations += 2;
                if (Seen < Committed * SalesPerTransaction)
                    Run.Fail("client " + std::to_string(Number) + ": SELECT COUNT saw " + std::to_string(Seen) +
                             " records after its own " + std::to_string(Committed * SalesPerTransaction));
                Pause(Random, 0, 20);
            }
        } catch (const rezezo::EREZEZOEngineError& Error) {
            Run.ClientError(Error.ErrorCode);
            if (!Disrupted(Error.ErrorCode))
                Run.Fail("client " + std::to_string(Number) + ": " + std::to_string(Error.ErrorCode) + " " +
                         Error.what());
        } catch (const std::exception& Error) {
            Run.Fail("client " + std::to_string(Number) + ": " + Error.what());
        }
        LogOut(Session);
        Pause(Random, 50, 300);
    }
}

// A client process forked before any thread starts, so that its engine
// starts clean; on its cue it commits two transactions, saying 'c' after
// each, then opens a third, appends its records, says 'w' and waits to be
// killed ('e' on an error).
std::unique_ptr<korvex::testing::ChildProcess> ForkClient() {
    return std::make_unique<korvex::testing::ChildProcess>([](korvex::testing::ChildProcess& Child) {
        std::string Cue;
        for (int I = 0; I < 9; ++I) {
            const char Digit = Child.Listen();
            if (Digit < '0' || Digit > '9') return;
            Cue += Digit;
        }
        const std::uint16_t Port = std::uint16_t(std::stoi(Cue.substr(0, 5)));
        const int Number = std::stoi(Cue.substr(5));
        rezezo::TDataEngine Engine;
        rezezo::InstallEngine(Engine);
        try {
            Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
            auto Session = AimedSession(Port);
            Session->Login();
            rezezo::TDataDirectory* Shop = OpenShop(*Session);
            rezezo::TDataCursor Promet(*Shop, false);
            Promet.SetTableName("Promet");
            Promet.OpenCursor();
            rezezo::TDataCursor Stevci(*Shop, false);
            Stevci.SetTableName("Stevci");
            Stevci.OpenCursor();
            for (int Tag = 0; Tag < 2;)
                if (CommitSale(*Shop, Promet, Stevci, Number, Tag, Number % CounterRows + 1)) {
                    Child.Say('c');
                    ++Tag;
                }
            Shop->StartTransaction(false, std::vector<std::string>{"Promet", "Stevci"});
            for (int K = 0; K < SalesPerTransaction; ++K) AppendSale(Promet, Number, 2 * SalesPerTransaction + K);
            Child.Say('w');
        } catch (const std::exception&) {
            Child.Say('e');
        }
        Child.Listen();
        std::_Exit(0);
    });
}

// Cues a forked client and kills it in its open transaction; the ledger
// learns what it committed.
void KillForkedClient(TSoakRun& Run, korvex::testing::ChildProcess& Child, int Number) {
    const std::uint16_t Port = Run.MainPort.load();
    if (Port == 0) return;
    char Cue[16];
    std::snprintf(Cue, sizeof Cue, "%05u%04d", unsigned(Port), Number);
    for (int I = 0; I < 9; ++I) Child.Tell(Cue[I]);
    int Commits = 0;
    bool Waiting = false, Ended = false;
    const auto GiveUp = Clock::now() + std::chrono::seconds(30);
    while (!Waiting && !Ended && Clock::now() < GiveUp) {
        if (!Child.AnswerWaiting(100)) continue;
        const char Said = Child.Hear();
        Commits += Said == 'c';
        Waiting = Said == 'w';
        Ended = Said == 'e' || Said == '\0';
    }
    Child.Kill();
    while (Child.AnswerWaiting(0)) {
        const char Said = Child.Hear();
        if (Said == '\0') break;
        if (Said == 'c') ++Commits;
    }
    for (int Tag = 0; Tag < Commits; ++Tag) Run.Ledger.Noted(Number, Tag);
    Run.Ledger.Taken(Number, std::min(Commits, 2));
    if (Waiting) Run.Ledger.MustBeAbsent(Number, 2);
    ++Run.KilledClients;
}

std::unique_ptr<TSessionClient> AdminClient(std::uint16_t Port) {
    auto Client = std::make_unique<TSessionClient>("SOAKADM", 7);
    if (Client->Open(Port, 42600, true) != 0) return nullptr;
    Client->UseCipher(AdminCipher);
    if (Client->Login(AdminUser, AdminPassword) != 0) return nullptr;
    return Client;
}

// 1230 on a session picked at random among those listed (never the
// administrator's own).
void RemoveRandomSession(TSoakRun& Run, std::mt19937& Random) {
    auto Admin = AdminClient(Run.AdminPort.load());
    if (!Admin || Admin->Ask(rezezo::REQUEST_GETSESSIONS) != 0) return;
    const std::uint32_t Count = Admin->Items.ReadInteger<std::uint32_t>();
    if (Count == 0) return;
    const std::uint32_t Number = std::uniform_int_distribution<std::uint32_t>(1, Count)(Random);
    if (Admin->Ask(rezezo::REQUEST_GETSESSIONINFO,
                   [&](rezezo::TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }) != 0)
        return;
    const auto Info = rezezo::server::ReadSessionInfo(Admin->Items);
    if (!Info || Info->UserName == AdminUser) return;
    if (Admin->Ask(rezezo::REQUEST_REMOVESESSION,
                   [&](rezezo::TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Info->Handle); }) == 0 &&
        Admin->Items.ReadInteger<std::uint8_t>() == 1)
        ++Run.RemovedSessions;
}

// 1120, then 1110 after a moment; a stop that is not answered within the
// limit is a failure, and the listener is opened again all the same. The
// longest time the listener stayed closed is noted.
void RestartListener(TSoakRun& Run, std::mt19937& Random) {
    auto Admin = AdminClient(Run.AdminPort.load());
    if (!Admin) return;
    Admin->ReplyTimeoutMs = ListenerStopLimitMs;
    const auto Asked = Clock::now();
    const int Stopped = Admin->Ask(rezezo::REQUEST_STOPSERVER);
    if (Run.MainPort.load() == 0) return;  // the server was killed meanwhile
    ++Run.ListenerStops;
    if (Stopped != 0)
        Run.Fail("stopping the main listener " +
                 (Stopped < 0 ? "was not answered within " + std::to_string(ListenerStopLimitMs) + " ms"
                              : "was refused with " + std::to_string(Stopped)));
    else
        Pause(Random, 200, 2000);
    for (;;) {
        if (Run.MainPort.load() == 0) return;
        // A new connection: the stop may have outlasted the idle limit.
        Admin = AdminClient(Run.AdminPort.load());
        if (Admin && Admin->Ask(rezezo::REQUEST_STARTSERVER) == 0) break;
        if (Run.Over()) {
            Run.Fail("the main listener could not be started again before the end");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto ClosedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Asked).count();
    Run.LongestListenerStopMs = std::max<std::int64_t>(Run.LongestListenerStopMs.load(), ClosedMs);
}

void RunAdministrator(TSoakRun& Run) {
    std::mt19937 Random(Run.Seed ^ 0xad31u);
    while (!Run.Over()) {
        Pause(Random, 2000, 6000);
        if (Run.Over() || Run.AdminPort.load() == 0) continue;
        try {
            if (std::uniform_int_distribution<int>(0, 3)(Random) == 0)
                RestartListener(Run, Random);
            else
                RemoveRandomSession(Run, Random);
        } catch (const std::exception& Error) {
            Run.Fail(std::string("administrator: ") + Error.what());
        }
    }
}

// A few kinds from the hostile catalogue; each connection must be answered
// or closed in time.
void HostileConnection(TSoakRun& Run, std::mt19937& Random) {
    const std::uint16_t Port = Run.MainPort.load();
    TSessionClient Client("ZLOBEN", 9);
    if (Port == 0 || !Client.Connect(Port)) return;
    const int Kind = std::uniform_int_distribution<int>(0, 4)(Random);
    std::vector<std::uint8_t> Bytes;
    switch (Kind) {
    case 0:  // random bytes
        Bytes.resize(std::uniform_int_distribution<std::size_t>(1, 600)(Random));
        for (auto& Byte : Bytes) Byte = std::uint8_t(Random());
        Client.SendRaw(Bytes);
        break;
    case 1:  // a total of 8
        Client.SendRaw(TRawClient::RawMessage(rezezo::REQUEST_PING, 0, {}, 8));
        break;
    case 2:  // a stall mid-message
        Bytes = TRawClient::RawMessage(rezezo::REQUEST_PING, 0, std::vector<std::uint8_t>(64, 7));
        Client.SendRaw(Bytes.data(), Bytes.size() / 2);
        break;
    case 3:  // compression byte 1 over garbage
        Client.SendRaw(TRawClient::RawMessage(rezezo::REQUEST_PING, 1, std::vector<std::uint8_t>(200, 0x5a)));
        break;
    default:  // a table request before login
        if (Client.SendConnect() != 0) return;
        Client.Send(270);
        break;
    }
    ++Run.Hostile;
    const auto Sent = Clock::now();
    const bool Ended = Client.Receive(HostileLimitMs) || Client.ClosedWithin(100);
    if (!Ended && Run.MainPort.load() == Port && Clock::now() - Sent < std::chrono::seconds(30))
        Run.Fail("a hostile connection of kind " + std::to_string(Kind) + " was neither answered nor closed within " +
                 std::to_string(HostileLimitMs) + " ms");
}

// One connection a second, each on a thread of its own, so that a stalled
// one does not hold up the next.
void RunHostile(TSoakRun& Run) {
    std::mt19937 Random(Run.Seed ^ 0x5eedu);
    std::vector<std::thread> Running;
    auto Next = Clock::now();
    while (!Run.Over()) {
        Next += std::chrono::seconds(1);
        Running.emplace_back([&Run, Seed = unsigned(Random())] {
            std::mt19937 Own(Seed);
            try {
                HostileConnection(Run, Own);
            } catch (const std::exception& Error) {
                Run.Fail(std::string("hostile client: ") + Error.what());
            }
        });
        // Those started 10 s ago are over (each waits at most a few seconds).
        while (Running.size() > 10) {
            Running.front().join();
            Running.erase(Running.begin());
        }
        std::this_thread::sleep_until(std::max(Next, Clock::now()));
    }
    for (std::thread& Each : Running) Each.join();
}

void CheckFolder(TSoakRun& Run, const std::string& Folder, const char* When) {
    TCheckFigures Figures;
    const std::vector<std::string> Wrong = Run.Ledger.Check(Folder, Figures);
    ++Run.Checks;
    std::printf("check %s: %lld records, %lld transactions, %lld commits noted, %s\n", When,
                static_cast<long long>(Figures.Records), static_cast<long long>(Figures.Transactions),
                static_cast<long long>(Run.Ledger.NotedCount()), Wrong.empty() ? "clean" : "WRONG");
    std::fflush(stdout);
    for (const std::string& Line : Wrong) Run.Fail(std::string(When) + ": " + Line);
}

bool StartServer(TSoakRun& Run, TSoakServer& Server) {
    std::string Error;
    if (!Server.Start(Error)) {
        Run.Fail(Error);
        return false;
    }
    Run.AdminPort = Server.AdminPort();
    Run.MainPort = Server.MainPort();
    return true;
}

long SoakSeconds() {
    if (const char* Seconds = std::getenv("SOAK_SECONDS"); Seconds && *Seconds) return std::atol(Seconds);
    const char* Minutes = std::getenv("SOAK_MINUTES");
    return 60 * ((Minutes && *Minutes) ? std::atol(Minutes) : 30);
}

void PrintSummary(TSoakRun& Run, long Seconds) {
    std::printf("\nsoak summary (%ld s, seed %u)\n", Seconds, Run.Seed);
    std::printf("  operations          %lld\n", static_cast<long long>(Run.Operations.load()));
    std::printf("  commits             %lld\n", static_cast<long long>(Run.Commits.load()));
    std::printf("  lock retries        %lld\n", static_cast<long long>(Run.Retries.load()));
    std::printf("  client logins       %lld\n", static_cast<long long>(Run.Logins.load()));
    std::printf("  server restarts     %lld\n", static_cast<long long>(Run.Restarts.load()));
    std::printf("  clients killed      %lld\n", static_cast<long long>(Run.KilledClients.load()));
    std::printf("  listener stops      %lld (longest closed %lld ms)\n", static_cast<long long>(Run.ListenerStops.load()),
                static_cast<long long>(Run.LongestListenerStopMs.load()));
    std::printf("  sessions removed    %lld\n", static_cast<long long>(Run.RemovedSessions.load()));
    std::printf("  hostile connections %lld\n", static_cast<long long>(Run.Hostile.load()));
    std::printf("  folder checks       %lld\n", static_cast<long long>(Run.Checks.load()));
    std::printf("  client errors      ");
    for (const auto& [Code, Count] : Run.ClientErrors) std::printf(" %d:%lld", Code, static_cast<long long>(Count));
    std::printf("\n  failures            %zu\n", Run.Failures.size());
    for (const std::string& Failure : Run.Failures) std::printf("    %s\n", Failure.c_str());
}

}  // namespace

int main() {
    const long Seconds = SoakSeconds();
    if (Seconds <= 0) {
        std::fprintf(stderr, "server_soak: SOAK_MINUTES or SOAK_SECONDS must be a positive number\n");
        return 2;
    }
    TSoakRun Run;
    const char* GivenSeed = std::getenv("SOAK_SEED");
    Run.Seed = GivenSeed && *GivenSeed ? unsigned(std::strtoul(GivenSeed, nullptr, 10)) : std::random_device{}();
    std::printf("server soak: %ld s, seed %u (SOAK_SEED=%u repeats it)\n", Seconds, Run.Seed, Run.Seed);
    std::fflush(stdout);

    korvex::testing::TempDir Dir;
    const std::string ServerFolder = Dir.file("streznik");
    const std::string ShopFolder = (std::filesystem::path(ServerFolder) / ShopFolderName).string();
    std::filesystem::create_directories(ServerFolder);
    std::filesystem::create_directories(Dir.file("klient"));
    // The shop's configuration and tables are written by a server child
    // before anything else runs here; the release program then serves them.
    {
        rezezo::server::testing::TServerChild Setup(ServerFolder, ShopSetup(true));
        if (Setup.StopAndExit() != 0) {
            std::fprintf(stderr, "server_soak: the shop's setup failed\n");
            return 1;
        }
    }
    const int KillsPlanned = int(Seconds / KillClientEvery.count()) + 1;
    std::vector<std::unique_ptr<korvex::testing::ChildProcess>> Forked;
    for (int I = 0; I < KillsPlanned; ++I) Forked.push_back(ForkClient());

    if (::chdir(Dir.file("klient").c_str()) != 0) return 1;
    rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");

    TSoakServer Server(KORVEX_DBSRVR, ServerFolder, std::chrono::seconds(Seconds + 900));
    if (!StartServer(Run, Server)) {
        PrintSummary(Run, Seconds);
        return 1;
    }
    const auto Started = Clock::now();
    Run.End = Started + std::chrono::seconds(Seconds);
    std::vector<std::thread> Threads;
    for (int I = 1; I <= ClientThreads; ++I) Threads.emplace_back(RunClient, std::ref(Run), I);
    Threads.emplace_back(RunAdministrator, std::ref(Run));
    Threads.emplace_back(RunHostile, std::ref(Run));

    // A short run restarts the server once, halfway.
    const auto RestartInterval = std::min<Clock::duration>(RestartEvery, std::chrono::seconds(Seconds) / 2);
    auto NextRestart = Started + RestartInterval;
    auto NextKill = Started + KillClientEvery;
    int NextForked = 0;
    auto NextReport = Started + std::chrono::seconds(30);
    while (Clock::now() < Run.End) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (Clock::now() >= NextReport) {
            std::printf("%4lld s: %lld commits, %lld operations\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - Started).count()),
                        static_cast<long long>(Run.Commits.load()), static_cast<long long>(Run.Operations.load()));
            std::fflush(stdout);
            NextReport += std::chrono::seconds(30);
        }
        if (!Server.Running()) {
            Run.Fail("the server ended by itself");
            break;
        }
        if (Clock::now() >= NextKill && NextForked < KillsPlanned) {
            KillForkedClient(Run, *Forked[std::size_t(NextForked)], ForkedClientBase + NextForked);
            ++NextForked;
            NextKill += KillClientEvery;
        }
        if (Clock::now() >= NextRestart && Clock::now() + std::chrono::seconds(10) < Run.End) {
            Run.MainPort = 0;
            Run.AdminPort = 0;
            Server.Kill();
            ++Run.Restarts;
            CheckFolder(Run, ShopFolder, ("after restart " + std::to_string(Run.Restarts.load())).c_str());
            if (!StartServer(Run, Server)) break;
            NextRestart += RestartInterval;
        }
    }
    Run.Stopping = true;
    for (std::thread& Thread : Threads) Thread.join();
    Forked.clear();
    Run.MainPort = 0;
    std::string Error;
    if (Server.Running() && !Server.Stop(Error)) Run.Fail(Error);
    CheckFolder(Run, ShopFolder, "at the end");
    Engine.Stop();
    rezezo::UninstallEngine(Engine);
    PrintSummary(Run, Seconds);
    return Run.Failures.empty() ? 0 : 1;
}
