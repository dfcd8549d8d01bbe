// The table statements run: each checks its IF [NOT] EXISTS condition,
// hands the statement's callbacks to the target cursor where its operation
// reports, and calls one maintenance operation of that cursor. None writes
// plan lines or starts a transaction; the cursor's errors pass unchanged.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/open_cursor_guard.h"

namespace rezezo::sql {

namespace {

// The cursor's callbacks carry wider numbers than the statement's.
void CursorPercent(void* Query, std::int32_t Percent) {
    // Clamped before the cast, as a negative number would wrap: -1 would become 65535. Query is
    // the TDataQuery that was passed as this when the callback was set.
    TDataQuery::ProgressBridge(Query, static_cast<std::uint16_t>(std::clamp(Percent, 0, 100)));
}

void CursorStepProgress(void* Query, std::string_view Step, std::int32_t Percent) {
    TDataQuery::StepProgressBridge(Query, Step, static_cast<std::uint16_t>(std::clamp(Percent, 0, 100)));
}

void CursorDataLost(void* Query, std::int32_t Cause, std::string_view Context, bool& Continue, bool& StopAsking) {
    // Continue and StopAsking are passed on by reference, so the answer given through the
    // statement's callback gets back to the cursor.
    TDataQuery::DataLostBridge(Query, static_cast<std::uint8_t>(Cause), Context, Continue, StopAsking);
}

// Repacks a set held in 64-bit words into one held in bytes. Character 65 is bit 1 of word 1 in
// the source and bit 1 of byte 8 in the result.
TCharSet ToCharSet(const TCharacterSet& Set) {
    TCharSet Bytes{};
    for (unsigned C = 0; C < 256; ++C)
        if ((Set[C >> 6] >> (C & 63)) & 1) Bytes[C / 8] |= static_cast<std::uint8_t>(1u << (C % 8));
    return Bytes;
}

}  // namespace

// A missing directory or cursor also counts as no table, and is tested before either is used.
bool TDataQuery::TargetTableExists() const {
    return ResultDirectory && ResultCursor && ResultDirectory->TableExists(ResultCursor->GetTableName(), false, false);
}

// Returns false for a kind outside the table statements, before anything is checked or raised.
// True means the kind was handled, not that something changed: a statement whose IF condition
// skips it also returns true. The range test relies on the kinds from CreateTable to DropIndex
// being numbered without foreign kinds in between.
bool TDataQuery::ExecuteTableStatement(std::uint8_t Kind) {
    if (Kind < StatementKind::CreateTable || Kind > StatementKind::DropIndex) return false;
    // Verification locates the target; a statement run without it has none.
    if (!ResultCursor || !ResultDirectory)
        RaiseError("Internal error: " + std::string(GetStatementName(Kind)) + " statement has no target table");
    // Each run checks its own right: the directory is shared with the
    // session's other statements and cursors.
    if (ResultDirectory->Session.IsServerSession()) CheckStatementRight(ResultDirectory);
    switch (Kind) {
    case StatementKind::CreateTable: ExecuteCreateTable(); return true;
    case StatementKind::AlterTable: ExecuteAlterTable(); return true;
    case StatementKind::EmptyTable: ExecuteEmptyTable(); return true;
    case StatementKind::OptimizeTable: ExecuteOptimizeTable(); return true;
    case StatementKind::ExportTable: ExecuteExportTable(); return true;
    case StatementKind::ImportTable: ExecuteImportTable(); return true;
    case StatementKind::VerifyTable: ExecuteVerifyTable(); return true;
    case StatementKind::RepairTable: ExecuteRepairTable(); return true;
    case StatementKind::UpgradeTable: ExecuteUpgradeTable(); return true;
    case StatementKind::DropTable: ExecuteDropTable(); return true;
    case StatementKind::RenameTable: ExecuteRenameTable(); return true;
    case StatementKind::CreateIndex: ExecuteCreateIndex(); return true;
    case StatementKind::DropIndex: ExecuteDropIndex(); return true;
    default: return false;
    }
}

namespace {

// The target cursor set for its next open.
TDataCursor& PrepareTarget(TDataCursor* Cursor, bool Exclusive) {
    // Both flags stay on the cursor after a run, so each statement sets them again before the
    // cursor is opened.
    Cursor->Exclusive = Exclusive;
    Cursor->ReadOnly = false;
    return *Cursor;
}

}  // namespace

namespace {

// The statement's descriptors and table options as the cursor takes them.
// Unset, LastAutoInc is KeptAutoInc; the text-index parameters go only with
// an option that gives them.
std::unique_ptr<TTableDefinition> DefinitionOf(const TDataQuery& Q, std::uint32_t KeptAutoInc) {
    auto Definition = std::make_unique<TTableDefinition>();
    TTableDefinition& D = *Definition;
    D.LocaleID = static_cast<std::uint32_t>(Q.LocaleID);
    D.Description = Q.Description;
    D.UserMajorVersion = Q.UserMajorVersion;
    D.UserMinorVersion = Q.UserMinorVersion;
    D.IndexPageSize = static_cast<std::uint32_t>(Q.IndexPageSize);
    D.BlobBlockSize = static_cast<std::uint32_t>(Q.BlobBlockSize);
    D.LastAutoInc = Q.LastAutoIncGiven ? static_cast<std::uint32_t>(Q.LastAutoInc) : KeptAutoInc;
    D.Encrypted = Q.Encrypted;
    D.Password = Q.Password;
    // One given option sends all three values: the other two go with what the statement holds for
    // them.
    if (Q.StopWordsGiven || Q.SpaceCharactersGiven || Q.IncludeCharactersGiven) {
        D.HasStopWords = true;
        D.StopWords = Q.StopWords;
        D.SpaceChars = ToCharSet(Q.SpaceCharacters);
        D.IncludeChars = ToCharSet(Q.IncludeCharacters);
    }
    D.Fields = Q.FieldDescriptors;
    // The first descriptor is not counted: three descriptors give 2. The list must hold at least
    // one, as an empty one would wrap round to 255.
    D.IndexCount = static_cast<std::uint8_t>(Q.IndexDescriptors.size() - 1);
    std::copy(Q.IndexDescriptors.begin(), Q.IndexDescriptors.end(), D.Indexes.begin());
    // Written after the copy, so that the text index ends up in its fixed slot whatever the copy
    // put there.
    D.Indexes[TDataCursor::TextIndexNumber] = Q.TextIndexDescriptor;
    return Definition;
}

}  // namespace

void TDataQuery::ExecuteCreateTable() {
    if (IfNotExists && TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    // A new table's counter starts at 0; a SPACE CHARS or INCLUDE CHARS
    // without STOP WORDS gives an empty stop-word list.
    Cursor.CreateTable(*DefinitionOf(*this, 0));
}

void TDataQuery::ExecuteAlterTable() {
    // Without Restructure there is nothing to alter, and the statement ends before it looks for
    // the table or sets a callback.
    if (!Restructure || (IfExists && !TargetTableExists())) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    // Both callbacks are set before the call, because the cursor reports and asks while AlterTable
    // runs.
    Cursor.SetOnPercent(this, &CursorPercent);
    Cursor.SetOnDataLost(this, &CursorDataLost);
    // All ones keeps the table's counter; without a text-index option the
    // table keeps its stop words and character sets.
    Cursor.AlterTable(*DefinitionOf(*this, 0xFFFFFFFFu), NoBackup, true, true);
}

void TDataQuery::ExecuteEmptyTable() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    TOpenCursorGuard Open(Cursor);
    // Read before the table is emptied, since the count of removed records cannot be had
    // afterwards.
    const std::int32_t Before = Cursor.GetRecordCount();
    Cursor.EmptyTable();
    Open.Close();
    // Assigned last, so an exception while emptying or closing leaves RowsAffected as it was.
    RowsAffected = Before;
}

void TDataQuery::ExecuteOptimizeTable() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    Cursor.SetOnPercent(this, &CursorPercent);
    RowsAffected = static_cast<std::int32_t>(Cursor.OptimizeTable(IndexName, NoBackup, true));
}

namespace {

// The pointers lead into Descriptors itself: the vector must outlive them and must not grow or
// shrink while they are in use.
std::vector<const TFieldDescriptor*> DescriptorPointers(const std::vector<TFieldDescriptor>& Descriptors) {
    std::vector<const TFieldDescriptor*> Pointers;
    Pointers.reserve(Descriptors.size());
    for (const TFieldDescriptor& Each : Descriptors) Pointers.push_back(&Each);
    return Pointers;
}

}  // namespace

// Fills Descriptors with the columns of a transfer, in the order named or, without a column list,
// in the table's own order. The result tells whether ColumnNames was created here; it must be
// handed to FreeTransferFields, which then removes that list again. The cursor must be open, as
// its fields are read.
bool TDataQuery::LoadTransferFields(std::vector<TFieldDescriptor>& Descriptors) {
    TDataCursor& Cursor = *ResultCursor;
    Descriptors.clear();
    if (ColumnNames) {
        // Names may repeat; a list the descriptor array cannot take is
        // refused before anything is read or written.
        if (ColumnNames->size() > MaxFieldDescriptors)
            RaiseError("Maximum number of columns (" + std::to_string(MaxFieldDescriptors) + ") exceeded");
        Descriptors.reserve(ColumnNames->size());
        for (const std::string& Name : *ColumnNames) Descriptors.push_back(*Cursor.GetFieldDescByName(Name));
        return false;
    }
    // The list is filled for this transfer. Left in place, it would look like a list given in the
    // statement, and a later run would take the branch above with the columns of this run.
    ColumnNames = std::make_unique<std::vector<std::string>>();
    Descriptors.reserve(Cursor.GetFieldCount());
    // Field numbers start at 1, so the last one equals the field count.
    for (int n = 1; n <= Cursor.GetFieldCount(); ++n) {
        Descriptors.push_back(*Cursor.GetFieldDesc(n));
        ColumnNames->push_back(Descriptors.back().FieldName());
    }
    return true;
}

void TDataQuery::FreeTransferFields(std::vector<TFieldDescriptor>& Descriptors, bool OwnList) {
    Descriptors.clear();
    // A list that came with the statement stays, so that the statement can run again with the same
    // columns.
    if (OwnList) ColumnNames.reset();
}

namespace {

// The descriptors of one transfer, released on every path.
class TTransferFields {
public:
    explicit TTransferFields(TDataQuery& Query) : Query_(Query) { OwnList_ = Query_.LoadTransferFields(Descriptors); }
    ~TTransferFields() { Query_.FreeTransferFields(Descriptors, OwnList_); }
    // Not copyable: a copy's destructor would reset the query's column list while the first object
    // still counts on it.
    TTransferFields(const TTransferFields&) = delete;
    TTransferFields& operator=(const TTransferFields&) = delete;
    std::vector<TFieldDescriptor> Descriptors;

private:
    TDataQuery& Query_;
    bool OwnList_ = false;
};

}  // namespace

void TDataQuery::ExecuteExportTable() { ExecuteTransfer(false); }

void TDataQuery::ExecuteImportTable() { ExecuteTransfer(true); }

// Import and export differ in one cursor call; opening, column choice, progress and row count are
// shared. Whether the table is opened exclusively is the statement's choice here, where most table
// statements fix it.
void TDataQuery::ExecuteTransfer(bool Import) {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, ImportExportExclusive);
    TOpenCursorGuard Open(Cursor);
    std::uint32_t Rows = 0;
    {
        // Loaded after the cursor is opened, and released at the end of this block, before it is
        // closed. Pointers is declared later and so is gone before the descriptors it leads to.
        TTransferFields Fields(*this);
        Cursor.SetOnPercent(this, &CursorPercent);
        const auto Pointers = DescriptorPointers(Fields.Descriptors);
        const auto Count = static_cast<std::uint16_t>(Pointers.size());
        Rows = Import ? Cursor.ImportTable(FileName, Delimiter, Count, Pointers.data(), DateFormat, TimeFormat,
                                           DecimalSeparator, WithHeaders, true)
                      : Cursor.ExportTable(FileName, Delimiter, Count, Pointers.data(), DateFormat, TimeFormat,
                                           DecimalSeparator, WithHeaders, true);
    }
    Open.Close();
    RowsAffected = static_cast<std::int32_t>(Rows);
}

// Verifying and repairing use the same cursor operation: the first argument is true here and false
// in ExecuteRepairTable, and an index rebuild is not asked for.
void TDataQuery::ExecuteVerifyTable() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    Cursor.SetOnProgress(this, &CursorStepProgress);
    // With the result dropped below, the log is where the findings go, so it must be set before
    // the call.
    Cursor.SetOnLog(this, &TDataQuery::LogBridge);
    // Whether the table is sound is for the log lines to tell.
    (void)Cursor.RepairTable(true, false, true, true, false);
}

// Differs from ExecuteVerifyTable in the first argument and in passing on ForceIndexRebuild.
void TDataQuery::ExecuteRepairTable() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    Cursor.SetOnProgress(this, &CursorStepProgress);
    Cursor.SetOnLog(this, &TDataQuery::LogBridge);
    (void)Cursor.RepairTable(false, false, true, true, ForceIndexRebuild);
}

void TDataQuery::ExecuteUpgradeTable() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    Cursor.SetOnProgress(this, &CursorStepProgress);
    Cursor.SetOnLog(this, &TDataQuery::LogBridge);
    Cursor.UpgradeTable(true, true);
}

void TDataQuery::ExecuteDropTable() {
    if (IfExists && !TargetTableExists()) return;
    PrepareTarget(ResultCursor, true).DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
    if (IfExists && !TargetTableExists()) return;
    PrepareTarget(ResultCursor, true).RenameTable(NewTableName);
}

// Opens the table twice: first shared, to look for the index, then exclusively, to add it. With IF
// NOT EXISTS and an index of that name, the statement ends without having asked for exclusive use.
// The condition is about the index here, so the table itself is not looked for.
void TDataQuery::ExecuteCreateIndex() {
    const TIndexDescriptor& Definition = IndexDescriptors.front();
    TDataCursor& Cursor = PrepareTarget(ResultCursor, false);
    {
        TOpenCursorGuard Shared(Cursor);
        if (IfNotExists && Cursor.IndexExists(Definition.Name())) return;
        // Closed before Exclusive is changed, as the flag counts for the next open.
        Shared.Close();
    }
    Cursor.Exclusive = true;
    TOpenCursorGuard Open(Cursor);
    Cursor.SetOnPercent(this, &CursorPercent);
    Cursor.SetOnDataLost(this, &CursorDataLost);
    Cursor.AddSecondaryIndex(Definition, true);
    Open.Close();
}

// IF EXISTS covers both the table and the index: a missing table ends the statement before the
// open, a missing index skips the deletion.
void TDataQuery::ExecuteDropIndex() {
    if (IfExists && !TargetTableExists()) return;
    TDataCursor& Cursor = PrepareTarget(ResultCursor, true);
    TOpenCursorGuard Open(Cursor);
    if (CompareNames(IndexName, "PRIMARY") == 0) {
        // The primary index is addressed by an empty name. With IF EXISTS, a default primary index
        // counts as none and is left alone; without it, DeleteIndex is called in either case.
        if (!IfExists || !Cursor.HasDefaultPrimaryIndex()) Cursor.DeleteIndex("");
    } else if (!IfExists || Cursor.IndexExists(IndexName)) {
        Cursor.DeleteIndex(IndexName);
    }
    // Also reached when no index was deleted, so the cursor is closed the same way on both paths.
    Open.Close();
}

}  // namespace rezezo::sql
