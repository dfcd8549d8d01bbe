// The cost of each layer of a lock, uncontended, on one file: a record
// lock and its release through the table's lock state, a slot read lock and
// its release through the lock file, the OS layer's OSLockFile/OSUnlockFile
// (its own range list and the kernel), and a bare open-file-description
// lock and unlock with fcntl. Every case counts pairs per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/lock_positions.h"
#include "engine/core/table_lock_state.h"
#include "platform/os/os_files.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

class BenchDirectory : public rezezo::TLockFileDirectory {
public:
    explicit BenchDirectory(std::string Path) : Path(std::move(Path)) {}
    std::string GetLockDirectoryPath() const override { return Path; }
    std::string GetLockDatabaseName() const override { return Path; }
    bool IsMemoryDatabase() const override { return false; }
    std::string Path;
};

// A table whose data file is a plain engine file: the locks need no more.
class BenchTable : public rezezo::TTableLockOwner {
public:
    rezezo::TEngineFile File;
    bool GetInTransaction() const override { return false; }
    bool GetWritten() const override { return false; }
    void SetWritten(bool) override {}
    bool GetForceBufferFlush() const override { return false; }
    // Only the record byte: the slot read lock has a case of its own.
    bool GetStrictChangeDetection() const override { return true; }
    bool IsRemote() const override { return false; }
    rezezo::TEngineFile& GetLockDataFile() override { return File; }
    std::uint16_t GetLockRetryCount() const override { return 0; }
    std::uint16_t GetLockWaitTime() const override { return 0; }
    bool CheckForChanges() override { return false; }
};

struct BenchWorld {
    BenchWorld() {
        rezezo::InstallEngine(Engine);
        Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        std::ofstream(Dir.file("t.dat")).put('x');
    }
    ~BenchWorld() {
        Engine.Stop();
        rezezo::UninstallEngine(Engine);
    }
    rezezo::TDataEngine Engine;
    korvex::testing::TempDir Dir;
};

BenchWorld& World() {
    static BenchWorld W;
    return W;
}

void BM_LockRecordPair(benchmark::State& State) {
    BenchTable Table;
    Table.File.FileName = World().Dir.file("t.dat");
    Table.File.OpenFile();
    rezezo::TDataTableLockState Locks(Table);
    for (auto _ : State) {
        Locks.LockRecord(5);
        Locks.UnlockRecord(5);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LockRecordPair);

void BM_SlotReadLockPair(benchmark::State& State) {
    BenchDirectory Directory(World().Dir.path().string());
    rezezo::TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    if (Locks.LockingOff) throw std::runtime_error("no locks in " + Directory.Path);
    rezezo::TDataTableLocks& Slot = Locks.GetTableLocks("t");
    for (auto _ : State) {
        Slot.ReadLock();
        Slot.ReadUnlock();
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SlotReadLockPair);

void BM_OSLockFilePair(benchmark::State& State) {
    const auto Handle = korvex::os::OSOpenFile(World().Dir.file("t.dat"), false, false, false, false);
    const std::int64_t Offset = std::int64_t(rezezo::lock_positions::Record(World().Engine, 5).Offset);
    for (auto _ : State) {
        if (!korvex::os::OSLockFile(Handle, Offset, 1)) throw std::runtime_error("refused");
        korvex::os::OSUnlockFile(Handle, Offset, 1);
    }
    korvex::os::OSCloseFile(Handle);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_OSLockFilePair);

void BM_FcntlOfdPair(benchmark::State& State) {
    const int Fd = ::open(World().Dir.file("t.dat").c_str(), O_RDWR | O_CLOEXEC);
    struct flock Range {};
    Range.l_whence = SEEK_SET;
    Range.l_start = off_t(rezezo::lock_positions::Record(World().Engine, 5).Offset);
    Range.l_len = 1;
    for (auto _ : State) {
        Range.l_type = F_WRLCK;
        if (::fcntl(Fd, F_OFD_SETLK, &Range) != 0) throw std::runtime_error("refused");
        Range.l_type = F_UNLCK;
        ::fcntl(Fd, F_OFD_SETLK, &Range);
    }
    ::close(Fd);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FcntlOfdPair);

}  // namespace

BENCHMARK_MAIN();
