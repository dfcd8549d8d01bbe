/*
 * Tests of the engine component, run against the one shared engine that the fixture hands out as
 * GlobalEngine() for the component and Engine() for the engine object behind it. Settings go in
 * through the component and are checked on the engine object, so a setter that fails to write
 * through is caught. For events the direction is reversed: a handler is set on the component and
 * the engine object is then called directly. Tests that start a server engine put a
 * RecordingServerFactory in place before SetActive(true), and it logs the server's life into the
 * same list as the handlers.
 */
#include "engine/dataset/rezezo_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "engine/core/engine_error.h"
#include "engine/dataset/component_layer_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::ComponentLayerTest;
using korvex::testing::RecordingServerFactory;

using korvex::testing::DatabaseErrorMessage;

using EngineComponent = ComponentLayerTest;

// The fixture's layer holds the first reference, so Placed is the second and the next Create is
// the third, which raises.
TEST_F(EngineComponent, OneSharedInstanceAndAtMostTwoReferences) {
    TREZEZOEngine& Global = GlobalEngine();
    TREZEZOEngine* Placed = TREZEZOEngine::Create();
    EXPECT_EQ(Placed, &Global);
    EXPECT_EQ(DatabaseErrorMessage([] { TREZEZOEngine::Create(); }), "An engine component already exists");
    TREZEZOEngine::Release(Placed);
    EXPECT_EQ(TREZEZOEngine::Instance(), &Global);  // the layer still holds it
    // Works only if the refused Create counted no reference: had it done so, two would still be
    // held after the release of Placed and this Create would raise as well.
    TREZEZOEngine::Release(TREZEZOEngine::Create());
    EXPECT_THROW(TComponentLayer Second, std::logic_error);
}

TEST_F(EngineComponent, SettingRulesClampsAndWriteThrough) {
    TREZEZOEngine& E = GlobalEngine();
    TDataEngine& Data = Engine();
    EXPECT_EQ(E.EngineVersion(), "4.26 Build 3");
    E.SetEngineVersion("9");
    EXPECT_EQ(E.EngineVersion(), "4.26 Build 3");

    // Every value travels as std::int32_t so that one table can hold settings of 8, 16 and 32
    // bits. The rows cast it down, so a Value must fit the setting's own type.
    struct Row { const char* Name; std::function<void(std::int32_t)> Set; std::function<std::int32_t()> Read;
                 std::function<std::int32_t()> Engine; std::int32_t Value, Expected; };
    // The rows run in order on one engine, and some depend on the row before. A threshold of 101
    // is ignored and leaves the 40 just set, and a read lock count of 0 leaves the 7. Buffer
    // values below the lower bound are raised to it instead: 1000 becomes 8192.
    const Row Rows[] = {
        {"MaxTableDataBufferSize", [&](std::int32_t V) { E.SetMaxTableDataBufferSize(V); },
         [&] { return E.MaxTableDataBufferSize(); }, [&] { return Data.MaxTableDataBufferSize; }, 1000, 8192},
        {"MaxTableDataBufferCount", [&](std::int32_t V) { E.SetMaxTableDataBufferCount(V); },
         [&] { return E.MaxTableDataBufferCount(); }, [&] { return Data.MaxTableDataBufferCount; }, 1, 16},
        {"MaxTableIndexBufferSize", [&](std::int32_t V) { E.SetMaxTableIndexBufferSize(V); },
         [&] { return E.MaxTableIndexBufferSize(); }, [&] { return Data.MaxTableIndexBufferSize; }, 1000, 32768},
        {"MaxTableIndexBufferCount", [&](std::int32_t V) { E.SetMaxTableIndexBufferCount(V); },
         [&] { return E.MaxTableIndexBufferCount(); }, [&] { return Data.MaxTableIndexBufferCount; }, 1, 8},
        {"MaxTableBlobBufferSize", [&](std::int32_t V) { E.SetMaxTableBlobBufferSize(V); },
         [&] { return E.MaxTableBlobBufferSize(); }, [&] { return Data.MaxTableBlobBufferSize; }, 100, 8192},
        {"MaxTableBlobBufferCount", [&](std::int32_t V) { E.SetMaxTableBlobBufferCount(V); },
         [&] { return E.MaxTableBlobBufferCount(); }, [&] { return Data.MaxTableBlobBufferCount; }, 1, 32},
        {"MaxTableBlobBufferCount", [&](std::int32_t V) { E.SetMaxTableBlobBufferCount(V); },
         [&] { return E.MaxTableBlobBufferCount(); }, [&] { return Data.MaxTableBlobBufferCount; }, 500, 500},
        {"TableFilterIndexThreshhold", [&](std::int32_t V) { E.SetTableFilterIndexThreshhold(std::uint8_t(V)); },
         [&] { return E.TableFilterIndexThreshhold(); }, [&] { return Data.TableFilterIndexThreshhold; }, 40, 40},
        {"TableFilterIndexThreshhold", [&](std::int32_t V) { E.SetTableFilterIndexThreshhold(std::uint8_t(V)); },
         [&] { return E.TableFilterIndexThreshhold(); }, [&] { return Data.TableFilterIndexThreshhold; }, 101, 40},
        {"TableMaxReadLockCount", [&](std::int32_t V) { E.SetTableMaxReadLockCount(std::uint16_t(V)); },
         [&] { return E.TableMaxReadLockCount(); }, [&] { return Data.TableMaxReadLockCount; }, 7, 7},
        {"TableMaxReadLockCount", [&](std::int32_t V) { E.SetTableMaxReadLockCount(std::uint16_t(V)); },
         [&] { return E.TableMaxReadLockCount(); }, [&] { return Data.TableMaxReadLockCount; }, 0, 7},
        {"TableWriteLockWaitTime", [&](std::int32_t V) { E.SetTableWriteLockWaitTime(std::uint16_t(V)); },
         [&] { return E.TableWriteLockWaitTime(); }, [&] { return Data.TableWriteLockWaitTime; }, 9, 9},
    };
    for (const Row& R : Rows) {
        R.Set(R.Value);
        EXPECT_EQ(R.Read(), R.Expected) << R.Name << " " << R.Value;
        EXPECT_EQ(R.Engine(), R.Expected) << R.Name << " " << R.Value;
    }

    E.SetExtension(TREZEZOEngine::exData, "tbl");
    EXPECT_EQ(E.Extension(TREZEZOEngine::exData), ".tbl");
    EXPECT_EQ(Data.TableDataExtension, ".tbl");
    // This value already has its dot, so none is added; "tbl" above became ".tbl".
    E.SetExtension(TREZEZOEngine::exBlobTemp, ".tmb");
    EXPECT_EQ(Data.TableBlobTempExtension, ".tmb");
    E.SetEngineType(etServer);
    EXPECT_TRUE(Data.IsServer());
    E.SetEngineType(etClient);
    E.SetEngineSignature("KORVEX_SIG");
    EXPECT_EQ(Data.EngineSignature(), "KORVEX_SIG");
    E.SetLargeFileSupport(true);
    EXPECT_TRUE(Data.LargeFileSupport);
    E.SetLockFileName("other.lck");
    EXPECT_EQ(Data.LockFileName, "rezezo.lck");  // handed over at the start

    // A text without a Windows-1250 form keeps the old value.
    EXPECT_NE(DatabaseErrorMessage([&] { E.SetExtension(TREZEZOEngine::exIndex, ".\xC3\xB8"); }), "(no error)");
    // The bytes C3 B8 are the UTF-8 form of a letter that Windows-1250 lacks, so the conversion
    // has to fail before anything is stored.
    EXPECT_EQ(Data.TableIndexExtension, ".idx");
}

TEST_F(EngineComponent, ChangesWhileActiveRaiseAndWhileLoadingAreAccepted) {
    TREZEZOEngine& E = GlobalEngine();
    E.SetActive(true);
    ASSERT_TRUE(Engine().Active());
    const std::string Active = "Cannot perform this operation when the engine is active";
    EXPECT_EQ(DatabaseErrorMessage([&] { E.SetMaxTableDataBufferSize(65536); }), Active);
    EXPECT_EQ(E.MaxTableDataBufferSize(), 32768);
    EXPECT_EQ(DatabaseErrorMessage([&] { E.SetExtension(TREZEZOEngine::exData, ".x"); }), Active);
    EXPECT_EQ(E.Extension(TREZEZOEngine::exData), ".dat");
    EXPECT_EQ(DatabaseErrorMessage([&] { E.SetEngineType(etServer); }), Active);
    EXPECT_EQ(DatabaseErrorMessage([&] { E.SetLockFileName("x.lck"); }), Active);
    // The comparison with the current value comes before the active check, so storing the same
    // 32768 again passes on a running engine.
    E.SetMaxTableDataBufferSize(32768);  // unchanged: no check
    E.SetFilterRecordCounts(false);       // never checked
    EXPECT_FALSE(E.FilterRecordCounts());

    E.BeginLoading();
    // The same change raised a few lines above. Between BeginLoading and EndLoading the active
    // check is skipped, so 65536 reaches the engine object although the engine is still running.
    E.SetMaxTableDataBufferSize(65536);
    E.EndLoading();
    EXPECT_EQ(Engine().MaxTableDataBufferSize, 65536);
    E.SetActive(false);
}

TEST_F(EngineComponent, ServerStartRunsTheListenersInOrderAndStopDeactivatesSessionsLastFirst) {
    std::vector<std::string> Calls;
    // Declared after Calls, which it writes to, so it is destroyed first.
    RecordingServerFactory Factory(Calls);
    TREZEZOEngine& E = GlobalEngine();
    E.SetEngineType(etServer);
    E.OnStartup = [&](TREZEZOEngine&) { Calls.push_back("OnStartup"); };
    E.OnShutdown = [&](TREZEZOEngine&) { Calls.push_back("OnShutdown"); };
    E.SetActive(true);
    // OnStartup runs before the server is even created, and the admin server starts ahead of the
    // main one.
    EXPECT_EQ(Calls, (std::vector<std::string>{"OnStartup", "create", "StartAdminServer", "StartServer"}));

    // A server engine's sessions are local ones.
    TREZEZOSession Second(nullptr);
    Second.SetSessionName("Second");
    GlobalSession().OnShutdown = [&](TREZEZOSession&) { Calls.push_back("Default down"); };
    Second.OnShutdown = [&](TREZEZOSession&) { Calls.push_back("Second down"); };
    Second.SetActive(true);
    // If the default session were not active, its shutdown would be absent from the order checked
    // below.
    ASSERT_TRUE(GlobalSession().Active());
    Calls.clear();
    E.SetActive(false);
    // Second was created after the default session, so it goes down first. The server is destroyed
    // once both sessions are down, and OnShutdown comes last.
    EXPECT_EQ(Calls, (std::vector<std::string>{"Second down", "Default down", "destroy", "OnShutdown"}));
    EXPECT_FALSE(Second.Active());
}

TEST_F(EngineComponent, SessionListFindsByNameAndNumbersAutoSessions) {
    TREZEZOEngine& E = GlobalEngine();
    EXPECT_EQ(E.FindSession(""), &GlobalSession());
    EXPECT_EQ(E.FindSession("dEfAuLt"), &GlobalSession());
    EXPECT_EQ(E.FindSession("None"), nullptr);
    EXPECT_EQ(DatabaseErrorMessage([&] { E.GetSession("None"); }), "Session name 'None' is not valid");
    EXPECT_EQ(E.AllocAutoSessionNumber(), 0);
    EXPECT_EQ(E.AllocAutoSessionNumber(), 1);
    E.FreeAutoSessionNumber(0);
    E.FreeAutoSessionNumber(-1);
    // The lowest free number is handed out: 0 was given back and returns first, then 2, because 1
    // is still taken. Freeing -1 has no effect.
    EXPECT_EQ(E.AllocAutoSessionNumber(), 0);
    EXPECT_EQ(E.AllocAutoSessionNumber(), 2);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

using EngineComponentEvents = korvex::testing::ComponentLayerTest;

TEST_F(EngineComponentEvents, CompressionEventsReplaceZlibWhileSet) {
    TREZEZOEngine& E = GlobalEngine();
    int Compressed = 0, Decompressed = 0;
    // A reversible stand-in: the bytes backwards behind a marker.
    E.SetOnCompress([&](TREZEZOEngine&, const void* In, std::int32_t Bytes, std::uint8_t Level,
                        std::vector<std::uint8_t>& Out) {
        ++Compressed;
        EXPECT_EQ(Level, 6);
        const auto* P = static_cast<const std::uint8_t*>(In);
        Out.assign({'R'});
        // A reverse iterator reads the byte before its position, so this copies from P[Bytes - 1]
        // down to P[0].
        Out.insert(Out.end(), std::make_reverse_iterator(P + Bytes), std::make_reverse_iterator(P));
    });
    E.SetOnDecompress([&](TREZEZOEngine&, const void* In, std::int32_t Bytes, std::vector<std::uint8_t>& Out) {
        ++Decompressed;
        const auto* P = static_cast<const std::uint8_t*>(In);
        // Guards the read of P[0]. A failed ASSERT leaves only this handler, not the test.
        ASSERT_GT(Bytes, 0);
        ASSERT_EQ(P[0], 'R');
        // Stopping at P + 1 makes P[1] the last byte copied, which drops the marker.
        Out.assign(std::make_reverse_iterator(P + Bytes), std::make_reverse_iterator(P + 1));
    });
    const std::string Memo = "Kava z mlekom, dvakrat.";
    std::vector<std::uint8_t> Stored, Back;
    Engine().Compress(Memo.data(), std::int32_t(Memo.size()), 6, Stored);
    // The 23 bytes of Memo become 24: "R.tarkavd ,mokelm z avaK".
    EXPECT_EQ(Stored[0], 'R');
    Engine().Decompress(Stored.data(), std::int32_t(Stored.size()), Back, 1024);
    EXPECT_EQ(std::string(Back.begin(), Back.end()), Memo);
    EXPECT_EQ(Compressed, 1);
    EXPECT_EQ(Decompressed, 1);

    // A null pointer makes an empty function, which unbinds the hook, so the engine compresses
    // with its own step again.
    E.SetOnCompress(nullptr);
    E.SetOnDecompress(nullptr);
    Engine().Compress(Memo.data(), std::int32_t(Memo.size()), 6, Stored);
    EXPECT_EQ(Compressed, 1);
    uLongf Length = 1024;
    std::vector<Bytef> Inflated(Length);
    // Length goes in as the capacity of 1024 and comes back as the inflated size, here 23. It is
    // usable only after Z_OK, hence the ASSERT.
    ASSERT_EQ(uncompress(Inflated.data(), &Length, Stored.data(), uLong(Stored.size())), Z_OK);
    EXPECT_EQ(std::string(Inflated.begin(), Inflated.begin() + std::ptrdiff_t(Length)), Memo);
}

TEST_F(EngineComponentEvents, ServerEventsReachTheComponentOnAServerEngine) {
    std::vector<std::string> Calls;
    RecordingServerFactory Factory(Calls);
    TREZEZOEngine& E = GlobalEngine();
    E.SetEngineType(etServer);
    E.SetActive(true);
    std::string Address;
    E.OnServerConnect = [&](TREZEZOEngine& Sender, bool Encrypted, const std::string& From, std::uint32_t& User) {
        EXPECT_EQ(&Sender, &E);
        EXPECT_TRUE(Encrypted);
        Address = From;
        User = 4711;
    };
    // Byte C8 in Windows-1250 is U+010C, which is C4 8C in UTF-8, so the handler must see the
    // address converted. The User value it sets comes back as the result.
    EXPECT_EQ(Engine().DoServerConnect(true, "10.0.0.\xC8"), 4711u);
    EXPECT_EQ(Address, "10.0.0.\xC4\x8C");
    std::string Event;
    E.OnServerScheduledEvent = [&](TREZEZOEngine&, const std::string& Name, bool& Completed) {
        Event = Name;
        Completed = true;
    };
    bool Completed = false;
    Engine().DoServerScheduledEvent("Backup", Completed);
    EXPECT_EQ(Event, "Backup");
    EXPECT_TRUE(Completed);
    E.OnServerConnect = nullptr;
    // With no handler to set the user data, the result is 0.
    EXPECT_EQ(Engine().DoServerConnect(false, "x"), 0u);
    // Stopping destroys the server, which the factory records, so it happens while Factory and
    // Calls still exist.
    E.SetActive(false);
}

}  // namespace
}  // namespace rezezo::dataset
