#include "engine/core/tables/table_replacement.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <exception>
#include <vector>

#include "engine/core/crc32.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_replacement_format.h"
#include "engine/core/text/path_names.h"
#include "platform/os/os_files.h"
#include "platform/os/replace_file.h"

namespace rezezo {

namespace {

namespace os = korvex::os;
namespace fmt = replacement_format;

// A flush, rename or delete done: the crash tests count it as a write.
void CountReplacementStep() {
    if (FileWriteObserver != nullptr) FileWriteObserver();
}

[[noreturn]] void RaiseReplacementError(TErrorCode Code, std::string_view Name) {
    Engine().RaiseError(Code, "", "", "", Name, "", "", "", "", "", 0, 0);
}

void CheckReplacementResult(std::int32_t Result, std::string_view Name) {
    if (Result < 0) RaiseReplacementError(static_cast<TErrorCode>(-Result), Name);
}

bool ReplacementFileExists(const std::string& Name) { return Engine().FileExists(Name, false); }

void FlushReplacementFolder(const std::string& Path, std::string_view Name) {
    if (!os::OSFlushDirectory(Path.empty() ? "." : Path)) {
        Engine().SetOSError();
        RaiseReplacementError(REZEZO_WRITEERR, Name);
    }
    CountReplacementStep();
}

// Makes a closed file's bytes durable.
void FlushReplacementFile(const std::string& Name) {
    TEngineFile File;
    File.FileName = Name;
    File.OpenFile();
    try {
        File.FlushFile();
    } catch (...) {
        File.CloseFile();
        throw;
    }
    File.CloseFile();
    CountReplacementStep();
}

// A step after the commit point: Source over Target, unflushed. The
// marker makes the step repeatable until the folder flush after the last
// step makes every step durable; the source was flushed before the marker.
void ReplaceReplacementFile(const std::string& Source, const std::string& Target, std::string_view Table) {
    if (!os::OSReplaceNamedFileUnflushed(Source, Target)) RaiseReplacementError(Engine().SetOSError(), Table);
    CountReplacementStep();
}

// Unflushed, as a step: the caller flushes the folder.
void DeleteReplacementFile(const std::string& Name, std::string_view Table) {
    CheckReplacementResult(Engine().DeleteSharedFile(Name, false), Table);
    CountReplacementStep();
}

bool HasReplacementSuffix(std::string_view Text, std::string_view End) {
    return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

// ---- The marker ----

struct TReplacementStep {
    std::string New, Target, Backup;  // bare file names
};

// In lower case whatever case the table was named in: every open looks for
// it, by that exact name, which costs one failed open and no search of
// the folder for a case variant.
std::string ReplacementMarkerName(const std::string& Path, std::string_view Name) {
    std::string Lower(Name);
    for (char& C : Lower)
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    return Path + Lower + std::string(fmt::MarkerExtension);
}

std::vector<std::uint8_t> EncodeReplacementMarker(const std::vector<TReplacementStep>& Steps) {
    std::vector<std::uint8_t> Bytes(fmt::HeadSize);
    std::copy(std::begin(fmt::Magic), std::end(fmt::Magic), Bytes.begin());
    PutLittleEndian<std::uint32_t>(Bytes.data() + 8, fmt::Version);
    PutLittleEndian<std::uint32_t>(Bytes.data() + 12, std::uint32_t(Steps.size()));
    for (const TReplacementStep& S : Steps)
        for (const std::string* Name : {&S.New, &S.Target, &S.Backup}) {
            Bytes.push_back(std::uint8_t(Name->size()));
            Bytes.insert(Bytes.end(), Name->begin(), Name->end());
        }
    const std::uint32_t Check = Crc32(0, Bytes.data(), Bytes.size());
    Bytes.resize(Bytes.size() + fmt::CheckSize);
    PutLittleEndian<std::uint32_t>(Bytes.data() + Bytes.size() - fmt::CheckSize, Check);
    return Bytes;
}

// False for anything but a whole marker; every length is checked against
// the end of the bytes before it is used.
bool DecodeReplacementMarker(const std::vector<std::uint8_t>& Bytes, std::vector<TReplacementStep>& Steps) {
    Steps.clear();
    if (Bytes.size() < fmt::HeadSize + fmt::CheckSize || Bytes.size() > fmt::MaxSize) return false;
    if (!std::equal(std::begin(fmt::Magic), std::end(fmt::Magic), Bytes.begin())) return false;
    const std::size_t Body = Bytes.size() - fmt::CheckSize;
    if (Crc32(0, Bytes.data(), Body) != GetLittleEndian<std::uint32_t>(Bytes.data() + Body)) return false;
    if (GetLittleEndian<std::uint32_t>(Bytes.data() + 8) != fmt::Version) return false;
    const auto Count = GetLittleEndian<std::uint32_t>(Bytes.data() + 12);
    if (Count == 0 || Count > fmt::MaxSteps) return false;
    std::size_t At = fmt::HeadSize;
    const auto Name = [&](std::string& Out) {
        if (At >= Body) return false;
        const std::size_t Length = Bytes[At++];
        if (Length > Body - At) return false;
        Out.assign(reinterpret_cast<const char*>(Bytes.data() + At), Length);
        At += Length;
        // A bare name: nothing may lead out of the folder.
        return Out.find('/') == std::string::npos && Out.find('\\') == std::string::npos && Out != "." &&
               Out != "..";
    };
    for (std::uint32_t i = 0; i < Count; ++i) {
        TReplacementStep S;
        if (!Name(S.New) || !Name(S.Target) || !Name(S.Backup) || S.Target.empty()) return false;
        Steps.push_back(std::move(S));
    }
    return At == Body;
}

void WriteReplacementMarker(const std::string& Path, std::string_view Name, const std::vector<TReplacementStep>& Steps) {
    const std::vector<std::uint8_t> Bytes = EncodeReplacementMarker(Steps);
    TEngineFile Marker;
    Marker.FileName = ReplacementMarkerName(Path, Name);
    Marker.CreateFile();
    try {
        {
            TFileSectionGuard Section(Marker);
            Marker.Seek(SeekFromStart, 0);
            Marker.WriteBuffer(Bytes.data(), std::int32_t(Bytes.size()));
        }
        Marker.FlushFile();
    } catch (...) {
        Marker.CloseFile();
        throw;
    }
    Marker.CloseFile();
    CountReplacementStep();
    // The marker's entry on disk: from here on the replacement is done.
    FlushReplacementFolder(Path, Name);
}

// True when Name's marker is there; Steps empty when it is not whole.
bool ReadReplacementMarker(const std::string& Path, std::string_view Name, std::vector<TReplacementStep>& Steps) {
    Steps.clear();
    std::vector<std::uint8_t> Bytes;
    // One byte past the largest marker: a longer file is no marker of ours.
    if (!os::OSReadFileHead(ReplacementMarkerName(Path, Name), Bytes, fmt::MaxSize + 1)) {
        if (errno == ENOENT) return false;
        Engine().SetOSError();
        RaiseReplacementError(REZEZO_READERR, Name);
    }
    DecodeReplacementMarker(Bytes, Steps);
    return true;
}

// One step, safe to run again: a new file still there has not moved yet
// (the old file's backup comes before it); without a new file the old one
// goes when it is still there.
void RunReplacementStep(const std::string& Path, const TReplacementStep& S, std::string_view Table) {
    const std::string Target = Path + S.Target;
    const std::string New = S.New.empty() ? std::string() : Path + S.New;
    if (!New.empty() && !ReplacementFileExists(New)) return;
    if (ReplacementFileExists(Target)) {
        if (!S.Backup.empty())
            ReplaceReplacementFile(Target, Path + S.Backup, Table);
        else if (New.empty())
            DeleteReplacementFile(Target, Table);
    }
    if (!New.empty()) ReplaceReplacementFile(New, Target, Table);
}

// One flush of the folder makes every step durable before the marker goes,
// and one more its going: a marker found again after a power cut would
// only repeat steps already done.
void RunReplacementSteps(const std::string& Path, std::string_view Name, const std::vector<TReplacementStep>& Steps) {
    for (const TReplacementStep& S : Steps) RunReplacementStep(Path, S, Name);
    FlushReplacementFolder(Path, Name);
    DeleteReplacementFile(ReplacementMarkerName(Path, Name), Name);
    FlushReplacementFolder(Path, Name);
}

struct TReplacementKind {
    const std::string* Extension;
    const std::string* Backup;
};

// With Upgrade the old files are kept under the upgrade's backup names.
std::array<TReplacementKind, 3> ReplacementKinds(bool Upgrade = false) {
    const TDataEngine& E = Engine();
    return {TReplacementKind{&E.TableDataExtension, Upgrade ? &E.TableDataUpgradeExtension : &E.TableDataBackupExtension},
            TReplacementKind{&E.TableIndexExtension,
                             Upgrade ? &E.TableIndexUpgradeExtension : &E.TableIndexBackupExtension},
            TReplacementKind{&E.TableBlobExtension, Upgrade ? &E.TableBlobUpgradeExtension : &E.TableBlobBackupExtension}};
}

// Closes the table objects of Name and drops them from the directory, so
// that nothing holds the files and the next open reads them anew.
void ForgetReplacedTable(TDataDirectory& Directory, std::string_view Name) {
    std::size_t Index = 0;
    if (!Directory.FindTable(Name, Index)) return;
    TDataTable* Table = Directory.Tables[Index].get();
    if (Table->OpenCount > 0 || Table->InTransaction)
        Directory.RaiseTableError(REZEZO_OSEACCES, Table->GetDisplayName());
    if (Table->Opened) Table->Close(false, true);
    Directory.Tables.erase(Directory.Tables.begin() + std::ptrdiff_t(Index));
}

}  // namespace

thread_local bool BenchmarkWorksInPlace = false;

// ---- The index file ----

bool ReplacesBeside(const TDataTable& T) { return !T.IndexFile.InMemory && !T.Temporary && !BenchmarkWorksInPlace; }

bool IndexReplacementUnderway(const TDataTable& T) {
    return !T.IndexFile.InMemory && HasReplacementSuffix(T.IndexFile.FileName, fmt::NewFileSuffix);
}

void BeginIndexReplacement(TDataTable& T, bool Empty) {
    TIndexFile& F = T.IndexFile;
    if (!ReplacesBeside(T)) {
        if (Empty) T.EmptyIndexFile();
        return;
    }
    if (IndexReplacementUnderway(T)) return;
    const std::string Old = F.FileName;
    const std::string New = Old + std::string(fmt::NewFileSuffix);
    if (ReplacementFileExists(New)) CheckReplacementResult(Engine().DeleteSharedFile(New, false), T.GetDisplayName());
    if (Empty) {
        // The old tree's pages are of no use to the new file.
        F.FreeBuffers();
    } else {
        T.FlushBuffers(false);
        F.CopyToFile(New, 0, {}, 0);
    }
    // Only the handle changes: the header, descriptors and cache stay.
    F.TEngineFile::CloseFile();
    F.FileName = New;
    try {
        if (Empty) {
            F.TEngineFile::CreateFile();
            F.Truncate();
        } else {
            F.TEngineFile::OpenFile();
        }
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        if (F.Opened) F.TEngineFile::CloseFile();
        F.FileName = Old;
        RunKeeping(First, [&] { F.TEngineFile::OpenFile(); });
        RunKeeping(First, [&] { CheckReplacementResult(Engine().DeleteSharedFile(New, false), T.GetDisplayName()); });
        std::rethrow_exception(First);
    }
}

void FinishIndexReplacement(TDataTable& T) {
    TIndexFile& F = T.IndexFile;
    if (!IndexReplacementUnderway(T)) return;
    const std::string New = F.FileName;
    const std::string Old = New.substr(0, New.size() - fmt::NewFileSuffix.size());
    try {
        F.FlushBuffers(false);
        F.WriteIndexDescs(true);
        F.WriteHeader(true);
        F.TEngineFile::CloseFile();
        // The swap flushes the new file before the rename can make its
        // bytes the table's index, and the folder after it: durable when
        // it returns.
        CheckReplacementResult(Engine().ReplaceSharedFile(New, false, Old), T.GetDisplayName());
    } catch (...) {
        // The old file is still the table's index.
        AbandonIndexReplacement(T);
        throw;
    }
    CountReplacementStep();
    F.FileName = Old;
    F.TEngineFile::OpenFile();
}

void AbandonIndexReplacement(TDataTable& T) noexcept {
    TIndexFile& F = T.IndexFile;
    if (!IndexReplacementUnderway(T)) return;
    const std::string New = F.FileName;
    const std::string Old = New.substr(0, New.size() - fmt::NewFileSuffix.size());
    try {
        F.FreeBuffers();
        if (F.Opened) F.TEngineFile::CloseFile();
        F.FileName = Old;
        (void)Engine().DeleteSharedFile(New, false);
        F.TEngineFile::OpenFile();
        F.ReadHeader();
        F.ReadIndexDescs();
    } catch (...) {
        // The old file stands on disk; the next open reads it.
        F.FileName = Old;
    }
}

// ---- Whole tables ----

std::string NewTableName(std::string_view Name) { return std::string(Name) + std::string(fmt::NewTableSuffix); }

void StartReplacementWriteBack(const TDataTable& New) {
    if (!ReplacesBeside(New) || !HasReplacementSuffix(New.TableName, fmt::NewTableSuffix)) return;
    // Only a head start: the flush before the swap reports what fails.
    for (const TBufferedFile* File : {static_cast<const TBufferedFile*>(&New.DataFile),
                                      static_cast<const TBufferedFile*>(&New.BlobFile)})
        if (File->Opened) os::OSStartWriteBack(File->FileName);
}

void ReplaceTable(TDataDirectory& Directory, std::string_view Name, std::string_view NewName, bool KeepBackup,
                  bool Upgrade) {
    const std::string& Path = Directory.Path;
    ForgetReplacedTable(Directory, Name);
    ForgetReplacedTable(Directory, NewName);
    std::vector<TReplacementStep> Steps;
    for (const TReplacementKind& Kind : ReplacementKinds(Upgrade)) {
        TReplacementStep S;
        S.Target = std::string(Name) + *Kind.Extension;
        const std::string New = std::string(NewName) + *Kind.Extension;
        if (ReplacementFileExists(Path + New)) S.New = New;
        if (KeepBackup) S.Backup = std::string(Name) + *Kind.Backup;
        if (S.New.empty() && S.Backup.empty() && !ReplacementFileExists(Path + S.Target)) continue;
        Steps.push_back(std::move(S));
    }
    if (Steps.empty() || Steps.front().New.empty()) RaiseReplacementError(REZEZO_OSENOENT, NewName);
    // A step that cannot run must stop the work before the commit point:
    // after it, the next open would meet the same refusal. A read-only
    // file is never replaced, as it is never deleted.
    for (const TReplacementStep& S : Steps)
        for (const std::string* File : {&S.Target, &S.Backup})
            if (!File->empty() && os::OSFileReadOnlyState(Path + *File) == 1)
                RaiseReplacementError(REZEZO_OSEACCES, Name);
    // Every new file's write-back started first, so that the disk writes
    // them together while the flushes wait one by one.
    for (const TReplacementStep& S : Steps)
        if (!S.New.empty()) os::OSStartWriteBack(Path + S.New);
    for (const TReplacementStep& S : Steps)
        if (!S.New.empty()) FlushReplacementFile(Path + S.New);
    WriteReplacementMarker(Path, Name, Steps);
    RunReplacementSteps(Path, Name, Steps);
}

void RecoverReplacement(const std::string& Path, std::string_view Name) {
    std::vector<TReplacementStep> Steps;
    if (!ReadReplacementMarker(Path, Name, Steps)) return;
    if (!Steps.empty()) {
        RunReplacementSteps(Path, Name, Steps);
        return;
    }
    // Torn: written before it was flushed, so nothing old has moved.
    DeleteReplacementFile(ReplacementMarkerName(Path, Name), Name);
    FlushReplacementFolder(Path, Name);
    RemoveReplacementLeftovers(Path, Name);
}

bool ReplacementPending(const std::string& Path, std::string_view Name) {
    std::vector<TReplacementStep> Steps;
    return ReadReplacementMarker(Path, Name, Steps) && !Steps.empty();
}

void RemoveReplacementLeftovers(const std::string& Path, std::string_view Name) {
    const std::string NewTable = NewTableName(Name);
    const std::string Suffix(fmt::NewFileSuffix);
    bool Removed = false;
    // The table's new files, the new table built beside it, and that
    // table's own files while it was being created.
    for (const TReplacementKind& Kind : ReplacementKinds())
        for (const std::string& File : {Path + std::string(Name) + *Kind.Extension + Suffix, Path + NewTable + *Kind.Extension,
                                        Path + NewTable + *Kind.Extension + Suffix}) {
            if (!ReplacementFileExists(File)) continue;
            CheckReplacementResult(Engine().DeleteSharedFile(File, false), Name);
            Removed = true;
        }
    if (Removed) FlushReplacementFolder(Path, Name);
}

void CheckCreationTargets(TDataTable& T) {
    for (TEngineFile* File : {static_cast<TEngineFile*>(&T.DataFile), static_cast<TEngineFile*>(&T.IndexFile),
                              static_cast<TEngineFile*>(&T.BlobFile)}) {
        if (File->InMemory || !ReplacementFileExists(File->FileName)) continue;
        TEngineFile Probe;
        Probe.FileName = File->FileName;
        Probe.Exclusive = true;
        Probe.OpenFile();
        Probe.CloseFile();
    }
}

void PublishCreatedTable(TDataTable& T) {
    // Only a creation renames the data file; an index replacement under
    // way is never published by a close.
    if (T.DataFile.InMemory || !HasReplacementSuffix(T.DataFile.FileName, fmt::NewFileSuffix)) return;
    const std::string& Path = T.Directory.Path;
    std::vector<TBufferedFile*> Files;
    for (TBufferedFile* File : {static_cast<TBufferedFile*>(&T.IndexFile), static_cast<TBufferedFile*>(&T.BlobFile),
                                static_cast<TBufferedFile*>(&T.DataFile)})
        if (File->Opened && HasReplacementSuffix(File->FileName, fmt::NewFileSuffix)) Files.push_back(File);
    const auto Target = [](const TBufferedFile* File) {
        return File->FileName.substr(0, File->FileName.size() - fmt::NewFileSuffix.size());
    };
    const bool Replacing = std::any_of(Files.begin(), Files.end(), [&](const TBufferedFile* File) {
        return ReplacementFileExists(Target(File));
    });
    // Under the session's forced flushes the new table is durable before
    // it appears; otherwise, as for every write of this engine, it is
    // written to the system and the disk follows.
    const bool Durable = Replacing || T.GetForceBufferFlush();
    for (TBufferedFile* File : Files) {
        if (Durable) {
            File->FlushFile();
            CountReplacementStep();
        }
        File->TEngineFile::CloseFile();
    }
    std::exception_ptr First;
    try {
        if (Replacing) {
            // An old table by that name goes only through the marker, so
            // that it is never half replaced; nobody may hold it then.
            std::vector<TReplacementStep> Steps;
            for (auto It = Files.rbegin(); It != Files.rend(); ++It) {
                const std::string New = (*It)->FileName, Old = Target(*It);
                if (ReplacementFileExists(Old)) {
                    TEngineFile Probe;
                    Probe.FileName = Old;
                    Probe.Exclusive = true;
                    Probe.OpenFile();
                    Probe.CloseFile();
                }
                Steps.push_back(TReplacementStep{ExtractFileName(New), ExtractFileName(Old), {}});
            }
            WriteReplacementMarker(Path, T.TableName, Steps);
            RunReplacementSteps(Path, T.TableName, Steps);
        } else {
            for (TBufferedFile* File : Files) {
                CheckReplacementResult(Engine().RenameSharedFile(File->FileName, false, Target(File)), T.GetDisplayName());
                CountReplacementStep();
            }
            if (Durable) FlushReplacementFolder(Path, T.TableName);
        }
    } catch (...) {
        First = std::current_exception();
    }
    for (TBufferedFile* File : Files) {
        // Renamed or not, each file is opened again where it now lies.
        const std::string Published = Target(File);
        if (ReplacementFileExists(Published) || !ReplacementFileExists(File->FileName)) File->FileName = Published;
        RunKeeping(First, [File] { File->TEngineFile::OpenFile(); });
    }
    if (First) std::rethrow_exception(First);
}

}  // namespace rezezo
