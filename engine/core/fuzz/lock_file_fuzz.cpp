// The lock-file loader over any bytes, as the lock file of "Memory": every
// input ends in a slot list whose names lie inside the image, or in 9217. A
// loaded list must survive a save and a load by a second session unchanged.
// Leaks, sanitizer reports and allocations above the fuzzer's limit fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/lock_file_format.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

class MemoryDirectory : public rezezo::TLockFileDirectory {
public:
    std::string GetLockDirectoryPath() const override { return "Memory/"; }
    std::string GetLockDatabaseName() const override { return "Memory"; }
    bool IsMemoryDatabase() const override { return true; }
};

std::vector<std::string> SlotNames(const rezezo::TDataDirectoryLocks& Locks) {
    std::vector<std::string> Names;
    for (std::size_t i = 0; i < Locks.TableLocks.size(); ++i) {
        Check(Locks.TableLocks[i]->Slot == i + 1);
        Names.push_back(Locks.TableLocks[i]->TableName);
    }
    return Names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    Engine.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace rezezo;
    if (Size > 2 * lock_file_format::MaxLength) return 0;
    MemoryDirectory Directory;
    const std::string Name = "Memory/rezezo.lck";
    {
        TEngineFile File;
        File.InMemory = true;
        File.FileName = Name;
        File.CreateFile();
        if (Size > 0) File.WriteBuffer(Data, std::int32_t(Size));
        File.CloseFile();
    }
    {
        TDataDirectoryLocks Locks(Directory);
        Locks.LockFile.OpenFile();
        bool Loaded = true;
        try {
            Locks.LoadLockFile();
        } catch (const EREZEZOEngineError& E) {
            Check(E.ErrorCode == REZEZO_READERR);
            Check(Locks.TableLocks.empty() && Locks.ChangeCount == 0);
            Loaded = false;
        }
        if (Loaded) {
            const std::vector<std::string> Names = SlotNames(Locks);
            Check(Names.size() <= lock_file_format::MaxSlots);
            std::size_t Bytes = 0;
            for (const auto& N : Names) Bytes += 1 + N.size();
            Check(Names.empty() || (Size >= 8 && Bytes <= Size - 8));
            Locks.SaveLockFile();
            TDataDirectoryLocks Again(Directory);
            Again.LockFile.OpenFile();
            Again.LoadLockFile();
            Check(SlotNames(Again) == Names);
        }
    }
    Check(Engine().DeleteSharedFile(Name, true) >= 0);
    return 0;
}
