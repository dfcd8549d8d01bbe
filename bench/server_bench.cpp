// The database server beside what a client could do without it, in the
// same run:
//   - the 100,000 indexed rows scanned forward in name order through a local
//     cursor, through the real client's remote cursor against the real
//     server in a forked child with read-ahead 1, 20 and 200, through block
//     reads of 200 (1270) over the same client's connection, and by SQLite
//     stepping its name index;
//   - round trips on loopback: a raw 1240 with its 8-byte reply, the real
//     client's 190 with its state reply, and beside each a bare TCP echo of
//     the same byte counts as the floor; each plain, with compression level
//     1 and encrypted;
//   - 10,000 connections each opened, logged in, asked one 1240 and closed,
//     served by the server's cached connection threads, beside a bare
//     accept loop that answers one 1240's bytes on each connection.
// Every scan counts the rows and sums their amounts and the run aborts on a
// mismatch; every round trip checks its reply. The times and the ratios are
// printed and written to build/artifacts/server_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_trace_record.h"
#include "engine/core/request_codes.h"
#include "engine/core/session_request.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/record_blocks.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_socket.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::TIndexedRow;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TSessionClient;

constexpr std::uint32_t RowCount = 100'000;
constexpr std::int32_t BlockSize = 200;
constexpr std::uint32_t TimeoutMs = 10'000;
constexpr const char* User = "Bench";
constexpr const char* Password = "pb";
enum : std::int16_t { fId = 1, fName, fCode, fAmount };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "server_bench: %s\n", Why.c_str());
    std::abort();
}

void CheckTotals(const std::string& Side, std::uint64_t Count, double Total, double Sum) {
    if (Count != RowCount || Total != Sum)
        Abort(Side + ": " + std::to_string(Count) + " rows summing " + std::to_string(Total) + ", expected " +
              std::to_string(RowCount) + " summing " + std::to_string(Sum));
}

// How a connection's messages travel.
enum class TWire { Plain, Compressed, Encrypted };
constexpr TWire Wires[] = {TWire::Plain, TWire::Compressed, TWire::Encrypted};
const char* WireName(TWire Wire) {
    return Wire == TWire::Plain ? "plain" : Wire == TWire::Compressed ? "level1" : "encrypted";
}

// A forked child that answers every request of RequestSize bytes with
// ReplySize bytes: the loopback floor under a round trip. A connection
// first sends the two sizes (4 bytes each).
class TEchoChild {
public:
    TEchoChild()
        : Child([Parent = ::getpid()](korvex::testing::ChildProcess& C) {
              // A run that aborts must not leave the echo behind.
              ::prctl(PR_SET_PDEATHSIG, SIGKILL);
              if (::getppid() != Parent) return;
              korvex::os::TListenSocket Listener;
              if (!Listener.Listen("127.0.0.1", 0)) return C.Say('E');
              C.Say('1');
              const std::string Port = std::to_string(Listener.BoundPort());
              C.Say(char(Port.size()));
              for (const char Digit : Port) C.Say(Digit);
              for (;;)
                  if (auto Socket = Listener.Accept(TimeoutMs)) Serve(*Socket);
          }) {
        if (!Child.AnswerWaiting(int(TimeoutMs)) || Child.Hear() != '1') Abort("the echo child did not listen");
        const int Digits = Child.Hear();
        std::string Text;
        for (int I = 0; I < Digits; ++I) Text += Child.Hear();
        Port = std::uint16_t(std::stoi(Text));
    }
    std::uint16_t Port = 0;

    static bool ReadAll(korvex::os::TDataSocket& Socket, void* Buffer, std::size_t Count) {
        auto* At = static_cast<std::uint8_t*>(Buffer);
        while (Count > 0) {
            if (!Socket.WaitForData(TimeoutMs)) return false;
            const std::size_t Got = Socket.ReceiveBuffer(At, Count);
            if (Got == 0) return false;
            At += Got;
            Count -= Got;
        }
        return true;
    }

private:
    static void Serve(korvex::os::TDataSocket& Socket) {
        std::uint32_t Sizes[2] = {};
        if (!ReadAll(Socket, Sizes, sizeof Sizes)) return;
        std::vector<std::uint8_t> Request(Sizes[0]), Reply(Sizes[1], 0x5A);
        while (ReadAll(Socket, Request.data(), Request.size()) &&
               Socket.SendBuffer(Reply.data(), Reply.size(), TimeoutMs) == Reply.size()) {
        }
    }
    korvex::testing::ChildProcess Child;
};

// The wire sizes of one request and its reply.
struct TExchangeSize {
    std::uint32_t Request = 0;
    std::uint32_t Reply = 0;
    int Requests = 0;  // traced
};

// The real client's trace of its last request and reply.
void NoteSizes(void* Data, const rezezo::TRemoteTraceRecord& Record) {
    auto& Size = *static_cast<TExchangeSize*>(Data);
    if (Record.EventType == std::uint8_t(rezezo::TRemoteTraceEvent::Request)) {
        Size.Request = Record.RequestSize;
        ++Size.Requests;
    }
    if (Record.EventType == std::uint8_t(rezezo::TRemoteTraceEvent::Reply)) Size.Reply = Record.ReplySize;
}

// The server's table: the indexed rows in a database of the server child,
// written by the child's own engine before it listens.
rezezo::server::testing::TServerChildSetup ServedRows() {
    rezezo::server::testing::TServerChildSetup Setup;
    // Idle connections stay while the local scans run.
    Setup.ConnectionTimeout = 3600;
    Setup.Configure = [](rezezo::TConfiguration& Configuration) {
        Configuration.AddUser(User, Password, 10, false, "");
        bool Failed = false;
        Configuration.AddDatabase("Baza", "", "baza", Failed);
        Configuration.AddDatabaseUser("Baza", User, rezezo::RightBit(rezezo::drRead));
        fs::create_directory("baza");
        rezezo::server::testing::InLocalFolder("baza", [](rezezo::TDataDirectory& Directory) {
            korvex::bench::CreateIndexedRowTable(Directory, "Promet", korvex::bench::IndexedRows(RowCount));
        });
    };
    return Setup;
}

// A logged-in remote session of the server's database.
struct TRemote {
    rezezo::TDataSession Session;
    rezezo::TDataDirectory* Directory = nullptr;

    TRemote(const TServerChild& Server, TWire Wire) {
        Server.Aim(Session, User, Password);
        Session.RemoteTimeout = TimeoutMs / 1000;
        if (Wire == TWire::Compressed) Session.RemoteCompression = 1;
        if (Wire == TWire::Encrypted) Session.SetRemoteEncryption(true);
        Session.Login();
        rezezo::TOpenDirectoryOptions Options;
        Options.DatabaseName = "Baza";
        Directory = Session.OpenDataDirectory(Options);
    }
    ~TRemote() {
        if (Session.LoggedIn()) Session.Logout();
    }
    std::unique_ptr<rezezo::TDataCursor> Cursor() {
        auto C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        C->SetTableName("Promet");
        C->OpenCursor();
        C->SetIndexName("PoImenu");
        return C;
    }
};

struct TSetup {
    korvex::testing::TempDir Dir;
    std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(RowCount);
    double Sum = korvex::bench::SumOfAmount(Rows);
    // Forked before this process's engine starts: the child's engine is
    // its own.
    std::unique_ptr<TServerChild> Server;
    std::unique_ptr<TEchoChild> Echo = std::make_unique<TEchoChild>();
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* LocalSession = nullptr;
    std::unique_ptr<rezezo::TDataCursor> Local;
    sqlite3* Peer = nullptr;
    std::unique_ptr<TRemote> Remotes[3];
    std::unique_ptr<rezezo::TDataCursor> RemoteScan, RemoteBlocks, RemoteBegin[3];
    std::unique_ptr<TSessionClient> Raw[3];
    std::size_t AmountAt = 0;  // the amount's has-value byte in a record

    TSetup() {
        fs::create_directory(Dir.path() / "server");
        fs::create_directory(Dir.path() / "db");
        Server = std::make_unique<TServerChild>((Dir.path() / "server").string(), ServedRows());

        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(LocalSession);
        rezezo::TDataDirectory* Directory = LocalSession->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
        Local = korvex::bench::CreateIndexedRowTable(*Directory, "Promet", Rows);
        Local->SetIndexName("PoImenu");
        AmountAt = Local->GetFieldDesc(fAmount)->NullOffset();

        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").string().c_str(), &Peer), Peer);
        Exec(Peer, "PRAGMA synchronous=OFF");
        korvex::bench::CreateIndexedRowPeerTable(Peer);
        korvex::bench::InsertIndexedRows(Peer, Rows);

        for (TWire Wire : Wires) {
            const int W = int(Wire);
            Remotes[W] = std::make_unique<TRemote>(*Server, Wire);
            RemoteBegin[W] = Remotes[W]->Cursor();
            Raw[W] = std::make_unique<TSessionClient>();
            TSessionClient& C = *Raw[W];
            C.ReplyTimeoutMs = TimeoutMs;
            if (C.Open(Server->MainPort(), 42600, Wire == TWire::Encrypted) != 0) Abort("the raw connect failed");
            if (Wire == TWire::Encrypted) C.UseCipher("quorndapelt");
            if (C.Login(User, Password) != 0) Abort("the raw login failed");
            if (Wire == TWire::Compressed) C.Level = 1;
        }
        RemoteScan = Remotes[0]->Cursor();
        RemoteBlocks = Remotes[0]->Cursor();
        if (RemoteScan->GetRecordSize() != Local->GetRecordSize() || RemoteScan->KeyLength() != Local->KeyLength())
            Abort("the remote cursor's records differ from the local one's");
    }
    ~TSetup() {
        for (auto& C : Raw) C.reset();
        RemoteScan.reset();
        RemoteBlocks.reset();
        for (auto& C : RemoteBegin) C.reset();
        for (auto& R : Remotes) R.reset();
        sqlite3_close(Peer);
        Local.reset();
        Installed.engine().FreeSession(LocalSession);
        Installed.engine().Stop();
        if (Server->StopAndExit() != 0) std::fprintf(stderr, "server_bench: the server child did not end cleanly\n");
    }
    double AmountOf(const std::uint8_t* Record) const { return korvex::bench::IndexedRowAmount(Record, AmountAt); }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

// GetNextRecord from the first record to the end.
void ScanRecords(benchmark::State& State, rezezo::TDataCursor& C, const std::string& Side) {
    TSetup& S = Setup();
    std::vector<std::uint8_t> Record(C.GetRecordSize());
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        C.SetToBegin();
        while (C.GetNextRecord(Record.data()) == rezezo::REZEZO_NONE) {
            Total += S.AmountOf(Record.data());
            ++Count;
        }
        CheckTotals(Side, Count, Total, S.Sum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_Rezezo_LocalScan(benchmark::State& State) { ScanRecords(State, *Setup().Local, "local"); }

void BM_Rezezo_RemoteScan(benchmark::State& State) {
    rezezo::TDataCursor& C = *Setup().RemoteScan;
    C.ReadAheadRecordCount = std::int32_t(State.range(0));
    ScanRecords(State, C, "remote, read-ahead " + std::to_string(State.range(0)));
}

// 1270 with a count of 200 over the real client's connection and cursor,
// from SetToBegin until the server answers EOF.
void BM_Rezezo_RemoteBlocks(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.RemoteBlocks;
    rezezo::TDataSession& Session = C.GetSession();
    const std::uint32_t RecordSize = C.GetRecordSize();
    const std::uint16_t KeyLength = std::uint16_t(C.KeyLength());
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        C.SetToBegin();
        std::uint16_t Code = rezezo::REZEZO_NONE;
        while (Code == rezezo::REZEZO_NONE) {
            rezezo::SessionRequest(
                Session, rezezo::REQUEST_READNEXTRECORDBLOCK,
                [&](rezezo::TRemoteItemWriter& W) {
                    rezezo::WriteReadRecordBlock(W, rezezo::REQUEST_READNEXTRECORDBLOCK,
                                                 {C.RemoteHandle, 0, {}, false, BlockSize});
                },
                [&] { Session.Exchange(); },
                [&](rezezo::TRemoteItemReader& R) {
                    const rezezo::TRecordBlockReply Reply = rezezo::ReadRecordBlockReply(R, RecordSize, KeyLength);
                    Code = Reply.Code;
                    for (std::int32_t Slot = 0; Slot < Reply.Block.Count; ++Slot)
                        Total += S.AmountOf(Reply.Block.Records.data() + std::size_t(Slot) * RecordSize);
                    Count += std::uint64_t(Reply.Block.Count);
                });
        }
        if (Code != rezezo::REZEZO_EOF) Abort("remote blocks: the scan ended with " + std::to_string(Code));
        CheckTotals("remote blocks", Count, Total, S.Sum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_SQLite_Scan(benchmark::State& State) {
    TSetup& S = Setup();
    korvex::bench::ScanIndexedRowsByName(State, S.Peer, RowCount, [&](std::uint64_t Count, double Total) {
        CheckTotals("SQLite", Count, Total, S.Sum);
    });
}

// 1240 and its reply: the server's clock as a date, 8 bytes.
bool AskTime(TSessionClient& C) {
    if (!C.Send(rezezo::REQUEST_GETDATETIME) || !C.Receive(TimeoutMs) || C.Header.Code != 0) return false;
    return C.Items.ReadDouble() > 40'000;  // a day of this century
}

TExchangeSize RawSize(TWire Wire) {
    TSessionClient& C = *Setup().Raw[int(Wire)];
    if (!AskTime(C)) Abort(std::string("1240 failed, ") + WireName(Wire));
    return {std::uint32_t(C.SentSize), std::uint32_t(C.Wire.size())};
}

void BM_Rezezo_Raw1240(benchmark::State& State, TWire Wire) {
    TSessionClient& C = *Setup().Raw[int(Wire)];
    for (auto _ : State)
        if (!AskTime(C)) Abort(std::string("1240 failed, ") + WireName(Wire));
}

TExchangeSize ClientSize(TWire Wire) {
    TSetup& S = Setup();
    rezezo::TDataSession& Session = S.Remotes[int(Wire)]->Session;
    TExchangeSize Size;
    Session.SetRemoteTraceHook(&Size, NoteSizes);
    Session.RemoteTrace = true;
    S.RemoteBegin[int(Wire)]->SetToBegin();
    Session.RemoteTrace = false;
    if (Size.Requests != 1 || Size.Reply == 0) Abort("the client's SetToBegin was not one traced 190");
    return Size;
}

void BM_Rezezo_Client190(benchmark::State& State, TWire Wire) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.RemoteBegin[int(Wire)];
    // Each pass is one request of its own, not a state the client kept.
    ClientSize(Wire);
    for (auto _ : State) {
        C.SetToBegin();
        if (!C.Bof() || C.GetLastRequestCode() != rezezo::REQUEST_SETTOBEGIN) Abort("190 left the cursor off its start");
    }
}

// The echo of Size's byte counts on one connection of its own.
void BM_Echo(benchmark::State& State, TExchangeSize Size) {
    korvex::os::TDataSocket Socket;
    if (!Socket.Open("", "127.0.0.1", Setup().Echo->Port, "", TimeoutMs)) Abort("the echo connect failed");
    const std::uint32_t Sizes[2] = {Size.Request, Size.Reply};
    if (Socket.SendBuffer(Sizes, sizeof Sizes, TimeoutMs) != sizeof Sizes) Abort("the echo sizes did not go out");
    std::vector<std::uint8_t> Request(Size.Request, 0xA5), Reply(Size.Reply);
    for (auto _ : State) {
        if (Socket.SendBuffer(Request.data(), Request.size(), TimeoutMs) != Request.size() ||
            !TEchoChild::ReadAll(Socket, Reply.data(), Reply.size()))
            Abort("the echo failed");
    }
    State.counters["request_bytes"] = Size.Request;
    State.counters["reply_bytes"] = Size.Reply;
}

// A connection of its own for every exchange: the server hands each to a
// cached connection thread, the echo child answers it in its accept loop.
void BM_Rezezo_ConnectClose(benchmark::State& State) {
    const std::uint16_t Port = Setup().Server->MainPort();
    for (auto _ : State) {
        TSessionClient C;
        C.ReplyTimeoutMs = TimeoutMs;
        if (C.Open(Port, 42600, false) != 0) Abort("a cycle's connect failed");
        if (C.Login(User, Password) != 0) Abort("a cycle's login failed");
        if (!AskTime(C)) Abort("a cycle's 1240 failed");
    }
}

void BM_Echo_ConnectClose(benchmark::State& State) {
    const TExchangeSize Size = RawSize(TWire::Plain);
    const std::uint32_t Sizes[2] = {Size.Request, Size.Reply};
    std::vector<std::uint8_t> Request(Size.Request, 0xA5), Reply(Size.Reply);
    for (auto _ : State) {
        korvex::os::TDataSocket Socket;
        if (!Socket.Open("", "127.0.0.1", Setup().Echo->Port, "", TimeoutMs) ||
            Socket.SendBuffer(Sizes, sizeof Sizes, TimeoutMs) != sizeof Sizes ||
            Socket.SendBuffer(Request.data(), Request.size(), TimeoutMs) != Request.size() ||
            !TEchoChild::ReadAll(Socket, Reply.data(), Reply.size()))
            Abort("an echo cycle failed");
    }
}

std::string Named(const char* Name, TWire Wire) { return std::string(Name) + "/" + WireName(Wire); }

// In milliseconds like the scans, so that the ratios' printed and JSON
// times all have one unit.
void RegisterRoundTrips() {
    for (TWire Wire : Wires) {
        benchmark::RegisterBenchmark(Named("BM_Rezezo_Raw1240", Wire).c_str(), BM_Rezezo_Raw1240, Wire)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Named("BM_Echo_Raw1240", Wire).c_str(),
                                     [Wire](benchmark::State& S) { BM_Echo(S, RawSize(Wire)); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Named("BM_Rezezo_Client190", Wire).c_str(), BM_Rezezo_Client190, Wire)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Named("BM_Echo_Client190", Wire).c_str(),
                                     [Wire](benchmark::State& S) { BM_Echo(S, ClientSize(Wire)); })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

BENCHMARK(BM_Rezezo_LocalScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_RemoteScan)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_RemoteBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_ConnectClose)->Iterations(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Echo_ConnectClose)->Iterations(10'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    RegisterRoundTrips();
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    for (const char* Run : {"BM_Rezezo_LocalScan", "BM_Rezezo_RemoteScan/1", "BM_Rezezo_RemoteScan/20",
                            "BM_Rezezo_RemoteScan/200", "BM_Rezezo_RemoteBlocks", "BM_SQLite_Scan"})
        if (const double* Ms = Reporter.Find(Run)) std::printf("%s: %.0f records/s\n", Run, RowCount / (*Ms / 1000.0));
    std::vector<korvex::bench::TRatio> Ratios;
    for (const char* ReadAhead : {"1", "20", "200"})
        Ratios.push_back({std::string("RemoteScan") + ReadAhead, std::string("BM_Rezezo_RemoteScan/") + ReadAhead,
                          "BM_Rezezo_LocalScan", std::string("read-ahead ") + ReadAhead, "local"});
    Ratios.push_back({"RemoteBlocks", "BM_Rezezo_RemoteBlocks", "BM_Rezezo_LocalScan", "blocks of 200", "local"});
    Ratios.push_back({"LocalScan", "BM_Rezezo_LocalScan", "BM_SQLite_Scan", "local", "SQLite"});
    Ratios.push_back({"RemoteScan200OverSQLite", "BM_Rezezo_RemoteScan/200", "BM_SQLite_Scan", "read-ahead 200",
                      "SQLite"});
    for (TWire Wire : Wires) {
        Ratios.push_back({Named("Raw1240", Wire), Named("BM_Rezezo_Raw1240", Wire), Named("BM_Echo_Raw1240", Wire),
                          "ours", "echo"});
        Ratios.push_back({Named("Client190", Wire), Named("BM_Rezezo_Client190", Wire),
                          Named("BM_Echo_Client190", Wire), "ours", "echo"});
    }
    Ratios.push_back({"ConnectClose", "BM_Rezezo_ConnectClose/iterations:10000",
                      "BM_Echo_ConnectClose/iterations:10000", "ours", "accept loop"});
    korvex::bench::WriteRatios(Reporter, "server_bench.json", Ratios);
    benchmark::Shutdown();
    return 0;
}
