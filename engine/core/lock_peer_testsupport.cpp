/*
 * Runs lock commands in this process or in child processes, so that tests can set several lock
 * holders against each other. A TLockPeer sends a command byte and its arguments to a child, whose
 * loop passes them to a TLockSession and sends the reply back. The session turns engine errors
 * into replies, so a failed command leaves the child running. Both ends decide by the same helper
 * functions which arguments and numbers follow, and a mismatch would put the byte stream out of
 * step. The child does not start the engine itself, so a TLockTestEngine comes first; likewise a
 * directory or data session is opened before its tables.
 */
#include "engine/core/lock_peer_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/little_endian.h"

namespace korvex::testing {

namespace {

// After these commands come a length word and the bytes of the name. They must be sent through the
// Send that takes a name, since the child picks its way of reading from this answer.
bool TakesName(TLockCommand Command) {
    return Command == TLockCommand::OpenTable || Command == TLockCommand::SlotOf ||
           Command == TLockCommand::DataTable || Command == TLockCommand::DataTableExclusive;
}

// These commands are a single byte on the wire. A new command not listed here or in TakesName is
// read with two words after it, so the child would wait for them.
bool TakesNoArgument(TLockCommand Command) {
    switch (Command) {
    case TLockCommand::OpenDirectory:
    case TLockCommand::DataSession:
    case TLockCommand::TransLockAll:
    case TLockCommand::TransUnlockAll:
    case TLockCommand::WriteLockAll:
    case TLockCommand::WriteUnlockAll:
    case TLockCommand::Quit:
        return true;
    default:
        return false;
    }
}

// The answers that carry a number after '1'.
bool AnswersNumber(TLockCommand Command) {
    // The value is a slot number, a table index or a record counter. For other commands a granted
    // reply is just the '1', and the value given to Done in the child does not reach the parent.
    return TakesName(Command) || Command == TLockCommand::DataReadCounter;
}

}  // namespace

// One retry count and one wait time serve read, write and transaction locks alike. The settings
// are in place before Start runs.
TLockTestEngine::TLockTestEngine(std::uint16_t RetryCount, std::uint16_t WaitTime, bool LargeFiles) {
    rezezo::TDataEngine& E = engine();
    E.LargeFileSupport = LargeFiles;
    E.TableReadLockRetryCount = E.TableWriteLockRetryCount = E.TableTransLockRetryCount = RetryCount;
    E.TableReadLockWaitTime = E.TableWriteLockWaitTime = E.TableTransLockWaitTime = WaitTime;
    E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
}

// Objects that use the engine must be gone by now, so declare this one before them.
TLockTestEngine::~TLockTestEngine() { engine().Stop(); }

// Cuts slashes of both kinds from the end: "Memory/" becomes "Memory". A path of nothing but
// slashes becomes an empty name.
std::string TTestLockDirectory::GetLockDatabaseName() const {
    std::string Name = Path;
    while (!Name.empty() && (Name.back() == '/' || Name.back() == '\\')) Name.pop_back();
    return Name;
}

TTestLockTable::TTestLockTable(std::string DisplayName, std::uint16_t RetryCount, std::uint16_t WaitTime)
    : DisplayName(std::move(DisplayName)), RetryCount(RetryCount), WaitTime(WaitTime) {}

TTestLockTable::~TTestLockTable() {
    // What a closing table gives back; the file's other openers keep theirs.
    try {
        // Cleared first, so that the releases below see a table outside any transaction.
        InTransaction = false;
        Locks.UnlockAllRecords(true);
        Locks.UnlockAllRecords(false);
        Locks.UnlockAllSemaphores();
        Locks.ReadUnlock();
        Locks.WriteUnlock();
        // The slot is null for a table opened without a directory. An exception from any release
        // skips those after it and is swallowed, because one leaving a destructor would end the
        // process.
        if (Locks.TableLocks != nullptr) Locks.TableLocks->TransUnlock();
    } catch (...) {
    }
}

// The slot is looked up by DisplayName, not by the path, and GetTableLocks adds the name if it is
// new. Without a directory the table works with no slot.
void TTestLockTable::Open(const std::string& Path, rezezo::TDataDirectoryLocks* Directory) {
    DataFile.FileName = Path;
    DataFile.OpenFile();
    if (Directory != nullptr) Locks.TableLocks = &Directory->GetTableLocks(DisplayName);
}

// Answers true when the header in the file is no longer the one this table knows. The buffers are
// then dropped, so that later reads fetch the records anew, and ChangesSeen lets a test count how
// often this happened.
bool TTestLockTable::CheckForChanges() {
    if (!DataFile.Opened || !DataFile.HeaderChanged()) return false;
    DataFile.FreeBuffers();
    ++ChangesSeen;
    return true;
}

// '1' means done or granted, '0' refused without an error, and 'E' failed with a code. Failures
// that are not engine errors use the code 0xFFFFFFFF.
TLockReply Done(std::uint32_t Value) { return {'1', Value}; }
TLockReply Refused() { return {'0', 0}; }
TLockReply Failed(std::uint32_t Code) { return {'E', Code}; }

// Gives a short text for test messages, such as "1:4" for a granted reply with slot 4 or "0:0" for
// a refusal.
std::string Describe(const TLockReply& Reply) {
    return std::string(1, Reply.Kind) + ":" + std::to_string(Reply.Value);
}

// Picks a record from the peer and the round alone, so the parent can work out the same sequence
// without asking the children. The +1 on both inputs keeps zero from wiping out a product, and the
// remainder plus 1 stays within 1 to StressRecords. Overflow in the products is meant to wrap.
std::uint32_t StressRecord(std::uint32_t Peer, std::uint32_t Round) {
    std::uint32_t H = (Peer + 1) * 0x9E3779B1u ^ (Round + 1) * 0x85EBCA77u;
    H ^= H >> 15;
    H *= 0x2C1B3C6Du;
    H ^= H >> 12;
    return H % StressRecords + 1;
}

// Tells how often each record is picked when peers 0 to Peers - 1 run all their rounds, which is
// what the counters must have grown by. The index is the record number, so entry 0 stays unused.
std::vector<std::uint32_t> StressCounts(std::uint32_t Peers) {
    std::vector<std::uint32_t> Counts(StressRecords + 1, 0);
    for (std::uint32_t Peer = 0; Peer < Peers; ++Peer)
        for (std::uint32_t Round = 0; Round < StressRounds; ++Round) ++Counts[StressRecord(Peer, Round)];
    return Counts;
}

// Opened is the number the table's open command must answer: a slot for OpenTable, an index for
// the DataTable commands. The caller compares the counters with StressCounts afterwards.
void RunStressPeers(const std::string& DirectoryPath, std::uint32_t Peers, std::uint16_t RetryCount,
                    TLockCommand OpenDirectory, TLockCommand OpenTable, std::uint32_t Opened, TLockCommand Rounds) {
    std::vector<std::unique_ptr<TLockPeer>> Running;
    for (std::uint32_t i = 0; i < Peers; ++i)
        Running.push_back(std::make_unique<TLockPeer>(DirectoryPath, RetryCount, 1));
    // Opening goes peer by peer with Do, so every peer has its table before the rounds begin.
    for (auto& Peer : Running) {
        ASSERT_EQ(Peer->Do(OpenDirectory), Done());
        ASSERT_EQ(Peer->Do(OpenTable, "t"), Done(Opened));
    }
    // All peers get their start before any answer is awaited, which makes the rounds overlap.
    // Table 0 is the one just opened, and i becomes the peer number for StressRecord.
    for (std::uint32_t i = 0; i < Peers; ++i) Running[i]->Send(Rounds, 0, i);
    for (auto& Peer : Running) EXPECT_EQ(Peer->Answer(Rounds), Done());
    for (auto& Peer : Running) EXPECT_EQ(Peer->Quit(), 0);
}

// ---------------------------------------------------------------------------
// TLockSession

TLockSession::TLockSession(std::string DirectoryPath, std::uint16_t RetryCount, std::uint16_t WaitTime,
                           TLockExtensionFactory Extension)
    : Directory(std::move(DirectoryPath)), RetryCount(RetryCount), WaitTime(WaitTime), MakeExtension(Extension) {}

// The order of release follows who points to whom: the extension before the engine session, and
// the tables before the directory locks.
TLockSession::~TLockSession() {
    // What the extension holds lives in the engine session freed below.
    Extension.reset();
    if (DataSession != nullptr) rezezo::Engine().FreeSession(DataSession);
    // Each table keeps a pointer to its slot inside Locks and releases through it, so the tables
    // must go while Locks is still alive.
    Tables.clear();
    if (Locks) {
        try {
            // With locking off there is nothing to give back. The return skips the loop, and the
            // members are still destroyed as usual.
            if (Locks->LockingOff) return;
            for (auto& Slot : Locks->TableLocks) {
                Slot->ReadUnlock();
                Slot->WriteUnlock(true);
                Slot->TransUnlock();
            }
        } catch (...) {
        }
    }
}

TLockReply TLockSession::Do(TLockCommand Command, std::uint32_t Table, std::uint32_t Value) {
    return Run(Command, Table, Value, "");
}

// Name commands use neither number, so both are passed as zero.
TLockReply TLockSession::Do(TLockCommand Command, const std::string& Name) { return Run(Command, 0, 0, Name); }

// The extension is made at the first extended command and kept for later ones, so it can find the
// directories and tables that earlier commands opened. Without a factory the answer is a failure
// with 0xFFFFFFFF.
TLockReply TLockSession::Extended(std::uint32_t Code, std::uint32_t Target, std::uint32_t Value,
                                  const std::string& Name) {
    try {
        if (!Extension && MakeExtension != nullptr) Extension = MakeExtension(*this);
        if (!Extension) return Failed(0xFFFFFFFF);
        return Extension->Run(Code, Target, Value, Name);
    } catch (const rezezo::EREZEZOEngineError& E) {
        return Failed(std::uint32_t(E.ErrorCode));
    } catch (...) {
        return Failed(0xFFFFFFFF);
    }
}

// Adds 1 to a counter with the read and the write under different table locks. The record lock is
// what joins them: if two peers could hold the same record, both would read 7, both would write 8,
// and the final count would fall short.
bool TLockSession::CounterRound(TTestLockTable& T, std::uint32_t Record) {
    // Tries again without limit while another peer holds the record. Any other engine error goes
    // up to Run and becomes an 'E' reply.
    for (;;) {
        try {
            T.Locks.LockRecord(Record);
            break;
        } catch (const rezezo::EREZEZOEngineError& E) {
            if (E.ErrorCode != rezezo::REZEZO_RECLOCKFAILED) throw;
        }
    }
    rezezo::TRecord* R = nullptr;
    // A record that cannot be read ends the round with false, which Run answers as '0'.
    if (!T.DataFile.GetRecord(nullptr, Record, false, rezezo::TReadDirection::None, R)) return false;
    const std::uint32_t Counter = rezezo::GetLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset);
    // The counter is copied out first, because R must not be used after its release.
    T.DataFile.ReleaseBuffer(R);
    // The read lock is given back before the write lock is asked for, so two peers that both read
    // do not wait for each other to stop.
    T.Locks.ReadUnlock();
    T.Locks.WriteLock();
    // Fetches the buffer again, as the earlier one was released. The value written still comes
    // from the first read, which is what puts the record lock to the test.
    if (!T.DataFile.GetRecord(nullptr, Record, false, rezezo::TReadDirection::None, R)) return false;
    rezezo::PutLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset, Counter + 1);
    R->Dirty = true;
    T.DataFile.ReleaseBuffer(R);
    // Record and header reach the file while the write lock is held, and the record lock goes
    // last. The next peer to get this record then finds the new counter.
    T.DataFile.FlushBuffers(false);
    T.DataFile.WriteHeader(true);
    T.Locks.WriteUnlock();
    T.Locks.UnlockRecord(Record);
    return true;
}

// Takes no locks itself; the caller holds what it needs. A failed read throws a logic_error, which
// Run reports as 0xFFFFFFFF.
std::uint32_t ReadTableCounter(rezezo::TDataTable& Table, std::uint32_t Record) {
    rezezo::TRecord* R = nullptr;
    if (!Table.GetRecordBuffer(nullptr, Record, R)) throw std::logic_error("the record could not be read");
    const std::uint32_t Counter = rezezo::GetLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset);
    Table.ReleaseRecordBuffer(R);
    return Counter;
}

// Changes the counter in the buffer and marks it dirty, but does not flush. The caller flushes
// before it lets go of its write lock, or sends DataFlush as a step of its own.
void AddTableCounter(rezezo::TDataTable& Table, std::uint32_t Record) {
    rezezo::TRecord* R = nullptr;
    if (!Table.GetRecordBuffer(nullptr, Record, R)) throw std::logic_error("the record could not be read");
    const std::uint32_t Counter = rezezo::GetLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset);
    rezezo::PutLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset, Counter + 1);
    // Marked before the release, since the buffer is out of this function's hands afterwards.
    R->Dirty = true;
    Table.ReleaseRecordBuffer(R);
}

// The engine-table form of CounterRound. Here the read and the write both happen in
// AddTableCounter under the write lock. The result is true whenever the round ends, and failures
// leave as exceptions.
bool TLockSession::DataCounterRound(rezezo::TDataTable& T, std::uint32_t Record) {
    for (;;) {
        try {
            T.LockRecord(Record);
            break;
        } catch (const rezezo::EREZEZOEngineError& E) {
            if (E.ErrorCode != rezezo::REZEZO_RECLOCKFAILED) throw;
        }
    }
    T.ReadUnlock();
    T.WriteLock();
    AddTableCounter(T, Record);
    // Must come before WriteUnlock, or another peer could take the write lock and read the old
    // counter from the file.
    T.FlushBuffers(false);
    T.WriteUnlock();
    T.UnlockRecord(Record);
    return true;
}

// Bit i stands for the table opened as number i, so 5 names tables 0 and 2. A value of 0 leaves
// the list empty, which DataTransactionRound uses for its unrestricted rounds.
void TLockSession::StartDataTransaction(std::uint32_t TableBits) {
    std::vector<std::string> Names;
    // The bound of 32 keeps the shift within the width of the word; later tables cannot be named.
    for (std::uint32_t i = 0; i < DataTables.size() && i < 32; ++i)
        if (TableBits & (1u << i)) Names.push_back(DataTables[i]->TableName);
    DataDirectory->StartTransaction(false, Names);
}

// One counter step inside a transaction. There is no retry loop here: a refused record lock leaves
// as an exception and ends the rounds with an 'E' reply. For a restricted round Table must be
// below 32, because it is used as a bit number.
void TLockSession::DataTransactionRound(std::uint32_t Table, std::uint32_t Record, bool Restricted) {
    StartDataTransaction(Restricted ? 1u << Table : 0);
    rezezo::TDataTable& T = DataTable(Table);
    T.LockRecord(Record);
    AddTableCounter(T, Record);
    T.FlushBuffers(false);
    T.UnlockRecord(Record);
    DataDirectory->Commit(false, true, false);
}

// Every plain command ends up here, whether it comes from a test directly or from a child's loop.
// Engine errors keep their code in the reply. Anything else, such as a table number past the end
// of Tables, becomes 0xFFFFFFFF.
TLockReply TLockSession::Run(TLockCommand Command, std::uint32_t Table, std::uint32_t Value,
                             const std::string& Name) {
    try {
        // Looked up when a slot command calls it, so commands without a table are not stopped by a
        // bad number.
        auto Slot = [&]() -> rezezo::TDataTableLocks& {
            rezezo::TDataTableLocks* S = Tables.at(Table)->Locks.TableLocks;
            if (S == nullptr) throw std::logic_error("table without a slot");
            return *S;
        };
        auto Bool = [](bool B) { return B ? Done() : Refused(); };
        switch (Command) {
        case TLockCommand::OpenDirectory:
            // Replaces the lock object, so it belongs before OpenTable: tables already open would
            // still point to slots of the old one. The answer is '0' when locking is off.
            Locks = std::make_unique<rezezo::TDataDirectoryLocks>(Directory);
            Locks->OpenLockFile();
            return Bool(!Locks->LockingOff);
        case TLockCommand::OpenTable: {
            auto T = std::make_unique<TTestLockTable>(Name, RetryCount, WaitTime);
            std::string Path = Directory.Path;
            if (!Path.empty() && Path.back() != '/') Path += '/';
            T->Open(Path + Name + rezezo::Engine().TableDataExtension, Locks.get());
            Tables.push_back(std::move(T));
            // Slots count from 1, so 0 tells that the table was opened without a directory.
            return Done(Tables.back()->Locks.TableLocks ? Tables.back()->Locks.TableLocks->Slot : 0);
        }
        case TLockCommand::SlotOf: {
            // Searches without adding the name, unlike OpenTable. A negative index means the name
            // has no slot and is answered with '0'.
            const std::ptrdiff_t Index = Locks->FindTableLocks(Name);
            return Index < 0 ? Refused() : Done(Locks->TableLocks[std::size_t(Index)]->Slot);
        }
        case TLockCommand::TransLockAll: Locks->TransLockAll(); return Done();
        case TLockCommand::TransUnlockAll: Locks->TransUnlockAll(); return Done();
        case TLockCommand::WriteLockAll: Locks->WriteLockAll(); return Done();
        case TLockCommand::WriteUnlockAll: Locks->WriteUnlockAll(); return Done();
        case TLockCommand::SlotReadLock: return Bool(Slot().ReadLock());
        case TLockCommand::SlotReadUnlock: Slot().ReadUnlock(); return Done();
        case TLockCommand::SlotWriteLock: return Bool(Slot().WriteLock(Value != 0));
        case TLockCommand::SlotWriteUnlock: Slot().WriteUnlock(Value != 0); return Done();
        case TLockCommand::SlotTransLock: return Bool(Slot().TransLock());
        case TLockCommand::SlotTransUnlock: Slot().TransUnlock(); return Done();
        // Whether the table had changed is no answer here: '1' is granted.
        case TLockCommand::LockRecord: Tables.at(Table)->Locks.LockRecord(Value); return Done();
        case TLockCommand::UnlockRecord: Tables.at(Table)->Locks.UnlockRecord(Value); return Done();
        case TLockCommand::UnlockAllRecords: Tables.at(Table)->Locks.UnlockAllRecords(Value != 0); return Done();
        case TLockCommand::LockTable: Tables.at(Table)->Locks.LockTable(); return Done();
        case TLockCommand::UnlockTable: Tables.at(Table)->Locks.UnlockTable(); return Done();
        case TLockCommand::LockSemaphore: return Bool(Tables.at(Table)->Locks.LockSemaphore(std::int32_t(Value)));
        case TLockCommand::UnlockSemaphore:
            return Bool(Tables.at(Table)->Locks.UnlockSemaphore(std::int32_t(Value)));
        case TLockCommand::SetInTransaction: Tables.at(Table)->InTransaction = Value != 0; return Done();
        case TLockCommand::DataSession:
            rezezo::Engine().CreateSession(DataSession);
            // Capped before the cast: 300 becomes 255, where the cast alone would leave 44.
            DataSession->SetLockRetryCount(std::uint8_t(std::min<std::uint16_t>(RetryCount, 255)));
            DataSession->SetLockWaitTime(WaitTime);
            DataDirectory = DataSession->OpenDataDirectory({"Baza", Directory.Path});
            return Done();
        case TLockCommand::DataTable:
        case TLockCommand::DataTableExclusive: {
            rezezo::TOpenTableOptions Options;
            Options.Name = Name;
            // The two commands differ in this flag alone.
            Options.Exclusive = Command == TLockCommand::DataTableExclusive;
            DataTables.push_back(DataDirectory->OpenTable(Options));
            // The zero-based index is the table number that later Data commands must pass.
            return Done(std::uint32_t(DataTables.size() - 1));
        }
        case TLockCommand::DataReadLock: return Bool(DataTable(Table).ReadLock());
        case TLockCommand::DataReadUnlock: DataTable(Table).ReadUnlock(); return Done();
        case TLockCommand::DataReadCounter: return Done(ReadTableCounter(DataTable(Table), Value));
        case TLockCommand::DataAddCounter: AddTableCounter(DataTable(Table), Value); return Done();
        case TLockCommand::DataFlush: DataTable(Table).FlushBuffers(false); return Done();
        case TLockCommand::DataCounterRounds:
            // Value is the peer number here, and StressRecord turns it and the round into the
            // record.
            for (std::uint32_t Round = 0; Round < StressRounds; ++Round)
                if (!DataCounterRound(DataTable(Table), StressRecord(Value, Round))) return Refused();
            return Done();
        case TLockCommand::DataWriteLock: return Bool(DataTable(Table).WriteLock());
        case TLockCommand::DataWriteUnlock: DataTable(Table).WriteUnlock(); return Done();
        case TLockCommand::DataLockRecord: DataTable(Table).LockRecord(Value); return Done();
        case TLockCommand::DataUnlockRecord: DataTable(Table).UnlockRecord(Value); return Done();
        case TLockCommand::DataLockTable: DataTable(Table).LockTable(); return Done();
        case TLockCommand::DataUnlockTable: DataTable(Table).UnlockTable(); return Done();
        case TLockCommand::DataTransLock: {
            // Checked for null as in Slot above, but for a table opened through the engine.
            rezezo::TDataTableLocks* S = DataTable(Table).Locks.TableLocks;
            if (S == nullptr) throw std::logic_error("table without a slot");
            return Bool(S->TransLock());
        }
        case TLockCommand::DataTransLockAll: DataDirectory->Locks->TransLockAll(); return Done();
        case TLockCommand::DataStartTransaction: StartDataTransaction(Value); return Done();
        case TLockCommand::DataCommit: DataDirectory->Commit(false, Value != 0, false); return Done();
        case TLockCommand::DataRollback: DataDirectory->Rollback(false); return Done();
        case TLockCommand::DataInTransaction:
            // Both must be in the transaction, so a table left out of a restricted one can be told
            // from its directory.
            return Bool(DataDirectory->InTransaction && DataTable(Table).InTransaction);
        case TLockCommand::DataTransactionRounds:
            // Even rounds restrict the transaction to this table and odd rounds do not, so both
            // kinds meet among the peers.
            for (std::uint32_t Round = 0; Round < TransactionRounds; ++Round)
                DataTransactionRound(Table, StressRecord(Value, Round), Round % 2 == 0);
            return Done();
        case TLockCommand::Quit: return Done();
        case TLockCommand::Extended: return Failed(0xFFFFFFFF);  // sent through Extended
        case TLockCommand::CounterRounds:
            for (std::uint32_t Round = 0; Round < StressRounds; ++Round)
                if (!CounterRound(*Tables.at(Table), StressRecord(Value, Round))) return Refused();
            return Done();
        }
        // Reached by a command value that matches no case, such as an unknown byte read by the
        // child.
        return Failed(0xFFFFFFFF);
    } catch (const rezezo::EREZEZOEngineError& E) {
        return Failed(std::uint32_t(E.ErrorCode));
    } catch (...) {
        return Failed(0xFFFFFFFF);
    }
}

// ---------------------------------------------------------------------------
// TLockPeer

TLockPeer::TLockPeer(std::string DirectoryPath, std::uint16_t RetryCount, std::uint16_t WaitTime,
                     TLockExtensionFactory Extension)
    : Child([DirectoryPath, RetryCount, WaitTime, Extension](ChildProcess& Self) {
          // Seeds the child's own random source before the session makes use of it.
          rezezo::Engine().Random().Seed();
          // Lives as long as the loop. On Quit its destructor gives back the locks before the
          // child ends.
          TLockSession Session(DirectoryPath, RetryCount, WaitTime, Extension);
          // The counterpart of SendWord: four bytes, low byte first.
          auto ListenWord = [&Self] {
              std::uint8_t B[4];
              for (auto& Byte : B) Byte = std::uint8_t(Self.Listen());
              return rezezo::GetLittleEndian<std::uint32_t>(B);
          };
          auto SayWord = [&Self](std::uint32_t Word) {
              std::uint8_t B[4];
              rezezo::PutLittleEndian<std::uint32_t>(B, Word);
              for (auto Byte : B) Self.Say(char(Byte));
          };
          for (;;) {
              const auto Command = TLockCommand(Self.Listen());
              // Returns without a reply, so the parent must wait for the end of the child and not
              // for an answer.
              if (Command == TLockCommand::Quit) return;
              TLockReply Reply;
              // Extended commands have a form of their own: three words, the length of the name
              // and its bytes. The reply carries its value whatever the kind, so the parent needs
              // no knowledge of the code.
              if (Command == TLockCommand::Extended) {
                  const std::uint32_t Code = ListenWord();
                  const std::uint32_t Target = ListenWord();
                  const std::uint32_t Value = ListenWord();
                  std::string Name(ListenWord(), '\0');
                  for (char& C : Name) C = Self.Listen();
                  Reply = Session.Extended(Code, Target, Value, Name);
                  Self.Say(Reply.Kind);
                  SayWord(Reply.Value);
                  continue;
              }
              if (TakesName(Command)) {
                  std::string Name(ListenWord(), '\0');
                  for (char& C : Name) C = Self.Listen();
                  Reply = Session.Do(Command, Name);
              } else if (TakesNoArgument(Command)) {
                  Reply = Session.Do(Command);
              } else {
                  // Read in a statement of its own because C++ does not fix the order in which
                  // arguments are evaluated. Two ListenWord calls in one argument list could swap
                  // Table and Value.
                  const std::uint32_t Table = ListenWord();
                  Reply = Session.Do(Command, Table, ListenWord());
              }
              Self.Say(Reply.Kind);
              // The same condition stands in Answer, and the two must change together.
              if (Reply.Kind == 'E' || (Reply.Kind == '1' && AnswersNumber(Command))) SayWord(Reply.Value);
          }
      }) {}

// Sends the byte and returns what Join gives, which RunStressPeers expects to be 0. No command can
// follow.
int TLockPeer::Quit() {
    Child.Tell(char(TLockCommand::Quit));
    return Child.Join();
}

void TLockPeer::SendWord(std::uint32_t Word) {
    std::uint8_t B[4];
    rezezo::PutLittleEndian<std::uint32_t>(B, Word);
    for (auto Byte : B) Child.Tell(char(Byte));
}

std::uint32_t TLockPeer::HearWord() {
    std::uint8_t B[4];
    for (auto& Byte : B) Byte = std::uint8_t(Child.Hear());
    return rezezo::GetLittleEndian<std::uint32_t>(B);
}

// Returns without waiting for the answer, so several peers can be set to work at once. For a
// command without arguments Table and Value are dropped.
void TLockPeer::Send(TLockCommand Command, std::uint32_t Table, std::uint32_t Value) {
    Child.Tell(char(Command));
    if (TakesNoArgument(Command)) return;
    SendWord(Table);
    SendWord(Value);
}

// For commands in TakesName, as the length and the bytes are sent whatever the command is.
void TLockPeer::Send(TLockCommand Command, const std::string& Name) {
    Child.Tell(char(Command));
    SendWord(std::uint32_t(Name.size()));
    for (char C : Name) Child.Tell(C);
}

// Command must be the one sent, because it decides whether four more bytes are read. Answers
// arrive in the order of the commands, so each Send needs its Answer before the next one can be
// understood.
TLockReply TLockPeer::Answer(TLockCommand Command) {
    TLockReply Reply;
    Reply.Kind = Child.Hear();
    if (Reply.Kind == 'E' || (Reply.Kind == '1' && AnswersNumber(Command))) Reply.Value = HearWord();
    return Reply;
}

// Blocks until the child has finished the command. For work that must overlap, use Send on the
// peers first and Answer later.
TLockReply TLockPeer::Do(TLockCommand Command, std::uint32_t Table, std::uint32_t Value) {
    Send(Command, Table, Value);
    return Answer(Command);
}

void TLockPeer::SendExtended(std::uint32_t Code, std::uint32_t Target, std::uint32_t Value,
                             const std::string& Name) {
    Child.Tell(char(TLockCommand::Extended));
    // The order of the words must match the reads in the child's loop, with the length last, just
    // before the bytes.
    for (std::uint32_t Word : {Code, Target, Value, std::uint32_t(Name.size())}) SendWord(Word);
    for (char C : Name) Child.Tell(C);
}

// Reads the value for every kind of reply, so it fits extended commands and must not be mixed up
// with Answer.
TLockReply TLockPeer::AnswerExtended() {
    TLockReply Reply;
    Reply.Kind = Child.Hear();
    Reply.Value = HearWord();
    return Reply;
}

TLockReply TLockPeer::Extended(std::uint32_t Code, std::uint32_t Target, std::uint32_t Value,
                               const std::string& Name) {
    SendExtended(Code, Target, Value, Name);
    return AnswerExtended();
}

TLockReply TLockPeer::Do(TLockCommand Command, const std::string& Name) {
    Send(Command, Name);
    return Answer(Command);
}

}  // namespace korvex::testing
