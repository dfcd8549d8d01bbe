// Where a statement's rows go: the field list a live result lays over the
// driving table's cursor, the target table a statement names (or a
// temporary one for a canned result), and the result table's definition
// with its support columns and indexes.
#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/short_string.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

// Called, when set, between a result table's creation and its open, the stretch where an error
// leaves a created table for the catch block to deal with.
void (*ResultTableOpenSeam)() = nullptr;

namespace {

// The engine's resource text that names a canned result in messages.
constexpr std::string_view QueryResourceText = "query";
constexpr std::size_t MaxPrimaryFields = 127;  // RecordID makes the 128th
constexpr std::size_t MaxGroupByFields = 128;

// A server session identifies a database by name, any other by its path. The text is cut to
// SourceTextMax characters, and is empty when the table has no directory.
std::string OriginDatabase(const TSourceTable& Table) {
    const TDataDirectory* Directory = Table.Directory;
    if (!Directory) return {};
    const bool Server = Directory->Session.IsServerSession();
    return (Server ? Directory->DatabaseName : Directory->Path).substr(0, TDataCursor::SourceTextMax);
}

// A plain column: its stored field, named and numbered for the result and
// carrying where it came from.
TFieldDescriptor PlainColumnField(const TResultField& Column) {
    // Nothing is checked for null here: both callers test IsPlainColumn first. The descriptor is
    // copied, so renaming it leaves the source table's own untouched. The copy still has its
    // stored field number, which the callers replace.
    const TSourceTable& Table = *Column.SourceTable;
    TFieldDescriptor Field = *Table.Cursor()->GetPhysicalFieldDesc(Column.FieldNo);
    Field.SetFieldName(Column.ResultName);
    Field.SetSourceName((Table.TableName() + "." + Column.ColumnName).substr(0, TDataCursor::SourceTextMax));
    Field.SetSourceFieldNo(static_cast<std::uint16_t>(Column.FieldNo));
    Field.SetSourceDatabase(OriginDatabase(Table));
    return Field;
}

// An expression or aggregate column: a field of its result type.
TFieldDescriptor ComputedColumnField(const TResultField& Column) {
    TFieldDescriptor Field;
    Field.SetFieldName(Column.ResultName);
    Field.SetEngineDataType(Column.ResultType);
    Field.SetEngineDataSubType(Column.ResultSubType);
    switch (Column.ResultType) {
    // One less than ResultSize, but never below 1: a ResultSize of 21 declares 20, while 0 and 1
    // both declare 1. The byte types below declare their whole size.
    case TypeString: Field.SetDeclaredSize(static_cast<std::uint16_t>(std::max(Column.ResultSize - 1, 1))); break;
    case TypeBytes:
    case TypeVarBytes: Field.SetDeclaredSize(static_cast<std::uint16_t>(Column.ResultSize)); break;
    case TypeBCD: Field.SetDeclaredDecimals(Column.ResultScale); break;
    default: break;
    }
    return Field;
}

// The order of the tests matters: each pointer is tested before it is followed, and the cursor is
// asked for a stored field only once the number is known not to be 0. A column that passes can go
// to PlainColumnField.
bool IsPlainColumn(const TResultField& Column) {
    return !Column.Calculated && Column.AggregateKind == AggregateKind::None && Column.SourceTable &&
           Column.SourceTable->Cursor() && Column.FieldNo != 0 &&
           Column.SourceTable->Cursor()->GetPhysicalFieldDesc(Column.FieldNo);
}

// The number is part of the name, so two AVG columns in one result get support fields with
// different names.
TFieldDescriptor SupportField(std::string_view Name, std::int32_t Number, std::uint8_t Type) {
    TFieldDescriptor Field;
    Field.SetFieldNo(static_cast<std::int16_t>(Number));
    Field.SetFieldName(std::string(Name) + std::to_string(Number));
    Field.SetEngineDataType(Type);
    Field.SetHidden(true);
    return Field;
}

// The field count doubles as the next free slot: the first call fills slot 0 and raises the count
// to 1. There is no limit check here, so the callers' loops must stop in time.
void AppendField(TIndexDescriptor& Index, std::int16_t Number, bool Descending) {
    const std::size_t Slot = Index.FieldCount();
    Index.SetFieldNumber(Slot, Number);
    Index.SetFieldDescending(Slot, Descending);
    Index.SetFieldCount(static_cast<std::uint8_t>(Slot + 1));
}

}  // namespace

// Works in two passes, because an expression is attached by position to a field the cursor already
// has: the first pass builds the whole list and hands it over, the second attaches the trees of
// the computed columns.
void TDataQuery::SetLiveFieldDefs() {
    std::vector<TFieldDescriptor> Fields;
    Fields.reserve(ResultFields.size());
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        if (IsPlainColumn(Column)) {
            TFieldDescriptor Field = PlainColumnField(Column);
            // A selected RecordID keeps the number copied from its stored descriptor; other plain
            // columns take their place in the result.
            if (Column.FieldNo != RecordIDFieldNo) Field.SetFieldNo(static_cast<std::int16_t>(Column.ResultNumber));
            Fields.push_back(Field);
            continue;
        }
        TFieldDescriptor Field = ComputedColumnField(Column);
        Field.SetFieldNo(static_cast<std::int16_t>(Column.ResultNumber));
        // The handle is the result number of the statement's column.
        Field.SetComputed(true);
        Field.SetExpressionHandle(static_cast<std::uint32_t>(Column.ResultNumber));
        Fields.push_back(Field);
    }
    TDataCursor& Cursor = *SourceTables.front()->Cursor();
    Cursor.SetFieldDefs(std::move(Fields));
    // The cursor works out each computed column as it reads a record, from
    // a copy of the column's tree: the statement's own tree is evaluated
    // by the statement too, and goes with it.
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
        // The first pass added exactly one field for each result column, so position i + 1 belongs
        // to ResultFields[i].
        if (!Cursor.GetFieldDescAt(static_cast<int>(i + 1))->Computed()) continue;
        TExpTreePtr Copy = CopyExpressionTree(ResultFields[i]->Expression.get());
        if (!Copy) RaiseError("Internal error: computed column without its expression");
        // The shared pointer takes over the copy and needs the tree's own deleter, as its default
        // would be a plain delete of the root token.
        Cursor.SetCalcFieldExpression(static_cast<int>(i + 1),
                                      std::shared_ptr<TExpToken>(Copy.release(), TExpTreeDeleter()));
    }
}

// The form of TableName picks the directory: empty means the private directory and a temporary
// name, a path means that folder or database, and a bare name means the statement's own directory.
// The cursor made at the end is not yet open; BuildResultTable creates the table and opens it.
void TDataQuery::OpenTargetTable() {
    TDataDirectory& Own = OwnerStatement->RequireDirectory();
    TDataSession& Session = Own.Session;
    const bool Server = Session.IsServerSession();
    std::string Name = TableName;
    // Either slash is accepted: Out/Rows becomes Out\Rows, so the search for the folder part needs
    // to look only for a backslash or a colon.
    std::replace(Name.begin(), Name.end(), '/', '\\');
    TDataDirectory* Directory = nullptr;
    std::string Bare;
    std::string Display;
    if (Name.empty()) {
        Directory = Session.OpenPrivateDirectory();
        ResultDirectory = Directory;
        Bare = RemoveFileExt(Directory->GetTempTableName(), Engine().TableDataExtension);
        Display = std::string(QueryResourceText) + " (" + Bare + ")";
    } else if (ContainsPath(Name)) {
        const std::string Folder = Name.substr(0, Name.find_last_of("\\:") + 1);
        TOpenDirectoryOptions Where;
        if (Server) {
            // In a server session the part before the table is a database name, not a folder:
            // Sales\Rows means table Rows in database Sales, whose directory the session looks up.
            Where.DatabaseName = TrimPathDelimiters(Folder);
            Session.GetDatabaseDirectory(Where.DatabaseName, Where.Directory, ShortStringMax);
            Where.MatchName = true;
            Where.KeepTablesOpen = Own.KeepTablesOpen;
        } else if (IsMemoryDatabase(Folder)) {
            Session.GetDatabaseDirectory("Memory", Where.Directory, ShortStringMax);
            Where.DatabaseName = "Memory";
        } else {
            Where.Directory = RemoveTrailingDelimiter(Folder);
        }
        Directory = Session.OpenDataDirectory(Where);
        // Noted before the rights are checked, so that when the check raises an error CloseResult
        // can still close the directory.
        ResultDirectory = Directory;
        if (Server) {
            TDatabaseRights Rights = 0;
            Session.GetDatabaseRights(Where.DatabaseName, Rights);
            Directory->Rights = Rights;
            CheckStatementRight(Directory);
        }
    } else {
        // CloseResult closes ResultDirectory without asking whose it is, so the statement's own
        // directory takes one more reference here to be given back there.
        Own.AddRef();
        Directory = ResultDirectory = &Own;
        if (Server) CheckStatementRight(Directory);
    }
    // Only a temporary table has its bare name by now; for the others the path and extension are
    // taken off the name given.
    if (Bare.empty()) Bare = ExtractBareFileName(Name, Engine().TableDataExtension);
    OwnedResultCursor_ = std::make_unique<TDataCursor>(*Directory, false);
    OwnedResultCursor_->SetTableName(Bare);
    if (!Display.empty()) OwnedResultCursor_->SetDisplayTableName(Display);
    ResultCursor = OwnedResultCursor_.get();
    BorrowedResultCursor = false;
}

// Collects fields, indexes and options in one definition, creates the table from it and opens it.
// OpenTargetTable must have run, as its cursor is used unchecked. Result columns come first and
// hidden support columns after them, so the support columns never shift a result number.
void TDataQuery::BuildResultTable() {
    TDataCursor& Cursor = *OwnedResultCursor_;
    auto Definition = std::make_unique<TTableDefinition>();
    TTableDefinition& D = *Definition;
    D.BlobBlockSize = static_cast<std::uint32_t>(BlobBlockSize);
    // Slot 0 is the primary index and is not counted in IndexCount; the GroupBy or Distinct index
    // goes into slot 1 and sets the count to 1.
    TIndexDescriptor& Primary = D.Indexes[0];
    Primary.SetUnique(true);
    Primary.SetCompression(3);
    // An identity result has a single integer column and skips all the column and order handling
    // below, so its primary index is RecordID alone.
    if (SelectIdentity) {
        TFieldDescriptor Identity;
        Identity.SetFieldNo(1);
        Identity.SetFieldName("Identity");
        Identity.SetEngineDataType(TypeInteger);
        D.Fields.push_back(Identity);
    } else {
        for (const auto& Each : ResultFields) {
            const TResultField& Column = *Each;
            // The block size ends as the largest among the statement's own and those of the source
            // tables: 512 asked for, with sources of 1024 and 2048, gives 2048.
            if (Column.SourceTable && Column.SourceTable->Cursor())
                D.BlobBlockSize = std::max(D.BlobBlockSize, Column.SourceTable->Cursor()->GetBlobBlockSize());
            TFieldDescriptor Field =
                IsPlainColumn(Column) ? PlainColumnField(Column) : ComputedColumnField(Column);
            Field.SetFieldNo(static_cast<std::int16_t>(Column.ResultNumber));
            Field.SetFieldName(Column.ResultName);
            // A plain column's descriptor is a copy of the stored one, so whatever governs input
            // there is cleared here: the result holds finished values, and a NULL in it must not
            // meet a required mark or a default.
            Field.SetComputed(false);
            Field.SetExpressionHandle(0);
            Field.SetRequired(false);
            Field.SetCharCase(0);
            Field.SetCompression(0);
            Field.SetDefaultValue("");
            Field.SetMinValue("");
            Field.SetMaxValue("");
            Field.SetHidden(Column.HiddenAggregate);
            // This reaches aggregates over a source column too, which ComputedColumnField leaves
            // without an origin. Calculated columns get none.
            if (!Column.Calculated && Column.SourceTable) {
                Field.SetSourceName(
                    (Column.SourceTable->TableName() + "." + Column.ColumnName).substr(0, TDataCursor::SourceTextMax));
                Field.SetSourceDatabase(OriginDatabase(*Column.SourceTable));
            }
            D.Fields.push_back(Field);
        }
        // The support columns, in the order of the columns they serve.
        std::int32_t Next = static_cast<std::int32_t>(ResultFields.size());
        // Numbers go on from the last result column. For AVG(a), b, STDDEV(c) Next starts at 3:
        // the average's count becomes field 4, the deviation's count 5 and its sum 6. Each number
        // is kept in its column so that the support field can be found again.
        for (const auto& Each : ResultFields) {
            TResultField& Column = *Each;
            if (Column.AggregateKind == AggregateKind::Avg) {
                Column.SupportCountField = ++Next;
                D.Fields.push_back(SupportField("Sys__Avg__Count", Next, TypeInteger));
            } else if (Column.AggregateKind == AggregateKind::StdDev) {
                Column.SupportCountField = ++Next;
                D.Fields.push_back(SupportField("Sys__StdDev__Count", Next, TypeInteger));
                Column.SupportSumField = ++Next;
                D.Fields.push_back(SupportField("Sys__StdDev__Sum", Next, TypeFloat));
            }
        }
        const bool Intersects = std::any_of(SetQueries.begin(), SetQueries.end(), [](const auto& Member) {
            return Member->SetOperation == SetOperation::Intersect ||
                   Member->SetOperation == SetOperation::IntersectAll;
        });
        // One mark serves all the INTERSECT members. Its number is not stored in any column, but
        // it is always the table's last field.
        if (Intersects) D.Fields.push_back(SupportField("Sys__Intersect__Mark", ++Next, TypeBoolean));

        // The primary index: the ORDER BY, else the driving table's key.
        if (OrderByPresent && !OrderByFields.empty()) {
            // The index as a whole counts as descending only if every ordering column is: ORDER BY
            // a DESC, b leaves this false, and the direction of each field is kept in its own
            // flag.
            bool AllDescending = true;
            for (std::size_t k = 0; k < OrderByFields.size() && k < MaxPrimaryFields; ++k) {
                AppendField(Primary, static_cast<std::int16_t>(OrderByFields[k]->ColumnNumber),
                            OrderByFields[k]->Descending);
                AllDescending = AllDescending && OrderByFields[k]->Descending;
            }
            Primary.SetDescending(AllDescending);
            Primary.SetCaseInsensitive(OrderByNoCase);
        } else if (const TSourceTable* Driving = GetFirstSourceTable(); Driving && Driving->Cursor()) {
            const TIndexDescriptor& Key = Driving->Cursor()->GetIndexDesc(0);
            // The outer loop follows the key, so the key's order wins over the select list's: key
            // (a, b) under SELECT b, a gives result columns 2, 1. Key fields that are not selected
            // are passed over, and if none is selected only RecordID remains.
            for (std::size_t k = 0; k < Key.FieldCount() && k < MaxKeyFields; ++k)
                for (const auto& Each : ResultFields) {
                    const TResultField& Column = *Each;
                    // This leaves only the inner loop, but the count stays at the limit, so the
                    // remaining key fields add nothing either.
                    if (Primary.FieldCount() == MaxPrimaryFields) break;
                    if (Column.SourceTable == Driving && IsPlainColumn(Column) &&
                        Column.FieldNo == Key.FieldNumber(k))
                        AppendField(Primary, static_cast<std::int16_t>(Column.ResultNumber), Key.FieldDescending(k));
                }
        }
        if (GroupByPresent) {
            TIndexDescriptor& Group = D.Indexes[1];
            D.IndexCount = 1;
            Group.SetName("GroupBy");
            Group.SetCompression(3);
            for (std::size_t k = 0; k < GroupByFields.size() && k < MaxGroupByFields; ++k)
                AppendField(Group, static_cast<std::int16_t>(GroupByFields[k]->ColumnNumber), false);
            // Without an ORDER BY the primary index built above from the driving table's key is
            // discarded, as each row now stands for a group. With one, the requested order stays
            // and GroupBy is only an additional index.
            if (!OrderByPresent) {
                // The groups' order, one field short of the descriptor's
                // limit so that RecordID still fits.
                Primary = TIndexDescriptor();
                Primary.SetUnique(true);
                Primary.SetCompression(3);
                for (std::size_t k = 0; k < Group.FieldCount() && k < MaxPrimaryFields; ++k)
                    AppendField(Primary, Group.FieldNumber(k), false);
            }
        } else if (Distinct) {
            // Indexed by the record's hash, so one key field is enough however many columns are
            // selected. A statement with GROUP BY does not get this index.
            TIndexDescriptor& Unique = D.Indexes[1];
            D.IndexCount = 1;
            Unique.SetName("Distinct");
            Unique.SetCompression(1);
            AppendField(Unique, RecordHashFieldNo, false);
        }
    }
    // The primary index is unique, yet rows may tie in their ordering columns; RecordID as the
    // last field keeps two rows with the same ORDER BY value apart. The loops above stop at 127
    // fields to leave it a slot.
    AppendField(Primary, RecordIDFieldNo, false);

    // Must be set before the table is opened; TResultAppendRun also starts no run on a cursor that
    // is not exclusive.
    Cursor.Exclusive = true;
    Cursor.Options.ResultCursor = true;
    const bool Temporary = TableName.empty();
    if (Temporary) {
        Cursor.Options.TemporaryExtensions = true;
        Cursor.Options.NoTriggers = true;
        // The name was found free as the statement opened its target; the
        // files stay in memory, and a move to disk creates only a new file.
        D.ReplaceExisting = true;
    }
    D.LocaleID = static_cast<std::uint32_t>(LocaleID);
    D.UserMajorVersion = UserMajorVersion;
    D.UserMinorVersion = UserMinorVersion;
    D.Description = Description;
    D.Encrypted = Encrypted;
    D.Password = Password;
    D.IndexPageSize = static_cast<std::uint32_t>(IndexPageSize);
    TDataSession& Session = Cursor.GetSession();
    // The password is lent to the session only if the session lacks it. One that was there before
    // is therefore not removed afterwards, and a lent one is taken back on both the normal and the
    // error path.
    const bool LendPassword = Encrypted && !Password.empty() && !Session.PasswordExists(Password);
    if (LendPassword) Session.AddPassword(Password);
    bool Created = false;
    try {
        // Comes before CreateTable because it can still raise the page size: the larger of the
        // requested size and the one returned is used.
        D.IndexPageSize = std::max(D.IndexPageSize, Cursor.PrepareIndexDefs(D.Fields, D.IndexCount, D.Indexes));
        Cursor.CreateTable(D);
        Created = true;
        // Only an open makes the files temporary, and the creation's close
        // must be counted to let go of the table before that open.
        Cursor.Options.UncountedOpen = Temporary;
        if (ResultTableOpenSeam) ResultTableOpenSeam();
        Cursor.OpenCursor();
        // Hidden marks and origins live in memory only: the file keeps the
        // stored part of each descriptor.
        for (std::size_t i = 0; i < D.Fields.size(); ++i) {
            // Fields were created in the order of D.Fields, so the position finds the same field
            // again. The cursor and its table each have a descriptor for it, and both get the
            // marks.
            const TFieldDescriptor& Built = D.Fields[i];
            const int Position = static_cast<int>(i + 1);
            for (TFieldDescriptor* Field : {Cursor.GetFieldDescAt(Position), Cursor.Table()->GetFieldDesc(Position)}) {
                if (!Field) continue;
                Field->SetHidden(Built.Hidden());
                Field->SetSourceName(Built.SourceName());
                Field->SetSourceFieldNo(Built.SourceFieldNo());
                Field->SetSourceDatabase(Built.SourceDatabase());
            }
        }
    } catch (...) {
        // A temporary table that could not be opened would stay behind:
        // its files become temporary only through an open.
        if (Created && Temporary) {
            try {
                // The error may have come after a successful open, so the cursor is closed before
                // its table is deleted. A table the statement named is left in place.
                Cursor.CloseCursor();
                Cursor.Directory.DeleteTable(Cursor.GetTableName());
            } catch (...) {
                // The first error is the caller's.
            }
        }
        if (LendPassword) Session.RemovePassword(Password);
        throw;
    }
    if (LendPassword) Session.RemovePassword(Password);
}

void TDataQuery::CloseResult() {
    // A borrowed cursor is its source table's; that table's close gives the
    // use back.
    ResultCursor = nullptr;
    // The owned cursor was built on the directory and must be gone before the directory is closed.
    // A second call finds nothing left to release.
    BorrowedResultCursor = false;
    OwnedResultCursor_.reset();
    if (ResultDirectory) {
        TDataDirectory* Directory = ResultDirectory;
        // Cleared before the close, so that an error raised there cannot lead to a second close of
        // the same directory.
        ResultDirectory = nullptr;
        Directory->Session.CloseDataDirectory(Directory);
    }
}

}  // namespace rezezo::sql
