/*
 * Exercises appending, modifying and deleting records through a TDataCursor on tables built by the
 * shared cursor fixture. A typical test appends a few rows, seeks one by its Zapst key, reads it
 * into a buffer, changes the buffer and writes it back, then checks fields, counts, locks and
 * index trees. The trigger tests add hooks that log each call and answer errors, so the order of
 * calls and the locks held at that moment can be compared. Several tests delete the cursor and
 * reopen the table, so that what they compare comes from storage and not from the cursor's
 * buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"

namespace record_editing_test {
namespace {

using korvex::testing::BlobChainChecker;
using korvex::testing::BTreeChecker;
using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::IntField;
using korvex::testing::JoinProblems;
using korvex::testing::NewRecordBuffer;
using korvex::testing::SetIntField;
using korvex::testing::SetTextField;
using korvex::testing::TableAudit;
using korvex::testing::TCursorFixture;
using korvex::testing::TextField;
using rezezo::TDataCursor;
using rezezo::TRecord;
using rezezo::TTableDefinition;

class RecordEditing : public TCursorFixture, public ::testing::Test {
protected:
    // The table is created by the first call alone, and Created remembers that. Later calls open
    // one more cursor on the same table, which lets a test hold two cursors at once or delete its
    // cursor and read the stored rows again.
    TDataCursor& OpenStock(bool Exclusive = false) {
        if (!Created) Create("Zaloga", korvex::testing::StockDefinition());
        Created = true;
        TDataCursor& C = NewCursor("Zaloga", Exclusive);
        C.OpenCursor();
        return C;
    }
    // Appends a record with these values (Zapst left to the engine unless
    // given); its slot.
    std::uint32_t Append(TDataCursor& C, const std::string& Koda, std::int64_t Kolicina,
                         const std::string& Opis = {}, std::optional<std::int32_t> Zapst = {}, bool Keep = false) {
        // Of the flags passed to AppendRecord below, the first asks for the reposition, the third
        // skips the duplicate key check and the fourth keeps the Zapst of the buffer. A given
        // Zapst therefore goes together with Keep = true in these tests.
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        if (Zapst) SetIntField(C, *R, "Zapst", *Zapst);
        SetTextField(C, *R, "Koda", Koda);
        SetIntField(C, *R, "Kolicina", Kolicina);
        if (!Opis.empty()) SetTextField(C, *R, "Opis", Opis);
        C.AppendRecord(*R, true, true, false, Keep, false);
        // Setting Opis opens a memo in this buffer, so its BLOBs are freed once the record is
        // written.
        C.FreeRecordBlobs(*R);
        // After an append the slot stands in the buffer's error code. Tests compare it with
        // GetPhysicalRecordNumber to see whether a freed slot was taken again.
        return std::uint32_t(C.GetRecordErrorCode(*R));
    }
    // The current record, read as an edit begins.
    std::unique_ptr<TRecord> Current(TDataCursor& C, bool ForEdit = false) {
        // GetCurRecord refuses a buffer whose token no longer matches the stored record, so the
        // cursor's current bytes go in first. With ForEdit under pessimistic locking the record
        // stays locked afterwards, until the edit is written or CancelRecord ends it.
        auto R = NewRecordBuffer(C);
        std::memcpy(R->Data.get(), C.GetCurrentRecord().Data.get(), C.GetRecordSize());
        EXPECT_EQ(C.GetCurRecord(*R, ForEdit), 0);
        return R;
    }
    // Stands C on the record whose Zapst is Value.
    void Seek(TDataCursor& C, std::int32_t Value) {
        // The cursor is left on the primary index, whatever index was active before. A test that
        // wants another index must call SetIndexName after Seek, not ahead of it. The key buffer
        // has room for the largest image, but only KeyLength bytes of it are handed over. A failed
        // ASSERT here leaves Seek alone, and the calling test runs on.
        C.SetIndexName("");
        auto R = NewRecordBuffer(C);
        SetIntField(C, *R, "Zapst", Value);
        std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
        C.BuildKey(*R, Key.data());
        ASSERT_TRUE(C.SetToBookmark({Key.data(), C.KeyLength()}, false));
    }
    // A table without lock data yet counts as not locked. Only the lock flags are looked at, so a
    // transaction's own lock does not show here.
    static bool WriteLockHeld(TDataCursor& C) {
        const auto* Locks = C.Table()->Locks.TableLocks;
        return Locks != nullptr && (Locks->LockFlags & rezezo::TDataTableLocks::WriteLocked) != 0;
    }
    bool Created = false;
};

// ---- Auto-increment ----

TEST_F(RecordEditing, AutoIncrementWrapsToOneAndKeptValuesRaiseTheLast) {
    // The last value is set one short of the largest 32-bit integer. "a" then gets 2147483647, "b"
    // wraps to 1 and "c" gets 2. The kept 50 of "d" lifts the last value from 2 to 50, so "e" gets
    // 51. In key order that reads 1, 2, 50, 51, 2147483647.
    TDataCursor& C = OpenStock();
    // Header values change under the write lock, which would re-read them.
    C.BeginWrite();
    C.SetLastAutoInc(2147483646);
    // Flushed while the lock is still held: the next append takes the write lock itself and
    // re-reads the header, and must find 2147483646 there.
    C.FlushBuffers(false, false);
    C.EndWrite();
    Append(C, "a", 1);
    Append(C, "b", 1);
    Append(C, "c", 1);
    EXPECT_EQ(C.GetLastAutoInc(), 2u);
    Append(C, "d", 1, {}, 50, true);
    EXPECT_EQ(C.GetLastAutoInc(), 50u);
    Append(C, "e", 1);
    std::vector<std::int64_t> Values;
    C.SetToBegin();
    auto R = NewRecordBuffer(C);
    while (C.GetNextRecord(R->Data.get()) == 0) Values.push_back(*IntField(C, *R, "Zapst"));
    EXPECT_EQ(Values, (std::vector<std::int64_t>{1, 2, 50, 51, 2147483647}));
    EXPECT_EQ(C.GetRecordCount(), 5);
}

// ---- Duplicates ----

TEST_F(RecordEditing, DuplicateKeysNameTheirIndexAndChangeNothing) {
    // The first attempt repeats Zapst 1 and hits the primary key. The second has a fresh Zapst,
    // but "ABC" equals "abc" in PoKodi, which ignores case. Each error has to name the index that
    // refused it.
    TDataCursor& C = OpenStock();
    Append(C, "abc", 1);
    auto Primary = CatchEngineError([&] { Append(C, "xyz", 1, {}, 1, true); });
    EXPECT_EQ(Primary.ErrorCode, rezezo::REZEZO_KEYVIOL);
    EXPECT_EQ(Primary.ErrorIndexName, "Primary");
    auto ByCode = CatchEngineError([&] { Append(C, "ABC", 1); });
    EXPECT_EQ(ByCode.ErrorCode, rezezo::REZEZO_KEYVIOL);
    EXPECT_EQ(ByCode.ErrorIndexName, "PoKodi");
    EXPECT_EQ(C.GetRecordCount(), 1);
    // A refused append uses up no number: the last value is still the 1 given to "abc".
    EXPECT_EQ(C.GetLastAutoInc(), 1u);
    EXPECT_FALSE(WriteLockHeld(C));
    // Slot 2 is the one the refused record would have taken, so a lock left on it would block the
    // next append.
    EXPECT_FALSE(C.Table()->IsRecordLocked(2));

    // Skipping the check writes the second key beside the first.
    auto R = NewRecordBuffer(C);
    C.InitRecord(*R);
    SetTextField(C, *R, "Koda", "ABC");
    SetIntField(C, *R, "Kolicina", 2);
    C.AppendRecord(*R, true, true, true, false, false);
    C.SetIndexName("PoKodi");
    EXPECT_EQ(C.GetRecordCount(), 2);
    BTreeChecker Checker(C);
    Checker.Check(2);
    ASSERT_EQ(Checker.Keys().size(), 2u);
    // "abc" and "ABC" give the same key image, so the tree holds two equal keys that differ only
    // in their record numbers.
    EXPECT_EQ(Checker.Keys()[0], Checker.Keys()[1]);
}

// Every index's leaf keys and record numbers, in leaf order.
std::vector<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<std::uint32_t>>> IndexWalks(
    TDataCursor& C) {
    std::vector<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<std::uint32_t>>> All;
    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        C.SetIndexName(Index);
        // The checker works on the active index, so each index is made active first. Check has to
        // run before Keys and Records are read, as it is the walk that fills them.
        BTreeChecker Checker(C);
        EXPECT_EQ(JoinProblems(Checker.Check()), "") << Index;
        All.emplace_back(Checker.Keys(), Checker.Records());
    }
    // Back to the primary index, so that callers find the same order active after every snapshot.
    C.SetIndexName("");
    return All;
}

// Record 2 is driven into a key held by another record, once per unique index: "K1" meets "k1" of
// record 1 without regard to case, and Zapst 3 meets record 3. The snapshot taken before must
// match after each refusal, key for key and record number for record number.
TEST_F(RecordEditing, AModifyIntoAHeldUniqueKeyNamesTheIndexAndChangesNothing) {
    TDataCursor& C = OpenStock();
    for (int i = 1; i <= 3; ++i) Append(C, "k" + std::to_string(i), i * 10);
    const auto Before = IndexWalks(C);
    struct TCase {
        const char* Field;
        const char* Index;
        std::function<void(TRecord&)> Change;
    };
    const TCase Cases[] = {
        {"Koda", "PoKodi", [&](TRecord& R) { SetTextField(C, R, "Koda", "K1"); }},
        {"Zapst", "Primary", [&](TRecord& R) { SetIntField(C, R, "Zapst", 3); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Field);
        Seek(C, 2);
        auto R = Current(C, true);
        Case.Change(*R);
        // Kolicina changes from 20 to 99 as well, which gives the non-unique PoKolicini a key to
        // move. A refusal that came after that move would show up as a difference from Before.
        SetIntField(C, *R, "Kolicina", 99);
        auto Error = CatchEngineError([&] { C.ModifyRecord(*R, true, true, false); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_KEYVIOL);
        EXPECT_EQ(Error.ErrorIndexName, Case.Index);
        // The refused modify leaves the edit open with its record lock. CancelRecord ends the
        // edit, and only then may record 2 be expected unlocked.
        C.CancelRecord();
        EXPECT_FALSE(C.Table()->IsRecordLocked(2));
        EXPECT_FALSE(WriteLockHeld(C));
        EXPECT_TRUE(IndexWalks(C) == Before);
    }
    // The record keeps its old values on disk.
    delete &C;
    // The table can be closed only once no cursor uses it, so the cursor is deleted first. The
    // cursor opened next then reads the rows from disk instead of from buffers still held in
    // memory.
    directory().CloseUnusedTables();
    TDataCursor& Again = OpenStock();
    Seek(Again, 2);
    auto Row = Current(Again);
    EXPECT_EQ(TextField(Again, *Row, "Koda"), "k2");
    EXPECT_EQ(IntField(Again, Again.GetCurrentRecord(), "Kolicina"), 20);
    EXPECT_EQ(Again.GetRecordCount(), 3);
}

// The RecordID in the buffer is raised by 100 before the write, yet the stored one must survive
// while the new Kolicina goes through. A cursor with KeepRecordIDs set behaves the other way, as
// the word index test further down shows. The reopened table proves that the kept ID is also the
// one on disk.
TEST_F(RecordEditing, AModifyKeepsTheStoredRecordIdWhateverTheBufferHolds) {
    TDataCursor& C = OpenStock();
    for (int i = 1; i <= 3; ++i) Append(C, "k" + std::to_string(i), i * 10);
    Seek(C, 2);
    const std::uint32_t Stored = C.GetCurrentRecord().GetRecordID();
    ASSERT_NE(Stored, 0u);
    auto R = Current(C, true);
    R->SetRecordID(Stored + 100);
    SetIntField(C, *R, "Kolicina", 21);
    C.ModifyRecord(*R, true, true, false);
    EXPECT_EQ(C.GetCurrentRecord().GetRecordID(), Stored);

    delete &C;
    directory().CloseUnusedTables();
    TDataCursor& Again = OpenStock();
    Seek(Again, 2);
    EXPECT_EQ(Again.GetCurrentRecord().GetRecordID(), Stored);
    EXPECT_EQ(IntField(Again, Again.GetCurrentRecord(), "Kolicina"), 21);
}

// ---- Constraints ----

TTableDefinition BoundsDefinition() {
    // Each bound sits on a field of a different type, so each comparison is tried on its own. The
    // maximum of Velika does not fit in 32 bits, which would expose a comparison cut down to that
    // width. Bounds are given as text and have to be read according to the field's type.
    TTableDefinition D;
    D.LocaleID = 1060;
    auto Ime = CursorField(2, "Ime", rezezo::TypeString, 0, 10);
    Ime.SetMinValue("B");
    auto Velika = CursorField(3, "Velika", rezezo::TypeLargeInt);
    Velika.SetMaxValue("5000000000");
    auto Ura = CursorField(4, "Ura", rezezo::TypeTime);
    Ura.SetMinValue("08:00");
    auto Da = CursorField(5, "Da", rezezo::TypeBoolean);
    Da.SetMinValue("FALSE");
    auto Stevilo = CursorField(6, "Stevilo", rezezo::TypeInteger);
    Stevilo.SetMinValue("5");
    D.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc), Ime, Velika, Ura, Da, Stevilo};
    D.Indexes[0] = CursorIndex("", {1});
    return D;
}

// Every case starts from a record that satisfies all bounds and changes a single field, so the
// field named in the error can only be the one the case touched. Nulls differ by type: a null
// string counts as below its minimum, a null integer passes.
TEST_F(RecordEditing, ConstraintsRefuseTheFirstFailingFieldAndNothingIsWritten) {
    Create("Meje", BoundsDefinition());
    TDataCursor& C = NewCursor("Meje");
    C.OpenCursor();
    // Code 0 marks a case that must be written; Field is then not looked at.
    struct TCase {
        std::string What;
        std::function<void(TRecord&)> Set;
        rezezo::TErrorCode Code;
        std::string Field;
    };
    // Times are stored as milliseconds since midnight: 08:00 is 28800000 and 07:59:59 is 28799000,
    // one second under the minimum.
    const auto Time = [&](TRecord& R, int H, int M, int S) { SetIntField(C, R, "Ura", (H * 3600 + M * 60 + S) * 1000); };
    // Stevilo is left out on purpose of this set and stays null, which its minimum lets through.
    // The passing cases depend on that.
    const auto Valid = [&](TRecord& R) {
        SetTextField(C, R, "Ime", "Beti");
        SetIntField(C, R, "Velika", 1);
        Time(R, 9, 0, 0);
        SetIntField(C, R, "Da", 0);
    };
    const std::vector<TCase> Cases = {
        {"a null string is below B", [&](TRecord& R) { korvex::testing::SetNullField(C, R, "Ime"); },
         rezezo::REZEZO_MINVALERR, "Ime"},
        {"A is below B", [&](TRecord& R) { SetTextField(C, R, "Ime", "A"); }, rezezo::REZEZO_MINVALERR, "Ime"},
        {"B passes", [&](TRecord& R) { SetTextField(C, R, "Ime", "B"); }, 0, ""},
        {"4,999,999,999 passes", [&](TRecord& R) { SetIntField(C, R, "Velika", 4999999999); }, 0, ""},
        {"5,000,000,001 is above", [&](TRecord& R) { SetIntField(C, R, "Velika", 5000000001); },
         rezezo::REZEZO_MAXVALERR, "Velika"},
        {"07:59:59 is below 08:00", [&](TRecord& R) { Time(R, 7, 59, 59); }, rezezo::REZEZO_MINVALERR, "Ura"},
        {"08:00 passes", [&](TRecord& R) { Time(R, 8, 0, 0); }, 0, ""},
        {"12:00 passes", [&](TRecord& R) { Time(R, 12, 0, 0); }, 0, ""},
        {"TRUE is below FALSE", [&](TRecord& R) { SetIntField(C, R, "Da", 1); }, rezezo::REZEZO_MINVALERR, "Da"},
        {"a null integer passes its minimum", [&](TRecord& R) { korvex::testing::SetNullField(C, R, "Stevilo"); }, 0,
         ""},
        {"4 is below 5", [&](TRecord& R) { SetIntField(C, R, "Stevilo", 4); }, rezezo::REZEZO_MINVALERR, "Stevilo"},
    };
    // Counts the records written so far and serves as the expected auto-increment too, because a
    // refused append takes no number. Five of the cases pass, so it ends at 5.
    std::int32_t Stored = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        Valid(*R);
        Case.Set(*R);
        if (Case.Code == 0) {
            C.AppendRecord(*R, true, true, false, false, false);
            ++Stored;
        } else {
            auto E = CatchEngineError([&] { C.AppendRecord(*R, true, true, false, false, false); });
            EXPECT_EQ(E.ErrorCode, Case.Code);
            EXPECT_EQ(E.ErrorFieldName, Case.Field);
        }
        EXPECT_EQ(C.GetRecordCount(), Stored);
        EXPECT_EQ(C.GetLastAutoInc(), std::uint32_t(Stored));
    }
}

TEST_F(RecordEditing, CurrentDefaultsAreStoredAsTheClockGivesThem) {
    // SetLocalClock returns the clock it replaces. The fixed one stands at 2024-02-29
    // 13:45:30.250, so each stored default can be compared exactly, down to the millisecond.
    const rezezo::TLocalClock Saved = rezezo::SetLocalClock(
        [] { return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2024, 2, 29), *rezezo::TryEncodeTime(13, 45, 30, 250)); });
    // Puts the former clock back in its destructor, so a failed ASSERT that leaves the test early
    // cannot leave the fixed clock to the tests that follow.
    struct TRestore {
        rezezo::TLocalClock Clock;
        ~TRestore() { rezezo::SetLocalClock(Clock); }
    } Restore{Saved};
    // Takes the descriptor by value and returns the changed copy, which lets a default be set
    // inside the field list.
    const auto With = [](rezezo::TFieldDescriptor F, const std::string& Default) {
        F.SetDefaultValue(Default);
        return F;
    };
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                With(CursorField(2, "Oznaka", rezezo::TypeString, 0, 38), "CURRENT_GUID"),
                With(CursorField(3, "Danes", rezezo::TypeDate), "CURRENT_DATE"),
                With(CursorField(4, "Zdaj", rezezo::TypeTime), "CURRENT_TIME"),
                With(CursorField(5, "Zig", rezezo::TypeTimestamp), "CURRENT_TIMESTAMP"),
                With(CursorField(6, "ZigDan", rezezo::TypeTimestamp), "CURRENT_DATE"),
                With(CursorField(7, "ZigUra", rezezo::TypeTimestamp), "CURRENT_TIME")};
    D.Indexes[0] = CursorIndex("", {1});
    Create("Privzeto", D);
    TDataCursor& C = NewCursor("Privzeto");
    C.OpenCursor();
    // No field is set by hand, so everything read back comes from the defaults. Two records are
    // needed to see that CURRENT_GUID gives each its own value.
    for (int i = 0; i < 2; ++i) {
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        C.AppendRecord(*R, true, true, false, false, false);
    }
    // Day 693594 is day zero of the date-time scale (1899-12-30).
    constexpr double Day = 738945, Zero = 693594, MSecs = 49530250, PerDay = 86400000;
    std::vector<std::string> Guids;
    C.SetToBegin();
    auto R = NewRecordBuffer(C);
    while (C.GetNextRecord(R->Data.get()) == 0) {
        // 13:45:30.250 in milliseconds: (13 * 3600 + 45 * 60 + 30) * 1000 + 250 = 49530250.
        EXPECT_EQ(IntField(C, *R, "Zdaj"), 49530250);
        // The value starts one byte past the null flag and is copied out with memcpy, since
        // nothing aligns it for a double. Timestamps are whole milliseconds, here about 6.4e13,
        // which a double holds exactly, so plain equality is enough. A date alone gives midnight
        // of that day; a time alone falls on day 693594.
        const auto Stamp = [&](const std::string& Name) {
            double V = 0;
            std::memcpy(&V, R->Data.get() + C.GetFieldDescByName(Name)->NullOffset() + 1, sizeof V);
            return V;
        };
        std::int32_t Date = 0;
        std::memcpy(&Date, R->Data.get() + C.GetFieldDescByName("Danes")->NullOffset() + 1, sizeof Date);
        EXPECT_EQ(Date, 738945);
        EXPECT_EQ(Stamp("Zig"), Day * PerDay + MSecs);
        EXPECT_EQ(Stamp("ZigDan"), Day * PerDay);
        EXPECT_EQ(Stamp("ZigUra"), Zero * PerDay + MSecs);
        Guids.push_back(TextField(C, *R, "Oznaka"));
        EXPECT_EQ(Guids.back().size(), 38u);
    }
    ASSERT_EQ(Guids.size(), 2u);
    EXPECT_NE(Guids[0], Guids[1]);
}

// ---- Triggers and their errors ----

struct TTriggerLog {
    // Trigger kinds in the order of their calls. A trigger that throws is entered too, so a
    // retried insert shows its before-insert trigger twice.
    std::vector<int> Kinds;
    int FailBeforeInsert = 0;  // before-insert triggers still to fail
    // The action handed back to the engine for every error until a test sets another.
    std::uint8_t Answer = rezezo::ActionFail;
    int Errors = 0;
    // This flag and the next hold what the latest error call saw, and each new error overwrites
    // them. Tests must read them before they cause another.
    bool WriteLockedWhenAsked = false;
    bool RecordLockedWhenAsked = false;
    TDataCursor* Cursor = nullptr;
};

// The kind is logged before the trigger may throw, and the counter drops before the throw. With
// FailBeforeInsert at 1, the first attempt is refused and a retry of the same insert goes through.
void LogTrigger(void* Data, std::uint8_t Kind, rezezo::TDataSession*, rezezo::TDataDirectory*, TDataCursor*,
                std::int32_t, rezezo::TRecord&, rezezo::TRecord&) {
    auto& Log = *static_cast<TTriggerLog*>(Data);
    Log.Kinds.push_back(Kind);
    if (Kind == rezezo::TriggerBeforeInsert && Log.FailBeforeInsert > 0) {
        --Log.FailBeforeInsert;
        throw std::runtime_error("before insert refused");
    }
}

// Runs while the engine waits for an answer, so the locks are read from the cursor's table here:
// after the call the engine may have changed them. The answer goes back through Action.
void AnswerTriggerError(void* Data, std::uint8_t, rezezo::TDataSession*, rezezo::TDataDirectory*, TDataCursor* Cursor,
                        std::int32_t, rezezo::TRecord&, std::exception_ptr, std::uint8_t& Action) {
    auto& Log = *static_cast<TTriggerLog*>(Data);
    ++Log.Errors;
    const auto* Locks = Cursor->Table()->Locks.TableLocks;
    Log.WriteLockedWhenAsked = Locks != nullptr && (Locks->LockFlags & rezezo::TDataTableLocks::WriteLocked) != 0;
    Log.RecordLockedWhenAsked = Cursor->Table()->Locks.LockedRecords.CountRecords() > 0;
    Action = Log.Answer;
}

// Installs both hooks for the life of the fixture, with its own Log as their data. The destructor
// body takes them out before Log is destroyed and before the base fixture is torn down, so closing
// cursors or tables cannot call into a dead log.
class RecordEditingTriggers : public RecordEditing {
protected:
    RecordEditingTriggers() {
        engine().SetTriggerHook(&Log, LogTrigger);
        engine().SetTriggerErrorHook(&Log, AnswerTriggerError);
    }
    ~RecordEditingTriggers() override {
        engine().SetTriggerHook(nullptr, nullptr);
        engine().SetTriggerErrorHook(nullptr, nullptr);
    }
    TTriggerLog Log;
};

// Retry gives kinds 0, 0, 1: the refused before-insert, its second run, then the after-insert.
// Abort stops after a single 0 and returns without an error, though nothing was written. With Fail
// the trigger's own runtime_error reaches the caller. The counter is set again for each part
// because every throw uses it up.
TEST_F(RecordEditingTriggers, RetryRunsTheBeforeInsertTriggerAgainAndAbortEndsSilently) {
    TDataCursor& C = OpenStock();
    Log.FailBeforeInsert = 1;
    Log.Answer = rezezo::ActionRetry;
    Append(C, "a", 1);
    EXPECT_EQ(Log.Kinds, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(C.GetRecordCount(), 1);

    Log.Kinds.clear();
    Log.FailBeforeInsert = 1;
    Log.Answer = rezezo::ActionAbort;
    Append(C, "b", 1);
    EXPECT_EQ(Log.Kinds, (std::vector<int>{0}));
    EXPECT_EQ(C.GetRecordCount(), 1);

    Log.FailBeforeInsert = 1;
    Log.Answer = rezezo::ActionFail;
    EXPECT_THROW(Append(C, "c", 1), std::runtime_error);
    EXPECT_EQ(C.GetRecordCount(), 1);
}

// Three refusals are answered with abort, so each call returns quietly and the test can go on to
// the next. The append and the delete take their record lock themselves and must have let it go by
// the time the hook runs. The modify works under a lock taken earlier by the edit, and that one
// remains.
TEST_F(RecordEditingTriggers, LocksAreReleasedBeforeTheErrorHookIsAsked) {
    TDataCursor& C = OpenStock();
    Append(C, "a", 1);
    Log.Answer = rezezo::ActionAbort;
    Append(C, "A", 2);  // PoKodi refuses it under the write and record locks
    EXPECT_EQ(Log.Errors, 1);
    EXPECT_FALSE(Log.WriteLockedWhenAsked);
    EXPECT_FALSE(Log.RecordLockedWhenAsked);

    // A modify refused by its constraint, and a delete with a stale token.
    C.SetToBegin();
    // With no buffer given, the call only moves the cursor onto the record.
    C.GetNextRecord(nullptr);
    auto R = Current(C, true);
    SetIntField(C, *R, "Kolicina", -1);
    C.ModifyRecord(*R, true, true, false);
    EXPECT_EQ(Log.Errors, 2);
    EXPECT_FALSE(Log.WriteLockedWhenAsked);
    EXPECT_TRUE(Log.RecordLockedWhenAsked);  // the edit's own lock stays until its end
    // Abort ended the write but not the edit. Without this call the record lock would still be
    // counted below.
    C.CancelRecord();
    EXPECT_EQ(C.Table()->Locks.LockedRecords.CountRecords(), 0);

    auto Stale = Current(C);
    Stale->SetRecordHash({});
    C.DeleteRecord(*Stale, true);
    EXPECT_EQ(Log.Errors, 3);
    EXPECT_FALSE(Log.WriteLockedWhenAsked);
    EXPECT_FALSE(Log.RecordLockedWhenAsked);
    EXPECT_EQ(C.GetRecordCount(), 1);
}

// Kinds come in pairs, before and then after: 2 and 3 around the modify, 4 and 5 around the
// delete. The log is cleared first because the append has already entered its own pair.
TEST_F(RecordEditingTriggers, ModifyAndDeleteCallTheirTriggersInOrder) {
    TDataCursor& C = OpenStock();
    Append(C, "a", 1);
    Log.Kinds.clear();
    auto R = Current(C, true);
    SetIntField(C, *R, "Kolicina", 7);
    C.ModifyRecord(*R, true, true, false);
    auto Now = Current(C);
    C.DeleteRecord(*Now, true);
    EXPECT_EQ(Log.Kinds, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(C.GetRecordCount(), 0);
}

// ---- Modify, delete and BLOBs ----

TEST_F(RecordEditing, ModifyMovesTheKeysAndDeleteFreesTheSlotForTheNextInsert) {
    // Record 3 changes from k3/30 to zz/1, so its keys move in both secondary indexes while its
    // primary key stays. With Kolicina 1 it goes ahead of the 10 of record 1 and must come first
    // in PoKolicini.
    TDataCursor& C = OpenStock();
    for (int i = 1; i <= 5; ++i) Append(C, "k" + std::to_string(i), i * 10);
    Seek(C, 3);
    auto R = Current(C, true);
    SetTextField(C, *R, "Koda", "zz");
    SetIntField(C, *R, "Kolicina", 1);
    C.ModifyRecord(*R, true, true, false);
    // The cursor still stands on the modified record, although its position in other indexes
    // changed.
    EXPECT_EQ(IntField(C, C.GetCurrentRecord(), "Zapst"), 3);

    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        SCOPED_TRACE(Index);
        C.SetIndexName(Index);
        EXPECT_EQ(C.GetRecordCount(), 5);
        EXPECT_EQ(JoinProblems(BTreeChecker(C).Check(5)), "");
    }
    C.SetIndexName("PoKolicini");
    C.SetToBegin();
    auto First = NewRecordBuffer(C);
    ASSERT_EQ(C.GetNextRecord(First->Data.get()), 0);
    EXPECT_EQ(TextField(C, *First, "Koda"), "zz");

    Seek(C, 2);
    auto Two = Current(C);
    // Read before the delete, which moves the cursor on to the following record. The next append
    // must return this same number, which shows that the freed slot is used before the table
    // grows.
    const std::uint32_t Slot = std::uint32_t(C.GetPhysicalRecordNumber());
    C.DeleteRecord(*Two, true);
    EXPECT_EQ(C.GetRecordCount(), 4);
    EXPECT_EQ(IntField(C, C.GetCurrentRecord(), "Zapst"), 3);  // the record that followed
    EXPECT_EQ(Append(C, "new", 5), Slot);
    EXPECT_EQ(C.GetRecordCount(), 5);
    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        C.SetIndexName(Index);
        EXPECT_EQ(JoinProblems(BTreeChecker(C).Check(5)), "") << Index;
    }
}

// The key images of writes are kept in the cursor: a null or shorter key
// written after a long one must not carry any of its bytes.
TEST_F(RecordEditing, EachWriteBuildsItsKeysWithNothingOfTheLastWrite) {
    // A key of 20 letters is written first, then a null one, then "ABC", which a modify shortens
    // to "A". All the non-null texts share a beginning, so bytes left over from a longer image
    // would give a wrong key that is easily mistaken for a right one.
    TDataCursor& C = OpenStock();
    Append(C, "ABCDEFGHIJKLMNOPQRST", 900);
    auto Null = NewRecordBuffer(C);
    C.InitRecord(*Null);
    SetIntField(C, *Null, "Kolicina", 5);
    // Appended directly, as the Append helper sets Koda in every case and could not leave it null.
    EXPECT_EQ(korvex::testing::RaisedCode([&] { C.AppendRecord(*Null, true, true, false, false, false); }), 0);
    Append(C, "ABC", 7);
    Seek(C, 3);
    auto R = Current(C, true);
    SetTextField(C, *R, "Koda", "A");
    C.ModifyRecord(*R, true, true, false);

    C.SetIndexName("PoKodi");
    std::vector<std::string> Order;
    C.SetToBegin();
    auto Row = NewRecordBuffer(C);
    while (C.GetNextRecord(Row->Data.get()) == 0) Order.push_back(TextField(C, *Row, "Koda"));
    // The null Koda reads back as an empty text and sorts first, then "A", then the long one.
    EXPECT_EQ(Order, (std::vector<std::string>{"", "A", "ABCDEFGHIJKLMNOPQRST"}));
    // Each record is found by its key built afresh, in every index.
    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        for (std::int32_t Zapst = 1; Zapst <= 3; ++Zapst) {
            Seek(C, Zapst);
            auto Stored = Current(C);
            // Chosen after Seek and Current, because Seek switches to the primary index. The
            // bookmark below then goes through the index under test.
            C.SetIndexName(Index);
            std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
            C.BuildKey(*Stored, Key.data());
            EXPECT_TRUE(C.SetToBookmark({Key.data(), C.KeyLength()}, false)) << Index << " " << Zapst;
            EXPECT_EQ(IntField(C, C.GetCurrentRecord(), "Zapst"), Zapst) << Index;
        }
    }

    // Deleting the record with the longest key comes last: its keys must be built anew, in full,
    // to be found in every index after the shorter ones were written.
    Seek(C, 1);
    auto First = Current(C);
    C.DeleteRecord(*First, true);
    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        C.SetIndexName(Index);
        EXPECT_EQ(C.GetRecordCount(), 2) << Index;
        EXPECT_EQ(JoinProblems(BTreeChecker(C).Check(2)), "") << Index;
    }
}

// Two cursors share one table, one of them filtered to Kolicina above 15, which leaves out only
// the first of the six records. Each deletes and appends one record per round, once without an
// active index and once with index 0. Every delete is matched by an append, so the table ends with
// six records again.
TEST_F(RecordEditing, WritesWithoutRepositionKeepTheCountsInStep) {
    TDataCursor& Plain = OpenStock();
    for (int i = 1; i <= 6; ++i) Append(Plain, "k" + std::to_string(i), i * 10);
    TDataCursor& Filtered = OpenStock();
    rezezo::TFilter* F =
        Filtered.AddFilter(nullptr, "Kolicina > 15", nullptr, true, nullptr, false, false, false, false);
    Filtered.ActivateFilter(F);
    // The first record of the view deleted, then one appended, neither
    // followed by a reposition.
    const auto DeleteFirst = [&](TDataCursor& C) {
        C.SetToBegin();
        ASSERT_EQ(C.GetNextRecord(nullptr), 0);
        // The count is compared with the same cursor's count just before the write, as the
        // filtered cursor sees fewer records than the plain one. The appended Kolicina of 99
        // passes the filter, so both counts must rise by exactly one.
        const std::int32_t Before = C.GetRecordCount();
        auto R = Current(C);
        C.DeleteRecord(*R, false);
        EXPECT_EQ(C.GetRecordCount(), Before - 1);
    };
    const auto AppendOne = [&](TDataCursor& C, const std::string& Koda) {
        const std::int32_t Before = C.GetRecordCount();
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        SetTextField(C, *R, "Koda", Koda);
        SetIntField(C, *R, "Kolicina", 99);
        C.AppendRecord(*R, false, true, false, false, false);
        C.FreeRecordBlobs(*R);
        EXPECT_EQ(C.GetRecordCount(), Before + 1);
    };
    for (const std::uint8_t Index : {TDataCursor::NoIndex, std::uint8_t{0}}) {
        SCOPED_TRACE(int(Index));
        for (TDataCursor* C : {&Plain, &Filtered}) {
            C->SetActiveIndex(Index);
            DeleteFirst(*C);
            // Index number and cursor letter together make a new Koda in each round; PoKodi would
            // refuse a repeated one.
            AppendOne(*C, std::to_string(Index) + (C == &Plain ? "p" : "f"));
        }
    }
    // The last append came through the filtered cursor, so the plain one refreshes before its
    // total is checked.
    Plain.Refresh();
    EXPECT_EQ(Plain.GetRecordCount(), 6);
}

// Cloning empties Zapst, so that the append gives the copy a number of its own, and carries the
// memo along. Changing the memo of the original afterwards must leave the copy at "prvi opis",
// which holds only if the two records have separate chains.
TEST_F(RecordEditing, CloneOwnsItsMemoAndTheHashIgnoresBlobContents) {
    TDataCursor& C = OpenStock();
    Append(C, "a", 1, "prvi opis");
    C.SetToBegin();
    C.GetNextRecord(nullptr);
    auto Original = Current(C);

    auto Clone = NewRecordBuffer(C);
    ASSERT_EQ(C.CloneCurRecord(Clone.get()), 0);
    EXPECT_FALSE(IntField(C, *Clone, "Zapst").has_value());
    EXPECT_EQ(TextField(C, *Clone, "Opis"), "prvi opis");
    // PoKodi is unique, so the clone needs another Koda before it can be appended.
    SetTextField(C, *Clone, "Koda", "b");
    C.AppendRecord(*Clone, true, true, false, false, false);
    C.FreeRecordBlobs(*Clone);

    // Only the memo changes: the hash stays, the text is new.
    Seek(C, 1);
    auto R = Current(C, true);
    // Taken before the edit and compared after it. As only Opis changes between the two reads, an
    // equal hash means that the memo's text has no part in it.
    const auto Hash = R->GetRecordHash();
    SetTextField(C, *R, "Opis", "drugi opis, daljsi od prvega");
    C.ModifyRecord(*R, true, true, false);
    C.FreeRecordBlobs(*R);
    auto After = Current(C);
    EXPECT_EQ(After->GetRecordHash(), Hash);
    EXPECT_EQ(TextField(C, *After, "Opis"), "drugi opis, daljsi od prvega");

    Seek(C, 2);
    auto Copy = Current(C);
    EXPECT_EQ(TextField(C, *Copy, "Opis"), "prvi opis");
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
    (void)Original;
}

// The buffer of record 2 is given the memo reference of record 1 as stored, with no new value set.
// The write must treat Opis as unchanged: record 2 keeps its own text, and the chain of record 1
// is neither shared nor freed.
TEST_F(RecordEditing, AModifyKeepsTheRecordsOwnChainWhateverBlockItsBufferNames) {
    TDataCursor& C = OpenStock();
    Append(C, "a", 1, "opis prvega zapisa");
    Append(C, "b", 2, "opis drugega zapisa");
    Seek(C, 1);
    auto First = Current(C);
    const std::size_t Words = C.GetFieldDesc(C.FindPhysicalFieldNumber("Opis"))->NullOffset();
    // A buffer naming the first record's chain, as a stale copy or a
    // hostile client would, changes only the quantity of the second.
    Seek(C, 2);
    auto R = Current(C, true);
    // Nine bytes from the null flag on: the flag itself and the eight bytes of the field behind
    // it.
    std::memcpy(R->Data.get() + Words, First->Data.get() + Words, 9);
    SetIntField(C, *R, "Kolicina", 7);
    C.ModifyRecord(*R, true, true, false);

    auto After = Current(C);
    EXPECT_EQ(IntField(C, *After, "Kolicina"), 7);
    EXPECT_EQ(TextField(C, *After, "Opis"), "opis drugega zapisa");
    Seek(C, 1);
    auto Kept = Current(C);
    EXPECT_EQ(TextField(C, *Kept, "Opis"), "opis prvega zapisa");
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
}

// A clone's values stay open in the clone's buffer until it is appended or
// freed; records written meanwhile keep their own memos, and the clone
// still takes its copy when it is appended.
TEST_F(RecordEditing, ValuesOpenInAnotherBufferStayOutOfTheRecordWritten) {
    // The clone of record 1 stays open while record 2 is modified and "d" is appended. If a write
    // took up values open in some other buffer, "b" or "d" would end up with the clone's memo.
    TDataCursor& C = OpenStock();
    Append(C, "a", 1, "opis prvega zapisa");
    Append(C, "b", 2, "opis drugega zapisa");
    Seek(C, 1);
    auto Clone = NewRecordBuffer(C);
    ASSERT_EQ(C.CloneCurRecord(Clone.get()), 0);
    SetTextField(C, *Clone, "Koda", "c");

    Seek(C, 2);
    auto R = Current(C, true);
    SetIntField(C, *R, "Kolicina", 7);
    C.ModifyRecord(*R, true, true, false);
    // Slot 3 goes to "d", because the clone has not been appended yet. The clone is written after
    // it and becomes record 4.
    EXPECT_EQ(Append(C, "d", 4), 3u);

    C.AppendRecord(*Clone, true, true, false, false, false);
    C.FreeRecordBlobs(*Clone);
    const std::map<std::string, std::optional<std::string>> Expected = {
        {"a", "opis prvega zapisa"}, {"b", "opis drugega zapisa"}, {"c", "opis prvega zapisa"}, {"d", std::nullopt}};
    std::map<std::string, std::optional<std::string>> Found;
    for (std::int32_t Zapst = 1; Zapst <= 4; ++Zapst) {
        Seek(C, Zapst);
        auto Row = Current(C);
        const std::string Opis = TextField(C, *Row, "Opis");
        // An empty text is entered as nullopt, which is how "d", written without a memo, is
        // expected.
        Found[TextField(C, *Row, "Koda")] = Opis.empty() ? std::nullopt : std::optional<std::string>(Opis);
    }
    EXPECT_EQ(Found, Expected);
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
}

// A buffer that names a value read from another record, or that record's
// chain as stored, as a copied buffer or a hostile client would, gets a
// copy of it in its own chain: the source record keeps its chain, and so
// does every record written from it later.
TEST_F(RecordEditing, AValueOfAnotherRecordIsWrittenAsACopy) {
    // "nov opis" is set only in the buffer of record 1 and never written to that record, so "a"
    // keeps its old text. Record 2 receives the value through copied bytes, "c" from the buffer in
    // which it was set, and "d" from a buffer read as stored. Three records end up with equal
    // text, each in a chain of its own.
    TDataCursor& C = OpenStock();
    Append(C, "a", 1, "opis prvega zapisa");
    Append(C, "b", 2, "opis drugega zapisa");
    const std::size_t Words = C.GetFieldDesc(C.FindPhysicalFieldNumber("Opis"))->NullOffset();
    Seek(C, 1);
    auto First = Current(C);
    SetTextField(C, *First, "Opis", "nov opis");
    Seek(C, 2);
    auto R = Current(C, true);
    std::memcpy(R->Data.get() + Words, First->Data.get() + Words, 9);
    C.ModifyRecord(*R, true, true, false);
    SetTextField(C, *First, "Koda", "c");
    // Both unique keys need new values before this buffer can be appended as another record. The
    // fourth flag of the append keeps the Zapst set here.
    SetIntField(C, *First, "Zapst", 3);
    C.AppendRecord(*First, true, true, false, true, false);
    C.FreeRecordBlobs(*First);
    // A buffer read as stored names the source's chain itself.
    Seek(C, 2);
    auto Second = Current(C);
    SetTextField(C, *Second, "Koda", "d");
    SetIntField(C, *Second, "Zapst", 4);
    C.AppendRecord(*Second, true, true, false, true, false);

    // Maps Koda to memo text by walking the table from its start, so it also shows that no record
    // is missing or left over.
    const auto Memos = [&] {
        std::map<std::string, std::string> Found;
        C.SetToBegin();
        while (C.GetNextRecord(nullptr) == 0) {
            auto Row = Current(C);
            Found[TextField(C, *Row, "Koda")] = TextField(C, *Row, "Opis");
        }
        return Found;
    };
    EXPECT_EQ(Memos(), (std::map<std::string, std::string>{
                           {"a", "opis prvega zapisa"}, {"b", "nov opis"}, {"c", "nov opis"}, {"d", "nov opis"}}));
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
    // Each chain is its record's alone: deleting two leaves the third whole.
    for (std::int32_t Zapst : {1, 2}) {
        Seek(C, Zapst);
        // Read for edit, so the record is already locked when the delete begins.
        auto Gone = Current(C, true);
        C.DeleteRecord(*Gone, true);
    }
    EXPECT_EQ(Memos(), (std::map<std::string, std::string>{{"c", "nov opis"}, {"d", "nov opis"}}));
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
}

TEST_F(RecordEditing, EditTokensRefuseStaleBuffers) {
    // Stale is read before Kolicina goes from 1 to 2, so its token belongs to the older record.
    // Beginning an edit with it and deleting through it must both be refused under either lock
    // protocol.
    TDataCursor& C = OpenStock();
    Append(C, "a", 1);
    C.SetToBegin();
    C.GetNextRecord(nullptr);
    auto Stale = Current(C);
    auto R = Current(C, true);
    SetIntField(C, *R, "Kolicina", 2);
    C.ModifyRecord(*R, true, true, false);

    for (auto Protocol : {rezezo::TLockProtocol::lpPessimistic, rezezo::TLockProtocol::lpOptimistic}) {
        session().SetLockProtocol(Protocol);
        EXPECT_EQ(CatchEngineError([&] { C.GetCurRecord(*Stale, true); }).ErrorCode, rezezo::REZEZO_KEYORRECDELETED);
        EXPECT_EQ(CatchEngineError([&] { C.DeleteRecord(*Stale, true); }).ErrorCode, rezezo::REZEZO_KEYORRECDELETED);
        // Checked after both refusals: neither the record lock nor the write lock may outlast an
        // error, or the next round would start with a lock already held.
        EXPECT_EQ(C.Table()->Locks.LockedRecords.CountRecords(), 0);
        EXPECT_FALSE(WriteLockHeld(C));
    }
    EXPECT_EQ(C.GetRecordCount(), 1);
    EXPECT_EQ(IntField(C, C.GetCurrentRecord(), "Kolicina"), 2);
}

TEST_F(RecordEditing, ReadOnlyCursorsRefuseEveryWrite) {
    TDataCursor& C = OpenStock();
    Append(C, "a", 1);
    // Set on the open cursor after the first append, so the table has a record that a modify or
    // delete could have reached. All three writes must raise the same error and leave the count at
    // 1.
    C.ReadOnly = true;
    auto R = Current(C);
    for (auto Write : std::vector<std::function<void()>>{
             [&] { C.AppendRecord(*R, true, true, false, false, false); },
             [&] { C.ModifyRecord(*R, true, true, false); }, [&] { C.DeleteRecord(*R, true); }})
        EXPECT_EQ(CatchEngineError(Write).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(C.GetRecordCount(), 1);
}

// ---- Transactions ----

TEST_F(RecordEditing, InsideATransactionWritesWaitForTheCommit) {
    // The rolled-back append is visible to its own cursor, with a count of 2, until the rollback.
    // The refresh afterwards brings the count back to 1. The second transaction mixes an append
    // with a modify, so the commit has to carry both and let go of the edit's record lock.
    TDataCursor& C = OpenStock();
    Append(C, "before", 1);
    directory().StartTransaction(false);
    Append(C, "rolled back", 2);
    EXPECT_FALSE(WriteLockHeld(C));  // the transaction's lock stands in for it
    EXPECT_EQ(C.GetRecordCount(), 2);
    directory().Rollback(false);
    C.Refresh();
    EXPECT_EQ(C.GetRecordCount(), 1);

    directory().StartTransaction(false);
    Append(C, "kept", 3);
    Seek(C, 1);
    auto R = Current(C, true);
    SetIntField(C, *R, "Kolicina", 10);
    C.ModifyRecord(*R, true, true, false);
    directory().Commit(false, true, false);
    EXPECT_EQ(C.Table()->Locks.LockedRecords.CountRecords(), 0);
    C.Refresh();
    EXPECT_EQ(C.GetRecordCount(), 2);
    // "before" took 1 and the rolled-back record took 2. The rollback returned the counter to 1,
    // so "kept" takes 2 again.
    EXPECT_EQ(C.GetLastAutoInc(), 2u);  // the rolled-back value was never kept
    delete &C;
    EXPECT_EQ(JoinProblems(TableAudit::Check(directory(), "Zaloga")), "");
}

// ---- Many records ----

TEST_F(RecordEditing, TenThousandInsertsSurviveCloseAndReopen) {
    {
        // The inner block ends with the cursor deleted, so that Reopen starts without it and all
        // the checks below read what was stored.
        TDataCursor& C = OpenStock();
        for (int i = 1; i <= 10000; ++i) {
            auto R = NewRecordBuffer(C);
            C.InitRecord(*R);
            // 10007 is prime and i stays below it, so i * 7919 % 10007 gives a different Koda for
            // each i, as the unique PoKodi needs. The keys also arrive out of order, 7919 and then
            // 5831, which makes the inserts land all over the tree.
            SetTextField(C, *R, "Koda", "K" + std::to_string(i * 7919 % 10007));
            // Only 97 different quantities for 10000 records, so PoKolicini has to hold long runs
            // of equal keys.
            SetIntField(C, *R, "Kolicina", i % 97);
            // Every tenth record sets a memo, its length going in steps of ten from 0 to 690
            // characters; i = 700 gives an empty one.
            if (i % 10 == 0) SetTextField(C, *R, "Opis", std::string(std::size_t(i % 700), char('a' + i % 26)));
            C.AppendRecord(*R, false, true, false, false, false);
            C.FreeRecordBlobs(*R);
        }
        delete &C;
    }
    Reopen();
    TDataCursor& C = NewCursor("Zaloga");
    C.OpenCursor();
    EXPECT_EQ(C.GetLastAutoInc(), 10000u);
    for (const char* Index : {"", "PoKodi", "PoKolicini"}) {
        SCOPED_TRACE(Index);
        C.SetIndexName(Index);
        EXPECT_EQ(C.GetRecordCount(), 10000);
        EXPECT_EQ(JoinProblems(BTreeChecker(C).Check(10000)), "");
    }
    EXPECT_EQ(JoinProblems(BlobChainChecker::Check(C)), "");
    delete &C;
    // The audit takes the table by name through the directory, after the cursor on it has been
    // deleted.
    EXPECT_EQ(JoinProblems(TableAudit::Check(directory(), "Zaloga")), "");
}

// ---- Words ----

TEST_F(RecordEditing, ModifyKeepsTheWordIndexInStep) {
    TTableDefinition D = korvex::testing::StockDefinition();
    // Fields 2 and 4, Koda and Opis, are indexed by word. An entry begins with the field number,
    // the word in capitals and the RecordID, so "2 GREEN 1" is GREEN in Koda of the record with ID
    // 1.
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {2, 4}, false);
    Create("Besede", D);
    TDataCursor& C = NewCursor("Besede");
    C.OpenCursor();
    Append(C, "red green", 1, "red green");
    using Entries = std::vector<std::string>;
    EXPECT_EQ(korvex::testing::TextIndexEntries(C),
              (Entries{"2 GREEN 1 @1", "2 RED 1 @1", "4 GREEN 1 @1", "4 RED 1 @1"}));

    C.SetToBegin();
    C.GetNextRecord(nullptr);
    auto R = Current(C, true);
    // GREEN appears in both the old and the new text, RED only in the old and BLUE only in the
    // new. The write must drop one word, add one and leave a single GREEN entry per field.
    SetTextField(C, *R, "Koda", "green blue");
    SetTextField(C, *R, "Opis", "green blue");
    C.ModifyRecord(*R, true, true, false);
    C.FreeRecordBlobs(*R);
    EXPECT_EQ(korvex::testing::TextIndexEntries(C),
              (Entries{"2 BLUE 1 @1", "2 GREEN 1 @1", "4 BLUE 1 @1", "4 GREEN 1 @1"}));

    // A cursor that keeps RecordIDs may give the record another one: every
    // word follows it.
    C.Options.KeepRecordIDs = true;
    auto K = Current(C, true);
    K->SetRecordID(77);
    C.ModifyRecord(*K, true, true, false);
    EXPECT_EQ(korvex::testing::TextIndexEntries(C),
              (Entries{"2 BLUE 77 @1", "2 GREEN 77 @1", "4 BLUE 77 @1", "4 GREEN 77 @1"}));
    // The new RecordID of 77 leaves the auto-increment alone: it counts Zapst, which this modify
    // did not change.
    EXPECT_EQ(C.GetLastAutoInc(), 1u);
    C.Options.KeepRecordIDs = false;

    // The words now stand under ID 77, so the delete has to look for them there. An entry left
    // under either ID would show in the empty list expected below.
    auto Gone = Current(C);
    C.DeleteRecord(*Gone, true);
    EXPECT_EQ(korvex::testing::TextIndexEntries(C), Entries{});
    Append(C, "one two", 2, "three");
    delete &C;
    EXPECT_EQ(JoinProblems(TableAudit::Check(directory(), "Besede")), "");
}

}  // namespace
}  // namespace record_editing_test
