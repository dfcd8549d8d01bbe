// The engine object's settings, versions, start and stop, server seam and
// session list.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/md5.h"

namespace {

using rezezo::TDataEngine;
using rezezo::TEngineType;
using rezezo::TFunctionDefinition;
using korvex::testing::InstalledEngine;

// Gives every test the same start arguments. The server test compares all of them but the first,
// the lock file name, with what reaches the factory as text, so a value changed here must be
// changed in that list too.
void StartEngine(TDataEngine& E) {
    E.Start("rezezo.lck", "DBSRVR", "REZEZO Database Server", "10.0.0.1", 12005, 10, "10.0.0.2",
            12006, 1, true, "quorndapelt", "dbsrvr.scf", "cfgpass");
}

// Hashes with the engine's own MD5 routine. It serves where the expected text is long and made up
// in the test; the fixed hex strings below check the routine itself.
rezezo::TMD5Digest Digest(const std::string& Text) {
    rezezo::TMD5Digest D{};
    rezezo::MD5DigestString(Text, D);
    return D;
}

// Writes each byte as two lower-case digits, the high half first: 0xd9 gives 13 and 9, so "d9". A
// digest of 16 bytes becomes 32 characters, the form the expected strings are written in.
std::string Hex(const rezezo::TMD5Digest& D) {
    static const char* Digits = "0123456789abcdef";
    std::string Text;
    for (std::uint8_t Byte : D) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 15];
    }
    return Text;
}

// Turns every setting of a fresh engine into text, so that one loop can compare an enum, flags,
// numbers and extensions. The engine is never started here, which is why MaxFileSize and LockTop
// are still expected to be 0.
TEST(DataEngine, SettingDefaultsSignatureAndVersionTexts) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // The name in each pair serves the failure message alone. Flags pass through std::to_string as
    // integers, so false is expected as "0".
    const std::vector<std::pair<std::string, std::string>> Settings = {
        {"EngineType", E.EngineType == TEngineType::etClient ? "etClient" : "etServer"},
        {"EngineSignature", E.EngineSignature()},
        {"LockFileName", E.LockFileName},
        {"LargeFileSupport", std::to_string(E.LargeFileSupport)},
        {"TableDataExtension", E.TableDataExtension},
        {"TableIndexExtension", E.TableIndexExtension},
        {"TableBlobExtension", E.TableBlobExtension},
        {"TableDataBackupExtension", E.TableDataBackupExtension},
        {"TableIndexBackupExtension", E.TableIndexBackupExtension},
        {"TableBlobBackupExtension", E.TableBlobBackupExtension},
        {"TableDataUpgradeExtension", E.TableDataUpgradeExtension},
        {"TableIndexUpgradeExtension", E.TableIndexUpgradeExtension},
        {"TableBlobUpgradeExtension", E.TableBlobUpgradeExtension},
        {"TableDataTempExtension", E.TableDataTempExtension},
        {"TableIndexTempExtension", E.TableIndexTempExtension},
        {"TableBlobTempExtension", E.TableBlobTempExtension},
        {"CreateTempTablesInDatabase", std::to_string(E.CreateTempTablesInDatabase)},
        {"MaxTableDataBufferSize", std::to_string(E.MaxTableDataBufferSize)},
        {"MaxTableDataBufferCount", std::to_string(E.MaxTableDataBufferCount)},
        {"MaxTableIndexBufferSize", std::to_string(E.MaxTableIndexBufferSize)},
        {"MaxTableIndexBufferCount", std::to_string(E.MaxTableIndexBufferCount)},
        {"MaxTableBlobBufferSize", std::to_string(E.MaxTableBlobBufferSize)},
        {"MaxTableBlobBufferCount", std::to_string(E.MaxTableBlobBufferCount)},
        {"TableFilterIndexThreshhold", std::to_string(E.TableFilterIndexThreshhold)},
        {"TableReadLockWaitTime", std::to_string(E.TableReadLockWaitTime)},
        {"TableReadLockRetryCount", std::to_string(E.TableReadLockRetryCount)},
        {"TableWriteLockWaitTime", std::to_string(E.TableWriteLockWaitTime)},
        {"TableWriteLockRetryCount", std::to_string(E.TableWriteLockRetryCount)},
        {"TableTransLockWaitTime", std::to_string(E.TableTransLockWaitTime)},
        {"TableTransLockRetryCount", std::to_string(E.TableTransLockRetryCount)},
        {"TableMaxReadLockCount", std::to_string(E.TableMaxReadLockCount)},
        {"Active", std::to_string(E.Active())},
        {"IsWindows95", std::to_string(E.IsWindows95())},
        {"MaxFileSize before start", std::to_string(E.MaxFileSize)},
        {"LockTop before start", std::to_string(E.LockTop)},
    };
    // Values are matched to the settings by position, not by name. A setting added in the middle
    // above needs its value at the same place here, or every later comparison is off by one.
    const std::vector<std::string> Expected = {
        "etClient", "QZSOPB_ACO", "rezezo.lck", "0", ".dat", ".idx", ".blb", ".dbk", ".ibk",
        ".bbk", ".dup", ".iup", ".bup", ".dat", ".idx", ".blb", "0", "32768", "8192", "65536",
        "8192", "32768", "8192", "1", "3", "32768", "3", "32768", "3", "32768", "100", "0", "0",
        "0", "0"};
    // An ASSERT, since the loop indexes Expected by the size of Settings and would read past the
    // end of a shorter list.
    ASSERT_EQ(Settings.size(), Expected.size());
    for (std::size_t I = 0; I < Settings.size(); ++I)
        EXPECT_EQ(Settings[I].second, Expected[I]) << Settings[I].first;

    // The digests as an independent MD5 gives them.
    EXPECT_EQ(Hex(E.SignatureDigest()), "20d938fe737b6fed42b0298d812c9663");
    // The digest must follow the signature at once, without a start in between.
    E.SetEngineSignature("X");
    EXPECT_EQ(E.EngineSignature(), "X");
    EXPECT_EQ(Hex(E.SignatureDigest()), "02129bb861061d1a052c592e2dc6b383");
    // A signature holds at most 255 characters. Of the 300 given here the last 45 are dropped, and
    // the digest is that of the shortened text, not of the text passed in.
    E.SetEngineSignature(std::string(300, 's'));
    EXPECT_EQ(E.EngineSignature(), std::string(255, 's'));
    EXPECT_EQ(E.SignatureDigest(), Digest(std::string(255, 's')));

    EXPECT_EQ(rezezo::EngineVersion, 42600);
    // Bytes 0 to 6 have a text. 7 is the first value past them and 255 the largest a byte can
    // hold; both must give an empty text and count as unknown instead of raising.
    const std::vector<std::pair<int, std::string>> Versions = {
        {0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"},
        {5, "3.00"}, {6, "4.00"}, {7, ""},     {255, ""}};
    for (const auto& [Byte, Text] : Versions) {
        EXPECT_EQ(TDataEngine::GetVersionText(static_cast<std::uint8_t>(Byte)), Text) << Byte;
        EXPECT_EQ(TDataEngine::IsKnownVersion(static_cast<std::uint8_t>(Byte)), Byte <= 6) << Byte;
    }
}

// A function-list hook that offers the names in Data and counts its calls.
struct TFunctionOffer {
    // Read anew at each call of the hook, so a test can change the offer between two starts.
    std::vector<std::string> Names;
    int Calls = 0;
};

// Data is the pointer handed to SetFunctionListHook and must still point to a TFunctionOffer
// whenever the engine starts. Count reports all the names, while the loop also stops at the end of
// Table, so a short table is not overrun. Each definition is moved into the table, which owns it
// from then on.
void OfferFunctions(void* Data, std::uint16_t& Count,
                    std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    auto& Offer = *static_cast<TFunctionOffer*>(Data);
    ++Offer.Calls;
    Count = static_cast<std::uint16_t>(Offer.Names.size());
    for (std::size_t I = 0; I < Offer.Names.size() && I < Table.size(); ++I)
        Table[I] = rezezo::MakeFunctionDefinition(Offer.Names[I], 6, 0, {});
}

// Starts one engine twice, with LargeFileSupport off and then on, to show that limits and
// functions belong to a start and are not carried over from the one before.
TEST(DataEngine, EveryStartComputesTheLimitsAndReloadsTheFunctions) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // Declared after the fixture, so it is gone before the engine is destroyed. That works because
    // the hook runs at a start and not at a stop: Calls goes from 1 to 2 over the stop and the
    // second start.
    TFunctionOffer Offer{{"MyFunc"}};
    E.SetFunctionListHook(&Offer, OfferFunctions);

    StartEngine(E);
    EXPECT_TRUE(E.Active());
    EXPECT_EQ(Offer.Calls, 1);
    // The function was offered as "MyFunc"; the lookup must ignore case.
    EXPECT_NE(E.FindFunction("MYFUNC"), nullptr);
    // The expected places hang together. DirectoryBase is LockTop - 65535 = 0xFFFF0000,
    // TableRegionsTop lies 4096 lower at 0xFFFEF000, and SemaphoreTop is LockTop - MaxRecords,
    // 0xFFFFFFFF - 200,000,000 = 0xF4143DFF. AllSlotsWriteLength is MaxTables times
    // TableWriteRegionSize, 4096 * 65535 = 268,431,360.
    EXPECT_EQ(E.MaxFileSize, 4'000'000'000u);
    EXPECT_EQ(E.MaxRecords, 200'000'000u);
    EXPECT_EQ(E.MaxRecords32, 200'000'000u);
    EXPECT_EQ(E.LockTop, 0xFFFFFFFFu);
    EXPECT_EQ(E.DirectoryRegionSize, 65535u);
    EXPECT_EQ(E.MaxTables, 4096u);
    EXPECT_EQ(E.TableReadRegionSize, 65535u);
    EXPECT_EQ(E.TableWriteRegionSize, 65535u);
    EXPECT_EQ(E.DirectoryBase, 0xFFFF0000u);
    EXPECT_EQ(E.TableRegionsTop, 0xFFFEF000u);
    EXPECT_EQ(E.SemaphoreTop, 0xF4143DFFu);
    EXPECT_EQ(E.AllSlotsWriteLength, 268'431'360u);
    EXPECT_EQ(E.MaxSemaphores, 1024u);

    E.Stop();
    EXPECT_FALSE(E.Active());
    EXPECT_EQ(E.FindFunction("MyFunc"), nullptr);  // freed at stop

    // Changed while the engine is stopped; the next start is what brings the new limits.
    E.LargeFileSupport = true;
    Offer.Names = {"Second"};
    StartEngine(E);
    EXPECT_EQ(Offer.Calls, 2);
    // The second start replaces the table instead of adding to it, so the name offered the first
    // time stays unknown.
    EXPECT_EQ(E.FindFunction("MyFunc"), nullptr);
    EXPECT_NE(E.FindFunction("second"), nullptr);
    // LockTop is now the largest signed 64-bit value, and the distances below it keep their
    // pattern: 65535 down to DirectoryBase, 4096 more to TableRegionsTop. SemaphoreTop is LockTop
    // - 1,000,000,000, which ends in C46535FF. AllSlotsWriteLength stays the same, since the table
    // count and region size do not grow with the setting.
    EXPECT_EQ(E.MaxFileSize, 128'000'000'000u);
    EXPECT_EQ(E.MaxRecords, 1'000'000'000u);
    EXPECT_EQ(E.MaxRecords32, 1'000'000'000u);
    EXPECT_EQ(E.LockTop, 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(E.DirectoryBase, 0x7FFFFFFFFFFF0000u);
    EXPECT_EQ(E.TableRegionsTop, 0x7FFFFFFFFFFEF000u);
    EXPECT_EQ(E.SemaphoreTop, 0x7FFFFFFFC46535FFu);
    EXPECT_EQ(E.AllSlotsWriteLength, 268'431'360u);
    EXPECT_EQ(E.MaxSemaphores, 1024u);
    EXPECT_EQ(E.LockFileName, "rezezo.lck");
    // The engine is destroyed while active: it stops and frees the table.
}

// The server seam: a fake factory that records what reaches it.
struct TServerLog {
    // The factory and its servers write to the same list, so creation, starts and destruction can
    // be compared as one sequence.
    std::vector<std::string> Calls;
    // Filled by a creation that succeeds; a failing one raises before it gets here.
    std::vector<std::string> Arguments;
    // Looked at on each creation, so a test can let one start fail and the next succeed on the
    // same engine.
    bool Fail = false;
};

// Records calls and does nothing else. Its destructor writes to the log as well, which is how a
// test sees that the engine freed the server; the log must therefore outlive the engine.
class TFakeServer : public rezezo::TDataServer {
public:
    explicit TFakeServer(TServerLog& Log) : Log_(Log) {}
    ~TFakeServer() override { Log_.Calls.push_back("destroy"); }
    void StartServer() override { Log_.Calls.push_back("StartServer"); }
    void StartAdminServer() override { Log_.Calls.push_back("StartAdminServer"); }

private:
    TServerLog& Log_;
};

// Registers itself for its own lifetime and leaves no factory behind, which the test of a server
// engine without a factory depends on. Tests declare it before the engine fixture, so the engine
// goes first and the factory and log are still there while it stops.
class TFakeServerFactory : public rezezo::TDataServerFactory {
public:
    explicit TFakeServerFactory(TServerLog& Log) : Log_(Log) { rezezo::SetDataServerFactory(this); }
    ~TFakeServerFactory() override { rezezo::SetDataServerFactory(nullptr); }

    std::unique_ptr<rezezo::TDataServer> Create(
        std::string_view ServerName, std::string_view ServerDescription,
        std::string_view ServerMainAddress, std::int32_t ServerMainPort,
        std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
        std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize,
        bool ServerEncryptedOnly, std::string_view ServerEncryptionPassword,
        std::string_view ServerConfigFileName, std::string_view ServerConfigPassword) override {
        // Logged before the failure check, so a refused creation leaves its trace too.
        Log_.Calls.push_back("create");
        // RaiseError throws, so no server is returned. The configuration file's name goes in as
        // the table name, where the test finds it again as ErrorTableName.
        if (Log_.Fail)
            rezezo::Engine().RaiseError(rezezo::REZEZO_OSENOENT, "", "", "",
                                        std::string(ServerConfigFileName), "", "", "", "", "",
                                        0, 0);
        // Kept as text in the order of the parameters. The copies are needed because the test
        // looks at them after the call, when the views may no longer point to anything.
        Log_.Arguments = {std::string(ServerName),
                          std::string(ServerDescription),
                          std::string(ServerMainAddress),
                          std::to_string(ServerMainPort),
                          std::to_string(ServerMainThreadCacheSize),
                          std::string(ServerAdminAddress),
                          std::to_string(ServerAdminPort),
                          std::to_string(ServerAdminThreadCacheSize),
                          std::to_string(ServerEncryptedOnly),
                          std::string(ServerEncryptionPassword),
                          std::string(ServerConfigFileName),
                          std::string(ServerConfigPassword)};
        return std::make_unique<TFakeServer>(Log_);
    }

private:
    TServerLog& Log_;
};

// Follows one server object through start, a repeated start, stop and a new start. Starting the
// engine only creates the server: the log shows its two parts starting when StartAdminServer and
// StartServer are called.
TEST(DataEngine, ServerEngineCreatesStartsAndFreesItsServer) {
    TServerLog Log;
    TFakeServerFactory Factory(Log);
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    E.EngineType = TEngineType::etServer;

    StartEngine(E);
    EXPECT_EQ(Log.Arguments,
              (std::vector<std::string>{"DBSRVR", "REZEZO Database Server", "10.0.0.1", "12005",
                                        "10", "10.0.0.2", "12006", "1", "1", "quorndapelt",
                                        "dbsrvr.scf", "cfgpass"}));
    // Kept for comparing addresses only; the engine owns the object, and the pointer must not be
    // used after the stop.
    rezezo::TDataServer* First = E.Server();
    ASSERT_NE(First, nullptr);
    E.StartAdminServer();
    E.StartServer();
    StartEngine(E);  // a server object exists already: none is made
    EXPECT_EQ(E.Server(), First);
    E.Stop();
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"create", "StartAdminServer", "StartServer",
                                                   "destroy"}));
    // A stop gives the server up for good, so this start has to ask the factory again.
    StartEngine(E);
    EXPECT_NE(E.Server(), nullptr);
    EXPECT_EQ(Log.Calls.back(), "create");
    E.Stop();
    EXPECT_EQ(Log.Calls.back(), "destroy");
}

// A factory is registered here, so the empty log shows that the engine's type decides and not the
// lack of a factory. On a client engine the two server starts do nothing and raise nothing.
TEST(DataEngine, ClientEngineNeverTouchesTheFactory) {
    TServerLog Log;
    TFakeServerFactory Factory(Log);
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    StartEngine(E);
    E.StartAdminServer();
    E.StartServer();
    E.Stop();
    EXPECT_TRUE(Log.Calls.empty());
    EXPECT_EQ(E.Server(), nullptr);
}

// Lets the factory raise in the middle of a start, checks that the start is undone and then starts
// the same engine successfully.
TEST(DataEngine, FailingServerCreationLeavesTheEngineInactiveAndNothingLoaded) {
    TServerLog Log;
    Log.Fail = true;
    TFakeServerFactory Factory(Log);
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    E.EngineType = TEngineType::etServer;
    TFunctionOffer Offer{{"MyFunc"}};
    E.SetFunctionListHook(&Offer, OfferFunctions);

    const rezezo::EREZEZOEngineError Error =
        korvex::testing::CatchEngineError([&] { StartEngine(E); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_OSENOENT);
    EXPECT_EQ(Error.ErrorTableName, "dbsrvr.scf");
    EXPECT_FALSE(E.Active());
    EXPECT_EQ(E.Server(), nullptr);
    EXPECT_EQ(E.FindFunction("MyFunc"), nullptr);  // this start's table is freed

    Log.Fail = false;
    StartEngine(E);
    EXPECT_TRUE(E.Active());
    // One call for each start, the failed one included: the functions are loaded before the server
    // is created, so a failure there has a table to give back.
    EXPECT_EQ(Offer.Calls, 2);
    EXPECT_NE(E.FindFunction("MyFunc"), nullptr);
}

// This is a mistake in the program's set-up and not an engine error, hence std::logic_error. The
// engine must stay inactive all the same.
TEST(DataEngine, ServerEngineWithoutFactoryDoesNotStart) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    E.EngineType = TEngineType::etServer;
    EXPECT_THROW(StartEngine(E), std::logic_error);
    EXPECT_FALSE(E.Active());
}

// Records the order in which the sessions that own it are destroyed.
class TFreeRecorder : public rezezo::TSessionComponent {
public:
    // The session owns the recorder, so the destructor runs when the session is destroyed and adds
    // the number to the list. Freed is held by reference and must outlive the sessions.
    TFreeRecorder(std::vector<int>& Freed, int Id) : Freed_(Freed), Id_(Id) {}
    ~TFreeRecorder() override { Freed_.push_back(Id_); }

private:
    std::vector<int>& Freed_;
    int Id_;
};

// Covers who may be freed through the engine and in which order. Freed is declared outside the
// block because the engine's own destruction, at the end of the block, still adds to it.
TEST(DataEngine, SessionListFreesOnlyListedSessionsLastFirst) {
    std::vector<int> Freed;
    {
        InstalledEngine Fixture;
        TDataEngine& E = Fixture.engine();
        std::vector<rezezo::TDataSession*> Made;
        for (int I = 1; I <= 5; ++I) {
            rezezo::TDataSession* Session = nullptr;
            E.CreateSession(Session);
            ASSERT_NE(Session, nullptr);
            Session->SetSessionComponent(std::make_unique<TFreeRecorder>(Freed, I));
            Made.push_back(Session);
        }
        EXPECT_EQ(E.SessionCount(), 5u);
        // Made counts from 0, so Made[1] is the session with the number 2.
        E.FreeSession(Made[1]);
        EXPECT_EQ(Freed, (std::vector<int>{2}));

        // A session on the stack that the engine never made. FreeSession must look it up in the
        // list and leave it alone: deleting it would destroy a local object.
        rezezo::TDataSession Unlisted;
        Unlisted.SetSessionComponent(std::make_unique<TFreeRecorder>(Freed, 99));
        E.FreeSession(&Unlisted);
        E.FreeSession(nullptr);
        EXPECT_EQ(E.SessionCount(), 4u);
        EXPECT_EQ(Freed, (std::vector<int>{2}));

        E.Stop();  // sessions survive a stop
        EXPECT_EQ(E.SessionCount(), 4u);

        E.LockSessions();  // re-entrant: the list operations nest inside
        E.FreeSession(Made[4]);
        E.UnlockSessions();
        // Sessions 2 and 5 are gone already; the remaining 1, 3 and 4 are freed from the end of
        // the list, which gives 4, 3, 1.
        E.FreeAllSessions();
        EXPECT_EQ(Freed, (std::vector<int>{2, 5, 4, 3, 1}));
        EXPECT_EQ(E.SessionCount(), 0u);

        rezezo::TDataSession* Left = nullptr;
        E.CreateSession(Left);
        Left->SetSessionComponent(std::make_unique<TFreeRecorder>(Freed, 6));
        // A mark between what was freed inside the block and what the end of the block frees.
        Freed.push_back(0);
    }
    // The unlisted session goes with its own scope, then the engine frees
    // the one it still holds.
    EXPECT_EQ(Freed, (std::vector<int>{2, 5, 4, 3, 1, 0, 99, 6}));
}

}  // namespace
