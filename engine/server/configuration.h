// TConfiguration: the database server's settings, users, databases, server
// procedures and scheduled events, kept in one file that every change
// rewrites at once, after the previous file was copied to the backup file.
//
// Every operation holds the configuration's one re-entrant lock, the save
// after a change included; the six scalar settings may also be read
// without it. Operations answer false for bad arguments and never raise.
// Names compare without regard to case; texts are cut to 255 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/config_contents.h"
#include "engine/server/server_log.h"
#include "platform/os/os_sync.h"

namespace rezezo {

inline constexpr const char* DefaultConfigPassword = "quorndapelt";

// What GetSettings reads and SetSettings writes.
struct TConfigSettings {
    bool DenyLogins = false;
    std::uint16_t MaxConnections = 0;
    std::uint16_t ConnectionTimeout = 0;
    std::uint16_t DeadSessionInterval = 0;
    std::uint16_t DeadSessionExpiration = 0;
    std::uint16_t MaxDeadSessions = 0;
    std::string TempDirectory;
    std::vector<std::string> AuthorizedAddresses;
    std::vector<std::string> BlockedAddresses;
    bool operator==(const TConfigSettings&) const = default;
};

// The points of a save that the test seam is called at.
enum class TSavePoint { ContentsReady, BackupTemporaryWritten, BackupCopied, TemporaryWritten, Replaced };

class TConfiguration {
public:
    // The password the defaults give the administrator "Admin": public, so
    // the servers take it only from a client on this machine.
    static constexpr char PublicAdminPassword[] = "TRokvel";
    // Log, when given, receives the load and save failures (it must outlive
    // the configuration). The engine must be installed.
    explicit TConfiguration(TServerLog* Log = nullptr);
    ~TConfiguration();
    TConfiguration(const TConfiguration&) = delete;
    TConfiguration& operator=(const TConfiguration&) = delete;

    // ---- File and settings ----
    // Stored as a full path; the backup name follows from it.
    void SetFileName(std::string_view Name);
    std::string FileName();
    std::string BackupFileName();
    // A password that differs from the present one only in letter case
    // keeps the present key.
    void SetPassword(std::string_view Password);
    // A missing file gives the defaults; a file that cannot be read gives
    // the log entry and the defaults over the entries read before the
    // damage. The file and its backup are left as they are; an unreadable
    // file is also copied beside itself with ".bad" appended (logged).
    void LoadFromFile();
    // Nothing unless modified. Copies the file to a temporary name beside
    // the backup and swaps that into the backup's place, writes the new
    // file under a temporary name beside it, flushes it and swaps it into
    // place; the files are 0600. A failure is logged and leaves the file
    // as it was. The first save after a failed load copies no backup: the
    // backup then still holds the last file that was good.
    void SaveToFile();
    void SetDefaults();
    // Creates a missing temporary directory, or falls back to the system's.
    void CheckTempDirectory();
    void GetSettings(TConfigSettings& Settings);
    void SetSettings(const TConfigSettings& Settings);
    // Set by every change; cleared only by LoadFromFile.
    bool Modified();

    // Readable without the lock.
    bool DenyLogins() const { return Data.DenyLogins; }
    std::uint16_t MaxConnections() const { return Data.MaxConnections; }
    std::uint16_t ConnectionTimeout() const { return Data.ConnectionTimeout; }
    std::uint16_t DeadSessionInterval() const { return Data.DeadSessionInterval; }
    std::uint16_t DeadSessionExpiration() const { return Data.DeadSessionExpiration; }
    std::uint16_t MaxDeadSessions() const { return Data.MaxDeadSessions; }

    // ---- Checks of the main server ----
    bool IsAddressAllowed(std::string_view Address);
    bool CheckLogin(std::string_view User, std::string_view Password);
    bool IsAdministrator(std::string_view User);
    bool AcquireUserConnection(std::string_view User);
    void ReleaseUserConnection(std::string_view User);
    // The stored directory as a full path written with "/".
    bool GetDatabaseDirectory(std::string_view User, std::string_view Database, std::string& Directory);
    TDatabaseRights GetDatabaseRights(std::string_view User, std::string_view Database);
    bool CanExecuteProcedure(std::string_view User, std::string_view Procedure);
    static TDatabaseRights AllRights() { return AllDatabaseRights; }

    // ---- Lists, in list order ----
    void GetUserNames(std::vector<std::string>& List);
    void GetDatabaseNames(std::string_view User, bool OnlyReadable, std::vector<std::string>& List);
    void GetProcedureNames(std::string_view User, bool OnlyExecutable, std::vector<std::string>& List);
    void GetEventNames(std::vector<std::string>& List);
    bool GetDatabaseUserNames(std::string_view Database, std::vector<std::string>& List);
    bool GetProcedureUserNames(std::string_view Procedure, std::vector<std::string>& List);

    // ---- Changes: false when the entry is missing, or for an add taken;
    // on success saved ----
    bool AddUser(std::string_view Name, std::string_view Password, std::uint16_t MaxConnections,
                 bool Administrator, std::string_view Description);
    bool ModifyUser(std::string_view Name, std::string_view Password, std::uint16_t MaxConnections,
                    bool Administrator, std::string_view Description);
    bool ChangeUserPassword(std::string_view Name, std::string_view Password);
    // The user's entries in database and procedure lists stay.
    bool DeleteUser(std::string_view Name);
    bool GetUser(std::string_view Name, std::string& Password, std::uint16_t& MaxConnections,
                 bool& Administrator, std::string& Description);

    // A directory that is not empty is created with its parents when
    // missing; when that fails, false with DirectoryFailed.
    bool AddDatabase(std::string_view Name, std::string_view Description, std::string_view Directory,
                     bool& DirectoryFailed);
    bool ModifyDatabase(std::string_view Name, std::string_view Description, std::string_view Directory,
                        bool& DirectoryFailed);
    bool DeleteDatabase(std::string_view Name);
    // The directory as stored.
    bool GetDatabase(std::string_view Name, std::string& Description, std::string& Directory);
    bool AddDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights Rights);
    bool ModifyDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights Rights);
    bool DeleteDatabaseUser(std::string_view Database, std::string_view User);
    bool GetDatabaseUser(std::string_view Database, std::string_view User, TDatabaseRights& Rights);

    bool AddProcedure(std::string_view Name, std::string_view Description);
    bool ModifyProcedure(std::string_view Name, std::string_view Description);
    bool DeleteProcedure(std::string_view Name);
    bool GetProcedure(std::string_view Name, std::string& Description);
    bool AddProcedureUser(std::string_view Procedure, std::string_view User, TDatabaseRights Rights);
    bool ModifyProcedureUser(std::string_view Procedure, std::string_view User, TDatabaseRights Rights);
    bool DeleteProcedureUser(std::string_view Procedure, std::string_view User);
    bool GetProcedureUser(std::string_view Procedure, std::string_view User, TDatabaseRights& Rights);

    // A new event never ran (lastRun 0); a modified one keeps its lastRun.
    bool AddEvent(std::string_view Name, const TEventSchedule& Schedule);
    bool ModifyEvent(std::string_view Name, const TEventSchedule& Schedule);
    bool DeleteEvent(std::string_view Name);
    bool GetEvent(std::string_view Name, TEventSchedule& Schedule, TDateTime& LastRun, bool& Running);
    // Starting a run also fixes the lastRun it will store: now for an hourly
    // event, else startTime's time of day today, or yesterday when now's
    // time of day is earlier.
    bool SetEventRunning(std::string_view Name, bool Running);
    // lastRun := the pending value, and saved.
    bool SetEventCompleted(std::string_view Name);

    // Test seam: called at each point of a save; empty in the product.
    std::function<void(TSavePoint)> OnSavePoint;

    // A copy of what the file would store, for comparison.
    void CopyContents(TConfigContents& Copy);

private:
    void Log(std::string_view Message, TLogEntryType Type = leError);
    void KeepUnreadableFile();
    bool Save();  // modified := true, then SaveToFile; true for the callers' results
    void WriteFile();
    void SavePoint(TSavePoint Point);
    void ResetKey(std::string_view Password);
    bool StoreDirectory(std::string_view Directory, std::string& Stored, bool& DirectoryFailed);
    // The user entries of a database or a procedure.
    template <class TOwner>
    bool AddUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                      TDatabaseRights Rights);
    template <class TOwner>
    bool ModifyUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                         TDatabaseRights Rights);
    template <class TOwner>
    bool DeleteUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User);
    template <class TOwner>
    bool GetUserEntry(TConfigList<TOwner>& Owners, std::string_view Owner, std::string_view User,
                      TDatabaseRights& Rights);
    template <class T>
    static TDatabaseRights FirstMatchRights(const TConfigList<T>& Users, std::string_view User);

    korvex::os::TCriticalSection Lock;
    TServerLog* const LogSink;
    std::string ConfigPassword = DefaultConfigPassword;
    void* CipherContext = nullptr;
    std::int32_t CipherContextSize = 0;
    std::string FileName_;        // full path
    std::string BackupFileName_;  // beside it, ".scb"
    TConfigContents Data;
    bool Modified_ = false;
    // The file on disk failed to load: it is no backup worth keeping.
    bool SkipBackup = false;
};

}  // namespace rezezo
