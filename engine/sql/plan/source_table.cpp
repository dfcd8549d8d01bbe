/*
 * Turns one table reference into an open cursor and keeps what hangs on it: record buffer, row
 * condition and outgoing joins. The written name comes first, as it yields the database that
 * opening later resolves to a directory; once a cursor exists, the name setters return without
 * effect. Opening stores the directory reference before it makes the cursor, and the destructor
 * gives them back in the opposite order. Lookups and searches that go through the cursor answer 0,
 * false or an empty name until there is one. The joins form a tree, numbered from this table down.
 */
#include "engine/sql/plan/source_table.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/core/short_string.h"
#include "engine/core/text/path_names.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_nodes.h"

namespace rezezo::sql {

namespace {

// A folder as a database name: written with "/", without its trailing
// delimiter (the root keeps its one).
std::string FolderName(std::string_view Folder) {
    std::string Name(Folder);
    // Replacing comes first so that the loop below sees a trailing "\" too: "\data\sub\" becomes
    // "/data/sub/", then "/data/sub".
    std::replace(Name.begin(), Name.end(), '\\', '/');
    while (Name.size() > 1 && Name.back() == '/') Name.pop_back();
    return Name;
}

}  // namespace

TSourceTable::TSourceTable(TDataQuery* Query) : Query(Query) {}

TSourceTable::~TSourceTable() {
    // Left to the members' own destruction, the cursor would go first, as it is declared after the
    // conditions, the joins and the buffer.
    RowCondition.reset();
    while (!Joins.empty()) Joins.pop_back();
    FreeRecordBuffer();
    // The cursor was made on *Directory, so it goes before the reference is given back.
    Cursor_.reset();
    // A directory that is being freed is out of the session's list already:
    // the close then finds nothing.
    if (Directory) Directory->Session.CloseDataDirectory(Directory);
}

void TSourceTable::SetTableName(std::string_view Name) {
    if (Cursor()) return;
    std::string Written(Name);
    std::replace(Written.begin(), Written.end(), '/', '\\');
    NameAsWritten_ = Written;
    std::string Bare = ExtractBareFileName(Written, Engine().TableDataExtension);
    if (Bare != TableName_) TableName_ = std::move(Bare);
    const TQueryStatement* Statement = Query ? Query->OwnerStatement : nullptr;
    const TDataSession* Session = Statement ? Statement->GetSession() : nullptr;
    const bool Server = Session && Session->IsServerSession();
    if (ContainsPath(Written)) {
        const std::size_t Cut = Written.find_last_of("\\:");
        // The delimiter stays in Folder: "\db2\Cene" is cut into "\db2\" here, and the server
        // branch trims that to "db2".
        const std::string Folder = Written.substr(0, Cut + 1);
        if (Server)
            DatabaseName = TrimPathDelimiters(Folder);
        else if (IsMemoryDatabase(Folder))
            DatabaseName = "Memory";
        else
            DatabaseName = FolderName(Folder);
    } else if (const TDataDirectory* Own = Statement ? Statement->GetDirectory() : nullptr) {
        // A parse-only statement has no database to name.
        if (Server)
            DatabaseName = Own->DatabaseName;
        else if (Own->IsMemory())
            DatabaseName = "Memory";
        else
            DatabaseName = FolderName(Own->Path);
    }
    // Filled only while empty: a second SetTableName changes the table name but leaves the
    // correlation name of the first.
    if (CorrelationName.empty()) CorrelationName = TableName_;
}

void TSourceTable::SetCorrelationName(std::string_view Name) {
    if (Cursor() || Name == CorrelationName) return;
    CorrelationName = std::string(Name);
}

void TSourceTable::Open(bool RequestLive) {
    // Query and its OwnerStatement must be set. The session is that of the statement's own
    // directory, also for a table in another database.
    TQueryStatement& Statement = *Query->OwnerStatement;
    TDataDirectory& Own = Statement.RequireDirectory();
    TDataSession& Session = Own.Session;
    TOpenDirectoryOptions Where;
    const bool Server = Session.IsServerSession();
    if (Server) {
        Session.GetDatabaseDirectory(DatabaseName, Where.Directory, ShortStringMax);
        Where.DatabaseName = DatabaseName;
        Where.MatchName = true;
        Where.KeepTablesOpen = Own.KeepTablesOpen;
    } else if (IsMemoryDatabase(DatabaseName)) {
        Session.GetDatabaseDirectory("Memory", Where.Directory, ShortStringMax);
        Where.DatabaseName = "Memory";
    } else {
        Where.Directory = DatabaseName;
    }
    // Held from here on, so that a failure below still closes it with the
    // table.
    Directory = Session.OpenDataDirectory(Where);
    if (Server) {
        // Starts at 0, so that a lookup which fills nothing in grants nothing. A refused read
        // right raises before a cursor is made.
        TDatabaseRights Rights = 0;
        Session.GetDatabaseRights(DatabaseName, Rights);
        Directory->Rights = Rights;
        Session.CheckDatabaseRight(Directory, drRead);
    }
    // Held locally until OpenCursor has returned: if it raises, Cursor() stays null and the
    // half-made cursor is freed here.
    auto Made = std::make_unique<TDataCursor>(*Directory, false);
    Made->SetTableName(TableName_);
    Made->ReadOnly = !RequestLive;
    Made->Exclusive = Exclusive == 1;
    Made->Options.SourceCursor = true;
    Made->OpenCursor();
    Cursor_ = std::move(Made);
    FreeRecordBuffer();
}

void TSourceTable::AllocRecordBuffer() {
    FreeRecordBuffer();
    if (!Cursor_) return;
    RecordSize = Cursor_->GetRecordSize();
    RecordBuffer = Cursor_->Table()->AllocRecord();
    RecordBuffer->SetSize(RecordSize);
    std::memset(RecordBuffer->Data.get(), 0, RecordBuffer->DataSize);
}

void TSourceTable::FreeRecordBuffer() {
    RecordBuffer.reset();
    RecordSize = 0;
}

int TSourceTable::FindFieldNumber(std::string_view Name) const {
    // Compare the result with 0, not for being positive: the two record columns have negative
    // numbers.
    return Cursor_ ? Cursor_->FindPhysicalFieldNumber(Name) : 0;
}

void TSourceTable::GetFirstField(int& Number, std::string& Name) const {
    const TFieldDescriptor* First = Cursor_ ? Cursor_->GetPhysicalFieldDesc(1) : nullptr;
    Number = First ? 1 : 0;
    Name = First ? First->FieldName() : std::string();
}

void TSourceTable::AddJoin(std::uint8_t Kind, TExpTreePtr Condition, TSourceTable* Target) {
    for (const auto& Join : Joins) {
        // A held cross join takes on the kind asked for, but not the reverse. With a cross join to
        // A, adding an inner one converts it; a left outer one added after that matches nothing
        // and is appended as a second join to A.
        if (Join->Target != Target || (Join->Kind != Kind && Join->Kind != JoinKind::Cross)) continue;
        Join->AddCondition(Kind, std::move(Condition));
        return;
    }
    Joins.push_back(std::make_unique<TJoin>(this, Target, std::move(Condition), Kind));
}

bool TSourceTable::HasJoin(std::uint8_t Kind, const TSourceTable* Target) const {
    return std::any_of(Joins.begin(), Joins.end(),
                       [&](const auto& Join) { return Join->Kind == Kind && Join->Target == Target; });
}

void TSourceTable::RenumberJoinLevels() { RenumberJoinLevels(0); }

// Three tables in a chain reach depth 2; a cycle among them runs on to depth 4, which is above 3
// and raises.
void TSourceTable::RenumberJoinLevels(std::size_t Depth) {
    // A tree is never deeper than the statement has tables; a cycle would be.
    if (Depth > Query->SourceTables.size()) Query->RaiseError(JoinOptimizationError);
    for (const auto& Join : Joins) {
        if (Join->Kind == JoinKind::Cross) continue;
        // Set before the descent, which reads it: from level 1 the targets get 2 and theirs 3. The
        // starting table's own level must be right beforehand.
        Join->Target->JoinLevel = JoinLevel + 1;
        Join->Target->RenumberJoinLevels(Depth + 1);
    }
}

void TSourceTable::AddRowCondition(TExpTreePtr Condition) { AddAndCondition(RowCondition, std::move(Condition)); }

void TSourceTable::VerifyJoinConditions(bool AllowNull) {
    // Covers only the joins that start at this table; those further down the tree need a call on
    // their own table.
    for (const auto& Join : Joins)
        if (Join->Condition) Query->VerifyJoinCondition(this, Join->Condition.get(), AllowNull);
}

bool TSourceTable::TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                              std::string_view FieldText) {
    return Cursor_ && Cursor_->TextSearch(FieldNo, FieldName, Words, FieldText);
}

std::int32_t TSourceTable::TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                                      std::string_view FieldText) {
    return Cursor_ ? Cursor_->TextOccurs(FieldNo, FieldName, Words, FieldText) : 0;
}

std::int32_t TSourceTable::GetLastAutoInc() {
    return Cursor_ ? static_cast<std::int32_t>(Cursor_->GetLastAutoInc()) : 0;
}

}  // namespace rezezo::sql
