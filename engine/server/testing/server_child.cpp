/*
 * Forks a database server and drives it through single characters. The child starts its engine and
 * says Done and then two five-digit ports, main before admin, or says Failed; the parent's
 * constructor reads them in that order. The child then takes one command at a time and answers
 * each but exit with one character, so the parent has to hear an answer before it sends the next
 * command. Stopped keeps the destructor from sending a stop to a child that was already told to
 * stop or was killed.
 */
#include "engine/server/testing/server_child.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/data_server.h"
#include "engine/server/server_factory.h"
#include "platform/os/child_process_testsupport.h"

namespace rezezo::server::testing {

namespace {

constexpr char StopCommand = 'S';
constexpr char CutCommand = 'C';
constexpr char ExitCommand = 'X';
constexpr char Done = '1';
constexpr char Failed = 'E';
constexpr int PortDigits = 5;
// Bounds the wait for each answer character, not only for the start.
constexpr int StartWaitMs = 30000;

// The child's log, for the admin's log requests: the newest entries, the
// first one the oldest kept.
struct TChildLog {
    static constexpr std::size_t Kept = 2000;
    // Held by all three hooks, since they add to and read the same list.
    std::mutex Lock;
    std::vector<TServerLogRecord> Records;

    static void Event(void* Data, const TServerLogRecord& Record) {
        auto& Log = *static_cast<TChildLog*>(Data);
        std::lock_guard<std::mutex> Guard(Log.Lock);
        // Dropping the oldest entry moves the others down by one, so a number read after a count
        // may by then name a later entry.
        if (Log.Records.size() == Kept) Log.Records.erase(Log.Records.begin());
        Log.Records.push_back(Record);
    }
    static void Count(void* Data, std::int32_t& Count) {
        auto& Log = *static_cast<TChildLog*>(Data);
        std::lock_guard<std::mutex> Guard(Log.Lock);
        Count = std::int32_t(Log.Records.size());
    }
    static void Record(void* Data, std::uint32_t Number, TServerLogRecord& Record) {
        auto& Log = *static_cast<TChildLog*>(Data);
        std::lock_guard<std::mutex> Guard(Log.Lock);
        // Numbers start at 1; with 0 or one past the end, Record is left as it was.
        if (Number >= 1 && Number <= Log.Records.size()) Record = Log.Records[Number - 1];
    }
};

// Padding to a fixed width tells the reader where the number ends: 8080 is sent as 08080.
void SayPort(korvex::testing::ChildProcess& Child, std::uint16_t Port) {
    std::string Text = std::to_string(Port);
    Text.insert(0, std::size_t(PortDigits) - Text.size(), '0');
    for (const char Digit : Text) Child.Say(Digit);
}

void RunServer(korvex::testing::ChildProcess& Child, const std::string& Directory, const TServerChildSetup& Setup) {
    // Relative file names used from here on resolve in the test's directory.
    if (::chdir(Directory.c_str()) != 0) return Child.Say(Failed);
    // The parent's engine came along with the fork; this process is the
    // server's own.
    try {
        UninstallEngine(Engine());
    } catch (const std::logic_error&) {
    }
    TDataEngine ServerEngine;
    InstallEngine(ServerEngine);
    ServerEngine.EngineType = TEngineType::etServer;
    // Before the start, so that the configuration's load is logged too.
    static TChildLog Log;
    // Log is static, so it outlives the engine that is given its address.
    ServerEngine.SetServerLogEventHook(&Log, TChildLog::Event);
    ServerEngine.SetServerLogCountHook(&Log, TChildLog::Count);
    ServerEngine.SetServerLogRecordHook(&Log, TChildLog::Record);
    InstallDataServerFactory();
    if (Setup.TuneEngine) Setup.TuneEngine(ServerEngine);
    TDataServer* Server = nullptr;
    try {
        ServerEngine.Start("rezezo.lck", "DBSRVR", "REZEZO Database Server", "127.0.0.1", 0, 10, "127.0.0.1", 0, 1,
                           false, "quorndapelt", "", "");
        Server = static_cast<TDataServer*>(ServerEngine.Server());
        Server->SetLoginDelays(Setup.LoginDelayFirstMs, Setup.LoginDelayMaxMs);
        if (!Setup.KeepSavedSettings) {
            TConfigSettings Settings;
            // The current settings are read first, so that writing them back changes only the
            // three fields set here.
            Server->Configuration().GetSettings(Settings);
            Settings.ConnectionTimeout = Setup.ConnectionTimeout;
            Settings.MaxConnections = Setup.MaxConnections;
            Settings.TempDirectory = Directory;
            Server->Configuration().SetSettings(Settings);
        }
        // Runs after the setup's own values are applied, so it can override them, and also when
        // the saved settings are kept.
        if (Setup.Configure) Setup.Configure(Server->Configuration());
        // The sweep's timer took its interval when the server was made.
        Server->SetDeadSessionInterval(Server->Configuration().DeadSessionInterval());
        // The listeners start last, so no client meets a configuration that is still being
        // changed.
        ServerEngine.StartAdminServer();
        ServerEngine.StartServer();
    } catch (const std::exception&) {
        return Child.Say(Failed);
    }
    Child.Say(Done);
    // The system picks the ports, so they are asked for only once both listeners have started.
    SayPort(Child, Server->GetMainPort());
    SayPort(Child, Server->GetAdminPort());
    for (;;) {
        const char Command = Child.Listen();
        if (Command == StopCommand) {
            ServerEngine.Stop();
            // The stop frees the server; with the pointer cleared, a later cut is answered with
            // Failed instead of reaching into it.
            Server = nullptr;
            Child.Say(Done);
        } else if (Command == ExitCommand) {
            // No character answers an exit: the parent learns of the end by joining the process.
            return;
        } else if (Command == CutCommand) {
            if (Server) Server->CloseMainConnections();
            Child.Say(Server ? Done : Failed);
        } else {
            Child.Say(Failed);
        }
    }
}

}  // namespace

TServerChild::TServerChild(const std::string& Directory, TServerChildSetup Setup) {
    Child = std::make_unique<korvex::testing::ChildProcess>(
        [Directory, Setup](korvex::testing::ChildProcess& C) { RunServer(C, Directory, Setup); });
    // If this or a port read throws, the destructor of TServerChild does not run, and cleaning up
    // is left to the Child member.
    if (!Child->AnswerWaiting(StartWaitMs) || Child->Hear() != Done)
        throw std::runtime_error("the server child did not start");
    const auto ReadPort = [this] {
        std::string Text;
        for (int I = 0; I < PortDigits; ++I) {
            if (!Child->AnswerWaiting(StartWaitMs)) throw std::runtime_error("the server child sent no port");
            Text += Child->Hear();
        }
        return std::uint16_t(std::stoi(Text));
    };
    MainPort_ = ReadPort();
    AdminPort_ = ReadPort();
}

TServerChild::~TServerChild() {
    if (Child && !Stopped) Stop();
}

bool TServerChild::Command(char Code) {
    if (!Child) return false;
    Child->Tell(Code);
    // A wait that runs out and an answer of Failed both give false.
    return Child->AnswerWaiting(StartWaitMs) && Child->Hear() == Done;
}

bool TServerChild::Stop() {
    // Set before the command, so a stop that fails is not tried again by the destructor.
    Stopped = true;
    return Command(StopCommand);
}

int TServerChild::StopAndExit() {
    // An earlier Stop or Kill also gives -1, so this has to be the call that stops the child.
    if (!Child || Stopped || !Stop()) return -1;
    Child->Tell(ExitCommand);
    return Child->Join();
}

bool TServerChild::CutConnections() { return Command(CutCommand); }

void TServerChild::Kill() {
    if (!Child) return;
    Child->Kill();
    Stopped = true;
}

void TServerChild::Aim(TDataSession& Session, const std::string& User, const std::string& Password) const {
    Session.SessionType = TSessionType::stRemote;
    Session.RemoteAddress = "127.0.0.1";
    Session.RemotePort = MainPort_;
    Session.RemoteTimeout = 5;
    Session.RemoteUser = User;
    Session.RemotePassword = Password;
}

int TServerChild::ProcessId() const { return int(Child->Id()); }

}  // namespace rezezo::server::testing
