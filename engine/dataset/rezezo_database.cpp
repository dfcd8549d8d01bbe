/*
 * Opens and closes one engine directory on behalf of the datasets registered with it, and keeps
 * the database in the list of the session it belongs to. Dir is the state the rest hangs on: set
 * means connected, the setters that use CheckClosed refuse then, and the transaction calls need
 * it. Connecting resolves the session by name, starts it and has its engine session open the
 * directory; disconnecting closes the clients first and the directory last. When the session goes,
 * the database closes, leaves the list and, unless that was the default session, looks for the
 * default one.
 */
#include "engine/dataset/rezezo_database.h"

#include "engine/core/data_session.h"
#include "engine/core/text/path_names.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {

namespace {

// Separators as "/", trailing ones dropped; the root stays the root.
std::string DirectoryValue(const std::string& Value) {
    const std::string Normal = TrimBlanks(NormalizePathDelimiters(Value));
    // Two backslashes arrive here as "//", are stripped to nothing and stored as "/"; a blank
    // value is already empty and stays so.
    std::string Stored = RemoveTrailingDelimiters(Normal);
    if (Stored.empty() && !Normal.empty())
        Stored = "/";
    return Stored;
}

}  // namespace

TREZEZODatabase::TREZEZODatabase(TComponent* Owner) : TCustomConnection(Owner) {
    TREZEZOSession* Chosen = TREZEZOSession::AutoSessionOf(Owner);
    if (Chosen == nullptr)
        Chosen = dynamic_cast<TREZEZOSession*>(Owner);
    if (Chosen == nullptr)
        Chosen = TREZEZOEngine::Current().GetSession(DefaultSessionName);
    SessionName_ = Chosen->SessionName();
    JoinSession(Chosen);
}

TREZEZODatabase::~TREZEZODatabase() {
    try {
        SetConnected(false);
    } catch (...) {
        // Going away closes the database whatever its events do.
        Dir = nullptr;
    }
    // Left only after disconnecting, because DoDisconnect closes the directory through Session_.
    if (Session_ != nullptr)
        Session_->RemoveDatabase(this);
}

std::string TREZEZODatabase::EngineVersion() const { return EngineVersionText; }

bool TREZEZODatabase::Loading() const { return ComponentState().Contains(csLoading); }

void TREZEZODatabase::CheckClosed() const {
    if (Dir != nullptr)
        DatabaseError("Cannot perform this operation on an open database", this);
}

void TREZEZODatabase::CheckConnected() const {
    if (Dir == nullptr)
        DatabaseError("Cannot perform this operation on a closed database", this);
}

// Leaves the old session's list before entering the new one, so the database is in one list at a
// time. A null Session only leaves.
void TREZEZODatabase::JoinSession(TREZEZOSession* Session) {
    if (Session == Session_)
        return;
    if (Session_ != nullptr)
        Session_->RemoveDatabase(this);
    Session_ = Session;
    if (Session_ != nullptr)
        Session_->AddDatabase(this);
}

// An equal value returns before CheckClosed and so raises nothing even while open. ToEngineText is
// called for its error alone; after true the caller stores the value itself.
bool TREZEZODatabase::ChangeAllowed(std::string& Slot, const std::string& Value, std::string_view What) {
    if (Loading()) {
        Slot = Value;
        return false;
    }
    if (Value == Slot)
        return false;
    CheckClosed();
    ToEngineText(Value, What);
    return true;
}

void TREZEZODatabase::SetDatabaseName(const std::string& Value) {
    const std::string Name = NormalizePathDelimiters(Value);
    if (!ChangeAllowed(DatabaseName_, Name, "the database name"))
        return;
    // A temporary database may be named by its path, so the check is for the others.
    if (!Temporary_ && !Name.empty() && ContainsPath(Name))
        DatabaseErrorFmt("Database name '%s' is not valid", {Name}, this);
    ValidateDatabaseName(Name);
    DatabaseName_ = Name;
}

void TREZEZODatabase::ValidateDatabaseName(const std::string& Name) {
    if (Name.empty() || Session_ == nullptr)
        return;
    TREZEZODatabase* Other = Session_->FindNamedDatabase(Name, this);
    if (Other == nullptr)
        return;
    if (!Other->Temporary_ || Other->UseCount_ > 0)
        DatabaseErrorFmt("Database name '%s' already exists", {Name}, this);
    // Its destructor takes it out of the session's list, which frees the name for this database.
    delete Other;
}

void TREZEZODatabase::SetDirectory(const std::string& Value) {
    // Compared in its stored form: with "/tmp/x" stored, "/tmp/x/" is no change and raises nothing
    // while open.
    const std::string Stored = DirectoryValue(Value);
    if (ChangeAllowed(Directory_, Stored, "the directory"))
        Directory_ = Stored;
}

void TREZEZODatabase::SetRemoteDatabase(const std::string& Value) {
    const std::string Stored = TrimPathDelimiters(NormalizePathDelimiters(Value));
    if (ChangeAllowed(RemoteDatabase_, Stored, "the remote database"))
        RemoteDatabase_ = Stored;
}

void TREZEZODatabase::SetKeepConnection(bool Value) {
    if (Value == KeepConnection_)
        return;
    KeepConnection_ = Value;
    if (!Value && !Loading() && UseCount_ == 0)
        Close();
}

void TREZEZODatabase::SetKeepTablesOpen(bool Value) {
    if (!Loading())
        CheckClosed();
    KeepTablesOpen_ = Value;
}

void TREZEZODatabase::SetSessionName(const std::string& Value) {
    if (!ChangeAllowed(SessionName_, Value, "the session name"))
        return;
    SessionName_ = Value;
    // An unknown name is kept while the old session stays; the next connect asks with Required and
    // raises.
    ResolveSession(false);
}

void TREZEZODatabase::ResolveSession(bool Required) {
    TREZEZOEngine& Engine = TREZEZOEngine::Current();
    TREZEZOSession* Found = Required ? Engine.GetSession(SessionName_) : Engine.FindSession(SessionName_);
    if (Found != nullptr)
        JoinSession(Found);
    // The name may already be taken in the session just joined; it is given up before the error
    // goes on.
    try {
        ValidateDatabaseName(DatabaseName_);
    } catch (...) {
        DatabaseName_.clear();
        throw;
    }
    if (Required && Session_ != nullptr)
        Session_->SetActive(true);
}

void TREZEZODatabase::Loaded() {
    const bool Connects = StreamedConnected;
    TCustomConnection::Loaded();
    // Where the base call connects, DoConnect resolves the session with Required set.
    if (!Connects)
        ResolveSession(false);
}

void TREZEZODatabase::DoConnect() {
    if (Dir != nullptr)
        return;
    if (DatabaseName_.empty() && !Temporary_)
        DatabaseError("Database name is missing", this);
    ResolveSession(true);
    Session_->SetActive(true);
    TDataSession& Engine = *Session_->DataSession();
    TOpenDirectoryOptions Options;
    Options.KeepTablesOpen = KeepTablesOpen_;
    // A remote session is given just the name of the database there; a local one also gets a
    // directory.
    if (Engine.IsRemote()) {
        Options.DatabaseName = ToEngineText(RemoteDatabase_, "the remote database");
    } else {
        Options.DatabaseName = TrimPathDelimiters(ToEngineText(DatabaseName_, "the database name"));
        if (IsMemoryDatabase(DatabaseName_))
            Engine.GetDatabaseDirectory(Options.DatabaseName, Options.Directory, 255);
        else
            Options.Directory = ToEngineText(Directory_, "the directory");
    }
    // Dir is set only when the open returns, so a raising connect leaves the database closed.
    Dir = Engine.OpenDataDirectory(Options);
    Wrapper = false;
}

void TREZEZODatabase::DoDisconnect() {
    if (Dir == nullptr)
        return;
    // Clients close while Dir is still set. The list shrinks as they go, so its last entry is
    // looked up afresh: three clients are asked at indexes 2, 1 and 0.
    while (DataSetCount() > 0) {
        const int Count = DataSetCount();
        TDataSet* Last = DataSets(Count - 1);
        if (auto* Client = dynamic_cast<TDatabaseClient*>(Last))
            Client->CloseForDatabase(*this);
        // A dataset that stayed in the list would be asked forever.
        if (DataSetCount() == Count && DataSets(Count - 1) == Last)
            UnRegisterClient(Last);
    }
    TDataDirectory* Closing = Dir;
    if (Wrapper) {
        Wrapper = false;
    } else if (Session_ != nullptr && Session_->DataSession() != nullptr) {
        Session_->DataSession()->CloseDataDirectory(Closing);
    }
    Dir = nullptr;
    UseCount_ = 0;
}

void TREZEZODatabase::SessionDestroyed(bool WasDefault) {
    try {
        Close();
    } catch (...) {
        // The session's end closes the database whatever its events do.
        Dir = nullptr;
        // DoDisconnect may not have got as far as its own reset.
        UseCount_ = 0;
    }
    Session_->RemoveDatabase(this);
    Session_ = nullptr;
    if (WasDefault)
        return;
    // The empty name is the one looked up next and gives the default session; without an engine
    // the database stays without a session.
    SessionName_.clear();
    if (TREZEZOEngine* Engine = TREZEZOEngine::Instance())
        JoinSession(Engine->FindSession(SessionName_));
}

bool TREZEZODatabase::InTransaction() const { return Dir != nullptr && Dir->InTransaction; }

void TREZEZODatabase::StartTransaction(const std::vector<std::string>& Tables) {
    CheckConnected();
    if (InTransaction())
        DatabaseErrorFmt("Database '%s' already has an active transaction", {DatabaseName_}, this);
    // Converted before the engine is called, so a name it cannot hold raises with no transaction
    // started.
    std::vector<std::string> Names;
    for (const std::string& Table : Tables)
        Names.push_back(ToEngineText(Table, "the table name"));
    Dir->StartTransaction(false, Names);
}

void TREZEZODatabase::Commit(bool ForceFlush) {
    CheckConnected();
    if (!InTransaction())
        DatabaseErrorFmt("Database '%s' has no active transaction", {DatabaseName_}, this);
    Dir->Commit(ForceFlush, true, false);
}

void TREZEZODatabase::Rollback() {
    CheckConnected();
    if (!InTransaction())
        DatabaseErrorFmt("Database '%s' has no active transaction", {DatabaseName_}, this);
    Dir->Rollback(false);
}

std::int32_t TREZEZODatabase::Execute(const std::string& SQL, const TREZEZOParams* Params, TREZEZOQuery* Query) {
    Open();
    std::unique_ptr<TREZEZOQuery> Own;
    if (Query == nullptr) {
        Own = std::make_unique<TREZEZOQuery>(nullptr);
        Query = Own.get();
    }
    // A caller's Query is closed before its session, database and text change, and keeps them
    // afterwards.
    Query->Close();
    Query->SetSessionName(SessionName());
    Query->SetDatabaseName(DatabaseName());
    Query->SQL().SetText(SQL);
    if (Params != nullptr)
        Query->SetParams(*Params);
    Query->ExecuteStatement();
    return Query->RowsAffected();
}

TDatabaseClient* TREZEZODatabase::GetDataSet(int Index) const {
    return dynamic_cast<TDatabaseClient*>(DataSets(Index));
}

void TREZEZODatabase::AttachDirectory(TDataDirectory& Directory) {
    // The fields are set directly: the setters would refuse a change now that Dir is set.
    Dir = &Directory;
    Wrapper = true;
    DatabaseName_ = FromEngineText(Directory.DatabaseName);
    Directory_ = DirectoryValue(FromEngineText(Directory.Path));
}

}  // namespace rezezo::dataset
