// Test helpers for locks between sessions and processes: a directory and a
// table as the lock file and the table locks see them, and the lock peer, a
// forked child that holds its own directory locks, data files and table
// locks and takes or releases any of them on command. TLockSession runs the
// same commands in the test's own process, as a second session there.
//
// Fork a peer while the test process has no file of the directory open and
// runs no second thread: a child shares the open file descriptions of its
// parent, with their locks.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/table_lock_state.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/data_table.h"
#include "platform/os/child_process_testsupport.h"

namespace korvex::testing {

// An installed engine whose lock-file retries and waits are set before it
// starts (settings are written only while the engine is inactive).
class TLockTestEngine {
public:
    TLockTestEngine(std::uint16_t RetryCount, std::uint16_t WaitTime, bool LargeFiles = false);
    ~TLockTestEngine();
    rezezo::TDataEngine& engine() { return Installed.engine(); }

private:
    InstalledEngine Installed;
};

class TTestLockDirectory : public rezezo::TLockFileDirectory {
public:
    explicit TTestLockDirectory(std::string Path, bool Memory = false)
        : Path(std::move(Path)), Memory(Memory) {}
    std::string Path;
    bool Memory;
    std::string GetLockDirectoryPath() const override { return Path; }
    std::string GetLockDatabaseName() const override;  // the path without its trailing "/"
    bool IsMemoryDatabase() const override { return Memory; }
};

// A table's side of the locks: its data file, the session's settings, and
// the change check a table makes (the data header re-read, the cache
// dropped on a change).
class TTestLockTable : public rezezo::TTableLockOwner {
public:
    TTestLockTable(std::string DisplayName, std::uint16_t RetryCount, std::uint16_t WaitTime);
    ~TTestLockTable() override;

    std::string DisplayName;
    std::string DatabaseName = "Baza";
    bool InTransaction = false;
    bool StrictChangeDetection = false;
    bool Written = false;
    std::uint16_t RetryCount;
    std::uint16_t WaitTime;
    int ChangesSeen = 0;
    rezezo::TDataFile DataFile{*this};
    rezezo::TDataTableLockState Locks{*this};

    // Opens the data file at Path and takes the slot of DisplayName from
    // Directory, when given.
    void Open(const std::string& Path, rezezo::TDataDirectoryLocks* Directory);

    bool GetInTransaction() const override { return InTransaction; }
    bool GetWritten() const override { return Written; }
    void SetWritten(bool Value) override { Written = Value; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return StrictChangeDetection; }
    bool IsRemote() const override { return false; }
    std::string GetDisplayName() const override { return DisplayName; }
    std::string GetDatabaseName() const override { return DatabaseName; }
    rezezo::TEngineFile& GetLockDataFile() override { return DataFile; }
    std::uint16_t GetLockRetryCount() const override { return RetryCount; }
    std::uint16_t GetLockWaitTime() const override { return WaitTime; }
    bool CheckForChanges() override;
};

// The commands: directory commands take no argument; T and N take a name;
// every table command takes the table (its number in opening order, from
// 0) and one value, unused by some.
enum class TLockCommand : char {
    OpenDirectory = 'D',   // '1' with locks, '0' under LockingOff
    OpenTable = 'T',       // name: '1' and the slot
    SlotOf = 'N',          // name: '1' and the slot, '0' when there is none
    TransLockAll = 'a',
    TransUnlockAll = 'A',
    WriteLockAll = 'b',
    WriteUnlockAll = 'B',
    SlotReadLock = 'r',
    SlotReadUnlock = 'R',
    SlotWriteLock = 'w',    // value: TakeTransByte
    SlotWriteUnlock = 'W',  // value: ReleaseTransByte
    SlotTransLock = 'x',
    SlotTransUnlock = 'X',
    LockRecord = 'l',   // value: record; '1' when granted
    UnlockRecord = 'L',
    UnlockAllRecords = 'u',  // value: PendingOnly
    LockTable = 'k',    // '1' when granted
    UnlockTable = 'K',
    LockSemaphore = 's',  // value: semaphore
    UnlockSemaphore = 'S',
    SetInTransaction = 'i',  // value: 0 or 1
    CounterRounds = 'c',     // value: peer number; runs StressRounds rounds
    // Through the engine's own classes: a session of the engine and its
    // data directory, and tables opened there (numbered apart from the
    // lock tables above, from 0).
    DataSession = 'Z',         // the session and the directory of the path
    DataTable = 'Y',           // name: '1' and the table's number
    DataTableExclusive = 'Q',  // name: the same, opened exclusively
    DataReadLock = 'h',        // '1' when the table had changed
    DataReadUnlock = 'H',
    DataReadCounter = 'g',     // value: record; '1' and its counter
    DataAddCounter = 'p',      // value: record; its counter + 1 in the cache
    DataFlush = 'f',
    DataCounterRounds = 'C',   // value: peer number; StressRounds rounds
    DataWriteLock = 'v',       // '1' when the table had changed
    DataWriteUnlock = 'V',
    DataLockRecord = 'm',      // value: record
    DataUnlockRecord = 'M',    // value: record
    DataLockTable = 'o',
    DataUnlockTable = 'O',
    DataTransLock = 'y',       // the table's slot transaction byte; '1' when taken now
    DataTransLockAll = 'z',    // every transaction byte of the directory
    // Transactions of the directory. Start: value 0 for the whole
    // directory, else a restricted one over the tables whose bits
    // (1 << table number) it sets.
    DataStartTransaction = 'e',
    DataCommit = 'j',          // value: EndTransaction
    DataRollback = 'J',
    DataInTransaction = 'I',   // '1' when the directory and table are in a transaction
    // value: peer number; TransactionRounds transactions, alternating
    // restricted and whole-directory, each adding 1 to one record's counter.
    DataTransactionRounds = 'n',
    // A command of the session's extension (TLockSessionExtension): its
    // code, a target, a value and a name; '1' and a number, or 'E'.
    Extended = '+',
    Quit = 'q',              // no answer: the peer closes all and exits 0
};

// '1' (true or done), '0' (false), or 'E' with the engine error code.
struct TLockReply {
    char Kind = '0';
    std::uint32_t Value = 0;  // the error code, or a slot number
    bool operator==(const TLockReply&) const = default;
};
TLockReply Done(std::uint32_t Value = 0);
TLockReply Refused();
TLockReply Failed(std::uint32_t Code);
std::string Describe(const TLockReply& Reply);
inline void PrintTo(const TLockReply& Reply, std::ostream* Out) { *Out << Describe(Reply); }

// Counter rounds: each record holds a 32-bit counter at this offset.
inline constexpr std::uint32_t CounterOffset = 26;
inline constexpr std::uint32_t StressRecords = 16;
inline constexpr std::uint32_t StressRounds = 250;
inline constexpr std::uint32_t TransactionRounds = 100;
// The record that round Round of peer Peer counts, 1..StressRecords.
std::uint32_t StressRecord(std::uint32_t Peer, std::uint32_t Round);
// Each record's counter once Peers peers have run their rounds (index: the
// record; 0 unused).
std::vector<std::uint32_t> StressCounts(std::uint32_t Peers);
// Starts Peers peers on the directory, each opening it with OpenDirectory
// and the table "t" with OpenTable (answered with Opened), runs Rounds on
// all of them at once and quits them; each step a test expectation.
void RunStressPeers(const std::string& DirectoryPath, std::uint32_t Peers, std::uint16_t RetryCount,
                    TLockCommand OpenDirectory, TLockCommand OpenTable, std::uint32_t Opened, TLockCommand Rounds);

class TLockSession;

// Commands that a higher layer's test support adds to a lock session, for
// objects this layer cannot name (a cursor over the session's directory).
// The session makes its extension with the factory at the first extended
// command and frees it before the engine session.
class TLockSessionExtension {
public:
    virtual ~TLockSessionExtension() = default;
    virtual TLockReply Run(std::uint32_t Code, std::uint32_t Target, std::uint32_t Value,
                           const std::string& Name) = 0;
};
using TLockExtensionFactory = std::unique_ptr<TLockSessionExtension> (*)(TLockSession& Session);

// One session's locks on a directory, driven by commands.
class TLockSession {
public:
    TLockSession(std::string DirectoryPath, std::uint16_t RetryCount, std::uint16_t WaitTime,
                 TLockExtensionFactory Extension = nullptr);
    ~TLockSession();

    TLockReply Do(TLockCommand Command, std::uint32_t Table = 0, std::uint32_t Value = 0);
    TLockReply Do(TLockCommand Command, const std::string& Name);
    // A command of the extension; without one 'E'.
    TLockReply Extended(std::uint32_t Code, std::uint32_t Target = 0, std::uint32_t Value = 0,
                        const std::string& Name = {});
    // The engine session and directory of DataSession; nullptr before it.
    rezezo::TDataSession* EngineSession() const { return DataSession; }
    rezezo::TDataDirectory* EngineDirectory() const { return DataDirectory; }
    rezezo::TDataDirectoryLocks* DirectoryLocks() { return Locks.get(); }
    TTestLockTable& Table(std::size_t Index) { return *Tables.at(Index); }

private:
    TLockReply Run(TLockCommand Command, std::uint32_t Table, std::uint32_t Value, const std::string& Name);
    bool CounterRound(TTestLockTable& Table, std::uint32_t Record);
    bool DataCounterRound(rezezo::TDataTable& Table, std::uint32_t Record);
    void DataTransactionRound(std::uint32_t Table, std::uint32_t Record, bool Restricted);
    void StartDataTransaction(std::uint32_t TableBits);
    rezezo::TDataTable& DataTable(std::uint32_t Index) { return *DataTables.at(Index); }

    TTestLockDirectory Directory;
    std::uint16_t RetryCount;
    std::uint16_t WaitTime;
    TLockExtensionFactory MakeExtension;
    std::unique_ptr<TLockSessionExtension> Extension;
    std::unique_ptr<rezezo::TDataDirectoryLocks> Locks;
    std::vector<std::unique_ptr<TTestLockTable>> Tables;
    rezezo::TDataSession* DataSession = nullptr;
    rezezo::TDataDirectory* DataDirectory = nullptr;
    std::vector<rezezo::TDataTable*> DataTables;
};

// The 32-bit counter of a record of an open table, read through the cache.
std::uint32_t ReadTableCounter(rezezo::TDataTable& Table, std::uint32_t Record);
// The counter + 1, left in the cache for the next write-back.
void AddTableCounter(rezezo::TDataTable& Table, std::uint32_t Record);

// The same session in a forked child, which re-seeds the engine's generator
// first (an inherited one would draw the parent's bytes).
class TLockPeer {
public:
    TLockPeer(std::string DirectoryPath, std::uint16_t RetryCount, std::uint16_t WaitTime,
              TLockExtensionFactory Extension = nullptr);

    TLockReply Do(TLockCommand Command, std::uint32_t Table = 0, std::uint32_t Value = 0);
    TLockReply Do(TLockCommand Command, const std::string& Name);
    TLockReply Extended(std::uint32_t Code, std::uint32_t Target = 0, std::uint32_t Value = 0,
                        const std::string& Name = {});
    // Sends a command without waiting for its answer, and the answer.
    void Send(TLockCommand Command, std::uint32_t Table = 0, std::uint32_t Value = 0);
    void Send(TLockCommand Command, const std::string& Name);
    TLockReply Answer(TLockCommand Command);
    void SendExtended(std::uint32_t Code, std::uint32_t Target = 0, std::uint32_t Value = 0,
                      const std::string& Name = {});
    TLockReply AnswerExtended();
    // Whether the answer to a command sent has begun to arrive, waiting at
    // most WaitMs milliseconds: a test can go on with its own work meanwhile.
    bool AnswerWaiting(int WaitMs = 0) { return Child.AnswerWaiting(WaitMs); }
    void Kill() { Child.Kill(); }
    // Quit, then the exit status.
    int Quit();
    int Join() { return Child.Join(); }

private:
    void SendWord(std::uint32_t Word);
    std::uint32_t HearWord();

    ChildProcess Child;
};

}  // namespace korvex::testing
