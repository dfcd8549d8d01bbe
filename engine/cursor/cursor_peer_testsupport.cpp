/*
 * Carries out numbered cursor commands for a lock-test session and turns their outcomes into
 * replies. Run first answers the commands that concern the whole session or open a cursor, then
 * looks up the cursor by its number and passes the call on. Open hands out those numbers in
 * sequence, starting at 0. Each number also has one record buffer: InitRecord, SetFields and
 * GetRecord fill it, and Append, Modify and Delete hand it to the cursor. Errors raised by the
 * engine are not caught here but pass through to the caller.
 */
#include "engine/cursor/cursor_peer_testsupport.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/testing/record_values.h"

namespace korvex::testing {

namespace {

// Keeps a reference to the session it serves, so it must not outlive that session.
class TCursorExtension : public TLockSessionExtension {
public:
    explicit TCursorExtension(TLockSession& Session) : Session(Session) {
        // Opens the engine session unless there is one already, because the commands use the
        // session and its directory without checking them.
        if (Session.EngineDirectory() == nullptr && Session.Do(TLockCommand::DataSession) != Done())
            throw std::runtime_error("the engine session could not be opened");
    }
    ~TCursorExtension() override {
        // Closing a cursor never raises; the directory frees what is left.
        Buffers.clear();
        // Resetting one by one closes the cursors in the order they were opened, an order that
        // destroying the vector would not promise.
        for (auto& Cursor : Cursors) Cursor.reset();
    }

    TLockReply Run(std::uint32_t Code, std::uint32_t Target, std::uint32_t Value, const std::string& Name) override {
        auto Bool = [](bool B) { return B ? Done() : Refused(); };
        const auto Command = TCursorCommand(Code);
        // The commands up to the lookup below ignore Target. They must be answered before it,
        // since the lookup throws while no cursor is open.
        if (Command == TCursorCommand::Open) return Open(Name, Value != 0);
        if (Command == TCursorCommand::LockProtocol) {
            Session.EngineSession()->SetLockProtocol(Value != 0 ? rezezo::TLockProtocol::lpOptimistic
                                                                : rezezo::TLockProtocol::lpPessimistic);
            return Done();
        }
        if (Command == TCursorCommand::Password) {
            Session.EngineSession()->AddPassword(Name);
            return Done();
        }
        if (Command == TCursorCommand::Strict) {
            Session.EngineSession()->SetStrictChangeDetection(Value != 0);
            return Done();
        }
        rezezo::TDataCursor& C = Cursor(Target);
        switch (Command) {
        // Closes the cursor but keeps its slot, so the number stays valid and later commands still
        // reach the closed cursor.
        case TCursorCommand::Close: C.CloseCursor(); return Done();
        case TCursorCommand::LockRecord: C.LockRecord(Value); return Done();
        case TCursorCommand::UnlockRecord: C.UnlockRecord(Value); return Done();
        case TCursorCommand::LockTable: C.LockTable(); return Done();
        case TCursorCommand::UnlockTable: C.UnlockTable(); return Done();
        case TCursorCommand::LockSemaphore: return Bool(C.LockSemaphore(std::int32_t(Value)));
        case TCursorCommand::UnlockSemaphore: return Bool(C.UnlockSemaphore(std::int32_t(Value)));
        case TCursorCommand::BeginRead: C.BeginRead(); return Done();
        case TCursorCommand::EndRead: C.EndRead(); return Done();
        case TCursorCommand::BeginWrite: C.BeginWrite(); return Done();
        case TCursorCommand::EndWrite: C.EndWrite(); return Done();
        case TCursorCommand::Flush:
            // Each flag bit is masked out and converted to a bool argument, so any combination can
            // be sent in one value.
            C.FlushBuffers(Value & CursorFlushForce, Value & CursorFlushOS, Value & CursorFlushData,
                           Value & CursorFlushIndex, Value & CursorFlushBlob);
            return Done();
        case TCursorCommand::TableSize: {
            const std::uint64_t Size = C.TableSize();
            // A reply holds 32 bits. A table of 4 GiB or more is answered with a failure instead
            // of a size cut short.
            if (Size > std::numeric_limits<std::uint32_t>::max()) return Failed(0xFFFFFFFF);
            return Done(std::uint32_t(Size));
        }
        case TCursorCommand::Refresh: C.Refresh(); return Done();
        case TCursorCommand::AppendRecords: return Bool(Append(C, Value));
        case TCursorCommand::ReadRecord: {
            rezezo::TRecord* Record = nullptr;
            // False means that no record was handed out, so there is nothing to release on this
            // path.
            if (!C.GetRecordBuffer(Value, Record, false)) return Refused();
            // The status is read before the buffer is given back.
            const std::uint8_t Status = Record->GetStatus();
            C.ReleaseRecordBuffer(Record);
            return Done(Status);
        }
        case TCursorCommand::Changed: return Bool(C.HasTableChanged());
        case TCursorCommand::LoadRecords: Load(C, Value, Name); return Done();
        case TCursorCommand::InitRecord:
            C.InitRecord(Buffer(Target));
            SetFieldValues(C, Buffer(Target), Name);
            return Done();
        case TCursorCommand::SetFields: SetFieldValues(C, Buffer(Target), Name); return Done();
        case TCursorCommand::Append: {
            rezezo::TRecord& R = Buffer(Target);
            C.AppendRecord(R, true, true, Value & CursorAppendSkipDuplicateCheck, Value & CursorAppendKeepAutoInc,
                           false);
            C.FreeRecordBlobs(R);
            // Done here doesn't mean that the record was accepted: its error code travels in the
            // reply's value, which the caller has to check.
            return Done(std::uint32_t(C.GetRecordErrorCode(R)));
        }
        // The cursor's own result is passed on as the value, where 0 means that a record was read.
        case TCursorCommand::GetRecord: return Done(std::uint32_t(C.GetCurRecord(Buffer(Target), Value != 0)));
        case TCursorCommand::Modify:
            C.ModifyRecord(Buffer(Target), true, true, Value != 0);
            C.FreeRecordBlobs(Buffer(Target));
            return Done();
        case TCursorCommand::Cancel: C.CancelRecord(); return Done();
        case TCursorCommand::Delete: C.DeleteRecord(Buffer(Target), true); return Done();
        case TCursorCommand::SetIndex: C.SetIndexName(Name); return Done();
        case TCursorCommand::GotoRecNo:
            // Moves by position, then reads the record into the buffer. Either step can be
            // refused, and the answer is the physical record number, which may differ from the
            // position asked for.
            if (!C.SetToRecNo(std::int32_t(Value))) return Refused();
            if (C.GetCurRecord(Buffer(Target), false) != 0) return Refused();
            return Done(std::uint32_t(C.GetPhysicalRecordNumber()));
        case TCursorCommand::IntValue: {
            const auto Stored = IntField(C, Buffer(Target), Name);
            // A field without a stored value is refused, which keeps it distinct from a stored 0.
            return Stored ? Done(std::uint32_t(*Stored)) : Refused();
        }
        case TCursorCommand::TextIs: {
            // Splits at the first equals sign, so the expected text may contain more of them:
            // "Naziv=a=b" compares field Naziv with "a=b". Without a sign the command fails.
            const std::size_t Equals = Name.find('=');
            if (Equals == std::string::npos) return Failed(0xFFFFFFFF);
            return Bool(TextField(C, Buffer(Target), Name.substr(0, Equals)) == Name.substr(Equals + 1));
        }
        case TCursorCommand::RecordCount: return Done(std::uint32_t(C.GetRecordCount()));
        case TCursorCommand::CountNonZero: {
            std::uint32_t Count = 0;
            // The walk moves the cursor and overwrites its record buffer, so a record prepared
            // there beforehand is gone afterwards.
            C.SetToBegin();
            while (C.GetNextRecord(Buffer(Target).Data.get()) == 0) {
                const auto Stored = IntField(C, Buffer(Target), Name);
                // Adds 1 for a stored value other than 0; a field without a value adds nothing.
                Count += Stored && *Stored != 0;
            }
            return Done(Count);
        }
        case TCursorCommand::Open:
        case TCursorCommand::Strict:
        case TCursorCommand::Password:
        case TCursorCommand::LockProtocol: break;
        }
        return Failed(0xFFFFFFFF);
    }

private:
    TLockReply Open(const std::string& Name, bool Exclusive) {
        // The cursor joins the list only after it has opened. If opening raises an error, the
        // cursor is freed and no number is used up.
        auto C = std::make_unique<rezezo::TDataCursor>(*Session.EngineDirectory(), false);
        C->SetTableName(Name);
        C->Exclusive = Exclusive;
        C->OpenCursor();
        Cursors.push_back(std::move(C));
        return Done(std::uint32_t(Cursors.size() - 1));
    }

    // The cursor's record buffer, made at its first use.
    rezezo::TRecord& Buffer(std::uint32_t Number) {
        // Looked up first, so an unknown number throws before the list of buffers grows.
        rezezo::TDataCursor& C = Cursor(Number);
        // Leaves null entries for lower numbers not used yet. References handed out earlier
        // survive the resize, because the list holds pointers to the records.
        if (Buffers.size() <= Number) Buffers.resize(Number + 1);
        if (!Buffers[Number]) Buffers[Number] = NewRecordBuffer(C);
        return *Buffers[Number];
    }

    rezezo::TDataCursor& Cursor(std::uint32_t Number) {
        if (Number >= Cursors.size() || !Cursors[Number]) throw std::logic_error("no such cursor");
        return *Cursors[Number];
    }

    // False when the table changed under a slot's read: the caller
    // refreshes and appends again.
    static bool Append(rezezo::TDataCursor& C, std::uint32_t Count) {
        // Stops at the first slot it can't get. The slots added before that remain, so a caller
        // that tries again must allow for them.
        for (std::uint32_t i = 0; i < Count; ++i) {
            rezezo::TRecord* Record = nullptr;
            if (!C.NewRecordSlot(Record)) return false;
            // Sets the status and marks the slot as changed, but enters no keys in an index. Load
            // below is the one that adds records with keys.
            Record->SetStatus(rezezo::record_layout::StatusLive);
            Record->Dirty = true;
            C.ReleaseRecordBuffer(Record);
            C.IncRecordCount();
        }
        return true;
    }

    static void Load(rezezo::TDataCursor& C, std::uint32_t Count, const std::string& Prefix) {
        RawRecordLoader Loader(C);
        for (std::uint32_t i = 0; i < Count; ++i) {
            char Place[16];
            // Numbers start at 0 and have five digits, so prefix "k" gives k00000, k00001 and so
            // on. Under a unique index, a second load needs another prefix.
            std::snprintf(Place, sizeof Place, "%05u", i);
            std::vector<std::uint8_t> Image = Loader.NewImage();
            Loader.SetString(Image, 1, Prefix + Place);
            Loader.Append(Image, true);
        }
    }

    TLockSession& Session;
    std::vector<std::unique_ptr<rezezo::TDataCursor>> Cursors;
    std::vector<std::unique_ptr<rezezo::TRecord>> Buffers;
};

}  // namespace

// Passed to peers and sessions alike, so both sides of a test run the same command code.
std::unique_ptr<TLockSessionExtension> MakeCursorExtension(TLockSession& Session) {
    return std::make_unique<TCursorExtension>(Session);
}

}  // namespace korvex::testing
