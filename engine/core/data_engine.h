// TDataEngine: the one engine object of a process. Engine code reaches it
// through Engine(); its owner makes it and installs it, and there is never
// a second one.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_crypto.h"
#include "engine/core/engine_error.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/engine_random.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/file_images.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/function_table.h"
#include "engine/core/text/locale_list.h"
#include "engine/core/md5.h"
#include "engine/core/request_codes.h"
#include "engine/core/server_services.h"
#include "engine/core/files/shared_files.h"
#include "engine/core/zlib_compression.h"

namespace rezezo {

class TDataSession;

enum class TEngineType : std::uint8_t { etClient, etServer };

// The engine's own version (4.26), as the remote protocol, backups, streams
// and the server configuration carry it.
inline constexpr std::int32_t EngineVersion = 42600;
// The table format version bytes the engine knows; the highest is current.
inline constexpr std::uint8_t TableFormatVersion = 6;
inline constexpr const char* DefaultEngineSignature = "QZSOPB_ACO";

// Settings, limits, geometry, hooks and the function table are written only
// while the engine is inactive and read from any thread without a lock.
class TDataEngine : public TEngineHooks {
public:
    TDataEngine();
    // Stops the engine and frees every session that is left.
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // ---- Settings ----
    // Short strings hold at most 255 bytes.
    TEngineType EngineType = TEngineType::etClient;
    std::string LockFileName = "rezezo.lck";
    bool LargeFileSupport = false;
    std::string TableDataExtension = ".dat";
    std::string TableIndexExtension = ".idx";
    std::string TableBlobExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk";
    std::string TableIndexBackupExtension = ".ibk";
    std::string TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup";
    std::string TableIndexUpgradeExtension = ".iup";
    std::string TableBlobUpgradeExtension = ".bup";
    std::string TableDataTempExtension = ".dat";
    std::string TableIndexTempExtension = ".idx";
    std::string TableBlobTempExtension = ".blb";
    bool CreateTempTablesInDatabase = false;
    std::int32_t MaxTableDataBufferSize = 32768;  // bytes
    std::int32_t MaxTableDataBufferCount = 8192;
    std::int32_t MaxTableIndexBufferSize = 65536;
    std::int32_t MaxTableIndexBufferCount = 8192;
    std::int32_t MaxTableBlobBufferSize = 32768;
    std::int32_t MaxTableBlobBufferCount = 8192;
    std::uint8_t TableFilterIndexThreshhold = 1;  // percent
    std::uint16_t TableReadLockWaitTime = 3;      // milliseconds between tries
    std::uint16_t TableReadLockRetryCount = 32768;
    std::uint16_t TableWriteLockWaitTime = 3;
    std::uint16_t TableWriteLockRetryCount = 32768;
    std::uint16_t TableTransLockWaitTime = 3;
    std::uint16_t TableTransLockRetryCount = 32768;
    std::uint16_t TableMaxReadLockCount = 100;

    const std::string& EngineSignature() const { return EngineSignature_; }
    // The MD5 digest of EngineSignature's bytes, which marks every table
    // file header and remote message.
    const TMD5Digest& SignatureDigest() const { return SignatureDigest_; }
    // Stores the text (cut to a short string) and its digest.
    void SetEngineSignature(std::string_view Signature);

    // ---- Limits and byte-range lock geometry ----
    // Zero until the first Start; computed anew at every Start from
    // LargeFileSupport.
    std::uint64_t MaxFileSize = 0;          // bytes of one table file
    std::uint64_t MaxRecords = 0;           // records of one table
    std::uint32_t MaxRecords32 = 0;         // the same, as a 32-bit value
    std::uint64_t LockTop = 0;              // highest lock offset
    std::uint64_t DirectoryRegionSize = 0;
    std::uint64_t MaxTables = 0;            // table slots of one lock file
    std::uint64_t TableReadRegionSize = 0;
    std::uint64_t TableWriteRegionSize = 0;
    std::uint64_t AllSlotsWriteLength = 0;  // MaxTables x TableWriteRegionSize
    std::uint64_t DirectoryBase = 0;        // LockTop - DirectoryRegionSize
    std::uint64_t TableRegionsTop = 0;      // DirectoryBase - MaxTables
    std::uint64_t SemaphoreTop = 0;         // LockTop - MaxRecords
    std::uint64_t MaxSemaphores = 0;        // per table

    // ---- Versions ----
    static bool IsKnownVersion(std::uint8_t VersionByte) { return VersionByte <= TableFormatVersion; }
    // "1.00" ... "4.00" for the known bytes, empty text for any other.
    static std::string GetVersionText(std::uint8_t VersionByte);

    // ---- State ----
    bool Active() const { return Active_.load(); }
    // There is no such platform here.
    bool IsWindows95() const { return false; }
    bool IsServer() const { return EngineType == TEngineType::etServer; }
    // The generator random lock bytes are drawn from; seeded at Start.
    TEngineRandom& Random() { return Random_; }
    // The server object of a started server engine, else nullptr.
    TDataServer* Server() const { return Server_.get(); }

    // ---- Start and stop ----
    // Seeds the generator, takes LockFileName, computes the limits, loads
    // the custom function table and, for a server engine without a server
    // object, creates one through the installed server factory; then the
    // engine is active. Whatever fails leaves the engine inactive with the
    // function table of this start freed. A server engine with no factory
    // installed throws std::logic_error.
    void Start(std::string_view LockFileName, std::string_view ServerName,
               std::string_view ServerDescription, std::string_view ServerMainAddress,
               std::int32_t ServerMainPort, std::int32_t ServerMainThreadCacheSize,
               std::string_view ServerAdminAddress, std::int32_t ServerAdminPort,
               std::int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
               std::string_view ServerEncryptionPassword, std::string_view ServerConfigFileName,
               std::string_view ServerConfigPassword);
    // Frees the function table, the server object and the shared files
    // nobody has open (open ones at their last close); sessions survive.
    void Stop();
    // Start the server's main and administration listeners; nothing for a
    // client engine.
    void StartServer();
    void StartAdminServer();

    // ---- Sessions ----
    // The session-list section. Sessions are made and freed at any time and
    // from any thread.
    void LockSessions() { SessionSection.lock(); }
    void UnlockSessions() { SessionSection.unlock(); }
    // A new session owned by the engine, appended to the list.
    void CreateSession(TDataSession*& Session);
    // Frees Session and removes it from the list; nothing when it is not
    // in the list.
    void FreeSession(TDataSession* Session);
    // Frees every session, last first.
    void FreeAllSessions();
    std::size_t SessionCount() const;

    // ---- Shared files ----
    // One file object per path and process: the disk and memory file
    // tables (shared_files.h), each under its own section.
    bool FindSharedFile(std::string_view Name, bool InMemory, std::size_t& Index) {
        return SharedFiles.FindSharedFile(Name, InMemory, Index);
    }
    bool FileExists(std::string_view Name, bool InMemory, bool ExactName = false) {
        return SharedFiles.FileExists(Name, InMemory, ExactName);
    }
    std::int32_t CreateSharedFile(std::string_view Name, bool InMemory, TBaseFile*& FileObject,
                                  bool Temporary, bool Hidden) {
        return SharedFiles.CreateSharedFile(Name, InMemory, FileObject, Temporary, Hidden);
    }
    std::int32_t OpenSharedFile(std::string_view Name, bool InMemory, TBaseFile*& FileObject,
                                bool& FileReadOnly, bool& ReadOnly, bool Exclusive, bool Temporary,
                                bool Hidden) {
        return SharedFiles.OpenSharedFile(Name, InMemory, FileObject, FileReadOnly, ReadOnly,
                                          Exclusive, Temporary, Hidden);
    }
    std::int32_t CloseSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle) {
        return SharedFiles.CloseSharedFile(FileObject, InMemory, Handle);
    }
    std::int32_t RenameSharedFile(std::string_view OldName, bool InMemory, std::string_view NewName) {
        return SharedFiles.RenameSharedFile(OldName, InMemory, NewName);
    }
    std::int32_t ReplaceSharedFile(std::string_view Source, bool InMemory, std::string_view Target) {
        return SharedFiles.ReplaceSharedFile(Source, InMemory, Target);
    }
    std::int32_t DeleteSharedFile(std::string_view Name, bool InMemory) {
        return SharedFiles.DeleteSharedFile(Name, InMemory);
    }
    void IdleSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle) {
        SharedFiles.IdleSharedFile(FileObject, InMemory, Handle);
    }
    bool ResumeSharedFile(TBaseFile* FileObject, bool InMemory, std::int32_t Handle) {
        return SharedFiles.ResumeSharedFile(FileObject, InMemory, Handle);
    }
    void GetFileNames(bool InMemory, std::string_view Pattern, std::vector<std::string>& List,
                      bool KeepExtension) {
        SharedFiles.GetFileNames(InMemory, Pattern, List, KeepExtension);
    }
    std::string GetUniqueFileName(std::string_view Directory, std::string_view Extension,
                                  bool InMemory) {
        return SharedFiles.GetUniqueFileName(Directory, Extension, InMemory);
    }
    void LockPhysicalFiles() { SharedFiles.LockPhysicalFiles(); }
    void UnlockPhysicalFiles() { SharedFiles.UnlockPhysicalFiles(); }
    void LockMemoryFiles() { SharedFiles.LockMemoryFiles(); }
    void UnlockMemoryFiles() { SharedFiles.UnlockMemoryFiles(); }
    // Files still open stay usable and are freed at their last close.
    void FreePhysicalFiles() { SharedFiles.FreePhysicalFiles(); }
    void FreeMemoryFiles() { SharedFiles.FreeMemoryFiles(); }

    // ---- Locales and format settings (locale_list.h, format_settings.h) ----
    // The list is built when the engine object is made and only read after.
    void BuildLocaleList() { Locales.BuildLocaleList(); }
    void FreeLocaleList() { Locales.FreeLocaleList(); }
    std::size_t LocaleCount() const { return Locales.LocaleCount(); }
    const TDataLocale& LocaleAt(std::size_t Index) const { return Locales.LocaleAt(Index); }
    bool IsLocaleSupported(std::uint32_t LocaleID) const { return Locales.IsLocaleSupported(LocaleID); }
    bool LocaleNameExists(std::string_view Name) const { return Locales.LocaleNameExists(Name); }
    std::uint32_t FindLocaleID(std::string_view Name) const { return Locales.FindLocaleID(Name); }
    const TSortTable& GetLocaleSortTable(std::uint32_t LocaleID) { return Locales.GetLocaleSortTable(LocaleID); }
    void LockFormatSettings() { Locales.LockFormatSettings(); }
    void UnlockFormatSettings() { Locales.UnlockFormatSettings(); }
    static void SaveFormatSettings(TFormatSettings& Record) { rezezo::SaveFormatSettings(Record); }
    static void RestoreFormatSettings(const TFormatSettings& Record) { rezezo::RestoreFormatSettings(Record); }
    static void GetLocaleFormatSettings(std::uint32_t LocaleID, TFormatSettings& Record) {
        rezezo::GetLocaleFormatSettings(LocaleID, Record);
    }

    // ---- Custom functions ----
    // At start, through the function-list hook; at most 1,023 definitions.
    void LoadFunctionTable();
    void FreeFunctionTable() { Functions.Free(); }
    const TFunctionDefinition* FindFunction(std::string_view Name) const { return Functions.Find(Name); }

    // ---- Hook callers ----
    // The filtered text of a field for the text index. Without a hook, or
    // when the hook raises, OutText is InText and OutLength InLength (the
    // same memory); otherwise OutText points into OutBlock, a new block
    // holding exactly the filtered text.
    void DoTextIndexFilter(std::string_view TableName, std::string_view FieldName,
                           const char* InText, std::uint32_t InLength, const char*& OutText,
                           std::uint32_t& OutLength, std::unique_ptr<char[]>& OutBlock);
    // Include as the caller set it, changed by the hook; true without a
    // hook and when the hook raises.
    void DoTextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                                std::string_view Token, bool& Include);
    // Result is emptied (NULL) first; the hook may then fill it.
    // Exceptions of the hook go on to the evaluator.
    void DoCustomFunction(std::string_view Name, std::uint8_t ParamCount,
                          const TFieldDescriptor* Params, const std::uint8_t* ParamBuffer,
                          std::span<const TParamBlobView> Blobs, std::uint8_t ResultType,
                          std::uint32_t& ResultSize, TFunctionResult& Result);
    // Both mark Session as running application code for the call when it
    // is not marked yet, and take that mark away afterwards, also when the
    // hook raised; the hook's exceptions go on to the record operation.
    void DoTrigger(std::uint8_t Kind, TDataSession* Session, TDataDirectory* Directory,
                   TDataCursor* Cursor, std::int32_t RecordNumber, TRecord& Current,
                   TRecord& Old);
    void DoTriggerError(std::uint8_t Kind, TDataSession* Session, TDataDirectory* Directory,
                        TDataCursor* Cursor, std::int32_t RecordNumber, TRecord& Buffer,
                        std::exception_ptr E, std::uint8_t& Action);
    // Server events: each does nothing unless this is a server engine and
    // its hook is installed.
    void DoServerStart();
    void DoServerStop();
    // Hands the hook a copy.
    void DoServerLogEvent(const TServerLogRecord& LogRecord);
    // 0 unless the hook sets a count.
    std::int32_t DoServerLogCount();
    // LogRecord is zero-filled first, then the hook may fill it.
    void DoServerLogRecord(std::uint32_t Number, TServerLogRecord& LogRecord);
    // 0 unless the hook sets user data.
    std::uint32_t DoServerConnect(bool IsEncrypted, std::string_view ConnectAddress);
    void DoServerReconnect(bool IsEncrypted, std::string_view ConnectAddress,
                           std::uint32_t UserData);
    void DoServerLogin(std::string_view UserName, std::uint32_t UserData);
    void DoServerLogout(std::uint32_t& UserData);
    void DoServerDisconnect(std::uint32_t UserData, std::string_view LastConnectAddress);
    void DoServerScheduledEvent(std::string_view EventName, bool& Completed);
    // Outputs are cleared first; Session is marked as running application
    // code for the call, as for triggers.
    void DoServerProcedure(TDataSession* Session, std::string_view ProcedureName,
                           const TProcedureParams& Inputs, TProcedureParams& Outputs);

    // ---- Cipher and compression (engine_crypto.cpp) ----
    // Each goes through its hook when one is installed, else through
    // Blowfish or the zlib wrapper. A context reported with ContextSize
    // above 0 is the caller's, freed with FreeCryptoContext.
    void CryptoInit(const void* Key, std::int32_t KeyLength, void*& Context,
                    std::int32_t& ContextSize);
    void EncryptBlock(void* Context, std::uint8_t* Block);  // 8 bytes in place
    void DecryptBlock(void* Context, std::uint8_t* Block);
    void CryptoReset(void* Context);
    // Length div 8 blocks in place as one chain; the tail stays plain. The
    // chain is reset afterwards, also when a block fails.
    void EncryptBuffer(void* Context, void* Buffer, std::int32_t Length);
    void DecryptBuffer(void* Context, void* Buffer, std::int32_t Length);
    // The parts (whole blocks, ascending, not overlapping; std::
    // invalid_argument otherwise) come out as DecryptBuffer leaves them;
    // other bytes may stay enciphered. The built-in chain deciphers a block
    // from itself and the one before, so only the parts are worked; with a
    // block or reset hook the whole buffer is, as a hook's chain may not
    // allow that.
    void DecryptBufferParts(void* Context, void* Buffer, std::int32_t Length, std::span<const TCipherPart> Parts);
    // Any failure raises 15001 (Compress) or 15002 (Decompress), never the
    // hook's own exception; OutBuffer is then empty. An output above
    // MaxOutBytes is a failure.
    void Compress(const void* InBuffer, std::int32_t InBytes, std::uint8_t Level,
                  TByteBuffer& OutBuffer);
    void Decompress(const void* InBuffer, std::int32_t InBytes, TByteBuffer& OutBuffer,
                    std::int32_t MaxOutBytes = MaxCompressedBytes);

    // ---- Compressed file images (file_images.cpp) ----
    // Files are shared file objects with an opener's handle id. The result
    // is 0, or the negative code of a named file that could not be created
    // or opened; other failures raise: 9217 for a read that fails or a
    // source that ends before the image does, 9218 for a short write, 15001
    // and 15002 for compression. Progress, when given, gets 0 first, rises
    // of at least ProgressStep, and 100 last.
    //
    // An image of the whole source in a new file TargetName.
    std::int32_t CopyToImageFile(TBaseFile* Source, std::int32_t SourceHandle, bool InMemory,
                                 std::string_view TargetName, std::uint8_t Level, void* UserData,
                                 TImageProgress Progress, std::uint16_t ProgressStep);
    // The contents of the image file SourceName, into Target from position
    // 0; Target ends where the image does.
    std::int32_t CopyFromImageFile(TBaseFile* Target, std::int32_t TargetHandle, bool InMemory,
                                   std::string_view SourceName, void* UserData,
                                   TImageProgress Progress, std::uint16_t ProgressStep);
    // An image of the first Size bytes of the source at Dest's position;
    // 9217 when the source is shorter.
    void WriteImage(TBaseFile* Source, std::int32_t SourceHandle, TBaseFile* Dest,
                    std::int32_t DestHandle, std::int64_t Size, std::uint8_t Level, void* UserData,
                    TImageProgress Progress, std::uint16_t ProgressStep);
    // The image at Source's position that yields Size bytes, into Target
    // from position 0; Source is left right after the image.
    void ReadImage(TBaseFile* Target, std::int32_t TargetHandle, TBaseFile* Source,
                   std::int32_t SourceHandle, std::int64_t Size, void* UserData,
                   TImageProgress Progress, std::uint16_t ProgressStep);
    // Moves Source's position past such an image.
    void SkipImage(TBaseFile* Source, std::int32_t SourceHandle, std::int64_t Size);

    // ---- Errors ----
    // The error record is guarded by the error-record section, so raises of
    // all threads are serialised and each exception gets its own context.
    // The pending OS and socket errors belong to the calling thread.

    // Fills the error record (texts cut to short strings) with the calling
    // thread's pending OS and socket errors, clears those, and throws
    // EREZEZOEngineError for Code. Callers pass "" and 0 for what does not
    // apply.
    [[noreturn]] void RaiseError(TErrorCode Code, std::string_view ServerName,
                                 std::string_view UserName, std::string_view DatabaseName,
                                 std::string_view TableName, std::string_view FieldName,
                                 std::string_view IndexName, std::string_view Message,
                                 std::string_view ProcedureName, std::string_view EventName,
                                 std::int32_t Line, std::int32_t Column);

    // The message of Code formatted from the error record, at most
    // ErrorMessageMax bytes.
    std::string ErrorMessage(TErrorCode Code) const;
    static std::string ErrorName(TErrorCode Code) { return rezezo::ErrorName(Code); }
    static std::string RequestName(TRequestCode Code) { return rezezo::RequestName(Code); }

    // The code an exception carries: ErrorCode of an EREZEZOEngineError,
    // REZEZO_OSUNKNOWN for any other exception of any type (and for none).
    static TErrorCode ExceptionErrorCode(std::exception_ptr E) noexcept;

    // Takes the calling thread's errno as its pending OS error and returns
    // the engine code it maps to. Call right after the failed OS call.
    TErrorCode SetOSError();
    // Sets the calling thread's pending socket error.
    void SetSocketError(std::int32_t SocketError);

    void LockErrorRecord() { ErrorSection.lock(); }
    void UnlockErrorRecord() { ErrorSection.unlock(); }
    // Zero code, numbers, line and column; empty texts.
    void ClearErrorRecord();
    // Stores Record, its texts cut to short strings.
    void SetErrorRecord(const TErrorRecord& Record);
    // The exception for Code built from the error record, under the section.
    EREZEZOEngineError BuildEngineError(TErrorCode Code) const;

private:
    void SetLimits();

    mutable std::recursive_mutex ErrorSection;
    TErrorRecord ErrorRecord;  // guarded by ErrorSection

    std::string EngineSignature_;
    TMD5Digest SignatureDigest_{};
    std::atomic<bool> Active_{false};
    TEngineRandom Random_;
    TFunctionTable Functions;
    TLocaleTables Locales{this};
    std::unique_ptr<TDataServer> Server_;

    // Before the sessions, so that it outlives them.
    TSharedFileTables SharedFiles{*this};

    mutable std::recursive_mutex SessionSection;
    std::vector<std::unique_ptr<TDataSession>> Sessions;  // in creation order
};

// The installed engine object. Throws std::logic_error when none is.
TDataEngine& Engine();

// For the engine's owner. Installing while one is installed, or removing
// one that is not installed, throws std::logic_error. An engine that is
// destroyed while installed removes itself.
void InstallEngine(TDataEngine& Engine);
void UninstallEngine(TDataEngine& Engine);

}  // namespace rezezo
