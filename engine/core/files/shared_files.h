// The engine's tables of shared files: one list of open disk files and one
// of memory files, each sorted by name (CompareFileNames) and guarded by its
// own section, so that one path never has two file objects in a process.
// Every create, open, close, rename and delete goes through here.
//
// Names are full paths; "\" and "/" are both accepted, blanks around them
// and case do not count. Results are handle ids or 0, and negative engine
// codes on failure: -11010 (not found) and -11013 (in use, or the new name
// is taken) from the tables themselves, else the mapped OS error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files/base_file.h"
#include "platform/os/os_sync.h"

namespace rezezo {

// The first 5 digits of the calling thread's id: the prefix of unique file
// and temporary table names.
std::string UniqueNamePrefix();

class TDataEngine;

class TSharedFileTables {
public:
    explicit TSharedFileTables(TDataEngine& Engine) : Engine(Engine) {}
    // Frees every file object that is left.
    ~TSharedFileTables();
    TSharedFileTables(const TSharedFileTables&) = delete;
    TSharedFileTables& operator=(const TSharedFileTables&) = delete;

    // The caller holds the list's section. Index: the entry, or where Name
    // would be inserted.
    bool FindSharedFile(std::string_view Name, bool InMemory, std::size_t& Index);
    // Memory: the name is listed. Disk: listed, or an existing file; only
    // under exactly this name when ExactName.
    bool FileExists(std::string_view Name, bool InMemory, bool ExactName = false);
    // The creator's handle id; FileObject is set when the result is not
    // negative. A file open in this process is refused.
    std::int32_t CreateSharedFile(std::string_view Name, bool InMemory, TBaseFile*& FileObject,
                                  bool Temporary, bool Hidden);
    // FileReadOnly (out): the file carries the read-only attribute.
    // ReadOnly (in: asked for; out: granted): a disk file that cannot be
    // written is granted ReadOnly whatever was asked.
    std::int32_t OpenSharedFile(std::string_view Name, bool InMemory, TBaseFile*& FileObject,
                                bool& FileReadOnly, bool& ReadOnly, bool Exclusive, bool Temporary,
                                bool Hidden);
    // At the last close a disk file is freed, a Temporary one deleted too; a
    // memory file stays listed with its bytes. -11010 for an object that is
    // not listed or not open.
    std::int32_t CloseSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle);
    std::int32_t RenameSharedFile(std::string_view OldName, bool InMemory, std::string_view NewName);
    // Puts the complete file Source in Target's place in one step, for
    // saves through a temporary file; Target may exist. Either file open
    // in this process is refused (-11013), and on disk also one that any
    // other process holds open.
    std::int32_t ReplaceSharedFile(std::string_view Source, bool InMemory, std::string_view Target);
    std::int32_t DeleteSharedFile(std::string_view Name, bool InMemory);

    // An opener whose table waits idle between statements. Once every
    // opener of a disk file is idle the file's OS share goes back (the
    // handle stays), and whatever would be refused for those openers alone
    // (an exclusive open, a create, a delete, a rename or a replace in this
    // process) takes the file from them instead: its handle is closed and
    // the object kept aside until they close it too.
    void IdleSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle);
    // The opener active again: false when the file was taken from it or its
    // share cannot be re-taken (an exclusive opener holds it, or its name
    // leads elsewhere now; the file is then taken from its idle openers).
    // The opener stays, for its owner to close.
    bool ResumeSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle);
    // The names (no path) matching Pattern ("*", without regard to case).
    void GetFileNames(bool InMemory, std::string_view Pattern, std::vector<std::string>& List,
                      bool KeepExtension);
    // Directory, a prefix from the thread id, a counter and Extension: the
    // first such name that no file has. Raises 11013 (with Directory as the
    // table name) when all 65,536 counters are taken.
    std::string GetUniqueFileName(std::string_view Directory, std::string_view Extension,
                                  bool InMemory);

    void LockPhysicalFiles() { PhysicalFiles.Section.Enter(); }
    void UnlockPhysicalFiles() { PhysicalFiles.Section.Leave(); }
    void LockMemoryFiles() { MemoryFiles.Section.Enter(); }
    void UnlockMemoryFiles() { MemoryFiles.Section.Leave(); }
    // Free every file object that has no opener, last first. One that is
    // still open stays usable until its last close, and is freed then (a
    // memory file too).
    void FreePhysicalFiles() { FreeFiles(PhysicalFiles); }
    void FreeMemoryFiles() { FreeFiles(MemoryFiles); }

private:
    struct TFileList {
        korvex::os::TCriticalSection Section;
        std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by FileName
        // Taken from their idle openers: unlisted, without a handle, freed
        // at their last close.
        std::vector<std::unique_ptr<TBaseFile>> Detached;
    };

    TFileList& List(bool InMemory) { return InMemory ? MemoryFiles : PhysicalFiles; }
    std::unique_ptr<TBaseFile> NewFile(bool InMemory, std::string_view Name);
    void FreeFiles(TFileList& List);
    // When every opener of the listed file at Index is idle, the file is
    // taken from them (see IdleSharedFile): true, and Index no longer
    // names it.
    bool TakeFromIdle(TFileList& List, std::size_t Index);

    TDataEngine& Engine;
    TFileList PhysicalFiles;
    TFileList MemoryFiles;
};

}  // namespace rezezo
