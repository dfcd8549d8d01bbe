// Record editing between processes: forked peers edit one table through
// their own sessions, under both lock protocols; and three sessions of this
// process writing one record's memo in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace record_editing_processes_test {

using K = TCursorCommand;
// One try: a lock another process leaked is refused at once.
constexpr std::uint16_t EditRetries = 1;
constexpr std::uint16_t EditWait = 10;
constexpr char EditTable[] = "Zaloga";

// The data header as it lies on disk.
rezezo::TTableFileHeader DiskDataHeader(const std::filesystem::path& Folder) {
    rezezo::TTableFileHeader Header;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        if (Entry.path().extension() != ".dat") continue;
        std::ifstream In(Entry.path(), std::ios::binary);
        In.read(reinterpret_cast<char*>(Header.Bytes.data()), std::streamsize(Header.Bytes.size()));
        return Header;
    }
    ADD_FAILURE() << "no data file";
    return Header;
}

// Peers A, B and C, forked before any file of the folder is open, each with
// the table open as its cursor 0.
class RecordEditingProcesses : public ::testing::Test {
protected:
    TLockTestEngine Started{EditRetries, EditWait};
    TempDir Folder;
    std::string Path() const { return Folder.path().string() + "/"; }
    std::unique_ptr<TLockPeer> A, B, C;
    void SetUp() override {
        CreateTableInFolder(Path(), EditTable, StockDefinition());
        for (auto* Peer : {&A, &B, &C}) {
            *Peer = std::make_unique<TLockPeer>(Path(), EditRetries, EditWait, &MakeCursorExtension);
            ASSERT_EQ(CursorDo(**Peer, K::Open, 0, 0, EditTable), Done(0));
        }
    }
    static TLockReply Do(TLockPeer& P, K Command, std::uint32_t Value = 0, const std::string& Name = {}) {
        return CursorDo(P, Command, 0, Value, Name);
    }
    // Appends through P; the slot.
    static std::uint32_t Append(TLockPeer& P, const std::string& Values) {
        EXPECT_EQ(Do(P, K::InitRecord, 0, Values), Done());
        const TLockReply Reply = Do(P, K::Append);
        EXPECT_EQ(Reply.Kind, '1') << Describe(Reply);
        return Reply.Value;
    }
    static void Protocol(TLockPeer& P, bool Optimistic) {
        ASSERT_EQ(Do(P, K::LockProtocol, Optimistic ? 1 : 0), Done());
    }
    // C takes and gives back the write lock with its one try.
    void ThirdWriterGetsIn() {
        EXPECT_EQ(Do(*C, K::BeginWrite), Done());
        EXPECT_EQ(Do(*C, K::EndWrite), Done());
    }
};

TEST_F(RecordEditingProcesses, OptimisticModifyOfAChangedRecordIsRefused) {
    Protocol(*A, true);
    Protocol(*B, true);
    Append(*A, "Koda=a\nKolicina=1");
    ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*B, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*B, K::SetFields, 0, "Kolicina=2"), Done());
    ASSERT_EQ(Do(*B, K::Modify), Done());

    ASSERT_EQ(Do(*A, K::SetFields, 0, "Kolicina=3"), Done());
    EXPECT_EQ(Do(*A, K::Modify), Failed(rezezo::REZEZO_KEYORRECDELETED));
    ThirdWriterGetsIn();
    ASSERT_EQ(Do(*A, K::GetRecord, 0), Done(0));
    EXPECT_EQ(Do(*A, K::IntValue, 0, "Kolicina"), Done(2));
}

TEST_F(RecordEditingProcesses, PessimisticEditHoldsTheRecordAgainstAnotherEdit) {
    Append(*A, "Koda=a\nKolicina=1");
    ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::GotoRecNo, 1), Done(1));
    EXPECT_EQ(Do(*B, K::GetRecord, 1), Failed(rezezo::REZEZO_RECLOCKFAILED));
    ASSERT_EQ(Do(*A, K::Cancel), Done());
    ASSERT_EQ(Do(*B, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*B, K::SetFields, 0, "Kolicina=5"), Done());
    ASSERT_EQ(Do(*B, K::Modify), Done());
    ASSERT_EQ(Do(*A, K::Refresh), Done());
    ASSERT_EQ(Do(*A, K::GetRecord, 0), Done(0));
    EXPECT_EQ(Do(*A, K::IntValue, 0, "Kolicina"), Done(5));
}

TEST_F(RecordEditingProcesses, FailedDeletesAndAppendsLeaveNoLockBehind) {
    for (bool Optimistic : {false, true}) {
        SCOPED_TRACE(Optimistic ? "optimistic" : "pessimistic");
        Protocol(*A, Optimistic);
        Protocol(*B, Optimistic);
        const std::string Code = Optimistic ? "o" : "p";
        Append(*A, "Koda=" + Code + "\nKolicina=1");
        // A's buffer is read before B changes the record.
        ASSERT_EQ(Do(*A, K::SetIndex, 0, "PoKodi"), Done());
        ASSERT_EQ(Do(*B, K::SetIndex, 0, "PoKodi"), Done());
        const std::uint32_t RecNo = 1;  // "p" first alone, then "o" before it
        ASSERT_EQ(Do(*A, K::GotoRecNo, RecNo).Kind, '1');
        ASSERT_EQ(Do(*A, K::GetRecord, 0), Done(0));
        ASSERT_EQ(Do(*A, K::TextIs, 0, "Koda=" + Code), Done());
        ASSERT_EQ(Do(*B, K::Refresh), Done());
        ASSERT_EQ(Do(*B, K::GotoRecNo, RecNo).Kind, '1');
        ASSERT_EQ(Do(*B, K::GetRecord, 1), Done(0));
        ASSERT_EQ(Do(*B, K::SetFields, 0, "Kolicina=9"), Done());
        ASSERT_EQ(Do(*B, K::Modify), Done());

        EXPECT_EQ(Do(*A, K::Delete), Failed(rezezo::REZEZO_KEYORRECDELETED));
        ThirdWriterGetsIn();
    }
    // The slot the next append takes is held by B.
    const TLockReply Count = Do(*A, K::RecordCount);
    ASSERT_EQ(Count, Done(2));
    ASSERT_EQ(Do(*B, K::LockRecord, 3), Done());
    ASSERT_EQ(Do(*B, K::EndRead), Done());
    ASSERT_EQ(Do(*A, K::InitRecord, 0, "Koda=q\nKolicina=1"), Done());
    EXPECT_EQ(Do(*A, K::Append), Failed(rezezo::REZEZO_RECLOCKFAILED));
    ThirdWriterGetsIn();
    ASSERT_EQ(Do(*B, K::UnlockRecord, 3), Done());
    EXPECT_EQ(Do(*A, K::Append), Done(3));
    EXPECT_EQ(Do(*A, K::RecordCount), Done(3));
}

// Under the pessimistic protocol each edit holds exactly its own record:
// a modify whose edit no longer holds the lock takes it for the write or is
// refused, a second read for edit of the held record is refused and keeps
// the lock for the post, and a new edit releases the lock of the one before.
TEST_F(RecordEditingProcesses, PessimisticEditsHoldTheirOwnRecordAndLeaveNoLockBehind) {
    Append(*A, "Koda=a\nKolicina=1");
    Append(*A, "Koda=b\nKolicina=1");
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    // B shows whether Record is free: it takes and gives back its lock.
    const auto ExpectFree = [&](std::uint32_t Record) {
        SCOPED_TRACE("record " + std::to_string(Record) + " free");
        ASSERT_EQ(Do(*B, K::LockRecord, Record), Done());
        ASSERT_EQ(Do(*B, K::EndRead), Done());
        ASSERT_EQ(Do(*B, K::UnlockRecord, Record), Done());
    };
    const auto ExpectHeld = [&](std::uint32_t Record) {
        SCOPED_TRACE("record " + std::to_string(Record) + " held");
        EXPECT_EQ(Do(*B, K::LockRecord, Record), Failed(rezezo::REZEZO_RECLOCKFAILED));
    };

    // The edit's lock given up by hand, then taken by B: A's post is
    // refused and writes nothing until B lets go.
    ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*A, K::UnlockRecord, 1), Done());
    ASSERT_EQ(Do(*B, K::LockRecord, 1), Done());
    ASSERT_EQ(Do(*B, K::EndRead), Done());
    ASSERT_EQ(Do(*A, K::SetFields, 0, "Kolicina=3"), Done());
    EXPECT_EQ(Do(*A, K::Modify), Failed(rezezo::REZEZO_RECLOCKFAILED));
    ThirdWriterGetsIn();
    ASSERT_EQ(Do(*B, K::UnlockRecord, 1), Done());
    EXPECT_EQ(Do(*A, K::Modify), Done());
    ExpectFree(1);
    ASSERT_EQ(Do(*B, K::GotoRecNo, 1), Done(1));
    EXPECT_EQ(Do(*B, K::IntValue, 0, "Kolicina"), Done(3));

    // Read for edit twice: the second is refused, the first lock stays for
    // its post or cancel.
    for (const K Ending : {K::Modify, K::Cancel}) {
        SCOPED_TRACE(Ending == K::Modify ? "post" : "cancel");
        ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
        ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
        EXPECT_EQ(Do(*A, K::GetRecord, 1), Failed(rezezo::REZEZO_RECLOCKFAILED));
        ExpectHeld(1);
        ASSERT_EQ(Do(*A, Ending), Done());
        ExpectFree(1);
    }

    // A second edit ends the first: record 1 is free, record 2 held until
    // the cancel.
    ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*A, K::GotoRecNo, 2), Done(2));
    ASSERT_EQ(Do(*A, K::GetRecord, 1), Done(0));
    ExpectFree(1);
    ExpectHeld(2);
    ASSERT_EQ(Do(*A, K::Cancel), Done());
    ExpectFree(2);

    // No insert of another process waits on a lock left behind.
    EXPECT_EQ(Append(*C, "Koda=c\nKolicina=1"), 3u);
    ASSERT_EQ(Do(*A, K::Refresh), Done());
    EXPECT_EQ(Do(*A, K::RecordCount), Done(3));
}

// A cursor of this process beside the peers, in a session of its own.
class LocalEditor {
public:
    explicit LocalEditor(const std::string& Path) {
        rezezo::Engine().CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Path});
    }
    ~LocalEditor() {
        for (rezezo::TDataCursor* C : Cursors) delete C;
        rezezo::Engine().FreeSession(Session);
    }
    LocalEditor(const LocalEditor&) = delete;
    LocalEditor& operator=(const LocalEditor&) = delete;
    rezezo::TDataCursor& Open() {
        auto* C = new rezezo::TDataCursor(*Directory, false);
        Cursors.push_back(C);
        C->SetTableName(EditTable);
        C->OpenCursor();
        return *C;
    }
    // The current record after Steps moves from the start, read for an edit
    // when ForEdit.
    static std::unique_ptr<rezezo::TRecord> Stand(rezezo::TDataCursor& C, int Steps, bool ForEdit) {
        C.SetToBegin();
        for (int i = 0; i < Steps; ++i) C.GetNextRecord(nullptr);
        auto R = NewRecordBuffer(C);
        EXPECT_EQ(C.GetCurRecord(*R, false), 0);
        if (ForEdit) {
            EXPECT_EQ(C.GetCurRecord(*R, true), 0);
        }
        return R;
    }
    static std::uint32_t Append(rezezo::TDataCursor& C, const std::string& Values) {
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        SetFieldValues(C, *R, Values);
        C.AppendRecord(*R, true, true, false, false, false);
        return std::uint32_t(C.GetRecordErrorCode(*R));
    }
    rezezo::TDataSession* Session = nullptr;

private:
    rezezo::TDataDirectory* Directory = nullptr;
    std::vector<rezezo::TDataCursor*> Cursors;
};

TEST_F(RecordEditingProcesses, ADeleteEndsTheEditAndItsLockSoEveryProcessReusesTheSlot) {
    LocalEditor Local(Path());
    rezezo::TDataCursor& L = Local.Open();
    rezezo::TDataCursor& Other = Local.Open();
    for (const char* Koda : {"a", "b", "c"}) LocalEditor::Append(L, std::string("Koda=") + Koda + "\nKolicina=1");

    auto Two = LocalEditor::Stand(L, 2, true);
    ASSERT_EQ(L.GetPhysicalRecordNumber(), 2);
    ASSERT_TRUE(L.Table()->IsRecordLocked(2));
    L.DeleteRecord(*Two, true);
    EXPECT_FALSE(L.Table()->IsRecordLocked(2));
    EXPECT_EQ(L.GetRecordCount(), 2);

    EXPECT_EQ(LocalEditor::Append(L, "Koda=here0\nKolicina=1"), 2u);
    for (int i = 1; i < 100; ++i)
        ASSERT_GT(LocalEditor::Append(L, "Koda=here" + std::to_string(i) + "\nKolicina=1"), 3u) << i;
    ASSERT_EQ(Do(*A, K::Refresh), Done());
    for (int i = 0; i < 100; ++i) ASSERT_GT(Append(*A, "Koda=peer" + std::to_string(i) + "\nKolicina=1"), 3u) << i;
    EXPECT_EQ(Do(*A, K::RecordCount), Done(202));
    EXPECT_EQ(L.Table()->Locks.LockedRecords.CountRecords(), 0);
    for (std::uint32_t Slot = 1; Slot <= 202; ++Slot) EXPECT_FALSE(L.Table()->IsRecordLocked(Slot)) << Slot;
    // Nor does this process hold the slot's lock byte.
    ASSERT_EQ(Do(*B, K::LockRecord, 2), Done());
    ASSERT_EQ(Do(*B, K::EndRead), Done());
    ASSERT_EQ(Do(*B, K::UnlockRecord, 2), Done());

    // A record another cursor of this table, or another process, holds is
    // not deleted.
    auto HeldHere = LocalEditor::Stand(Other, 1, true);
    auto One = LocalEditor::Stand(L, 1, false);
    EXPECT_EQ(korvex::testing::CatchEngineError([&] { L.DeleteRecord(*One, true); }).ErrorCode,
              rezezo::REZEZO_RECLOCKFAILED);
    // Nor does a cancel without an edit release the other cursor's lock.
    L.CancelRecord();
    EXPECT_TRUE(L.Table()->IsRecordLocked(1));
    Other.CancelRecord();
    EXPECT_FALSE(L.Table()->IsRecordLocked(1));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::LockRecord, 3), Done());
    ASSERT_EQ(Do(*B, K::EndRead), Done());
    auto Three = LocalEditor::Stand(L, 2, false);
    ASSERT_EQ(L.GetPhysicalRecordNumber(), 3);
    EXPECT_EQ(korvex::testing::CatchEngineError([&] { L.DeleteRecord(*Three, true); }).ErrorCode,
              rezezo::REZEZO_RECLOCKFAILED);
    ASSERT_EQ(Do(*B, K::UnlockRecord, 3), Done());
    EXPECT_EQ(L.GetRecordCount(), 202);

    // A failed delete leaves the edit's lock for the cancel.
    auto Stale = LocalEditor::Stand(L, 1, false);
    auto Edited = LocalEditor::Stand(L, 1, true);
    ASSERT_TRUE(L.Table()->IsRecordLocked(1));
    rezezo::TMD5Digest Token = Stale->GetRecordHash();
    Token[0] ^= 1;
    Stale->SetRecordHash(Token);
    EXPECT_EQ(korvex::testing::CatchEngineError([&] { L.DeleteRecord(*Stale, true); }).ErrorCode,
              rezezo::REZEZO_KEYORRECDELETED);
    EXPECT_TRUE(L.Table()->IsRecordLocked(1));
    L.CancelRecord();
    EXPECT_FALSE(L.Table()->IsRecordLocked(1));

    // A modify that releases its lock leaves none either.
    auto Modified = LocalEditor::Stand(L, 1, true);
    SetFieldValues(L, *Modified, "Kolicina=4");
    L.ModifyRecord(*Modified, true, true, false);
    EXPECT_FALSE(L.Table()->IsRecordLocked(1));
}

TEST_F(RecordEditingProcesses, OtherProcessesChangesAppearOnRefreshOrAtOnceWhenStrict) {
    for (int i = 1; i <= 3; ++i) Append(*A, "Koda=k" + std::to_string(i) + "\nKolicina=" + std::to_string(i));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::RecordCount), Done(3));
    Append(*A, "Koda=k4\nKolicina=4");
    EXPECT_EQ(Do(*B, K::RecordCount), Done(3));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    EXPECT_EQ(Do(*B, K::RecordCount), Done(4));
    ASSERT_EQ(Do(*B, K::Strict, 1), Done());
    Append(*A, "Koda=k5\nKolicina=5");
    ASSERT_EQ(Do(*B, K::GotoRecNo, 1), Done(1));
    EXPECT_EQ(Do(*B, K::RecordCount), Done(5));
    ASSERT_EQ(Do(*B, K::Strict, 0), Done());

    // B stands on record 2; A deletes it; B's refresh moves it on to 3.
    ASSERT_EQ(Do(*B, K::GotoRecNo, 2), Done(2));
    ASSERT_EQ(Do(*A, K::GotoRecNo, 2), Done(2));
    ASSERT_EQ(Do(*A, K::GetRecord, 0), Done(0));
    ASSERT_EQ(Do(*A, K::Delete), Done());
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::GetRecord, 0), Done(0));
    EXPECT_EQ(Do(*B, K::IntValue, 0, "Zapst"), Done(3));
}

TEST_F(RecordEditingProcesses, AReaderFindsAnotherProcessesMemoUntilTheRecordIsGone) {
    // Strict detection: each of A's reads sees what the others wrote, even
    // blocks A holds in its cache.
    ASSERT_EQ(Do(*A, K::Strict, 1), Done());
    Append(*C, "Koda=m\nKolicina=1\nOpis=" + std::string(700, 'a'));
    ASSERT_EQ(Do(*A, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*A, K::GetRecord, 0), Done(0));
    ASSERT_EQ(Do(*B, K::Refresh), Done());
    ASSERT_EQ(Do(*B, K::GotoRecNo, 1), Done(1));
    ASSERT_EQ(Do(*B, K::GetRecord, 1), Done(0));
    ASSERT_EQ(Do(*B, K::SetFields, 0, "Opis=" + std::string(900, 'b')), Done());
    ASSERT_EQ(Do(*B, K::Modify), Done());
    // A's buffer still holds the old reference.
    EXPECT_EQ(Do(*A, K::TextIs, 0, "Opis=" + std::string(900, 'b')), Done());
    ASSERT_EQ(Do(*B, K::GetRecord, 0), Done(0));
    ASSERT_EQ(Do(*B, K::Delete), Done());
    EXPECT_EQ(Do(*A, K::TextIs, 0, "Opis=x"), Failed(rezezo::REZEZO_KEYORRECDELETED));
}

TEST_F(RecordEditingProcesses, AnExclusiveCursorsInsertsReachTheDiskOnlyWhenForced) {
    for (auto* Peer : {&B, &C}) ASSERT_EQ(CursorDo(**Peer, K::Close), Done());
    ASSERT_EQ(Do(*A, K::Close), Done());
    ASSERT_EQ(CursorDo(*A, K::Open, 0, 1, EditTable), Done(1));
    const rezezo::TTableFileHeader Before = DiskDataHeader(Folder.path());
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(CursorDo(*A, K::InitRecord, 1, 0, "Koda=x" + std::to_string(i) + "\nKolicina=1\nOpis=memo"),
                  Done());
        ASSERT_EQ(CursorDo(*A, K::Append, 1).Kind, '1');
    }
    const rezezo::TTableFileHeader Unforced = DiskDataHeader(Folder.path());
    EXPECT_EQ(Unforced.Bytes, Before.Bytes);
    ASSERT_EQ(CursorDo(*A, K::Flush, 1, CursorFlushForce | CursorFlushFiles), Done());
    const rezezo::TTableFileHeader Forced = DiskDataHeader(Folder.path());
    EXPECT_EQ((Forced.Get<std::uint32_t, rezezo::data_header_layout::RecordCount>()), 200u);
    EXPECT_NE(Forced.ChangeCounter(), Before.ChangeCounter());
    ASSERT_EQ(CursorDo(*A, K::Close, 1), Done());
    for (auto* Peer : {&A, &B, &C}) EXPECT_EQ((*Peer)->Quit(), 0);

    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path()});
    EXPECT_EQ(JoinProblems(TableAudit::Check(*Directory, EditTable)), "");
    rezezo::Engine().FreeSession(Session);
}

// ---- Three sessions of this process ----

class RecordEditingSessions : public TCursorFixture, public ::testing::Test {
protected:
    rezezo::TDataCursor& CursorIn(rezezo::TDataSession* Session) {
        Session->SetLockProtocol(rezezo::TLockProtocol::lpOptimistic);
        rezezo::TDataDirectory* D = Session->OpenDataDirectory({"Baza", path()});
        auto* C = new rezezo::TDataCursor(*D, false);
        C->SetTableName(EditTable);
        C->OpenCursor();
        return *C;
    }
};

TEST_F(RecordEditingSessions, AModifyWritesTheChainItsRecordHoldsNow) {
    Create(EditTable, StockDefinition());
    rezezo::TDataSession* SessionB = nullptr;
    rezezo::TDataSession* SessionC = nullptr;
    engine().CreateSession(SessionB);
    engine().CreateSession(SessionC);
    rezezo::TDataCursor& A = CursorIn(&session());
    rezezo::TDataCursor& B = CursorIn(SessionB);
    rezezo::TDataCursor& C = CursorIn(SessionC);

    {
        auto R = NewRecordBuffer(A);
        A.InitRecord(*R);
        SetFieldValues(A, *R, "Koda=r\nKolicina=1\nOpis=" + std::string(1200, 'r'));
        A.AppendRecord(*R, true, true, false, false, false);
        A.FreeRecordBlobs(*R);
    }
    // A opens r's memo for its edit.
    A.SetToBegin();
    A.GetNextRecord(nullptr);
    auto ByA = NewRecordBuffer(A);
    ASSERT_EQ(A.GetCurRecord(*ByA, false), 0);
    ASSERT_EQ(A.GetCurRecord(*ByA, true), 0);
    const std::string TextA(800, 'A');
    SetTextField(A, *ByA, "Opis", TextA);

    // B empties it; its blocks go to the free chain.
    B.Refresh();
    B.SetToBegin();
    B.GetNextRecord(nullptr);
    auto ByB = NewRecordBuffer(B);
    ASSERT_EQ(B.GetCurRecord(*ByB, false), 0);
    ASSERT_EQ(B.GetCurRecord(*ByB, true), 0);
    SetTextField(B, *ByB, "Opis", "");
    B.ModifyRecord(*ByB, true, true, false);
    B.FreeRecordBlobs(*ByB);

    // C appends a memo, which takes those blocks.
    const std::string TextC(1000, 'C');
    C.Refresh();
    auto ByC = NewRecordBuffer(C);
    C.InitRecord(*ByC);
    SetFieldValues(C, *ByC, "Koda=c\nKolicina=2\nOpis=" + TextC);
    C.AppendRecord(*ByC, true, true, false, false, false);
    C.FreeRecordBlobs(*ByC);

    // The hash leaves the memo out: A's modify passes, and writes a chain of
    // its own.
    A.ModifyRecord(*ByA, true, true, false);
    A.FreeRecordBlobs(*ByA);

    for (rezezo::TDataCursor* Each : {&A, &B, &C}) delete Each;
    rezezo::TDataCursor& Check = NewCursor(EditTable);
    Check.OpenCursor();
    Check.SetToBegin();
    auto R = NewRecordBuffer(Check);
    ASSERT_EQ(Check.GetNextRecord(R->Data.get()), 0);
    EXPECT_EQ(TextField(Check, *R, "Opis"), TextA);
    ASSERT_EQ(Check.GetNextRecord(R->Data.get()), 0);
    EXPECT_EQ(TextField(Check, *R, "Opis"), TextC);
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(Check)), "");
    delete &Check;
    engine().FreeSession(SessionB);
    engine().FreeSession(SessionC);
    EXPECT_EQ(JoinProblems(TableAudit::Check(directory(), EditTable)), "");
}

}  // namespace record_editing_processes_test
}  // namespace korvex::testing
