/*
 * Ties a dataset to a named database and keeps that database held for as long as some bit in Flags
 * is set. SetDBFlag opens it and registers as a client at the first bit, and gives it back when
 * the last bit goes; the open cursor uses bit 0, transactions and statements bit 6. HeldDatabase
 * may be used only in between, so code that needs it sets a bit first and clears or restores it on
 * every way out. Cached updates arrive in PSUpdateRecord, which tries the event and then runs the
 * update object's SQL through PSExecuteStatement.
 */
#include "engine/dataset/rezezo_db_dataset.h"

#include <cctype>
#include <exception>
#include <memory>

#include "engine/core/engine_error.h"
#include "engine/core/text/path_names.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {

TREZEZODBDataSet::TREZEZODBDataSet(TComponent* Owner) : TREZEZODataSet(Owner) {}

TREZEZODBDataSet::~TREZEZODBDataSet() {
    // The update object must not point at a dataset that is gone.
    try {
        SetUpdateObject(nullptr);
    } catch (...) {
    }
    try {
        // Must happen in this destructor: by the time the base destructor runs, the CloseCursor
        // override below can no longer be reached. Errors are swallowed because a destructor must
        // not throw.
        Close();
    } catch (...) {
    }
    // A close that failed half way still gives the database back.
    for (int Flag = 0; Flag < int(Flags.size()); ++Flag)
        if (Flags.test(std::size_t(Flag))) {
            try {
                SetDBFlag(Flag, false);
            } catch (...) {
            }
        }
}

// ---- Names ----

void TREZEZODBDataSet::SetDatabaseName(const std::string& Value) {
    // While the component is loading, the name is kept exactly as given, with no normalising, no
    // state checks and no event.
    if (ComponentState().Contains(csLoading)) {
        DatabaseName_ = Value;
        return;
    }
    // Normalised before the comparison, so the same path written with other delimiters is no
    // change and is accepted even while open.
    const std::string Name = NormalizePathDelimiters(Value);
    if (Name == DatabaseName_)
        return;
    CheckInactive();
    // A closed dataset can still hold the database, for example through bit 6 during a
    // transaction, which CheckInactive does not see.
    if (HeldDatabase != nullptr)
        DatabaseError("Cannot perform this operation on an open database", this);
    DatabaseName_ = Name;
    DataEvent(dePropertyChange, 0);
}

void TREZEZODBDataSet::SetSessionName(const std::string& Value) {
    if (Value == SessionName_)
        return;
    CheckInactive();
    SessionName_ = Value;
    DataEvent(dePropertyChange, 0);
}

// ---- Holding the database ----

bool TREZEZODBDataSet::SetDBFlag(int Flag, bool Value) {
    const std::size_t Bit = std::size_t(Flag);
    const bool Before = Flags.test(Bit);
    // Bits are not counted: setting one twice and clearing it once releases it. Callers that may
    // nest must keep the returned earlier value and restore it.
    if (Before == Value)
        return Before;
    if (Value) {
        if (Flags.none()) {
            // The bit is set only after these steps, so if opening the database throws, Flags
            // stays empty and the next call tries again.
            ResolveDatabaseSession();
            TREZEZODatabase* Database = OpenDatabase();
            HeldDatabase = Database;
            Database->RegisterClient(this);
        }
        Flags.set(Bit);
        return Before;
    }
    Flags.reset(Bit);
    if (Flags.none() && HeldDatabase != nullptr) {
        TREZEZODatabase* Database = HeldDatabase;
        // Cleared before the database is told, so a call that comes back into this dataset during
        // the release finds nothing held.
        HeldDatabase = nullptr;
        Database->UnRegisterClient(this);
        if (TREZEZOSession* Session = Database->Session())
            Session->CloseDatabase(Database);
    }
    return Before;
}

void TREZEZODBDataSet::ResolveDatabaseSession() {
    if (DatabaseName_.empty() || SessionName_.empty())
        return;
    TREZEZOSession* Named = GlobalEngine().FindSession(SessionName_);
    TREZEZOSession* Default = GlobalEngine().FindSession("");
    // Goes on only when the two sessions differ and the named one lacks the database. If the
    // default session has it, it is asked to resolve its session before OpenDatabase looks it up.
    if (Named == nullptr || Default == nullptr || Named == Default || Named->FindDatabase(DatabaseName_) != nullptr)
        return;
    if (TREZEZODatabase* Database = Default->FindDatabase(DatabaseName_))
        Database->ResolveSession(false);
}

TREZEZODatabase* TREZEZODBDataSet::OpenDatabase() {
    return GlobalEngine().GetSession(SessionName_)->OpenDatabase(DatabaseName_);
}

void TREZEZODBDataSet::CloseForDatabase(TREZEZODatabase& /*Database*/) { Close(); }

void TREZEZODBDataSet::OpenCursor() {
    // The database has to be held before the base class can open a cursor on it; a failed open
    // gives it back.
    SetDBFlag(0, true);
    try {
        TREZEZODataSet::OpenCursor();
    } catch (...) {
        SetDBFlag(0, false);
        throw;
    }
}

void TREZEZODBDataSet::CloseCursor() {
    try {
        // The cursor goes first, while its database is still held. Bit 0 is then cleared whether
        // or not the close succeeded.
        TREZEZODataSet::CloseCursor();
    } catch (...) {
        SetDBFlag(0, false);
        throw;
    }
    SetDBFlag(0, false);
}

// ---- Update objects ----

void TREZEZODBDataSet::SetUpdateObject(TREZEZODataSetUpdateObject* Value) {
    if (Value == Updater)
        return;
    // The old object is unlinked only if it still points here; it may already serve another
    // dataset.
    if (Updater != nullptr && Updater->GetDataSet() == this)
        Updater->SetDataSet(nullptr);
    Updater = Value;
    if (Value == nullptr)
        return;
    // An update object serves one dataset at a time. The previous one's SetUpdateObject(nullptr)
    // also clears the object's link, so linking it to this dataset has to come last.
    if (TREZEZODBDataSet* Other = Value->GetDataSet(); Other != nullptr && Other != this)
        Other->SetUpdateObject(nullptr);
    Value->SetDataSet(this);
}

void TREZEZODBDataSet::AssignParams(TDataSet& DataSet, TParams& Params) {
    for (int Index = 0; Index < Params.Count(); ++Index) {
        TParam* Param = Params.Items(Index);
        std::string Name = Param->Name();
        bool Old = false;
        // "OLD_Naziv" in any letter case asks for the old value of field Naziv. A parameter whose
        // name matches no field keeps the value it has.
        if (Name.size() >= 4 && SameText(Name.substr(0, 4), "OLD_")) {
            Name.erase(0, 4);
            Old = true;
        }
        TField* Field = DataSet.FindField(Name);
        if (Field == nullptr)
            continue;
        if (Old) {
            Param->AssignFieldValue(*Field, Field->OldValue());
            continue;
        }
        TVariant Value = Field->NewValue();
        // Empty means the field was given no new value, so the old one stands. A field set to null
        // is not empty and stays null.
        if (Value.IsEmpty())
            Value = Field->OldValue();
        Param->AssignFieldValue(*Field, Value);
    }
}

// ---- Provider interface ----

EUpdateError TREZEZODBDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
    try {
        // Rethrown only to find its type: an engine error keeps its code, and anything else goes
        // to the base class.
        std::rethrow_exception(E);
    } catch (const EREZEZOEngineError& Engine) {
        return EUpdateError(Engine.Message(), std::string(), std::int32_t(Engine.ErrorCode),
                            Prev != nullptr ? Prev->ErrorCode() : 0, E);
    } catch (...) {
    }
    return TREZEZODataSet::PSGetUpdateException(E, Prev);
}

void TREZEZODBDataSet::PSReset() {
    TREZEZODataSet::PSReset();
    if (EngineCursor != nullptr)
        EngineCursor->Refresh();
}

bool TREZEZODBDataSet::PSInTransaction() {
    // Only looks the database up and does not open it; one that is not found counts as having no
    // transaction.
    TREZEZODatabase* Database = GlobalEngine().GetSession(SessionName_)->FindDatabase(DatabaseName_);
    return Database != nullptr && Database->InTransaction();
}

void TREZEZODBDataSet::PSStartTransaction() {
    // The bit stays set until PSEndTransaction, so the database remains held even if the dataset
    // is closed meanwhile.
    SetDBFlag(6, true);
    try {
        HeldDatabase->StartTransaction();
    } catch (...) {
        SetDBFlag(6, false);
        throw;
    }
}

void TREZEZODBDataSet::PSEndTransaction(bool Commit) {
    try {
        if (HeldDatabase != nullptr) {
            if (Commit)
                HeldDatabase->Commit(true);
            else
                HeldDatabase->Rollback();
        }
    } catch (...) {
        // The hold ends even when the commit or rollback fails.
        SetDBFlag(6, false);
        throw;
    }
    SetDBFlag(6, false);
}

int TREZEZODBDataSet::PSExecuteStatement(const std::string& SQL, TParams* Params, TDataSet** ResultSet) {
    // Remembers whether a transaction already holds the database. Simply clearing bit 6 afterwards
    // would release it in the middle of that transaction.
    const bool Held = DBFlag(6);
    SetDBFlag(6, true);
    try {
        std::unique_ptr<TREZEZOParams> Values;
        if (Params != nullptr && Params->Count() > 0) {
            Values = std::make_unique<TREZEZOParams>();
            Values->Assign(Params);
        }
        std::unique_ptr<TREZEZOQuery> Own;
        TREZEZOQuery* Query = nullptr;
        if (ResultSet != nullptr) {
            // Handed out through ResultSet, this query outlives the call; otherwise Own frees it
            // on return.
            Query = new TREZEZOQuery(nullptr);
            *ResultSet = Query;
        } else {
            Own = std::make_unique<TREZEZOQuery>(nullptr);
            Query = Own.get();
        }
        const int Rows = HeldDatabase->Execute(SQL, Values.get(), Query);
        SetDBFlag(6, Held);
        return Rows;
    } catch (...) {
        SetDBFlag(6, Held);
        throw;
    }
}

bool TREZEZODBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
    if (TREZEZODataSet::PSUpdateRecord(UpdateKind, Delta))
        return true;
    // The cast gives null both for no update object and for one of another kind, and either means
    // the record was not applied here.
    auto* Statements = dynamic_cast<TREZEZOSQLUpdateObject*>(Updater);
    if (Statements == nullptr)
        return false;
    const std::string SQL = Statements->GetSQL(UpdateKind);
    if (SQL.empty())
        return false;
    // The update object's text runs as it stands, its markers filled from
    // the delta record.
    TREZEZOParams Markers;
    std::int32_t Position = 1;
    std::string Cut;
    TSQLLineCounters Counters;
    Markers.ParseSQL(ToEngineText(SQL, "the update statement"), Position, Cut, true, Counters);
    TParams Values;
    Values.Assign(&Markers);
    AssignParams(*Delta, Values);
    // No row affected means the statement found no record to change, for example because its OLD_
    // values no longer match. That is raised as an error, not returned as false.
    if (PSExecuteStatement(SQL, &Values) == 0)
        DatabaseError("Record not found or changed by another user", this);
    return true;
}

}  // namespace rezezo::dataset
