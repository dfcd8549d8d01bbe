// TREZEZODBDataSet: a dataset bound to a database component by name, within
// a session by name. Usage flags hold the database: the first flag set
// opens it through the session and registers the dataset as its client,
// the last one cleared releases it. Flags in use: 0 cursor open, 1 query
// prepared, 3 table maintenance, 4 reading field definitions, 5 reading
// index definitions, 6 provider statement or transaction.
//
// It also answers the provider interface (transactions, applying one delta
// record, engine errors as update errors) and hosts the update object.
#pragma once

#include <bitset>
#include <string>

#include "engine/dataset/base/provider.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_dataset.h"

namespace rezezo::dataset {

class TREZEZODBDataSet;

// What applies a dataset's cached updates; none exists in the system, the
// table and the query accept one.
class TREZEZODataSetUpdateObject : public TComponent {
public:
    using TComponent::TComponent;
    virtual TREZEZODBDataSet* GetDataSet() const = 0;
    virtual void SetDataSet(TREZEZODBDataSet* Value) = 0;
    virtual void Apply(TUpdateKind UpdateKind) = 0;
};

class TREZEZOSQLUpdateObject : public TREZEZODataSetUpdateObject {
public:
    using TREZEZODataSetUpdateObject::TREZEZODataSetUpdateObject;
    // The statement of one update kind.
    virtual std::string GetSQL(TUpdateKind UpdateKind) const = 0;
};

class TREZEZODBDataSet : public TREZEZODataSet, public TDatabaseClient {
public:
    explicit TREZEZODBDataSet(TComponent* Owner = nullptr);
    ~TREZEZODBDataSet() override;
    std::string ClassName() const override { return "TREZEZODBDataSet"; }

    // A database component's name or a directory path ("\" stored as "/").
    const std::string& DatabaseName() const { return DatabaseName_; }
    void SetDatabaseName(const std::string& Value);
    // Empty: the default session.
    const std::string& SessionName() const override { return SessionName_; }
    void SetSessionName(const std::string& Value) override;

    // The flag's state before; the database is opened with the first flag
    // and released with the last.
    virtual bool SetDBFlag(int Flag, bool Value);
    bool DBFlag(int Flag) const { return Flags.test(std::size_t(Flag)); }
    // The database while a flag holds it, else nullptr.
    TREZEZODatabase* Database() const { return HeldDatabase; }
    // The database component closes: so does the dataset.
    void CloseForDatabase(TREZEZODatabase& Database) override;

    TREZEZODataSetUpdateObject* UpdateObject() const { return Updater; }
    void SetUpdateObject(TREZEZODataSetUpdateObject* Value);

    // Fills Params from DataSet's fields: a name beginning "OLD_" (any
    // case) takes the field's old value, any other its new value (the old
    // one when no new value was given); a parameter without a field of its
    // name is left as it is.
    static void AssignParams(TDataSet& DataSet, TParams& Params);

    // Provider interface.
    EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) override;
    bool PSIsSQLSupported() override { return true; }
    bool PSIsSQLBased() override { return false; }
    std::string PSGetQuoteChar() override { return "\""; }
    void PSReset() override;
    bool PSInTransaction() override;
    void PSStartTransaction() override;
    void PSEndTransaction(bool Commit) override;
    // Runs SQL through a query on the held database: a new query handed to
    // the caller through ResultSet, else one of its own. Flag 6 holds the
    // database meanwhile and returns to its state, also after an error.
    int PSExecuteStatement(const std::string& SQL, TParams* Params, TDataSet** ResultSet = nullptr) override;
    bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

protected:
    void OpenCursor() override;
    void CloseCursor() override;
    // A database component created before its session ends up in it.
    void ResolveDatabaseSession();
    // The session's database of DatabaseName, opened; one use more.
    TREZEZODatabase* OpenDatabase();

private:
    std::string DatabaseName_;
    std::string SessionName_;
    std::bitset<16> Flags;
    TREZEZODatabase* HeldDatabase = nullptr;
    TREZEZODataSetUpdateObject* Updater = nullptr;
};

}  // namespace rezezo::dataset
