// The engine component's trigger and trigger-error events on a real table,
// driven through a raw cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_blob_stream.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_record.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::SetIntField;
using korvex::testing::SetTextField;

// Tests assign handlers to the process-wide engine and then make the fixture's cursor append,
// modify or delete, which fires them synchronously. The handlers capture locals of the test body
// by reference. Those locals are gone once the body returns, so nothing may write to the table
// between that point and the base destructor, which clears the events first.
class EngineTriggers : public korvex::testing::TriggerTableTest {
protected:
    TREZEZOEngine& E = GlobalEngine();
};

// Follows one value through both insert events. The append brings "kava", the before handler
// replaces it, and the table must hold the replacement. Component fields speak UTF-8, where the
// first letter is C4 8C, while the table keeps it as the single byte C8.
TEST_F(EngineTriggers, InsertEventsWriteTheStoredRecordOnlyBeforeAndGetKeptWrappers) {
    std::vector<TREZEZOSession*> Sessions;
    std::vector<TREZEZODatabase*> Databases;
    std::vector<std::string> Seen;
    E.BeforeInsertTrigger = [&](TREZEZOEngine&, TREZEZOSession& S, TREZEZODatabase& D, const std::string& Table,
                                TREZEZORecord& Record) {
        Sessions.push_back(&S);
        Databases.push_back(&D);
        TREZEZORecordDataSet& R = Record.DataSet();
        EXPECT_TRUE(Record.IsEditing());
        // During an insert the record has no position yet, so its number reads as -1, and its old
        // values are NULL because no earlier version exists.
        EXPECT_EQ(R.RecNo(), -1);
        EXPECT_TRUE(R.FieldByName("Naziv")->OldValue().IsNull());
        Seen.push_back(Table + ":" + R.FieldByName("Naziv")->AsString());
        // Only "kava" is replaced. If "mleko" were replaced too, the second append would bring the
        // same name again and collide in the unique index on Naziv.
        if (R.FieldByName("Naziv")->AsString() == "kava")
            R.FieldByName("Naziv")->SetAsString("\xC4\x8C" "aj");  // "Čaj"
    };
    E.AfterInsertTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                               TREZEZORecord& Record) {
        EXPECT_FALSE(Record.IsEditing());
        Seen.push_back("after:" + Record.DataSet().FieldByName("Naziv")->AsString());
        Record.DataSet().FieldByName("Kolicina")->SetAsInteger(999);  // browsing: dropped
    };
    AppendArtikel("kava", 3);
    EXPECT_EQ(StoredText("Naziv"), "\xC8" "aj") << "the trigger's value, stored in Windows-1250";
    // Had the after handler's assignment reached the table, this would read 999. The 3 passed to
    // the append shows that it was dropped.
    EXPECT_EQ(StoredInt("Kolicina"), 3);
    // The before entry was pushed ahead of the replacement and so still says "kava". The after
    // entry shows the replaced name, again in UTF-8.
    EXPECT_EQ(Seen, (std::vector<std::string>{"Artikli:kava", "after:\xC4\x8C" "aj"}));
    EXPECT_EQ(Cursor->GetRecordCount(), 1);

    AppendArtikel("mleko", 4);
    // A fatal check, because the lines below index both vectors at 0 and 1.
    ASSERT_EQ(Sessions.size(), 2u);
    EXPECT_EQ(Sessions[0], Sessions[1]) << "the wrappers are kept";
    EXPECT_EQ(Databases[0], Databases[1]);
    EXPECT_TRUE(Sessions[0]->IsWrapper());
    EXPECT_EQ(Sessions[0]->SessionName(), FromEngineText(Baza->Session()->DataSession()->SessionName));
    EXPECT_EQ(Databases[0]->DatabaseName(), "BAZA");
    EXPECT_TRUE(Databases[0]->Connected());
    EXPECT_EQ(Databases[0]->Owner(), nullptr) << "the directory alone owns it";
    EXPECT_EQ(Databases[0]->Session(), Sessions[0]);
    // The link is checked from the engine's side too: the data session and the directory point
    // back to the very wrappers the handler received, which is how the second append found the
    // same ones.
    EXPECT_EQ(Baza->Session()->DataSession()->SessionComponent(), Sessions[0]);
    EXPECT_EQ(Baza->DataDirectory()->DatabaseComponent(), Databases[0]);
    // Both go with their engine objects when the layer ends: the sanitizer
    // reports a leak or a second free.
}

// Traces Kolicina through one edit: 3 is stored, the caller writes 10 into the buffer, and the
// handler sees 3 as the old value and 10 as the current one. It adds 1, so 11 is stored.
TEST_F(EngineTriggers, OnlyTheBeforeUpdateEventIsCalledAndTheEditEnds) {
    AppendArtikel("kava", 3);
    int Calls = 0;
    TREZEZORecord* Seen = nullptr;
    E.BeforeUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) {
        ++Calls;
        // The pointer is read again after ModifyFirst has returned, so the test also relies on the
        // record object outliving the event that passed it.
        Seen = &Record;
        EXPECT_TRUE(Record.IsEditing());
        EXPECT_EQ(Record.DataSet().RecNo(), 1);
        EXPECT_EQ(Record.DataSet().FieldByName("Kolicina")->OldValue().AsInteger(), 3);
        Record.DataSet().FieldByName("Kolicina")->SetAsInteger(Record.DataSet().FieldByName("Kolicina")->AsInteger() + 1);
    };
    ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 10); });
    EXPECT_EQ(Calls, 1);
    ASSERT_NE(Seen, nullptr);
    // No after handler is assigned in this test, so the edit has to end even when there is nobody
    // to call.
    EXPECT_FALSE(Seen->IsEditing()) << "the after kind ends the edit";
    EXPECT_EQ(StoredInt("Kolicina"), 11);
}

TEST_F(EngineTriggers, AHandlersOwnExceptionBecomesTheTriggerErrorAndEngineErrorsPass) {
    AppendArtikel("kava", 3);
    E.BeforeUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) {
        // Changes the record before throwing, so that the later check for 3 proves that neither
        // this 50 nor the caller's 10 was written.
        Record.DataSet().FieldByName("Kolicina")->SetAsInteger(50);
        throw std::runtime_error("boom");
    };
    // ModifyFirst releases the BLOBs, cancels the record and rethrows, so the error caught here is
    // the one the cursor raised and the cursor can be used for the next edit.
    auto Error = CatchEngineError([&] { ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 10); }); });
    EXPECT_EQ(Error.ErrorCode, REZEZO_TRIGGERERROR);
    EXPECT_EQ(Error.ErrorTableName, "Artikli");
    EXPECT_NE(std::string(Error.what()).find("An error occurred during a trigger on the table 'Artikli' - boom"),
              std::string::npos)
        << Error.what();
    EXPECT_EQ(StoredInt("Kolicina"), 3);

    E.BeforeUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord&) {
        // An engine error raised inside a handler must keep its own code and index name instead of
        // being wrapped as a trigger error like the runtime_error above.
        Engine().RaiseError(REZEZO_KEYVIOL, "", "", "", "Artikli", "", "Kljuc", "", "", "", 0, 0);
    };
    auto Passed = CatchEngineError([&] { ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 10); }); });
    EXPECT_EQ(Passed.ErrorCode, REZEZO_KEYVIOL);
    EXPECT_EQ(Passed.ErrorIndexName, "Kljuc");
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

// Kolicina has a maximum of 1000, so writing 5000 or 7000 fails and calls the error event. The
// handler's answer then decides: retry writes the record again, abort drops the change quietly,
// and fail lets the error reach the caller.
TEST_F(EngineTriggers, AnUpdateErrorRetriedWithALoweredValueIsStoredAndAbortChangesNothing) {
    AppendArtikel("kava", 3);
    std::vector<std::string> Errors;
    // Captured by reference, so assigning a new answer further down changes what the installed
    // handler does without installing it again.
    TDataAction Answer = daRetry;
    E.OnUpdateError = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string& Table,
                          TREZEZORecord& Record, const std::exception& Failure, TDataAction& Action) {
        // The action arrives preset to daFail, so a handler that leaves it alone lets the error
        // through.
        EXPECT_EQ(Action, daFail);
        EXPECT_TRUE(Record.IsEditing());
        Errors.push_back(Table + ": " + Failure.what());
        // The retry needs a changed value, as 5000 would meet the same maximum again. 1000 is the
        // largest value the field accepts.
        if (Answer == daRetry) Record.DataSet().FieldByName("Kolicina")->SetAsInteger(1000);
        Action = Answer;
    };
    ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 5000); });
    // One entry means that the retried write went through and did not come back to the event.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Artikli: "), std::string::npos);
    EXPECT_EQ(StoredInt("Kolicina"), 1000);

    Answer = daAbort;
    // Called without CatchEngineError on purpose: an aborted update must return normally, and an
    // exception here would fail the test.
    ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 7000); });
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(StoredInt("Kolicina"), 1000);

    Answer = daFail;
    EXPECT_NE(CatchEngineError([&] { ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 7000); }); })
                  .ErrorCode,
              0);
    EXPECT_EQ(StoredInt("Kolicina"), 1000);
}

TEST_F(EngineTriggers, InsertAndDeleteErrorsReachTheirOwnEvent) {
    AppendArtikel("kava", 3);
    std::vector<std::string> Calls;
    TDataAction Answer = daAbort;
    const auto Handler = [&](const char* Kind) {
        // Kind is copied because it is a parameter of the outer lambda and is gone once that
        // returns. Calls and Answer belong to the test body and stay references, so a later change
        // of Answer reaches both handlers.
        return [&, Kind](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                         TREZEZORecord& Record, const std::exception&, TDataAction& Action) {
            Calls.push_back(std::string(Kind) + ":" + Record.DataSet().FieldByName("Naziv")->AsString() + ":" +
                            std::to_string(Record.DataSet().RecNo()));
            Action = Answer;
        };
    };
    E.OnInsertError = Handler("insert");
    E.OnDeleteError = Handler("delete");
    AppendArtikel("KAVA", 1);  // the case-insensitive unique index refuses it
    // The stale token makes the write refuse the delete, which is what brings up the delete error
    // event.
    DeleteFirst(true);
    // The refused insert has no record number and reports -1, with the name it tried to store. The
    // refused delete reports record 1, with the name that is stored.
    EXPECT_EQ(Calls, (std::vector<std::string>{"insert:KAVA:-1", "delete:kava:1"}));
    EXPECT_EQ(Cursor->GetRecordCount(), 1) << "abort changes nothing and raises nothing";

    Answer = daFail;
    EXPECT_EQ(CatchEngineError([&] { AppendArtikel("KAVA", 1); }).ErrorCode, REZEZO_KEYVIOL);
    EXPECT_EQ(CatchEngineError([&] { DeleteFirst(true); }).ErrorCode, REZEZO_KEYORRECDELETED);
    // Two calls from the aborted round and two from the failing one: the handler is asked first
    // even when the error is then raised.
    EXPECT_EQ(Calls.size(), 4u);
}

TEST_F(EngineTriggers, ABeforeDeleteEventReadsTheMemoOfTheRecordItDeletes) {
    AppendArtikel("kava", 3, "Arabica iz Etiopije");
    std::string Read;
    E.BeforeDeleteTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) { Read = Record.DataSet().FieldByName("Opis")->AsString(); };
    DeleteFirst();
    EXPECT_EQ(Read, "Arabica iz Etiopije");
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    // The audit opens the table for itself, so the cursor has to be closed first.
    CloseCursor();
    const auto Problems = korvex::testing::TableAudit::Check(*Baza->DataDirectory(), "Artikli");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Problems.empty()) << Problems.front();
}

// Repeats the same edit and the same refusals 200 times, checking the open BLOB count after each
// round, so that a handle left behind shows in the round that left it.
TEST_F(EngineTriggers, ManyUpdatesAndRefusedDeletesLeaveNoOpenBlobs) {
    AppendArtikel("kava", 3, "memo 0");
    std::string BeforeSaw, AfterSaw, AfterOld;
    E.BeforeUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) {
        BeforeSaw = Record.DataSet().FieldByName("Opis")->OldValue().AsString();
    };
    E.AfterUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                               TREZEZORecord& Record) {
        AfterSaw = Record.DataSet().FieldByName("Opis")->AsString();
        AfterOld = Record.DataSet().FieldByName("Opis")->OldValue().AsString();
    };
    // Each round replaces the memo of the round before: in round 1 the before event must read
    // "memo 0" as the old value and the after event "memo 1" as the current one.
    for (int I = 1; I <= 200; ++I) {
        ModifyFirst([&](TRecord& R) { SetTextField(*Cursor, R, "Opis", "memo " + std::to_string(I)); });
        ASSERT_EQ(BeforeSaw, "memo " + std::to_string(I - 1)) << "the old memo, round " << I;
        ASSERT_EQ(AfterSaw, "memo " + std::to_string(I)) << "the memo as written";
        // By the after event the write has closed the old record's BLOBs and
        // the chain they named holds the value written: the old memo reads
        // as the new one.
        ASSERT_EQ(AfterOld, "memo " + std::to_string(I));
        ASSERT_EQ(Cursor->OpenBlobCount(), 0u) << "round " << I;
    }
    EXPECT_EQ(StoredText("Opis"), "memo 200");

    E.BeforeUpdateTrigger = nullptr;
    E.AfterUpdateTrigger = nullptr;
    E.BeforeDeleteTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) {
        // Throws only when the memo reads "memo 200", so each expected trigger error also proves
        // that the handler could read the BLOB of the record being deleted.
        if (Record.DataSet().FieldByName("Opis")->AsString() == "memo 200") throw std::runtime_error("not now");
    };
    for (int I = 0; I < 200; ++I) {
        ASSERT_EQ(CatchEngineError([&] { DeleteFirst(); }).ErrorCode, REZEZO_TRIGGERERROR);
        ASSERT_EQ(Cursor->OpenBlobCount(), 0u) << "refused by the trigger, round " << I;
    }
    // Refused by the write: the record changed since it was read.
    E.BeforeDeleteTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord&) {};
    for (int I = 0; I < 200; ++I) {
        ASSERT_EQ(CatchEngineError([&] { DeleteFirst(true); }).ErrorCode, REZEZO_KEYORRECDELETED);
        ASSERT_EQ(Cursor->OpenBlobCount(), 0u) << "refused by the write, round " << I;
    }
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    // With a fresh token and a handler that does nothing the delete passes, so the 400 refusals
    // left the record intact.
    DeleteFirst();
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    CloseCursor();
    const auto Problems = korvex::testing::TableAudit::Check(*Baza->DataDirectory(), "Artikli");
    EXPECT_TRUE(Problems.empty()) << Problems.front();
}

TEST_F(EngineTriggers, DeletesRefusedByAPeersLockLeaveNoOpenBlobs) {
    using K = korvex::testing::TCursorCommand;
    AppendArtikel("kava", 3, "memo");
    CloseCursor();
    Baza->Close();
    // Forked while no file of the folder is open.
    korvex::testing::TLockPeer Peer(Dir.path().string() + "/", 1, 10, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(korvex::testing::CursorDo(Peer, K::Open, 0, 0, "Artikli"), korvex::testing::Done(0));
    // The peer holds the lock on record 1, the only record, before this process opens the table
    // again.
    ASSERT_EQ(korvex::testing::CursorDo(Peer, K::LockRecord, 0, 1), korvex::testing::Done());
    OpenCursor();
    int Calls = 0;
    E.BeforeDeleteTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord&) { ++Calls; };
    for (int I = 0; I < 200; ++I) {
        const auto Refused = CatchEngineError([&] { DeleteFirst(); });
        // The peer's lock holds off the delete's write bracket, before
        // any of the record is touched.
        ASSERT_EQ(Refused.ErrorCode, REZEZO_WRITELOCK);
        ASSERT_EQ(Cursor->OpenBlobCount(), 0u) << "round " << I;
    }
    // The before event runs ahead of the write that meets the lock, so the handler is called on
    // every attempt, including those that delete nothing.
    EXPECT_EQ(Calls, 200);
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    // The peer's lock ends with it, which is why the same delete succeeds on the next line.
    EXPECT_EQ(Peer.Quit(), 0);
    DeleteFirst();
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
}

TEST_F(EngineTriggers, BlobStreamsInsideUpdateEvents) {
    AppendArtikel("kava", 3, std::string(100, 'a'));
    std::string Written;
    E.BeforeUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                                TREZEZORecord& Record) {
        auto* Opis = dynamic_cast<TBlobField*>(Record.DataSet().FieldByName("Opis"));
        // A fatal check inside a handler returns from the handler only, and the test body goes on.
        // The final comparison still fails in that case, since Written stays empty.
        ASSERT_NE(Opis, nullptr);
        {
            // Each stream has a block of its own, so it is destroyed before Modified() is checked
            // or the next stream opens on the field.
            TREZEZOBlobStream Same(*Opis, bmReadWrite);
            EXPECT_EQ(Same.Size(), 100);
            Same.SetSize(100);
        }
        EXPECT_FALSE(Opis->Modified()) << "the same size is no change";
        {
            TREZEZOBlobStream Fresh(*Opis, bmWrite);
            EXPECT_EQ(Fresh.Size(), 0) << "a write stream starts empty";
            EXPECT_EQ(Fresh.Write("Zdravo", 6), 6);
            char Buffer[10];
            Fresh.Seek(2, TSeekOrigin::soBeginning);
            EXPECT_EQ(Fresh.Read(Buffer, 10), 4);
            EXPECT_EQ(Fresh.Read(Buffer, 10), 0);
            // Seeking 10 past the end of 6 bytes gives position 16 without writing. The one-byte
            // write there makes the size 17 and leaves bytes 6 to 15 as zeros.
            EXPECT_EQ(Fresh.Seek(10, TSeekOrigin::soEnd), 16);
            EXPECT_EQ(Fresh.Write("!", 1), 1);
            EXPECT_EQ(Fresh.Size(), 17);
        }
        {
            TREZEZOBlobStream Second(*Opis, bmReadWrite);
            EXPECT_EQ(Second.Size(), 17) << "the first stream's changes";
            Second.Seek(0, TSeekOrigin::soEnd);
            Second.Write("?", 1);
        }
        // 6 bytes of text, 10 zeros for the gap and the 2 marks make 18, the size the after event
        // expects.
        Written = "Zdravo" + std::string(10, '\0') + "!?";
    };
    // Without this flag an after event that was not called would go unnoticed, because its checks
    // sit inside the handler.
    bool AfterRan = false;
    E.AfterUpdateTrigger = [&](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string&,
                               TREZEZORecord& Record) {
        AfterRan = true;
        auto* Opis = dynamic_cast<TBlobField*>(Record.DataSet().FieldByName("Opis"));
        ASSERT_NE(Opis, nullptr);
        TREZEZOBlobStream Browsing(*Opis, bmReadWrite);
        EXPECT_EQ(Browsing.Write("x", 1), 0) << "an after event only reads";
        EXPECT_EQ(Browsing.Size(), 18);
    };
    // The caller changes only Kolicina, so the new memo can come only from the streams in the
    // before event.
    ModifyFirst([&](TRecord& R) { SetIntField(*Cursor, R, "Kolicina", 4); });
    EXPECT_TRUE(AfterRan);
    EXPECT_EQ(StoredText("Opis"), Written) << "the stored memo is the bytes written";
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

}  // namespace
}  // namespace rezezo::dataset
