// Filters while another process writes the table: records it deletes are
// stepped over, its appends are seen as change detection allows, and a long
// filter build gives its writes room between read-lock batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace filter_processes_test {

using K = TCursorCommand;
using rezezo::TDataCursor;
using rezezo::TFilter;
using Numbers = std::vector<std::int32_t>;

constexpr char ProcTable[] = "Artikli";
constexpr std::uint16_t ProcRecordRetries = 5;
constexpr std::uint16_t ProcRecordWait = 10;

// An engine whose table-lock settings are set before it starts; a peer
// forked afterwards inherits them.
class ProcEngine {
public:
    // WriteLockRetries 0 keeps the default.
    ProcEngine(std::uint16_t MaxReadLockCount, std::uint16_t WriteLockRetries) {
        rezezo::TDataEngine& E = Installed.engine();
        E.TableMaxReadLockCount = MaxReadLockCount;
        if (WriteLockRetries != 0) E.TableWriteLockRetryCount = WriteLockRetries;
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    }
    ~ProcEngine() { Installed.engine().Stop(); }

private:
    InstalledEngine Installed;
};

// Records 1..Count with Zapst and Kolicina equal to their number, written
// by a session that is gone again before any peer is forked.
void ProcFill(const std::string& Path, std::int32_t Count) {
    CreateTableInFolder(Path, ProcTable, StockDefinition());
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    {
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path});
        TDataCursor C(*Directory, false);
        C.SetTableName(ProcTable);
        C.Exclusive = true;
        C.OpenCursor();
        auto R = NewRecordBuffer(C);
        for (std::int32_t i = 1; i <= Count; ++i) {
            C.InitRecord(*R);
            SetFieldValues(C, *R, "Koda=k" + std::to_string(i) + "\nKolicina=" + std::to_string(i));
            C.AppendRecord(*R, true, true, false, false, false);
        }
    }
    rezezo::Engine().FreeSession(Session);
}

// A filled table, the peer with it open as its cursor 0, and this
// process's own shared cursor, opened after the fork.
class ProcFixture {
public:
    ProcFixture(std::int32_t Count, std::uint16_t MaxReadLockCount = 100, std::uint16_t WriteLockRetries = 0)
        : Engine(MaxReadLockCount, WriteLockRetries) {
        ProcFill(Path(), Count);
        Peer = std::make_unique<TLockPeer>(Path(), ProcRecordRetries, ProcRecordWait, &MakeCursorExtension);
        Opened = CursorDo(*Peer, K::Open, 0, 0, ProcTable);
        rezezo::Engine().CreateSession(Session);
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path()});
        Cursor = std::make_unique<TDataCursor>(*Directory, false);
        Cursor->SetTableName(ProcTable);
        Cursor->OpenCursor();
    }
    ~ProcFixture() {
        Cursor.reset();
        rezezo::Engine().FreeSession(Session);
        EXPECT_EQ(Peer->Quit(), 0);
    }
    std::string Path() const { return Folder.path().string() + "/"; }

    TLockReply Do(K Command, std::uint32_t Value = 0, const std::string& Name = {}) {
        return CursorDo(*Peer, Command, 0, Value, Name);
    }
    // The peer deletes physical record Physical; its view is in Zapst order
    // and lacks the records it deleted before.
    void PeerDelete(std::int32_t Physical) {
        const auto Before = std::count_if(Deleted.begin(), Deleted.end(), [&](auto D) { return D < Physical; });
        ASSERT_EQ(Do(K::GotoRecNo, std::uint32_t(Physical - Before)), Done(std::uint32_t(Physical)));
        ASSERT_EQ(Do(K::GetRecord, 1), Done(0));
        ASSERT_EQ(Do(K::Delete), Done());
        Deleted.insert(Physical);
    }
    void PeerPrepare(std::int32_t Kolicina) {
        ASSERT_EQ(Do(K::InitRecord, 0, "Koda=p" + std::to_string(Kolicina) + "\nKolicina=" +
                                           std::to_string(Kolicina)),
                  Done());
    }
    Numbers WalkForward() {
        Numbers Seen;
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
        return Seen;
    }
    Numbers WalkBackward() {
        Numbers Seen;
        Cursor->SetToEnd();
        while (Cursor->GetPriorRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
        return Seen;
    }
    TFilter* AddText(const std::string& Text) {
        return Cursor->AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, true, false, false);
    }
    TFilter* AddCallback(void* Owner, rezezo::TFilterCallback Callback) {
        return Cursor->AddFilter(Owner, nullptr, nullptr, false, Callback, false, true, false, false);
    }

    ProcEngine Engine;
    TempDir Folder;
    std::unique_ptr<TLockPeer> Peer;
    TLockReply Opened;
    rezezo::TDataSession* Session = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    std::set<std::int32_t> Deleted;
};

Numbers ProcReversed(Numbers N) {
    std::reverse(N.begin(), N.end());
    return N;
}

// ---- Deleted records and other processes ----

// A shared cursor without strict detection reads what it has cached
// without a lock, so it learns of the peer's writes at a cache miss (the
// cache dropped) or, with strict detection, at its next read lock.
enum class ProcLearn { CacheDropped, Strict };
const char* ProcLearnName(ProcLearn How) { return How == ProcLearn::Strict ? "strict" : "cache dropped"; }

void ProcTakeNotice(ProcFixture& T, ProcLearn How) {
    if (How == ProcLearn::CacheDropped)
        T.Cursor->DiscardBuffers(false, false, false);
    else
        T.Session->SetStrictChangeDetection(true);
}

TEST(CursorFilterProcesses, PhysicalWalksStepOverWhatThePeerDeleted) {
    for (ProcLearn How : {ProcLearn::CacheDropped, ProcLearn::Strict}) {
        SCOPED_TRACE(ProcLearnName(How));
        ProcFixture T(10);
        ASSERT_EQ(T.Opened, Done(0));
        T.PeerDelete(3);
        T.PeerDelete(4);
        T.Cursor->Refresh();
        T.Cursor->SetActiveIndex(TDataCursor::NoIndex);
        const Numbers Live = {1, 2, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(T.Cursor->GetRecordCount(), 8);
        EXPECT_EQ(T.WalkForward(), Live);
        EXPECT_EQ(T.WalkBackward(), ProcReversed(Live));

        TFilter* All = T.AddText("Kolicina > 0");
        T.Cursor->ActivateFilter(All);
        EXPECT_EQ(T.Cursor->GetRecordCount(), 8);
        EXPECT_EQ(T.WalkForward(), Live);
        ASSERT_TRUE(All->Records->TestRecord(6));

        // Deleted after the set was built, by the other process.
        T.PeerDelete(6);
        ProcTakeNotice(T, How);
        const Numbers After = {1, 2, 5, 7, 8, 9, 10};
        EXPECT_EQ(T.WalkForward(), After);
        EXPECT_FALSE(All->Records->TestRecord(6));
        EXPECT_EQ(T.WalkBackward(), ProcReversed(After));
        EXPECT_EQ(T.Cursor->GetRecordCount(), 7);
        T.Session->SetStrictChangeDetection(false);
    }
}

TEST(CursorFilterProcesses, AKeyListStepsOverARecordThePeerDeleted) {
    for (ProcLearn How : {ProcLearn::CacheDropped, ProcLearn::Strict}) {
        SCOPED_TRACE(ProcLearnName(How));
        ProcFixture T(1000);
        ASSERT_EQ(T.Opened, Done(0));
        T.Cursor->SetIndexName("PoKolicini");
        const Numbers Values = {3, 70, 150, 222, 400, 401, 650, 777, 901, 999};
        std::string Text = "Kolicina IN (";
        for (std::size_t i = 0; i < Values.size(); ++i) Text += (i ? ", " : "") + std::to_string(Values[i]);
        T.Cursor->ActivateFilter(T.AddText(Text + ")"));
        ASSERT_EQ(T.Cursor->FilterKeyCount(), Values.size());
        ASSERT_EQ(T.WalkForward(), Values);

        T.PeerDelete(Values[4]);
        ProcTakeNotice(T, How);
        Numbers Rest = Values;
        Rest.erase(Rest.begin() + 4);
        EXPECT_EQ(T.WalkForward(), Rest);
        EXPECT_EQ(T.WalkBackward(), ProcReversed(Rest));
        EXPECT_EQ(T.Cursor->GetRecordCount(), std::int32_t(Rest.size()));
        EXPECT_EQ(T.Cursor->FilterKeyCount(), Rest.size());
        T.Session->SetStrictChangeDetection(false);
    }
}

// The walk ends standing on the one listed key, which a walk comes back to
// without a descent while its leaf is unchanged: once the peer took it
// away, it is sought again and found gone.
TEST(CursorFilterProcesses, TheKeyTheCursorStandsOnIsSoughtAgainOnceThePeerDeletedIt) {
    for (ProcLearn How : {ProcLearn::CacheDropped, ProcLearn::Strict}) {
        SCOPED_TRACE(ProcLearnName(How));
        ProcFixture T(1000);
        ASSERT_EQ(T.Opened, Done(0));
        T.Cursor->SetIndexName("PoKolicini");
        T.Cursor->ActivateFilter(T.AddText("Kolicina IN (400)"));
        ASSERT_EQ(T.Cursor->FilterKeyCount(), 1u);
        ASSERT_EQ(T.WalkForward(), Numbers{400});
        ASSERT_EQ(T.WalkForward(), Numbers{400});

        T.PeerDelete(400);
        ProcTakeNotice(T, How);
        EXPECT_EQ(T.WalkForward(), Numbers{});
        EXPECT_EQ(T.WalkBackward(), Numbers{});
        EXPECT_EQ(T.Cursor->GetRecordCount(), 0);
        T.Session->SetStrictChangeDetection(false);
    }
}

TEST(CursorFilterProcesses, ThePeersAppendIsCountedAtOnceOnlyWhenStrict) {
    ProcFixture T(20);
    ASSERT_EQ(T.Opened, Done(0));
    T.Cursor->SetIndexName("PoKolicini");
    T.Cursor->ActivateFilter(T.AddText("Kolicina > 5"));
    ASSERT_EQ(T.Cursor->GetRecordCount(), 15);

    // Off: a record counter is only a mirror of the last read; Refresh
    // takes the change in.
    T.PeerPrepare(50);
    ASSERT_EQ(T.Do(K::Append), Done(21));
    EXPECT_EQ(T.Cursor->GetRecordCount(), 15);
    T.Cursor->Refresh();
    EXPECT_EQ(T.Cursor->GetRecordCount(), 16);

    // On: the next read lock takes it in, without a Refresh. A record that
    // fails the filter is not counted.
    T.Session->SetStrictChangeDetection(true);
    T.PeerPrepare(60);
    ASSERT_EQ(T.Do(K::Append), Done(22));
    T.PeerPrepare(1);
    ASSERT_EQ(T.Do(K::Append), Done(23));
    T.Cursor->SetToBegin();
    EXPECT_EQ(T.Cursor->GetRecordCount(), 17);
    Numbers Expected;
    for (std::int32_t i = 6; i <= 20; ++i) Expected.push_back(i);
    Expected.insert(Expected.end(), {21, 22});
    EXPECT_EQ(T.WalkForward(), Expected);
    T.Session->SetStrictChangeDetection(false);
}

TEST(CursorFilterProcesses, StrictReadsRebuildAnActiveCallbackFiltersSet) {
    ProcFixture T(40);
    ASSERT_EQ(T.Opened, Done(0));
    TFilterCallCounter Counter;
    Counter.Offset = T.Cursor->GetPhysicalFieldDesc(3)->NullOffset();
    T.Cursor->ActivateFilter(T.AddCallback(&Counter, &TFilterCallCounter::Ask));
    ASSERT_EQ(T.Cursor->GetRecordCount(), 20);

    T.Session->SetStrictChangeDetection(true);
    // Each strict read lock asks about every record again, with or without
    // a change by the peer.
    for (int Round = 0; Round < 2; ++Round) {
        Counter.Reset();
        T.Cursor->SetToBegin();
        EXPECT_GE(Counter.Calls, 40);
        Counter.Reset();
        ASSERT_EQ(T.Cursor->GetNextRecord(nullptr), 0);
        EXPECT_GE(Counter.Calls, 40);
    }
    T.PeerPrepare(100);
    ASSERT_EQ(T.Do(K::Append), Done(41));
    Counter.Reset();
    T.Cursor->SetToBegin();
    EXPECT_TRUE(Counter.Asked.count(41));
    EXPECT_EQ(T.Cursor->GetRecordCount(), 21);
    T.Session->SetStrictChangeDetection(false);
}

// ---- Writers are not starved ----

// The callback of a long filter build: it sleeps on every record, sends the
// peer its append at record SendAt and from then on looks, without
// blocking, whether the peer has answered.
struct ProcSlowAsker {
    TLockPeer* Peer = nullptr;
    int SendAt = 2000;
    int Calls = 0;
    int AnsweredAt = 0;
    TLockReply Reply;

    static bool Ask(void* Owner, std::uint16_t, const std::uint8_t*, std::int32_t) {
        auto& Self = *static_cast<ProcSlowAsker*>(Owner);
        ++Self.Calls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Self.Calls == Self.SendAt) Self.Peer->SendExtended(std::uint32_t(K::Append));
        if (Self.Calls >= Self.SendAt && Self.AnsweredAt == 0 && Self.Peer->AnswerWaiting()) {
            Self.AnsweredAt = Self.Calls;
            Self.Reply = Self.Peer->AnswerExtended();
        }
        return true;
    }
};

constexpr std::int32_t ProcLongRecords = 10000;

TEST(CursorFilterWriters, ABatchedBuildLetsThePeerAppend) {
    ProcFixture T(ProcLongRecords, 100);
    ASSERT_EQ(T.Opened, Done(0));
    T.PeerPrepare(ProcLongRecords + 1);
    ProcSlowAsker Asker;
    Asker.Peer = T.Peer.get();
    T.Cursor->ActivateFilter(T.AddCallback(&Asker, &ProcSlowAsker::Ask));
    ASSERT_GE(Asker.Calls, ProcLongRecords);
    EXPECT_GT(Asker.AnsweredAt, Asker.SendAt);
    EXPECT_LT(Asker.AnsweredAt, ProcLongRecords);
    EXPECT_EQ(Asker.Reply, Done(std::uint32_t(ProcLongRecords + 1)));
    EXPECT_GE(T.Cursor->GetFilterTime(), 2.0);
}

TEST(CursorFilterWriters, OneBatchHoldsThePeerOffUntilItGivesUp) {
    // About 100 ms of write-lock retries for the peer (3 ms apart).
    ProcFixture T(ProcLongRecords, 1, 33);
    ASSERT_EQ(T.Opened, Done(0));
    T.PeerPrepare(ProcLongRecords + 1);
    ProcSlowAsker Asker;
    Asker.Peer = T.Peer.get();
    T.Cursor->ActivateFilter(T.AddCallback(&Asker, &ProcSlowAsker::Ask));
    ASSERT_GT(Asker.AnsweredAt, 0);
    EXPECT_LT(Asker.AnsweredAt, ProcLongRecords);
    EXPECT_EQ(Asker.Reply, Failed(rezezo::REZEZO_WRITELOCK));
    EXPECT_EQ(T.Cursor->GetRecordCount(), ProcLongRecords);
}

}  // namespace filter_processes_test
}  // namespace korvex::testing
