/*
 * Keeps the server's configuration in memory, answers login, address and rights questions from it,
 * and loads and saves it as an encrypted file. Public calls take the one lock, and many call each
 * other while holding it, so the lock must be re-entrant. A stored change is made in Data first
 * and then passed to Save, which marks it modified and writes the whole file at once through a
 * temporary file and a backup. The file name and password have to be set before loading, since
 * both decide what can be read. Run-time state, such as connection counts and running events,
 * changes without a save.
 */
#include "engine/server/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/md5.h"
#include "engine/core/text/path_names.h"
#include "engine/server/server_config_codec.h"
#include "engine/server/server_config_format.h"
#include "platform/os/os_files.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

using TGuard = std::lock_guard<korvex::os::TCriticalSection>;

constexpr const char* LoadFailedText =
    "Configuration file corrupted or invalid, server starting using default settings";
constexpr const char* SaveFailedText = "Server could not save configuration file to disk - ";
constexpr const char* TemporarySuffix = ".tmp";

// The single place that fixes the wildcard options, so addresses and user patterns are matched
// alike. The name comes first and the pattern second.
bool Matches(std::string_view Name, std::string_view Pattern) {
    return MatchWildcard(Name, Pattern, false, "", false);
}

// The stored form of a directory: every "/" turned into "\".
std::string StoredDirectory(std::string_view Directory) {
    // Cut first, then converted: the replacement is byte for byte, so the length stays within the
    // limit. For example "data/main" becomes "data\main".
    std::string Stored = CutConfigText(Directory);
    std::replace(Stored.begin(), Stored.end(), '/', '\\');
    return Stored;
}

std::vector<std::string> CutTexts(const std::vector<std::string>& Texts) {
    std::vector<std::string> Cut;
    Cut.reserve(Texts.size());
    for (const std::string& Text : Texts) Cut.push_back(CutConfigText(Text));
    return Cut;
}

// The fraction of a date-time is its time of day, and it counts upward even for negative dates:
// both 2.25 and -2.25 give 0.25, which is 06:00. Hence the absolute value.
double TimeOfDay(TDateTime Value) { return std::fabs(Value - std::trunc(Value)); }

// The file and its backup hold the users and their passwords: they are made
// 0600 on purpose, whatever the umask, before a byte is written, and the
// swap into place keeps that mode. A leftover of a killed save goes first,
// since it may carry another mode.
void CreateSecretFile(const std::string& Name) {
    ::unlink(Name.c_str());
    // O_EXCL makes the call fail if the name has come back since the unlink, so a file made by
    // someone else is never reused. The mode given to open is still reduced by the umask,
    // therefore fchmod sets it again exactly.
    const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool Ok = Fd >= 0 && ::fchmod(Fd, 0600) == 0;
    // Taken before close, which may overwrite errno, and put back below so that the raised error
    // tells why open or fchmod failed.
    const int Error = errno;
    if (Fd >= 0) ::close(Fd);
    if (Ok) return;
    errno = Error;
    TEngineFile File;
    File.FileName = Name;
    File.RaiseFileError(Engine().SetOSError());
}

// Swaps a complete temporary file over Target in one step.
void ReplaceWith(const std::string& Temporary, const std::string& Target) {
    // A negative result is an error code with its sign turned; it is turned back for the
    // exception.
    const std::int32_t Result = Engine().ReplaceSharedFile(Temporary, false, Target);
    if (Result >= 0) return;
    TEngineFile File;
    File.FileName = Temporary;
    File.RaiseFileError(static_cast<TErrorCode>(-Result));
}

}  // namespace

// The cipher context is made here from the initial password, so loading and saving have a key even
// if SetPassword is never called.
TConfiguration::TConfiguration(TServerLog* Log) : LogSink(Log) {
    Data.TempDirectory = korvex::os::OSTempPath();
    ResetKey(ConfigPassword);
}

TConfiguration::~TConfiguration() { FreeCryptoContext(CipherContext, CipherContextSize); }

// The cipher key is the MD5 digest of the password. The new context is made before the old one is
// freed, so if CryptoInit raises, the object still holds its working context.
void TConfiguration::ResetKey(std::string_view Password) {
    TMD5Digest Digest;
    MD5DigestString(Password, Digest);
    void* Context = nullptr;
    std::int32_t ContextSize = 0;
    Engine().CryptoInit(Digest.data(), static_cast<std::int32_t>(Digest.size()), Context, ContextSize);
    FreeCryptoContext(CipherContext, CipherContextSize);
    CipherContext = Context;
    CipherContextSize = ContextSize;
}

// The sink is optional; without one, messages are dropped.
void TConfiguration::Log(std::string_view Message, TLogEntryType Type) {
    if (LogSink != nullptr) LogSink->LogEvent(Type, lcConfiguration, Message);
}

// ---- File and settings ----

void TConfiguration::SetFileName(std::string_view Name) {
    TGuard Guard(Lock);
    FileName_ = ExpandFileName(Name);
    // An empty name stays empty for the backup too. Loading then counts the file as absent, and
    // WriteFile raises an error.
    BackupFileName_ = FileName_.empty() ? std::string() : ReplaceFileExt(FileName_, ConfigFileExtension, ConfigBackupExtension);
}

std::string TConfiguration::FileName() {
    TGuard Guard(Lock);
    return FileName_;
}

std::string TConfiguration::BackupFileName() {
    TGuard Guard(Lock);
    return BackupFileName_;
}

// Affects only later loads and saves: the file on disk keeps its old key until the next write, and
// Modified_ is not set here.
void TConfiguration::SetPassword(std::string_view Password) {
    TGuard Guard(Lock);
    const std::string Cut = CutConfigText(Password);
    if (SameNameText(Cut, ConfigPassword)) return;
    // The key comes first: if ResetKey raises, ConfigPassword still names the password that the
    // context in use was made from.
    ResetKey(Cut);
    ConfigPassword = Cut;
}

bool TConfiguration::Modified() {
    TGuard Guard(Lock);
    return Modified_;
}

// Replaces the contents in memory with those of the file. Nothing is raised for a bad file: the
// failure is logged, the file is set aside and defaults are applied. A file that does not exist
// leads to the defaults without a log entry.
void TConfiguration::LoadFromFile() {
    TGuard Guard(Lock);
    // Read into a local object, so Data is untouched until the file has been dealt with and is
    // then replaced in one step under the lock.
    TConfigContents Read;
    Read.TempDirectory = korvex::os::OSTempPath();
    // Forgets the result of an earlier load; only a failure in this one sets it again.
    SkipBackup = false;
    const bool Present = !FileName_.empty() && Engine().FileExists(FileName_, false);
    bool Failed = false;
    if (Present) {
        try {
            TEngineFile File;
            File.FileName = FileName_;
            File.ReadOnly = true;
            File.OpenFile();
            const std::int64_t Size = File.GetSize();
            // Refused by its size, before a byte of it is read.
            if (Size < 0 || static_cast<std::uint64_t>(Size) > ConfigFileMax) File.RaiseFileError(REZEZO_READERR);
            TByteBuffer Bytes(static_cast<std::size_t>(Size));
            File.Seek(SeekFromStart, 0);
            File.ReadBuffer(Bytes.data(), static_cast<std::int32_t>(Size), false);
            File.CloseFile();
            TByteBuffer Body;
            // Decoding comes before parsing, and the version it finds tells ReadConfigBody which
            // layout to expect.
            const std::int64_t Version = DecodeConfigFile(Bytes, CipherContext, FileName_, Body);
            ReadConfigBody(Version, Body, FileName_, Read);
        } catch (...) {
            // Engine errors, memory, anything: the server starts on the defaults.
            Failed = true;
        }
    }
    Data = std::move(Read);
    if (Failed) {
        Log(LoadFailedText);
        KeepUnreadableFile();
    }
    if (!Present || Failed) SetDefaults();
    // Cleared even when defaults were just set, so a server that starts and stops without a change
    // does not write them over the file.
    Modified_ = false;
}

// The next save replaces the file and keeps the backup, so the unreadable
// file survives only in this copy, swapped in whole like the backup. A file
// larger than any this server writes is no configuration: it is not copied.
void TConfiguration::KeepUnreadableFile() {
    // Set before anything can fail. Even if no copy can be kept, the next save must not put the
    // unreadable file over the last good backup.
    SkipBackup = true;
    const std::string Kept = FileName_ + ConfigUnreadableSuffix;
    const std::string Temporary = Kept + TemporarySuffix;
    try {
        TEngineFile Current;
        Current.FileName = FileName_;
        Current.ReadOnly = true;
        Current.OpenFile();
        const std::int64_t Size = Current.GetSize();
        if (Size < 0 || static_cast<std::uint64_t>(Size) > ConfigFileMax) {
            Current.CloseFile();
            Log("Unreadable configuration file not kept, larger than any configuration file");
            return;
        }
        // Created empty with its restricted mode before the copy, so the contents never sit in a
        // file with a wider one.
        CreateSecretFile(Temporary);
        Current.CopyToFile(Temporary, 0, {}, 0);
        Current.CloseFile();
        ReplaceWith(Temporary, Kept);
        Log("Unreadable configuration file kept as " + Kept, leWarning);
    } catch (const std::exception& Error) {
        ::unlink(Temporary.c_str());
        // Only logged: failing to keep the copy must not stop the server from starting. The
        // partial temporary file has been removed by now.
        Log("Unreadable configuration file could not be kept as " + Kept + " - " + Error.what());
    }
}

// Tells an optional observer how far a save has got. It is called with the lock held, and an
// exception thrown from it ends the save like any other failure.
void TConfiguration::SavePoint(TSavePoint Point) {
    if (OnSavePoint) OnSavePoint(Point);
}

// Writes Data to disk in a fixed order: encode in memory, refresh the backup, write the temporary
// file, swap it in. The caller holds the lock and handles what is raised. Until the last swap the
// old file stays in place, so a failure at any earlier step leaves it as it was.
void TConfiguration::WriteFile() {
    if (FileName_.empty()) Engine().RaiseError(REZEZO_WRITEERR, "", "", "", "", "", "", "", "", "", 0, 0);
    TByteBuffer Body;
    // Both encoding steps finish before the disk is touched, so contents that cannot be encoded
    // cost neither the file nor its backup.
    WriteConfigBody(ConfigVersionWritten, Data, FileName_, Body);
    TByteBuffer Bytes;
    EncodeConfigFile(ConfigVersionWritten, Body, CipherContext, FileName_, Bytes);
    // Swapping with an empty buffer releases the unencrypted body now instead of at the end of the
    // function.
    TByteBuffer().swap(Body);
    SavePoint(TSavePoint::ContentsReady);

    // The backup is copied beside itself and swapped in like the file: a
    // save stopped midway leaves the old backup whole, never half a copy.
    const std::string BackupTemporary = BackupFileName_ + TemporarySuffix;
    if (SkipBackup) {
        // The backup is the last good file; the unreadable one is kept apart.
    } else if (Engine().FileExists(FileName_, false)) {
        // The backup is the file as it stood before this save, which is why this runs ahead of the
        // swap below. On a first save there is no file, so no backup is made and only a leftover
        // temporary is removed.
        CreateSecretFile(BackupTemporary);
        TEngineFile Current;
        Current.FileName = FileName_;
        Current.ReadOnly = true;
        Current.OpenFile();
        Current.CopyToFile(BackupTemporary, 0, {}, 0);
        Current.CloseFile();
        SavePoint(TSavePoint::BackupTemporaryWritten);
        ReplaceWith(BackupTemporary, BackupFileName_);
    } else {
        ::unlink(BackupTemporary.c_str());
    }
    SavePoint(TSavePoint::BackupCopied);

    TEngineFile Temporary;
    Temporary.FileName = FileName_ + TemporarySuffix;
    CreateSecretFile(Temporary.FileName);
    Temporary.CreateFile();
    Temporary.WriteBuffer(Bytes.data(), static_cast<std::int32_t>(Bytes.size()));
    // Flushed and closed before the swap, so that the real name is only ever given to a finished
    // file.
    Temporary.FlushFile();
    Temporary.CloseFile();
    SavePoint(TSavePoint::TemporaryWritten);

    ReplaceWith(Temporary.FileName, FileName_);
    // Cleared only after the swap: FileName_ now holds a readable file, fit to become the next
    // backup. A save that fails earlier leaves the flag set, and the retry still spares the good
    // backup.
    SkipBackup = false;
    SavePoint(TSavePoint::Replaced);
}

// Does nothing unless something changed. A failure is logged and not raised, and Modified_ stays
// set, so a later call tries again.
void TConfiguration::SaveToFile() {
    TGuard Guard(Lock);
    if (!Modified_) return;
    std::string Failure;
    try {
        WriteFile();
        // Saved: a stop with nothing changed since leaves the file and its
        // backup alone, so the backup keeps what came before the last change.
        Modified_ = false;
        return;
    } catch (const std::exception& Error) {
        Failure = Error.what();
    } catch (...) {
        // Catches what is not a std::exception as well, so no failed write escapes to the request
        // that made the change.
        Failure = "unknown error";
    }
    // The temporary files are never read; a leftover one is replaced by the
    // next save, so a failed delete is no loss.
    for (const std::string& Temporary : {FileName_ + TemporarySuffix, BackupFileName_ + TemporarySuffix})
        if (!FileName_.empty() && Engine().FileExists(Temporary, false)) Engine().DeleteSharedFile(Temporary, false);
    // With no file name the clean-up above is skipped, since the temporary's name would be a bare
    // ".tmp" in the current directory.
    Log(SaveFailedText + Failure);
}

// Called by the changing methods after Data is updated, with the lock held. The result is a
// constant true that lets callers end in "&& Save()"; it means the change was made in memory,
// while a failed write shows only in the log and in Modified_.
bool TConfiguration::Save() {
    Modified_ = true;
    SaveToFile();
    return true;
}

void TConfiguration::SetDefaults() {
    TGuard Guard(Lock);
    // The pattern is needed: with an empty list IsAddressAllowed refuses every address, and nobody
    // could connect to set the server up.
    Data.AuthorizedAddresses.push_back("*");
    Data.DenyLogins = false;
    Data.MaxConnections = 5;
    Data.ConnectionTimeout = 300;
    Data.DeadSessionInterval = 30;
    // 43200 seconds are 12 hours. These numbers repeat the initial values in TConfigContents, so
    // change both together.
    Data.DeadSessionExpiration = 43200;
    Data.MaxDeadSessions = 64;
    Data.TempDirectory = korvex::os::OSTempPath();
    auto Admin = std::make_unique<TConfigUser>();
    Admin->Caption = "Server Administrator";
    Admin->Password = PublicAdminPassword;
    Admin->Description =
        "Default Administrator - For security reasons please remove after establishing existing users "
        "and administrators";
    Admin->Administrator = true;
    Admin->MaxConnections = 100;
    Data.Users.Add("Admin", std::move(Admin));
}

// Makes sure the temporary directory can be used: a missing one is created, and if that fails the
// system's own takes its place. An empty setting is left alone. The replacement is not marked as
// modified, so by itself it causes no save.
void TConfiguration::CheckTempDirectory() {
    TGuard Guard(Lock);
    const std::string Directory = Data.TempDirectory;
    if (Directory.empty() || korvex::os::OSDirectoryExists(Directory)) return;
    if (!korvex::os::OSForceDirectories(Directory)) Data.TempDirectory = korvex::os::OSTempPath();
}

// All values are copied under one lock, so the caller never gets a mix of settings from before and
// after a SetSettings.
void TConfiguration::GetSettings(TConfigSettings& Settings) {
    TGuard Guard(Lock);
    Settings.DenyLogins = Data.DenyLogins;
    Settings.MaxConnections = Data.MaxConnections;
    Settings.ConnectionTimeout = Data.ConnectionTimeout;
    Settings.DeadSessionInterval = Data.DeadSessionInterval;
    Settings.DeadSessionExpiration = Data.DeadSessionExpiration;
    Settings.MaxDeadSessions = Data.MaxDeadSessions;
    Settings.TempDirectory = Data.TempDirectory;
    Settings.AuthorizedAddresses = Data.AuthorizedAddresses;
    Settings.BlockedAddresses = Data.BlockedAddresses;
}

void TConfiguration::SetSettings(const TConfigSettings& Settings) {
    TGuard Guard(Lock);
    Data.DenyLogins = Settings.DenyLogins;
    Data.MaxConnections = Settings.MaxConnections;
    Data.ConnectionTimeout = Settings.ConnectionTimeout;
    Data.DeadSessionInterval = Settings.DeadSessionInterval;
    Data.DeadSessionExpiration = Settings.DeadSessionExpiration;
    Data.MaxDeadSessions = Settings.MaxDeadSessions;
    // Texts are cut before they are stored, so memory holds the same text that the next load will
    // give back.
    Data.TempDirectory = CutConfigText(Settings.TempDirectory);
    Data.AuthorizedAddresses = CutTexts(Settings.AuthorizedAddresses);
    Data.BlockedAddresses = CutTexts(Settings.BlockedAddresses);
    // One save for the whole group, after the last field is set, so the file never holds half of
    // the new settings.
    Save();
}

// The copy is deep, so the caller may read it at leisure without the lock while this object
// changes.
void TConfiguration::CopyContents(TConfigContents& Copy) {
    TGuard Guard(Lock);
    CopyConfigContents(Data, Copy);
}

// ---- Checks ----

bool TConfiguration::IsAddressAllowed(std::string_view Address) {
    TGuard Guard(Lock);
    const auto Match = [Address](const std::string& Pattern) { return Matches(Address, Pattern); };
    return std::any_of(Data.AuthorizedAddresses.begin(), Data.AuthorizedAddresses.end(), Match) &&
           std::none_of(Data.BlockedAddresses.begin(), Data.BlockedAddresses.end(), Match);
}

bool TConfiguration::CheckLogin(std::string_view User, std::string_view Password) {
    TGuard Guard(Lock);
    const TConfigUser* Found = Data.Users.Find(User);
    // The user name is found without regard to case, but the password must match exactly.
    return Found != nullptr && Found->Password == Password;
}

bool TConfiguration::IsAdministrator(std::string_view User) {
    TGuard Guard(Lock);
    const TConfigUser* Found = Data.Users.Find(User);
    return Found != nullptr && Found->Administrator;
}

// Counts a connection against the user's own limit. Each success must be paired with one
// ReleaseUserConnection. With a limit of 2 the third call returns false, and a limit of 0 refuses
// them all.
bool TConfiguration::AcquireUserConnection(std::string_view User) {
    TGuard Guard(Lock);
    TConfigUser* Found = Data.Users.Find(User);
    if (Found == nullptr || Found->Connections >= Found->MaxConnections) return false;
    ++Found->Connections;
    return true;
}

void TConfiguration::ReleaseUserConnection(std::string_view User) {
    TGuard Guard(Lock);
    TConfigUser* Found = Data.Users.Find(User);
    // The test for zero matters: a user deleted and added again starts at 0 while older
    // connections may still be released, and counting below 0 would wrap to 65535 and lock the
    // user out.
    if (Found != nullptr && Found->Connections > 0) --Found->Connections;
}

// Entries are tried in the list's sort order and the first match decides; rights of several
// matching patterns are not added together. No match gives 0, no rights. The caller holds the
// lock, since the list is walked in place.
template <class T>
TDatabaseRights TConfiguration::FirstMatchRights(const TConfigList<T>& Users, std::string_view User) {
    for (const auto& [Pattern, Entry] : Users)
        if (Matches(User, Pattern)) return Entry->Rights;
    return 0;
}

// False means either an unknown database or one the user may not read, and the caller cannot tell
// which. Directory is then left unchanged. Administrators need no entry in the database's user
// list.
bool TConfiguration::GetDatabaseDirectory(std::string_view User, std::string_view Database,
                                          std::string& Directory) {
    TGuard Guard(Lock);
    const TConfigDatabase* Found = Data.Databases.Find(Database);
    if (Found == nullptr) return false;
    if (!IsAdministrator(User) && !HasRight(FirstMatchRights(Found->Users, User), drRead)) return false;
    // The stored text is expanded at each call, so a change of the stored directory takes effect
    // with the next one.
    Directory = ExpandFileName(Found->Directory);
    return true;
}

TDatabaseRights TConfiguration::GetDatabaseRights(std::string_view User, std::string_view Database) {
    TGuard Guard(Lock);
    // Asked before the database is looked up, so an administrator gets all rights even for a name
    // that is not in the list. For others an unknown database gives 0.
    if (IsAdministrator(User)) return AllRights();
    const TConfigDatabase* Found = Data.Databases.Find(Database);
    return Found == nullptr ? 0 : FirstMatchRights(Found->Users, User);
}

bool TConfiguration::CanExecuteProcedure(std::string_view User, std::string_view Procedure) {
    TGuard Guard(Lock);
    const TConfigProcedure* Found = Data.Procedures.Find(Procedure);
    // Unlike GetDatabaseRights, an unknown procedure is refused to administrators too.
    if (Found == nullptr) return false;
    return IsAdministrator(User) || (FirstMatchRights(Found->Users, User) & ProcedureExecuteRight) != 0;
}

// ---- Lists ----

void TConfiguration::GetUserNames(std::vector<std::string>& List) {
    TGuard Guard(Lock);
    List = Data.Users.Names();
}

// Names come in the list's sort order. OnlyReadable narrows them to those GetDatabaseDirectory
// would open for the user; otherwise, or for an administrator, the rights are not looked at.
void TConfiguration::GetDatabaseNames(std::string_view User, bool OnlyReadable, std::vector<std::string>& List) {
    TGuard Guard(Lock);
    List.clear();
    const bool All = !OnlyReadable || IsAdministrator(User);
    for (const auto& [Name, Database] : Data.Databases)
        if (All || HasRight(FirstMatchRights(Database->Users, User), drRead)) List.push_back(Name);
}

void TConfiguration::GetProcedureNames(std::string_view User, bool OnlyExecutable, std::vector<std::string>& List) {
    TGuard Guard(Lock);
    List.clear();
    const bool All = !OnlyExecutable || IsAdministrator(User);
    for (const auto& [Name, Procedure] : Data.Procedures)
        if (All || (FirstMatchRights(Procedure->Users, User) & ProcedureExecuteRight) != 0) List.push_back(Name);
}

void TConfiguration::GetEventNames(std::vector<std::string>& List) {
    TGuard Guard(Lock);
    List = Data.Events.Names();
}

// False means the database is unknown and List is untouched; true with an empty List means it has
// no user entries.
bool TConfiguration::GetDatabaseUserNames(std::string_view Database, std::vector<std::string>& List) {
    TGuard Guard(Lock);
    const TConfigDatabase* Found = Data.Databases.Find(Database);
    if (Found == nullptr) return false;
    List = Found->Users.Names();
    return true;
}

bool TConfiguration::GetProcedureUserNames(std::string_view Procedure, std::vector<std::string>& List) {
    TGuard Guard(Lock);
    const TConfigProcedure* Found = Data.Procedures.Find(Procedure);
    if (Found == nullptr) return false;
    List = Found->Users.Names();
    return true;
}

// ---- Users ----

bool TConfiguration::AddUser(std::string_view Name, std::string_view Password, std::uint16_t MaxConnections,
                             bool Administrator, std::string_view Description) {
    TGuard Guard(Lock);
    if (Data.Users.Find(Name) != nullptr) return false;
    auto User = std::make_unique<TConfigUser>();
    User->Password = CutConfigText(Password);
    User->MaxConnections = MaxConnections;
    User->Administrator = Administrator;
    User->Description = CutConfigText(Description);
    // Add still has to be checked, because Find also returns null for a name that is too long, and
    // only Add refuses that one.
    if (Data.Users.Add(Name, std::move(User)) == nullptr) return false;
    return Save();
}

// Changes the entry in place, so the count of held connections and the Caption survive. A limit
// set below the current count ends no connection; it only refuses new ones until enough are
// released.
bool TConfiguration::ModifyUser(std::string_view Name, std::string_view Password, std::uint16_t MaxConnections,
                                bool Administrator, std::string_view Description) {
    TGuard Guard(Lock);
    TConfigUser* User = Data.Users.Find(Name);
    if (User == nullptr) return false;
    User->Password = CutConfigText(Password);
    User->MaxConnections = MaxConnections;
    User->Administrator = Administrator;
    User->Description = CutConfigText(Description);
    return Save();
}

bool TConfiguration::ChangeUserPassword(std::string_view Name, std::string_view Password) {
    TGuard Guard(Lock);
    TConfigUser* User = Data.Users.Find(Name);
    if (User == nullptr) return false;
    User->Password = CutConfigText(Password);
    return Save();
}

bool TConfiguration::DeleteUser(std::string_view Name) {
    TGuard Guard(Lock);
    // Save runs only if something was removed, so deleting an unknown name writes nothing.
    return Data.Users.Remove(Name) && Save();
}

bool TConfiguration::GetUser(std::string_view Name, std::string& Password, std::uint16_t& MaxConnections,
                             bool& Administrator, std::string& Description) {
    TGuard Guard(Lock);
    const TConfigUser* User = Data.Users.Find(Name);
    if (User == nullptr) return false;
    Password = User->Password;
    MaxConnections = User->MaxConnections;
    Administrator = User->Administrator;
    Description = User->Description;
    return true;
}

// ---- User entries of databases and procedures ----

template <class TOwner>
bool TConfiguration::AddUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                                  TDatabaseRights Rights) {
    TGuard Guard(Lock);
    TOwner* Found = Owners.Find(Owner);
    if (Found == nullptr) return false;
    // The entry type is taken from the owner's own list: TConfigDatabaseUser for a database,
    // TConfigProcedureUser for a procedure. User may be a pattern and need not name an existing
    // user.
    auto Entry = std::make_unique<typename decltype(Found->Users)::TValue>();
    Entry->Rights = Rights;
    return Found->Users.Add(User, std::move(Entry)) != nullptr && Save();
}

template <class TOwner>
bool TConfiguration::ModifyUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                                     TDatabaseRights Rights) {
    TGuard Guard(Lock);
    TOwner* Found = Owners.Find(Owner);
    // An unknown owner and an unknown entry both end as a null Entry. The entry is found by its
    // stored name, not by wildcard: to change "a*" the caller must pass "a*".
    auto* Entry = Found == nullptr ? nullptr : Found->Users.Find(User);
    if (Entry == nullptr) return false;
    Entry->Rights = Rights;
    return Save();
}

template <class TOwner>
bool TConfiguration::DeleteUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User) {
    TGuard Guard(Lock);
    TOwner* Found = Owners.Find(Owner);
    return Found != nullptr && Found->Users.Remove(User) && Save();
}

template <class TOwner>
bool TConfiguration::GetUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                                  TDatabaseRights& Rights) {
    TGuard Guard(Lock);
    const TOwner* Found = Owners.Find(Owner);
    const auto* Entry = Found == nullptr ? nullptr : Found->Users.Find(User);
    if (Entry == nullptr) return false;
    Rights = Entry->Rights;
    return true;
}

// ---- Databases ----

bool TConfiguration::StoreDirectory(std::string_view Directory, std::string& Stored, bool& DirectoryFailed) {
    // Cut before use, so the directory created on disk is the one the stored text names. An empty
    // directory is accepted and creates nothing.
    const std::string Cut = CutConfigText(Directory);
    if (!Cut.empty()) {
        const std::string Full = ExpandFileName(Cut);
        if (!korvex::os::OSDirectoryExists(Full) && !korvex::os::OSForceDirectories(Full)) {
            // Sets this case apart from the other false results, such as a name already taken.
            // Stored is not written, so the caller's old value remains.
            DirectoryFailed = true;
            return false;
        }
    }
    Stored = StoredDirectory(Cut);
    return true;
}

bool TConfiguration::AddDatabase(std::string_view Name, std::string_view Description, std::string_view Directory,
                                 bool& DirectoryFailed) {
    TGuard Guard(Lock);
    DirectoryFailed = false;
    // Refused before the directory is made: a refused add changes nothing.
    if (!ConfigNameFits(Name) || Data.Databases.Find(Name) != nullptr) return false;
    auto Database = std::make_unique<TConfigDatabase>();
    if (!StoreDirectory(Directory, Database->Directory, DirectoryFailed)) return false;
    Database->Description = CutConfigText(Description);
    // The name was checked above under the same lock, so this Add is not expected to refuse it.
    if (Data.Databases.Add(Name, std::move(Database)) == nullptr) return false;
    return Save();
}

bool TConfiguration::ModifyDatabase(std::string_view Name, std::string_view Description,
                                    std::string_view Directory, bool& DirectoryFailed) {
    TGuard Guard(Lock);
    DirectoryFailed = false;
    TConfigDatabase* Database = Data.Databases.Find(Name);
    if (Database == nullptr) return false;
    // Held aside until the directory is known to exist; on failure the entry keeps both its old
    // directory and its old description.
    std::string Stored;
    if (!StoreDirectory(Directory, Stored, DirectoryFailed)) return false;
    Database->Directory = Stored;
    Database->Description = CutConfigText(Description);
    return Save();
}

// Removes the entry and its user rights from the configuration; the directory on disk is not
// touched.
bool TConfiguration::DeleteDatabase(std::string_view Name) {
    TGuard Guard(Lock);
    return Data.Databases.Remove(Name) && Save();
}

bool TConfiguration::GetDatabase(std::string_view Name, std::string& Description, std::string& Directory) {
    TGuard Guard(Lock);
    const TConfigDatabase* Database = Data.Databases.Find(Name);
    if (Database == nullptr) return false;
    Description = Database->Description;
    Directory = Database->Directory;
    return true;
}

bool TConfiguration::AddDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights Rights) {
    // Only a reference to the list is passed here. The helper takes the lock before it reads the
    // list, so none is needed in this method.
    return AddUserEntry(Data.Databases, Database, User, Rights);
}

bool TConfiguration::ModifyDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights Rights) {
    return ModifyUserEntry(Data.Databases, Database, User, Rights);
}

bool TConfiguration::DeleteDatabaseUser(std::string_view Database, std::string_view User) {
    return DeleteUserEntry(Data.Databases, Database, User);
}

bool TConfiguration::GetDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights& Rights) {
    return GetUserEntry(Data.Databases, Database, User, Rights);
}

// ---- Procedures ----

bool TConfiguration::AddProcedure(std::string_view Name, std::string_view Description) {
    TGuard Guard(Lock);
    auto Procedure = std::make_unique<TConfigProcedure>();
    Procedure->Description = CutConfigText(Description);
    // Add refuses a taken or overlong name and drops the new entry; Save is then skipped.
    return Data.Procedures.Add(Name, std::move(Procedure)) != nullptr && Save();
}

bool TConfiguration::ModifyProcedure(std::string_view Name, std::string_view Description) {
    TGuard Guard(Lock);
    TConfigProcedure* Procedure = Data.Procedures.Find(Name);
    if (Procedure == nullptr) return false;
    Procedure->Description = CutConfigText(Description);
    return Save();
}

bool TConfiguration::DeleteProcedure(std::string_view Name) {
    TGuard Guard(Lock);
    return Data.Procedures.Remove(Name) && Save();
}

bool TConfiguration::GetProcedure(std::string_view Name, std::string& Description) {
    TGuard Guard(Lock);
    const TConfigProcedure* Procedure = Data.Procedures.Find(Name);
    if (Procedure == nullptr) return false;
    Description = Procedure->Description;
    return true;
}

bool TConfiguration::AddProcedureUser(std::string_view Procedure, std::string_view User, TDatabaseRights Rights) {
    return AddUserEntry(Data.Procedures, Procedure, User, Rights);
}

bool TConfiguration::ModifyProcedureUser(std::string_view Procedure, std::string_view User,
                                         TDatabaseRights Rights) {
    return ModifyUserEntry(Data.Procedures, Procedure, User, Rights);
}

bool TConfiguration::DeleteProcedureUser(std::string_view Procedure, std::string_view User) {
    return DeleteUserEntry(Data.Procedures, Procedure, User);
}

bool TConfiguration::GetProcedureUser(std::string_view Procedure, std::string_view User, TDatabaseRights& Rights) {
    return GetUserEntry(Data.Procedures, Procedure, User, Rights);
}

// ---- Events ----

bool TConfiguration::AddEvent(std::string_view Name, const TEventSchedule& Schedule) {
    TGuard Guard(Lock);
    auto Event = std::make_unique<TConfigEvent>();
    // The whole schedule is copied first and its description then replaced by the cut text, so the
    // other fields stay as given. LastRun starts at 0, meaning never run.
    Event->Schedule = Schedule;
    Event->Schedule.Description = CutConfigText(Schedule.Description);
    return Data.Events.Add(Name, std::move(Event)) != nullptr && Save();
}

bool TConfiguration::ModifyEvent(std::string_view Name, const TEventSchedule& Schedule) {
    TGuard Guard(Lock);
    TConfigEvent* Event = Data.Events.Find(Name);
    if (Event == nullptr) return false;
    // Only the schedule is replaced. LastRun, Running and PendingLastRun stay, so changing an
    // event during its run does not lose that run.
    Event->Schedule = Schedule;
    Event->Schedule.Description = CutConfigText(Schedule.Description);
    return Save();
}

bool TConfiguration::DeleteEvent(std::string_view Name) {
    TGuard Guard(Lock);
    return Data.Events.Remove(Name) && Save();
}

bool TConfiguration::GetEvent(std::string_view Name, TEventSchedule& Schedule, TDateTime& LastRun, bool& Running) {
    TGuard Guard(Lock);
    const TConfigEvent* Event = Data.Events.Find(Name);
    if (Event == nullptr) return false;
    Schedule = Event->Schedule;
    LastRun = Event->LastRun;
    Running = Event->Running;
    return true;
}

// Marks the start or end of a run. On a start it also works out the time that SetEventCompleted
// will record as the last run. Nothing is saved, as both fields exist only in memory; ending a run
// leaves the pending time in place.
bool TConfiguration::SetEventRunning(std::string_view Name, bool Running) {
    TGuard Guard(Lock);
    TConfigEvent* Event = Data.Events.Find(Name);
    if (Event == nullptr) return false;
    Event->Running = Running;
    if (Running) {
        const TDateTime Now = LocalNow();
        if (Event->Schedule.RunKind == rtHourly) {
            // An hourly event counts from the moment it really started, not from its start time.
            Event->PendingLastRun = Now;
        } else {
            const double Start = TimeOfDay(Event->Schedule.StartTime);
            const TDateTime Today = std::trunc(Now);
            // Other kinds record the scheduled start, not the actual one. A run that begins before
            // today's start time belongs to yesterday's: with a start at 22:30 (0.9375) and a run
            // begun at 00:15, the record is yesterday 22:30. Recording today would make tonight's
            // run look done already.
            Event->PendingLastRun = ComposeDateTime(TimeOfDay(Now) < Start ? Today - 1 : Today, Start);
        }
    }
    return true;
}

bool TConfiguration::SetEventCompleted(std::string_view Name) {
    TGuard Guard(Lock);
    TConfigEvent* Event = Data.Events.Find(Name);
    if (Event == nullptr) return false;
    // Needs an earlier SetEventRunning with true, which sets the pending time. A run that never
    // gets here leaves LastRun as it was. Running is not cleared here; that takes a separate call.
    // LastRun is stored, hence the save.
    Event->LastRun = Event->PendingLastRun;
    return Save();
}

}  // namespace rezezo
