// A hundred hostile or broken clients beside twenty sessions doing the
// shop's load: broken frames, requests before login, and after login bad
// items, huge counts, foreign and random handles, codes of other servers.
// The server never hangs on one (each connection is answered or closed
// within the connection timeout and 2 s more, counted in the server's own
// progress), never crashes (it stops cleanly with status 0), and the
// load's counts stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/server/acceptance/shop_testsupport.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using rezezo::server::testing::DeflatedZeros;
using rezezo::server::testing::TRawClient;
using rezezo::server::testing::TSessionClient;
using Clock = std::chrono::steady_clock;

// The clients take the catalogue's 27 cases in turn: 100 = 3 * 27 + 19, so the first 19 cases run
// four times and the other eight three times.
constexpr int HostileClients = 100;
// The timeout is in seconds and the limit in milliseconds; a timeout of 10 would give 12,000.
constexpr std::uint32_t EndWithinMs = (ShopConnectionTimeout + 2) * 1000u;

std::vector<std::uint8_t> Filled(std::size_t Count, std::uint8_t Value) {
    return std::vector<std::uint8_t>(Count, Value);
}

// The server's progress as a steady client of its own sees it: one
// request every 100 ms, each answer noted with the time it was sent. A
// connection still open past its limit is a hang only once the server has
// since answered this client again and again: a machine too busy to run
// the server stretches the wait, it does not fail the run.
class TServerProgress {
public:
    // Run starts on the new thread while the constructor is still at work, so everything it uses
    // must be initialised before Probe.
    explicit TServerProgress(std::uint16_t Port) : Port(Port), Probe([this] { Run(); }) {}
    ~TServerProgress() {
        // The flag ends both loops of Run, but a request under way is waited for first, so the
        // join can take as long as that request does.
        Done.store(true);
        Probe.join();
    }
    // The thread holds this object's address, so a copy or an assignment could not take it over.
    TServerProgress(const TServerProgress&) = delete;
    TServerProgress& operator=(const TServerProgress&) = delete;

    // The server answered three requests sent after When.
    bool MovedOnSince(Clock::time_point When) const {
        std::lock_guard<std::mutex> Guard(Lock);
        // What counts is when a request was sent, not when its answer came. An answer arriving
        // after When to a request sent before it proves nothing about the time since.
        return std::count_if(Answered.begin(), Answered.end(), [&](Clock::time_point T) { return T > When; }) >= 3;
    }

private:
    // The outer loop connects and logs in, and the inner one asks until a request fails. A failure
    // leads back to a new client and a new login, so a lost connection does not end the
    // measurement.
    void Run() {
        while (!Done.load()) {
            TSessionClient Client("STALEN", 8);
            // A minute of patience, so that a slow answer on a busy machine is not taken for a
            // lost connection.
            Client.ReplyTimeoutMs = 60000;
            if (Client.Open(Port) != 0 || Client.Login(WriterUser, WriterPassword) != 0) {
                // The server stopped at the test's end, or refused: try again later.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            while (!Done.load()) {
                // Taken before the request goes out, as MovedOnSince needs, but stored only once
                // the answer has come.
                const auto Sent = Clock::now();
                if (Client.Ask(REQUEST_GETDATETIME) != 0) break;
                {
                    std::lock_guard<std::mutex> Guard(Lock);
                    Answered.push_back(Sent);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    const std::uint16_t Port;
    std::atomic<bool> Done{false};
    mutable std::mutex Lock;
    std::vector<Clock::time_point> Answered;
    // Declared last on purpose: members are initialised in this order, and the thread uses Port,
    // Done, Lock and Answered at once.
    std::thread Probe;
};

// What every hostile client knows of the shop.
struct THostileShop {
    // The test fills this structure before the first hostile thread starts. The threads only read
    // it, so it needs no lock.
    std::uint16_t Port = 0;
    std::uint32_t RecordSize = 0;
    std::uint16_t KeyLength = 0;
    std::vector<std::uint8_t> Bomb;
    // A cursor of another session (which stays, dead, once idle).
    std::uint32_t ForeignCursor = 0;
    // Not owned; the test keeps the object alive until the threads are joined.
    const TServerProgress* Progress = nullptr;
};

// The connection ends (the server closes it, any replies read), or the
// reply Waiting for comes, before Since + LimitMs or before the server has
// moved on since then; a hard cap of two minutes ends a real hang.
bool EndsOrAnswers(TRawClient& Client, Clock::time_point Since, std::uint32_t LimitMs, const TServerProgress& Progress,
                   bool Waiting) {
    // A connection still open at Limit is not yet a failure. Progress must also show three
    // requests sent after Limit and answered; as one goes out about every 100 ms, a server with
    // time to run shows that within roughly a third of a second.
    const auto Limit = Since + std::chrono::milliseconds(LimitMs);
    const auto Cap = Since + std::chrono::minutes(2);
    for (;;) {
        if (Client.Receive(200)) {
            // With Waiting set, the first message received settles the matter. Without it, replies
            // are read and dropped, and only the end of the connection counts as success.
            if (Waiting) return true;
            continue;
        }
        if (Client.ClosedWithin(50)) return true;
        const auto Now = Clock::now();
        if (Now >= Cap || (Now >= Limit && Progress.MovedOnSince(Limit))) return false;
    }
}

// Each hostile thread has one of its own, so nothing in it is locked. The test merges Hangs under
// a lock once the case is over.
struct THostile {
    TSessionClient Client{"ZLOBEN", 9};
    const TServerProgress* Progress = nullptr;
    // Seeded by the test, so that a run with the same seed draws the same handles, codes and
    // bytes.
    std::mt19937 Random;
    std::uint32_t Cursor = 0;
    // Requests whose reply did not come while the connection stayed open.
    std::vector<std::string> Hangs;
};

// Each request is answered or its connection ends, within the limit.
void Asked(THostile& H, std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Items = {}) {
    // Taken before Ask, so the time Ask itself waits counts towards the limit.
    const auto Sent = Clock::now();
    // Any reply satisfies this, an error code included; only -1, no reply at all, leads on to the
    // longer wait. If the connection has ended, that wait returns true at once and no hang is
    // noted.
    if (H.Client.Ask(Code, Items) == -1 && !EndsOrAnswers(H.Client, Sent, EndWithinMs, *H.Progress, true))
        H.Hangs.push_back("request " + std::to_string(Code) + " neither answered nor closed");
}
// Sends the payload exactly as given, with compression byte 0, for items that the writer used by
// Asked would not produce in such a broken form.
void AskedRaw(THostile& H, std::uint16_t Code, const std::vector<std::uint8_t>& Payload) {
    const auto Sent = Clock::now();
    H.Client.SendRaw(TRawClient::RawMessage(Code, 0, Payload));
    if (!H.Client.Receive(EndWithinMs) && !EndsOrAnswers(H.Client, Sent, EndWithinMs, *H.Progress, true))
        H.Hangs.push_back("raw request " + std::to_string(Code) + " neither answered nor closed");
}

bool Connected(THostile& H, const THostileShop& Shop) { return H.Client.Open(Shop.Port) == 0; }
// Connected, LoggedIn and WithCursor build on each other, and each returns false at the first step
// that fails. A case then simply returns, and the test still checks that its connection ends.
bool LoggedIn(THostile& H, const THostileShop& Shop) {
    return Connected(H, Shop) && H.Client.Login(WriterUser, WriterPassword) == 0;
}
// Logged in with a cursor of Promet open.
bool WithCursor(THostile& H, const THostileShop& Shop) {
    if (!LoggedIn(H, Shop)) return false;
    if (H.Client.Ask(REQUEST_OPENDATADIR, [&](TRemoteItemWriter& W) {
            WriteOpenDirectory(W, {ShopDatabase, false}, H.Client.Version);
        }) != 0)
        return false;
    // The reply's items are read before the next Ask: the directory handle goes into the cursor's
    // creation, and the cursor handle into its opening.
    const std::uint32_t Directory = ReadOpenDirectoryReply(H.Client.Items).Handle;
    if (H.Client.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }) != 0) return false;
    H.Cursor = ReadHandle(H.Client.Items);
    return H.Client.Ask(REQUEST_OPENCURSOR,
                        [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {H.Cursor, "Promet", false, false}); }) == 0;
}
// A well-formed position before the first record: a zeroed key of the right length, Bof true and
// Eof false. Requests that use it are thus wrong only in the part their case is about.
TClientPosition Nowhere(const THostileShop& Shop) { return {Filled(Shop.KeyLength, 0), true, false}; }

struct THostileCase {
    const char* Name;
    std::function<void(THostile&, const THostileShop&)> Act;
};

// Each entry pairs a name for the report with an action that is run on a fresh, unconnected
// client. The actions do not judge the end of the connection; the test does that for all of them
// alike.
std::vector<THostileCase> Catalogue() {
    const auto Frame = [](std::function<std::vector<std::uint8_t>(const THostileShop&)> Make) {
        // Make is captured by value because the returned action runs long after Catalogue has
        // ended. Only the socket is connected, without a connect request, so the frame is the
        // first thing the server reads.
        return [Make](THostile& H, const THostileShop& Shop) {
            if (H.Client.Connect(Shop.Port)) H.Client.SendRaw(Make(Shop));
        };
    };
    // The message carries 13 payload bytes while its total says Size, which may be too small or
    // beyond the limit.
    const auto Total = [Frame](std::uint32_t Size) {
        return Frame([Size](const THostileShop&) {
            return TRawClient::RawMessage(REQUEST_GETDATETIME, 0, Filled(13, 1), Size);
        });
    };
    const auto BeforeLogin = [](std::uint16_t Code) {
        // Connected but not logged in, with 24 filler bytes as the payload. The numbers in the
        // case names are the request codes.
        return [Code](THostile& H, const THostileShop& Shop) {
            if (Connected(H, Shop)) AskedRaw(H, Code, Filled(24, 0x11));
        };
    };
    return {
        {"wrong digest", Frame([](const THostileShop&) {
             auto M = TRawClient::RawMessage(REQUEST_GETDATETIME, 0, Filled(13, 1));
             // Flipping all the bits of a byte changes it whatever its value, so the digest is
             // certain not to match.
             M[3] ^= 0xFF;
             return M;
         })},
        {"total 8", Total(8)},
        {"total 26", Total(26)},
        {"total past the limit", Total(RemoteMaxMessageSize + 8)},
        {"payload size above the total", Frame([](const THostileShop&) {
             auto M = TRawClient::RawMessage(REQUEST_GETDATETIME, 0, Filled(13, 1));
             // Low byte first, E8 03 reads as 0x03E8, a payload size of 1000 in a message that
             // carries 13 bytes.
             M[RemotePayloadSizeOffset] = 0xE8;
             M[RemotePayloadSizeOffset + 1] = 0x03;
             return M;
         })},
        {"compression byte 1 over garbage", Frame([](const THostileShop&) {
             return TRawClient::RawMessage(REQUEST_GETDATETIME, 1, Filled(45, 0xA7));
         })},
        {"compression bomb", Frame([](const THostileShop& Shop) {
             return TRawClient::RawMessage(REQUEST_GETDATETIME, 1, Shop.Bomb);
         })},
        {"a stall mid-message",
         [](THostile& H, const THostileShop& Shop) {
             if (H.Client.Connect(Shop.Port))
                 H.Client.SendRaw(TRawClient::RawMessage(REQUEST_GETDATETIME, 0, Filled(45, 1)).data(), 10);
         }},
        {"a drip mid-message",
         [](THostile& H, const THostileShop& Shop) {
             if (!H.Client.Connect(Shop.Port)) return;
             const auto M = TRawClient::RawMessage(REQUEST_GETDATETIME, 0, Filled(45, 1));
             H.Client.SendRaw(M.data(), RemoteHeaderSize);
             // After a whole header, one byte follows every 400 ms, about 18 s for the 45 payload
             // bytes. The connection is therefore not idle, though the message stays incomplete.
             // The drip stops early once the socket has something to read, such as a reply or the
             // server's close.
             for (std::size_t I = RemoteHeaderSize; I < M.size() && !H.Client.Socket.WaitForData(400); ++I)
                 H.Client.SendRaw(&M[I], 1);
         }},
        {"60 before login", BeforeLogin(REQUEST_OPENDATADIR)},
        {"140 before login", BeforeLogin(REQUEST_CREATECURSOR)},
        {"150 before login", BeforeLogin(REQUEST_OPENCURSOR)},
        {"270 before login", BeforeLogin(REQUEST_APPENDRECORD)},
        {"800 before login", BeforeLogin(REQUEST_PREPARESTMT)},
        {"a truncated item",
         [](THostile& H, const THostileShop& Shop) {
             // The item's length, low byte first, says 100, but resizing to 14 leaves only 10
             // bytes after it.
             std::vector<std::uint8_t> Payload = {100, 0, 0, 0};
             Payload.resize(14, 'x');
             if (LoggedIn(H, Shop)) AskedRaw(H, REQUEST_OPENDATADIR, Payload);
         }},
        {"a 300-byte name",
         [](THostile& H, const THostileShop& Shop) {
             // 44 + 1 * 256 = 300, and 4 + 300 = 304, so this item is complete and it is the
             // length of the name that is wrong.
             std::vector<std::uint8_t> Payload = {44, 1, 0, 0};
             Payload.resize(304, 'y');
             if (LoggedIn(H, Shop)) AskedRaw(H, REQUEST_OPENDATADIR, Payload);
         }},
        {"a record one byte short",
         [](THostile& H, const THostileShop& Shop) {
             if (!WithCursor(H, Shop)) return;
             Asked(H, REQUEST_APPENDRECORD, [&](TRemoteItemWriter& W) {
                 WriteRecordChange(W, REQUEST_APPENDRECORD,
                                   {H.Cursor, Nowhere(Shop), Filled(Shop.RecordSize - 1, 0), false, false, {}});
             });
         }},
        {"2^31 records at once",
         [](THostile& H, const THostileShop& Shop) {
             if (!WithCursor(H, Shop)) return;
             // The same bit pattern is sent in three forms: 0x80000000 as an unsigned count,
             // INT32_MIN as the signed one, and the unsigned one again written by hand after the
             // cursor handle.
             Asked(H, REQUEST_GETNEXTRECORD,
                   [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {H.Cursor, Nowhere(Shop), 0x80000000u}); });
             Asked(H, REQUEST_READFIRSTRECORDBLOCK, [&](TRemoteItemWriter& W) {
                 WriteReadRecordBlock(W, REQUEST_READFIRSTRECORDBLOCK, {H.Cursor, 0, {}, false, INT32_MIN});
             });
             Asked(H, REQUEST_REFRESHRECORDBLOCK, [&](TRemoteItemWriter& W) {
                 W.WriteInteger<std::uint32_t>(H.Cursor);
                 W.WriteInteger<std::uint32_t>(0x80000000u);
             });
         }},
        {"a procedure with 65,535 parameters",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             Asked(H, REQUEST_PROCEDURE, [](TRemoteItemWriter& W) {
                 W.WriteText("Echo");
                 // The count announces 65,535 parameters and none follow, so it cannot be taken at
                 // its word.
                 W.WriteInteger<std::uint16_t>(65535);
             });
         }},
        {"random handles",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             for (const std::uint16_t Code : {REQUEST_OPENCURSOR, REQUEST_GETCURRECORD, REQUEST_CLOSECURSOR,
                                              REQUEST_FREESTMT, REQUEST_CLOSEDATADIR}) {
                 // Drawn anew for each code, and captured by value in the lambda below.
                 const std::uint32_t Handle = H.Random();
                 Asked(H, Code, [Handle](TRemoteItemWriter& W) { WriteHandle(W, Handle); });
             }
         }},
        {"another session's handles",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             // Unlike the random ones, this handle was really given out by the server, but to the
             // test's Owner, who logged in on another connection.
             for (const std::uint16_t Code : {REQUEST_GETCURRECORD, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR})
                 Asked(H, Code, [&](TRemoteItemWriter& W) { WriteHandle(W, Shop.ForeignCursor); });
         }},
        {"random unknown codes",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             for (int I = 0; I < 5; ++I) {
                 std::uint16_t Code = 0;
                 // Draws again until the code has no name, so that no real request is sent by
                 // chance.
                 do Code = std::uint16_t(H.Random());
                 while (!RequestName(Code).empty());
                 Asked(H, Code);
             }
         }},
        {"admin codes on the main port",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             // The login is that of an ordinary writer on the main port. These go out without
             // items; the session removal below carries a session number.
             for (const std::uint16_t Code : {REQUEST_GETUSERNAMES, REQUEST_STOPSERVER, REQUEST_GETSESSIONS,
                                              REQUEST_MODIFYCONFIG, REQUEST_DELETEUSER})
                 Asked(H, Code);
             Asked(H, REQUEST_REMOVESESSION, [](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(1); });
         }},
        {"780 outside a callback",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             // No callback has been started on this connection, so the answer belongs to nothing.
             Asked(H, REQUEST_CALLBACKRESPONSE, [](TRemoteItemWriter& W) { W.WriteInteger<std::uint8_t>(1); });
         }},
        {"a second connect",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             // SendConnect does its own waiting for the reply, so this does not go through Asked.
             // It is a hang only if there is neither a reply nor a close.
             if (H.Client.SendConnect() == -1 && !H.Client.ClosedWithin(100)) H.Hangs.push_back("second connect");
         }},
        {"login blocks of bad lengths",
         [](THostile& H, const THostileShop& Shop) {
             if (!Connected(H, Shop)) return;
             // Three broken forms: no bytes at all, a length of 7 with only 3 bytes behind it, and
             // a length of 0xFFFFFFFF. If the server closes after one of them, the rest count as
             // ended.
             AskedRaw(H, REQUEST_LOGIN, {});
             AskedRaw(H, REQUEST_LOGIN, {7, 0, 0, 0, 1, 2, 3});
             AskedRaw(H, REQUEST_LOGIN, Filled(260, 0xFF));
         }},
        {"random bytes",
         [](THostile& H, const THostileShop& Shop) {
             if (!LoggedIn(H, Shop)) return;
             std::vector<std::uint8_t> Noise(200);
             for (std::uint8_t& Byte : Noise) Byte = std::uint8_t(H.Random());
             // Sent after a proper login but without any framing, so the server reads random bytes
             // where a header should be.
             H.Client.SendRaw(Noise);
         }},
    };
}

TEST(ShopHostileClients, NeitherHangNorCrashTheServerNorTouchTheLoadsCounts) {
    const unsigned Seed = AcceptanceSeed();
    SCOPED_TRACE("seed " + std::to_string(Seed));
    TShopServer Shop;
    THostileShop Known;
    Known.Port = Shop.MainPort();
    // Far past the limit once inflated, about 128 KiB as sent.
    Known.Bomb = DeflatedZeros(std::uint64_t(RemoteMaxMessageSize) * 2);
    {
        TShopSession Probe = Shop.Login(WriterUser, WriterPassword);
        TDataCursor Promet(*Probe.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        // The sizes are taken from the engine's own cursor, so the hostile requests can be right
        // or exactly one byte off.
        Known.RecordSize = Promet.GetRecordSize();
        Known.KeyLength = Promet.KeyLength();
        Probe.Session->Logout();
    }
    // Still running when the server is stopped below; Run then goes on trying to connect until
    // this object is destroyed at the end of the test.
    const TServerProgress Progress(Shop.MainPort());
    Known.Progress = &Progress;
    THostile Owner;
    Owner.Progress = &Progress;
    Owner.Random.seed(Seed);
    // Opens the cursor that the foreign-handle case will name. Owner stays in scope until the
    // threads are joined.
    ASSERT_TRUE(WithCursor(Owner, Known));
    Known.ForeignCursor = Owner.Cursor;

    TShopLoadResult Load;
    // Load is written by this thread and read only after the join.
    std::thread Sessions([&] { Load = RunShopLoad(Shop, {20, 10, 1}); });
    const std::vector<THostileCase> Cases = Catalogue();
    std::mutex Lock;
    std::vector<std::string> Hangs;
    std::map<std::string, double> Slowest;  // seconds from the last byte to the end
    std::vector<std::thread> Hostiles;
    std::mt19937 Random(Seed);
    for (int I = 0; I < HostileClients; ++I) {
        const THostileCase& Case = Cases[std::size_t(I) % Cases.size()];
        // Seed and start time are drawn here on the main thread, so they depend on the test's seed
        // alone and not on how the threads are scheduled. The starts are spread over 0 to 2999 ms,
        // while the load is getting under way.
        const unsigned Own = unsigned(Random());
        const int StartMs = int(Random() % 3000);
        // Own and StartMs change with each turn of the loop and are captured by value. Case refers
        // into Cases, which is not changed while the threads run.
        Hostiles.emplace_back([&Case, &Known, &Lock, &Hangs, &Slowest, Own, StartMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(StartMs));
            THostile H;
            H.Progress = Known.Progress;
            H.Random.seed(Own);
            H.Client.ReplyTimeoutMs = EndWithinMs;
            try {
                Case.Act(H, Known);
            } catch (const std::exception&) {
                // The raw client's reading of a refusal it did not expect
                // (a second connect's); the server's side is what counts.
            }
            // The clock starts again after the case's last action, and replies no longer count:
            // the client falls silent, and the server has to end the connection.
            const auto Sent = Clock::now();
            if (!EndsOrAnswers(H.Client, Sent, EndWithinMs, *Known.Progress, false))
                H.Hangs.push_back("the connection stayed open");
            const double Seconds = std::chrono::duration<double>(Clock::now() - Sent).count();
            // Taken only after the waiting is over, so the clients do not hold each other up.
            std::lock_guard<std::mutex> Guard(Lock);
            for (const std::string& Hang : H.Hangs) Hangs.push_back(std::string(Case.Name) + ": " + Hang);
            // A name not seen before starts at 0, and max keeps the slowest of the clients that
            // ran this case.
            Slowest[Case.Name] = std::max(Slowest[Case.Name], Seconds);
        });
    }
    for (std::thread& Each : Hostiles) Each.join();
    Sessions.join();

    for (const auto& [Name, Seconds] : Slowest) std::printf("%-36s ended after %.2f s at most\n", Name.c_str(), Seconds);
    EXPECT_EQ(Hangs, std::vector<std::string>{});
    EXPECT_EQ(Load.Failures, std::vector<std::string>{});
    // Twenty sessions with ten transactions each, all of which must be committed in spite of the
    // hostile clients.
    EXPECT_EQ(Load.Committed, 200);
    // The stop comes before the local checks, so the folder is read with no server at work on it.
    EXPECT_EQ(Shop.Child().StopAndExit(), 0);
    EXPECT_EQ(Shop.LocalCount("Promet"), 200 * SalesPerTransaction);
    // Each committed transaction adds one to the counters, so their sum is 200, while Promet holds
    // SalesPerTransaction records for each.
    EXPECT_EQ(Shop.LocalCounterSum(), 200);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
