// TREZEZODatabase: the component face of one open engine database directory
// inside a session. Datasets name it by DatabaseName; it opens and closes the
// directory, closes its datasets when it disconnects and runs transactions.
//
// Contract:
// - Paths accept "\" and "/" and are stored with "/"; Directory loses its
//   trailing separators but the root "/" stays.
// - DatabaseName, Directory, RemoteDatabase, SessionName and KeepTablesOpen
//   change only while closed ("Cannot perform this operation on an open
//   database"); KeepTablesOpen refuses even an unchanged value while open.
//   While loading a value is only stored.
// - A database always has a session: an auto-named session of its owner,
//   else the owner when that is a session, else the default session. When
//   its session component is destroyed it closes and moves to the default
//   session with an empty SessionName.
// - A failed connect leaves the database closed; the engine's error of the
//   directory reaches the caller unchanged.
// - A wrapper (AttachDirectory) leaves its directory open when it closes;
//   the directory frees the wrapper with itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component_services.h"
#include "engine/core/data_directory.h"
#include "engine/dataset/base/connection.h"

namespace rezezo::dataset {

class TREZEZODatabase;
class TREZEZOSession;
class TREZEZOParams;
class TREZEZOQuery;

// What a database needs of the datasets that use it (the dataset over a
// cursor implements it).
class TDatabaseClient {
public:
    virtual ~TDatabaseClient() = default;
    // Closes the dataset because Database disconnects; the dataset leaves
    // the database's client list.
    virtual void CloseForDatabase(TREZEZODatabase& Database) = 0;
    // The session the dataset names; an auto-named session of the dataset's
    // owner sets it.
    virtual const std::string& SessionName() const = 0;
    virtual void SetSessionName(const std::string& Value) = 0;
};

class TREZEZODatabase : public TCustomConnection, public rezezo::TDatabaseComponent {
public:
    explicit TREZEZODatabase(TComponent* Owner);
    ~TREZEZODatabase() override;
    std::string ClassName() const override { return "TREZEZODatabase"; }

    std::string EngineVersion() const;

    const std::string& DatabaseName() const { return DatabaseName_; }
    void SetDatabaseName(const std::string& Value);
    const std::string& Directory() const { return Directory_; }
    void SetDirectory(const std::string& Value);
    const std::string& RemoteDatabase() const { return RemoteDatabase_; }
    void SetRemoteDatabase(const std::string& Value);
    // Set to false while no dataset uses the database, it closes at once.
    bool KeepConnection() const { return KeepConnection_; }
    void SetKeepConnection(bool Value);
    bool KeepTablesOpen() const { return KeepTablesOpen_; }
    void SetKeepTablesOpen(bool Value);
    const std::string& SessionName() const { return SessionName_; }
    void SetSessionName(const std::string& Value);

    using TProgressEvent = std::function<void(TREZEZODatabase& Sender, std::int32_t Step, std::int32_t PercentDone)>;
    using TLogEvent = std::function<void(TREZEZODatabase& Sender, const std::string& LogMessage)>;
    // Kept for form files; nothing raises them.
    TProgressEvent OnBackupProgress;
    TProgressEvent OnRestoreProgress;
    TLogEvent OnBackupLog;
    TLogEvent OnRestoreLog;

    // Over every table when Tables is empty, else over the named ones.
    void StartTransaction(const std::vector<std::string>& Tables = {});
    void Commit(bool ForceFlush);
    void Rollback();
    bool InTransaction() const;

    // Runs SQL in Query (inactive first), or in a query of its own, with
    // Params' values copied by name; the rows the statements affected.
    std::int32_t Execute(const std::string& SQL, const TREZEZOParams* Params = nullptr, TREZEZOQuery* Query = nullptr);

    // The client at Index, or nullptr when that dataset is not a
    // TDatabaseClient.
    TDatabaseClient* GetDataSet(int Index) const;

    // Wraps a directory that someone else opened; see the contract.
    void AttachDirectory(TDataDirectory& Directory);
    bool IsWrapper() const { return Wrapper; }

    // The session named by SessionName becomes this database's (Required:
    // an unknown name raises, and the session is started).
    void ResolveSession(bool Required);
    // A non-empty Name that another database of the session holds raises
    // "Database name '%s' already exists", unless that one is temporary and
    // unused: it is freed.
    void ValidateDatabaseName(const std::string& Name);

    // The open engine directory, or nullptr.
    TDataDirectory* DataDirectory() const { return Dir; }
    // nullptr only after the default session has gone.
    TREZEZOSession* Session() const { return Session_; }
    bool Temporary() const { return Temporary_; }
    int UseCount() const { return UseCount_; }

protected:
    bool GetConnected() override { return Dir != nullptr; }
    void DoConnect() override;
    void DoDisconnect() override;
    void Loaded() override;

private:
    friend class TREZEZOSession;

    void CheckClosed() const;
    // While loading Value is only stored. Otherwise true for a change that
    // may be made: the database is closed and the engine can hold Value.
    bool ChangeAllowed(std::string& Slot, const std::string& Value, std::string_view What);
    void CheckConnected() const;
    bool Loading() const;
    void JoinSession(TREZEZOSession* Session);
    // Its session component is going: close and move to the default one.
    void SessionDestroyed(bool WasDefault);

    std::string DatabaseName_;
    std::string Directory_;
    std::string RemoteDatabase_;
    std::string SessionName_;
    bool KeepConnection_ = true;
    bool KeepTablesOpen_ = false;
    TREZEZOSession* Session_ = nullptr;
    TDataDirectory* Dir = nullptr;
    int UseCount_ = 0;
    bool Temporary_ = false;
    bool Wrapper = false;
};

}  // namespace rezezo::dataset
