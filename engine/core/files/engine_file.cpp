/*
 * Carries out one opener's file operations by passing them to the engine's shared-file calls and
 * to the shared file object that OpenFile or CreateFile binds. Those two store the returned id in
 * Handle, which the later reads, writes, seeks and flushes hand back to that object; CloseFile
 * gives the id up and unbinds it. Negative results become engine errors through CheckResult,
 * CheckRead or RaiseFileError. Reads and writes raise when no file is bound, while seeks, sizes,
 * flushes and locks answer with 0, false or nothing. Position and kept head belong to the shared
 * object, so work on them relies on its FileSection.
 */
#include "engine/core/files/engine_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/core/files/base_file.h"
#include "engine/core/data_engine.h"

namespace rezezo {

thread_local void (*FileWriteObserver)() = nullptr;

namespace {

// Calls a TFileProgress through the engine's progress procedure.
void ForwardProgress(void* UserData, std::string_view FileName, int Percent) {
    (*static_cast<const TFileProgress*>(UserData))(FileName, Percent);
}

// An empty OnProgress gives a null procedure, so ForwardProgress never calls an empty
// std::function, which would throw.
TImageProgress ProgressProc(const TFileProgress& OnProgress) {
    return OnProgress ? ForwardProgress : nullptr;
}

// The pointer is to the caller's own object, not a copy, so it is good only while that object
// lives. The const cast only fits it to void*; ForwardProgress casts it back to const.
void* ProgressData(const TFileProgress& OnProgress) {
    return const_cast<TFileProgress*>(&OnProgress);
}

}  // namespace

TEngineFile::~TEngineFile() {
    // The qualified name states what a destructor does anyway: an override of CloseFile in a
    // derived class is not run from here, so a derived class needing its own close must do it in
    // its own destructor.
    if (Opened) TEngineFile::CloseFile();
}

std::string TEngineFile::GetName() const { return FileName; }

void TEngineFile::RaiseFileError(TErrorCode Code) const {
    Engine().RaiseError(Code, "", "", "", GetName(), "", "", "", "", "", 0, 0);
}

void TEngineFile::CheckResult(std::int64_t Result) const {
    if (Result < 0) RaiseFileError(static_cast<TErrorCode>(-Result));
}

void TEngineFile::OpenFile() {
    FileReadOnly = false;
    const std::int32_t Result = Engine().OpenSharedFile(FileName, InMemory, FileObject, FileReadOnly,
                                                        ReadOnly, Exclusive, Temporary, Hidden);
    if (Result < 0) {
        FileObject = nullptr;
        // Asked only after a failure, which an open of a file that exists
        // seldom is: a missing file is reported as missing, whatever the
        // open ran into.
        if (!Exists()) {
            // errno is set by hand so that the OS error recorded agrees with the code raised,
            // whatever the failed open or the Exists check left there.
            errno = ENOENT;
            Engine().SetOSError();
            RaiseFileError(REZEZO_OSENOENT);
        }
        RaiseFileError(static_cast<TErrorCode>(-Result));
    }
    Handle = Result;
    Opened = true;
}

// A repeated call is harmless: after the first, FileObject is null and only Opened is cleared
// again.
void TEngineFile::CloseFile() {
    if (Handle > 0 && FileObject != nullptr) {
        Engine().CloseSharedFile(FileObject, InMemory, Handle);
        FileObject = nullptr;
        Handle = 0;
    }
    Opened = false;
}

void TEngineFile::GoIdle() {
    if (Handle > 0 && FileObject != nullptr) Engine().IdleSharedFile(FileObject, InMemory, Handle);
}

// Idling and resuming leave Handle, FileObject and Opened as they are. After a false result the
// caller still has to run CloseFile before OpenFile, or the old binding would be overwritten
// without being released.
bool TEngineFile::Resume() {
    return Handle > 0 && FileObject != nullptr && Engine().ResumeSharedFile(FileObject, InMemory, Handle);
}

void TEngineFile::CreateFile() {
    const std::int32_t Result =
        Engine().CreateSharedFile(FileName, InMemory, FileObject, Temporary, Hidden);
    if (Result < 0) {
        FileObject = nullptr;
        RaiseFileError(static_cast<TErrorCode>(-Result));
    }
    Handle = Result;
    Opened = true;
}

void TEngineFile::DeleteFile() { CheckResult(Engine().DeleteSharedFile(FileName, InMemory)); }

void TEngineFile::RenameFile(const std::string& NewName) {
    CheckResult(Engine().RenameSharedFile(FileName, InMemory, NewName));
    // Reached only when the rename succeeded, since CheckResult throws otherwise; a failed rename
    // keeps the old name.
    FileName = NewName;
}

void TEngineFile::CopyToFile(const std::string& DestName, std::uint8_t CompressionLevel,
                             const TFileProgress& OnProgress, std::uint16_t ProgressStep) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_READERR);
    CheckResult(Engine().CopyToImageFile(FileObject, Handle, InMemory, DestName, CompressionLevel,
                                         ProgressData(OnProgress), ProgressProc(OnProgress),
                                         ProgressStep));
}

void TEngineFile::CopyFromFile(const std::string& SourceName, const TFileProgress& OnProgress,
                               std::uint16_t ProgressStep) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_WRITEERR);
    CheckResult(Engine().CopyFromImageFile(FileObject, Handle, InMemory, SourceName,
                                           ProgressData(OnProgress), ProgressProc(OnProgress),
                                           ProgressStep));
}

void TEngineFile::CopyToEngineFile(TEngineFile& Target, std::int64_t Size, std::uint8_t CompressionLevel,
                                   const TFileProgress& OnProgress, std::uint16_t ProgressStep) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_READERR);
    // Raised through Target, so the error carries the name of the side that is not bound.
    if (Target.FileObject == nullptr) Target.RaiseFileError(REZEZO_WRITEERR);
    Engine().WriteImage(FileObject, Handle, Target.FileObject, Target.Handle, Size, CompressionLevel,
                        ProgressData(OnProgress), ProgressProc(OnProgress), ProgressStep);
}

void TEngineFile::CopyFromEngineFile(TEngineFile& Source, std::int64_t Size,
                                     const TFileProgress& OnProgress, std::uint16_t ProgressStep) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_WRITEERR);
    if (Source.FileObject == nullptr) Source.RaiseFileError(REZEZO_READERR);
    Engine().ReadImage(FileObject, Handle, Source.FileObject, Source.Handle, Size,
                       ProgressData(OnProgress), ProgressProc(OnProgress), ProgressStep);
}

void TEngineFile::SkipImageInFile(TEngineFile& Source, std::int64_t Size) {
    if (Source.FileObject == nullptr) Source.RaiseFileError(REZEZO_READERR);
    Engine().SkipImage(Source.FileObject, Source.Handle, Size);
}

std::int32_t TEngineFile::ReadBuffer(void* Buffer, std::int32_t Count, bool AllowShort) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_READERR);
    const std::int32_t Read = FileObject->ReadData(Handle, Buffer, Count);
    // errno is passed on straight after the read, before another call can change it.
    return CheckRead(Read, Count, AllowShort, errno);
}

void TEngineFile::ReadPieces(korvex::os::TOSReadPiece* Pieces, std::size_t Count) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_READERR);
    FileObject->ReadPieces(Handle, Pieces, Count);
}

// With Count 512, a Read of 512 is returned; 100 is returned only with AllowShort and raises
// otherwise; -1 raises either way. Error is put back into errno first, because for a piece read
// earlier errno may since have changed.
std::int32_t TEngineFile::CheckRead(std::int32_t Read, std::int32_t Count, bool AllowShort, int Error) const {
    // A failed read is never a short one.
    if (Read < 0) {
        errno = Error;
        Engine().SetOSError();
    }
    if (Read < 0 || (Read != Count && !AllowShort)) RaiseFileError(REZEZO_READERR);
    return Read;
}

void TEngineFile::WriteBuffer(const void* Buffer, std::int32_t Count) {
    if (FileObject == nullptr) RaiseFileError(REZEZO_WRITEERR);
    const std::int32_t Written = FileObject->WriteData(Handle, Buffer, Count);
    // A short write, such as 100 of 512 bytes, raises too but records no OS error, as errno need
    // not belong to it. The observer below is reached only by complete writes, including those
    // with Count 0.
    if (Written < 0) Engine().SetOSError();
    if (Written != Count) RaiseFileError(REZEZO_WRITEERR);
    if (FileWriteObserver != nullptr) FileWriteObserver();
}

void TEngineFile::FlushFile() {
    // A flush that fails leaves the data unsafe: not a silent success.
    if (FileObject != nullptr && !FileObject->FlushFile(Handle)) {
        Engine().SetOSError();
        RaiseFileError(REZEZO_WRITEERR);
    }
}

std::int64_t TEngineFile::Seek(int Origin, std::int64_t Offset) {
    return FileObject != nullptr ? FileObject->SeekFile(Handle, Origin, Offset) : 0;
}

// Finds the size by moving to the end and back: at position 4096 in a file of 10000 bytes it seeks
// to 10000, returns to 4096 and gives 10000. The section is held throughout, or another opener
// sharing the position could read or write at the end meanwhile.
std::int64_t TEngineFile::GetSize() {
    if (FileObject == nullptr) return 0;
    std::lock_guard Section(FileObject->FileSection);
    const std::int64_t Position = Seek(SeekFromCurrent, 0);
    std::int64_t Size = 0;
    try {
        Size = Seek(SeekFromEnd, 0);
    } catch (...) {
        Seek(SeekFromStart, Position);
        throw;
    }
    Seek(SeekFromStart, Position);
    return Size;
}

bool TEngineFile::Exists() const { return Engine().FileExists(FileName, InMemory); }

// Keeps the shared file's pointer, not Owner, so the section left is the one entered even if Owner
// is closed or bound anew within the scope. The shared file itself must outlive the guard.
TFileSectionGuard::TFileSectionGuard(TEngineFile& Owner) : File(Owner.FileObject) {
    if (File != nullptr) File->FileSection.Enter();
}

TFileSectionGuard::~TFileSectionGuard() {
    if (File != nullptr) File->FileSection.Leave();
}

// Unlike the guard, this pair looks FileObject up at each call, so the binding must not change
// between EnterSection and LeaveSection.
void TEngineFile::EnterSection() {
    if (FileObject != nullptr) FileObject->FileSection.Enter();
}

void TEngineFile::LeaveSection() {
    if (FileObject != nullptr) FileObject->FileSection.Leave();
}

void TEngineFile::KeepHead(const void* Bytes, std::size_t Size) {
    if (FileObject == nullptr) return;
    std::lock_guard Section(FileObject->FileSection);
    const auto* From = static_cast<const std::uint8_t*>(Bytes);
    FileObject->KeptHead.assign(From, From + Size);
}

bool TEngineFile::CopyKeptHead(void* Into, std::size_t Size) {
    if (FileObject == nullptr) return false;
    std::lock_guard Section(FileObject->FileSection);
    // Only an exact size matches: a kept head of 512 bytes does not serve a request for 256.
    if (FileObject->KeptHead.size() != Size) return false;
    std::memcpy(Into, FileObject->KeptHead.data(), Size);
    return true;
}

// The range goes to the shared file without Handle, so that object is not told which opener asks.
bool TEngineFile::LockBytes(bool Lock, std::int64_t Offset, std::int64_t Length) {
    if (FileObject == nullptr) return false;
    return Lock ? FileObject->LockRange(Offset, Length) : FileObject->UnlockRange(Offset, Length);
}

bool TEngineFile::CanLockBytes(std::int64_t Offset, std::int64_t Length) {
    return FileObject != nullptr && FileObject->CanLockRange(Offset, Length);
}

bool TEngineFile::UnlockByteRun(std::int64_t Offset, std::int64_t Length) {
    return FileObject != nullptr && FileObject->UnlockRun(Offset, Length);
}

}  // namespace rezezo
