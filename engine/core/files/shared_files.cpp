/*
 * Shares one file object among the openers of a name, with one sorted list for files in memory and
 * one for files on disk. Operations on a name lock the list's Section and look it up with
 * FindSharedFile; negative results are negated error codes. Openers can go idle: when all openers
 * of a listed disk file are, it is asked to give back its shares, and an operation that needs the
 * name to itself has TakeFromIdle move the object to Detached. There it stays until its openers
 * close, while the name is free for another object.
 */
#include "engine/core/files/shared_files.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/core/text/compare_functions.h"
#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/path_names.h"
#include "platform/os/os_files.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

constexpr std::int32_t NotFound = -std::int32_t(REZEZO_OSENOENT);
constexpr std::int32_t InUse = -std::int32_t(REZEZO_OSEACCES);

// The form in which names are kept and handed to the OS: trimmed, with "/".
std::string SharedFileName(std::string_view Name) { return TrimBlanks(NormalizePathDelimiters(Name)); }

}  // namespace

// Takes no lock, so no other call on these tables may still be running. Detached objects go too,
// even when their openers never closed.
TSharedFileTables::~TSharedFileTables()
{
    // Last first, as the lists are freed everywhere else.
    while (!MemoryFiles.Files.empty()) MemoryFiles.Files.pop_back();
    while (!PhysicalFiles.Files.empty()) PhysicalFiles.Files.pop_back();
    PhysicalFiles.Detached.clear();
    MemoryFiles.Detached.clear();
}

// The object is not listed yet: the caller owns it and inserts it only once it is created or
// opened, so a failure just lets it go. The name is set in the normalized form that the list is
// sorted by.
std::unique_ptr<TBaseFile> TSharedFileTables::NewFile(bool InMemory, std::string_view Name)
{
    std::unique_ptr<TBaseFile> file;
    if (InMemory)
        file = std::make_unique<TMemoryFile>(Engine);
    else
        file = std::make_unique<TPhysicalFile>(Engine);
    file->FileName = SharedFileName(Name);
    return file;
}

// Binary search, so it needs the list sorted by CompareFileNames and the Section held by the
// caller. When the name is absent, Index is where it would have to be inserted: with "a" and "c"
// listed, "b" gives false and 1. Any insert or erase makes an earlier Index stale.
bool TSharedFileTables::FindSharedFile(std::string_view Name, bool InMemory, std::size_t& Index)
{
    const auto& files = List(InMemory).Files;
    std::string name = SharedFileName(Name);
    auto at = std::lower_bound(files.begin(), files.end(), name,
                               [](const std::unique_ptr<TBaseFile>& File, const std::string& Key) {
                                   return CompareFileNames(File->FileName, Key) < 0;
                               });
    Index = std::size_t(at - files.begin());
    // Equality uses the same comparison as the order; another one could miss an entry or list a
    // name twice.
    return at != files.end() && CompareFileNames((*at)->FileName, name) == 0;
}

bool TSharedFileTables::FileExists(std::string_view Name, bool InMemory, bool ExactName)
{
    std::lock_guard guard(List(InMemory).Section);
    std::size_t index;
    // A listed name exists without asking the OS, so ExactName matters only for disk names that
    // are not listed.
    if (FindSharedFile(Name, InMemory, index)) return true;
    if (InMemory) return false;
    return ExactName ? korvex::os::OSFileExistsAsNamed(SharedFileName(Name))
                     : korvex::os::OSFileExists(SharedFileName(Name));
}

std::int32_t TSharedFileTables::CreateSharedFile(std::string_view Name, bool InMemory,
                                                 TBaseFile*& FileObject, bool Temporary, bool Hidden)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    std::size_t index;
    // An entry whose openers are all idle is put aside and the name then counts as unlisted. Its
    // erasure leaves index at the gap, which is still the right place for the new entry.
    if (FindSharedFile(Name, InMemory, index) && !TakeFromIdle(list, index)) {
        TBaseFile* file = list.Files[index].get();
        FileObject = file;
        if (file->OpenCount > 0) return InUse;
        // Only memory files stay listed without an opener.
        file->Exclusive = true;
        file->Temporary = Temporary;
        file->Hidden = Hidden;
        file->ReadOnly = false;
        return file->CreateFile();
    }
    std::unique_ptr<TBaseFile> file = NewFile(InMemory, Name);
    file->Exclusive = true;
    file->Temporary = Temporary;
    file->Hidden = Hidden;
    FileObject = file.get();
    std::int32_t result = file->CreateFile();
    if (result < 0) {
        // The object dies with the local pointer on this return, so the caller must not be left
        // with its address.
        FileObject = nullptr;
        return result;
    }
    // Listed only after it was created. The list holds owning pointers, so later inserts and
    // erases move those and FileObject stays valid.
    list.Files.insert(list.Files.begin() + std::ptrdiff_t(index), std::move(file));
    return result;
}

std::int32_t TSharedFileTables::OpenSharedFile(std::string_view Name, bool InMemory,
                                               TBaseFile*& FileObject, bool& FileReadOnly,
                                               bool& ReadOnly, bool Exclusive, bool Temporary,
                                               bool Hidden)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    std::size_t index;
    bool listed = FindSharedFile(Name, InMemory, index);
    // An exclusive open cannot join idle openers, so they are put aside. If even one opener is
    // active, TakeFromIdle refuses and the open ends in InUse below.
    if (listed && Exclusive) {
        listed = !TakeFromIdle(list, index);
    } else if (listed && list.Files[index]->SharesGivenBack) {
        // A shared open over idle openers takes the share back for all of
        // them; one that cannot opens afresh, as if they were not there.
        TBaseFile* file = list.Files[index].get();
        if (file->RetakeShares())
            file->SharesGivenBack = false;
        else
            listed = !TakeFromIdle(list, index);
    }
    if (listed) {
        TBaseFile* file = list.Files[index].get();
        if (file->OpenCount > 0) {
            // Either side being exclusive is enough to refuse; only shared openers join each
            // other.
            if (file->Exclusive || Exclusive) return InUse;
        } else {
            // The first opener of a file that stayed listed sets its mode anew; later ones join
            // under that mode.
            file->Exclusive = Exclusive;
            file->Temporary = Temporary;
            file->Hidden = Hidden;
        }
        std::int32_t result = file->OpenFile(ReadOnly);
        if (result >= 0) {
            FileObject = file;
            FileReadOnly = file->FileReadOnly;
        }
        return result;
    }
    if (InMemory) return NotFound;
    std::unique_ptr<TBaseFile> file = NewFile(false, Name);
    file->Exclusive = Exclusive;
    file->Temporary = Temporary;
    file->Hidden = Hidden;
    std::int32_t result = file->OpenFile(ReadOnly);
    // Nothing was listed yet, so a failed open leaves the list as it was and FileObject untouched.
    if (result < 0) return result;
    FileObject = file.get();
    FileReadOnly = file->FileReadOnly;
    // index still fits here: it is the place of the missing name, or the gap left by the entry put
    // aside.
    list.Files.insert(list.Files.begin() + std::ptrdiff_t(index), std::move(file));
    return result;
}

std::int32_t TSharedFileTables::CloseSharedFile(TBaseFile* FileObject, bool InMemory,
                                                std::int32_t Handle)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    // By address: the object is not touched until it is known to be listed.
    auto at = std::find_if(list.Files.begin(), list.Files.end(),
                           [FileObject](const std::unique_ptr<TBaseFile>& F) { return F.get() == FileObject; });
    if (at == list.Files.end()) {
        // Openers that were idle when their file was put aside still close through the old
        // address, so Detached is searched as well.
        auto aside = std::find_if(list.Detached.begin(), list.Detached.end(),
                                  [FileObject](const std::unique_ptr<TBaseFile>& F) { return F.get() == FileObject; });
        // The search result is tested first, because FileObject may be read only when its address
        // was found in a list.
        if (aside == list.Detached.end() || FileObject->OpenCount == 0) return NotFound;
        FileObject->CloseFile(Handle);
        // The last opener of a detached object ends it; its name may belong to another object by
        // now.
        if (FileObject->OpenCount == 0) list.Detached.erase(aside);
        return 0;
    }
    if (FileObject->OpenCount == 0) return NotFound;
    FileObject->CloseFile(Handle);
    if (FileObject->OpenCount > 0) {
        // The last active opener gone, the idle ones give the share back.
        if (FileObject->IdleCount == FileObject->OpenCount && !FileObject->SharesGivenBack && !InMemory)
            FileObject->SharesGivenBack = FileObject->GiveBackShares();
        return 0;
    }
    // A memory file may stay listed after this, and its next opener must not find the mark of the
    // earlier ones.
    FileObject->SharesGivenBack = false;
    // Must come before the erase, which destroys the object.
    if (FileObject->Temporary) FileObject->DeleteFile();
    // A memory file stays listed without openers, so that it can be opened again by name. It goes
    // when it is temporary or when FreeFiles marked it Released while it was open.
    if (FileObject->Temporary || !InMemory || FileObject->Released) list.Files.erase(at);
    return 0;
}

std::int32_t TSharedFileTables::RenameSharedFile(std::string_view OldName, bool InMemory,
                                                 std::string_view NewName)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    std::size_t oldIndex, newIndex;
    // Detaching the old entry shifts those behind it, so the new name is looked up only
    // afterwards.
    bool oldListed = FindSharedFile(OldName, InMemory, oldIndex) && !TakeFromIdle(list, oldIndex);
    // A new name that differs from the old one only in case is the same entry.
    if (FindSharedFile(NewName, InMemory, newIndex) && !(oldListed && newIndex == oldIndex))
        return InUse;
    std::string newName = SharedFileName(NewName);
    if (oldListed) {
        if (list.Files[oldIndex]->OpenCount > 0) return InUse;
        std::int32_t result = list.Files[oldIndex]->RenameFile(newName);
        if (result != 0) return result;
        // Taken out and put back rather than renamed in place, since the new name may sort
        // elsewhere and the binary search needs the order. The position is looked up after the
        // erase, because that shifts the entries.
        std::unique_ptr<TBaseFile> file = std::move(list.Files[oldIndex]);
        list.Files.erase(list.Files.begin() + std::ptrdiff_t(oldIndex));
        FindSharedFile(newName, InMemory, newIndex);
        list.Files.insert(list.Files.begin() + std::ptrdiff_t(newIndex), std::move(file));
        return 0;
    }
    if (InMemory) return NotFound;
    // A disk file nobody has open has no entry, so a local object does the rename and is gone
    // afterwards.
    TPhysicalFile file(Engine);
    file.FileName = SharedFileName(OldName);
    return file.RenameFile(newName);
}

std::int32_t TSharedFileTables::ReplaceSharedFile(std::string_view Source, bool InMemory,
                                                  std::string_view Target)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    std::size_t sourceIndex, targetIndex;
    if (FindSharedFile(Source, InMemory, sourceIndex)) TakeFromIdle(list, sourceIndex);
    if (FindSharedFile(Target, InMemory, targetIndex)) TakeFromIdle(list, targetIndex);
    // Both names are looked up again, because putting one entry aside may have shifted the other:
    // with the source at 1 and the target at 3, detaching the source moves the target to 2.
    const bool sourceListed = FindSharedFile(Source, InMemory, sourceIndex);
    const bool targetListed = FindSharedFile(Target, InMemory, targetIndex);
    // Both names lead to the same entry, as when they differ only in case; a file cannot replace
    // itself.
    if (sourceListed && targetListed && sourceIndex == targetIndex) return InUse;
    if ((sourceListed && list.Files[sourceIndex]->OpenCount > 0) ||
        (targetListed && list.Files[targetIndex]->OpenCount > 0))
        return InUse;
    std::string target = SharedFileName(Target);
    // On disk the OS replaces the file by name, and no entry has to move.
    if (!InMemory) {
        if (!korvex::os::OSReplaceNamedFile(SharedFileName(Source), target)) return -std::int32_t(Engine.SetOSError());
        return 0;
    }
    if (!sourceListed) return NotFound;
    // Owned by this local from here on, so that erasing its emptied entry does not destroy the
    // source.
    std::unique_ptr<TBaseFile> file = std::move(list.Files[sourceIndex]);
    if (targetListed) {
        // Erase the higher index first, so that the lower one stays valid.
        std::size_t high = std::max(sourceIndex, targetIndex), low = std::min(sourceIndex, targetIndex);
        // With the source at 4 and the target at 1, erasing 4 leaves 1 in place; the other way
        // round the source would have moved to 3. Erasing the target's entry destroys the file it
        // held.
        list.Files.erase(list.Files.begin() + std::ptrdiff_t(high));
        list.Files.erase(list.Files.begin() + std::ptrdiff_t(low));
    } else {
        list.Files.erase(list.Files.begin() + std::ptrdiff_t(sourceIndex));
    }
    file->RenameFile(target);
    // Looked up once more, since the erasures shifted the entries and the file has to sort under
    // its new name.
    FindSharedFile(target, InMemory, targetIndex);
    list.Files.insert(list.Files.begin() + std::ptrdiff_t(targetIndex), std::move(file));
    return 0;
}

std::int32_t TSharedFileTables::DeleteSharedFile(std::string_view Name, bool InMemory)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    std::size_t index;
    if (FindSharedFile(Name, InMemory, index) && !TakeFromIdle(list, index)) {
        // Reached only with an active opener or with none at all, as TakeFromIdle has dealt with
        // the entries whose openers are all idle.
        if (list.Files[index]->OpenCount > 0) return InUse;
        std::int32_t result = list.Files[index]->DeleteFile();
        list.Files.erase(list.Files.begin() + std::ptrdiff_t(index));
        return result;
    }
    if (InMemory) return NotFound;
    // No entry means no shared object, so a local one deletes the file by name.
    TPhysicalFile file(Engine);
    file.FileName = SharedFileName(Name);
    return file.DeleteFile();
}

void TSharedFileTables::GetFileNames(bool InMemory, std::string_view Pattern,
                                     std::vector<std::string>& List, bool KeepExtension)
{
    List.clear();
    if (!InMemory) {
        korvex::os::OSFindFiles(List, Pattern, KeepExtension);
        return;
    }
    // The parameter List hides the member function of that name, so the memory list is named
    // directly.
    std::lock_guard guard(MemoryFiles.Section);
    std::string pattern = SharedFileName(Pattern);
    for (const auto& file : MemoryFiles.Files) {
        // A disk folder's temporary table kept in memory is no memory
        // database's table, whatever the pattern.
        if (static_cast<const TMemoryFile&>(*file).SpillBound > 0) continue;
        // The pattern is matched against the whole kept name, folder included, though only the
        // last part is returned.
        if (!MatchWildcard(file->FileName, pattern, false, "", false)) continue;
        std::string name = ExtractFileName(file->FileName);
        List.push_back(KeepExtension ? name : RemoveFileExt(name, ""));
    }
}

std::string UniqueNamePrefix()
{
    // Cut to 32 bits and then widened, so that even the lowest 32-bit value has an absolute value.
    // An ID that comes out as -42 gives "42", and 1234567 gives "12345".
    std::int64_t thread = std::int32_t(korvex::os::OSThreadID());
    return std::to_string(std::llabs(thread)).substr(0, 5);
}

std::string TSharedFileTables::GetUniqueFileName(std::string_view Directory,
                                                 std::string_view Extension, bool InMemory)
{
    std::string stem = AddTrailingDelimiter(Directory) + UniqueNamePrefix();
    // Threads can share a prefix, as 1234567 and 1234589 do, so the counter tells the names apart:
    // "123450", then "123451". After 65536 names in use it ends in an error.
    for (std::uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
        std::string candidate = stem + std::to_string(counter);
        candidate += Extension;
        // Nothing is created or reserved here: the name was free at the moment of the check, and
        // the lock is released again before it is returned.
        if (!FileExists(candidate, InMemory)) return candidate;
    }
    Engine.RaiseError(REZEZO_OSEACCES, "", "", "", Directory, "", "", "", "", "", 0, 0);
}

// Puts a file aside when it has openers and all of them are idle; with none, or with one active,
// it returns false and changes nothing. The caller holds the Section. On true the entries behind
// Index have moved down by one, and Index is where the same name would go again.
bool TSharedFileTables::TakeFromIdle(TFileList& List, std::size_t Index)
{
    TBaseFile& file = *List.Files[Index];
    if (file.OpenCount == 0 || file.IdleCount != file.OpenCount) return false;
    file.DropHandle();
    file.SharesGivenBack = false;
    // Only the owning pointer moves, so idle openers keep a valid address, which CloseSharedFile
    // later finds in Detached.
    List.Detached.push_back(std::move(List.Files[Index]));
    List.Files.erase(List.Files.begin() + std::ptrdiff_t(Index));
    return true;
}

void TSharedFileTables::IdleSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    TFileOpener* opener = FileObject->FindOpener(Handle);
    // Going idle twice must not count twice, or IdleCount would no longer compare with OpenCount.
    if (opener == nullptr || opener->Idle) return;
    opener->Idle = true;
    ++FileObject->IdleCount;
    const bool listed = std::any_of(list.Files.begin(), list.Files.end(),
                                    [FileObject](const std::unique_ptr<TBaseFile>& F) { return F.get() == FileObject; });
    // Only the last active opener to go idle gives the shares back: with three openers the first
    // two just raise IdleCount. A detached file has left its name already and is skipped.
    if (listed && !InMemory && FileObject->IdleCount == FileObject->OpenCount && !FileObject->SharesGivenBack)
        FileObject->SharesGivenBack = FileObject->GiveBackShares();
}

// False means that the opener lost its file: it was put aside meanwhile, or its shares cannot be
// had again. The opener is looked up before the list result is tested, so FileObject must still
// exist.
bool TSharedFileTables::ResumeSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle)
{
    TFileList& list = List(InMemory);
    std::lock_guard guard(list.Section);
    auto at = std::find_if(list.Files.begin(), list.Files.end(),
                           [FileObject](const std::unique_ptr<TBaseFile>& F) { return F.get() == FileObject; });
    TFileOpener* opener = FileObject->FindOpener(Handle);
    if (at == list.Files.end() || opener == nullptr) return false;
    if (!opener->Idle) return true;
    if (FileObject->SharesGivenBack) {
        if (!FileObject->RetakeShares()) {
            // The shares are gone for all openers of the object, not just this one, so the whole
            // object leaves the list and the name becomes free.
            TakeFromIdle(list, std::size_t(at - list.Files.begin()));
            return false;
        }
        FileObject->SharesGivenBack = false;
    }
    // Cleared only after the shares are back, so a failed resume leaves the opener idle and the
    // counts in step.
    opener->Idle = false;
    --FileObject->IdleCount;
    return true;
}

void TSharedFileTables::FreeFiles(TFileList& List)
{
    std::lock_guard guard(List.Section);
    // Runs backwards, so that an erase moves only entries already visited.
    for (std::size_t i = List.Files.size(); i-- > 0;) {
        if (List.Files[i]->OpenCount == 0)
            List.Files.erase(List.Files.begin() + std::ptrdiff_t(i));
        else
            List.Files[i]->Released = true;
    }
}

}  // namespace rezezo
