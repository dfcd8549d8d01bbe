// Table maintenance on a client's cursor: the data header, creating,
// altering, verifying, upgrading, emptying, deleting, renaming, optimising
// and copying tables, and text import and export.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/text/path_names.h"
#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/server/requests/cursor_hooks.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

// A table the request names rather than the cursor's open one: the right
// first, then the name (SetTableName keeps only the file name, so no path
// in it leaves the database's folder), and the operation opens the table
// itself, exclusively and writable.
void PrepareNamedTable(TServerThread& Thread, TDataCursor& Cursor, TDatabaseRight Right, std::string_view Name) {
    Thread.EngineSession().CheckDatabaseRight(&Cursor.Directory, Right);
    Cursor.SetTableName(Name);
    Cursor.Exclusive = true;
    Cursor.ReadOnly = false;
}

}  // namespace

void TServerThread::HandleGetDataHeader() {
    const TTableRequest Wanted = ReadTableRequest(Request(), 1, 0);
    TCursorUse Cursor(*this, Wanted.Handle);
    Cursor->SetTableName(Wanted.Texts[0]);
    TTableFileHeader Header;
    TDataHeaderReply Answer;
    Cursor->GetDataHeader(Header, Answer.Password);
    std::copy(Header.Bytes.begin(), Header.Bytes.end(), Answer.Header.begin());
    SetReplyCode(0);
    BeginReply();
    WriteDataHeaderReply(Reply(), Answer);
    EncodeReply();
}

void TServerThread::HandleCreateTable() {
    TCreateTableRequest Wanted = ReadCreateTable(Request());
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drCreate, Wanted.TableName);
    Cursor->Options.TemporaryExtensions = Wanted.TemporaryExtensions;
    Cursor->CreateTable(Wanted.Definition);
    ReplyDone();
}

void TServerThread::HandleAlterTable() {
    TAlterTableRequest Wanted = ReadAlterTable(Request());
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drAlter, Wanted.TableName);
    if (Wanted.HasPercentHandler) InstallPercentHook(*Cursor, *this);
    if (Wanted.HasDataLostHandler) InstallDataLostHook(*Cursor, *this);
    Cursor->AlterTable(Wanted.Definition, Wanted.NoBackup, Wanted.HasPercentHandler, Wanted.HasDataLostHandler);
    ReplyDone();
}

void TServerThread::HandleRepairTable() {
    // VerifyOnly, AfterUpgrade, HasProgressHandler, HasLogHandler,
    // ForceIndexRebuild.
    const TTableRequest Wanted = ReadTableRequest(Request(), 1, 5);
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drMaintain, Wanted.Texts[0]);
    const std::vector<bool>& F = Wanted.Flags;
    InstallProgressHooks(*Cursor, *this, F[2], F[3]);
    const bool Sound = Cursor->RepairTable(F[0], F[1], F[2], F[3], F[4]);
    SetReplyCode(0);
    BeginReply();
    WriteFlagItem(Reply(), Sound);
    EncodeReply();
}

void TServerThread::HandleUpgradeTable() {
    const TTableRequest Wanted = ReadTableRequest(Request(), 1, 2);
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drMaintain, Wanted.Texts[0]);
    InstallProgressHooks(*Cursor, *this, Wanted.Flags[0], Wanted.Flags[1]);
    Cursor->UpgradeTable(Wanted.Flags[0], Wanted.Flags[1]);
    ReplyDone();
}

void TServerThread::HandleEmptyTable() {
    const TTableRequest Wanted = ReadTableRequest(Request(), 0, 0);
    TCursorUse Cursor(*this, Wanted.Handle);
    EngineSession().CheckDatabaseRight(&Cursor->Directory, drDelete);
    RequireOpen(*Cursor);
    Cursor->EmptyTable();
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleDeleteTable() {
    const TTableRequest Wanted = ReadTableRequest(Request(), 1, 0);
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drDrop, Wanted.Texts[0]);
    Cursor->DeleteTable();
    ReplyDone();
}

void TServerThread::HandleRenameTable() {
    const TTableRequest Wanted = ReadTableRequest(Request(), 2, 0);
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drRename, Wanted.Texts[0]);
    // The new name, too, only as a file name of this folder.
    Cursor->RenameTable(ExtractBareFileName(Wanted.Texts[1], Engine().TableDataExtension));
    ReplyDone();
}

void TServerThread::HandleOptimizeTable() {
    // Table, index name; NoBackup, HasPercentHandler.
    const TTableRequest Wanted = ReadTableRequest(Request(), 2, 2);
    TCursorUse Cursor(*this, Wanted.Handle);
    PrepareNamedTable(*this, *Cursor, drMaintain, Wanted.Texts[0]);
    if (Wanted.Flags[1]) InstallPercentHook(*Cursor, *this);
    const std::uint32_t Written = Cursor->OptimizeTable(Wanted.Texts[1], Wanted.Flags[0], Wanted.Flags[1]);
    SetReplyCode(0);
    BeginReply();
    WriteRunCount(Reply(), Written);
    EncodeReply();
}

void TServerThread::HandleCopyTable() {
    // Target database, target table; CopyIndexes, HasPercentHandler.
    const TTableRequest Wanted = ReadTableRequest(Request(), 2, 2);
    TCursorUse Cursor(*this, Wanted.Handle);
    // The right that counts is create on the target: the copy finds it
    // through the session's directory hook, which demands it there.
    if (Wanted.Flags[1])
        InstallPercentHook(*Cursor, *this);
    else
        Cursor->SetOnPercent(nullptr, nullptr);
    Cursor->CopyTable(Wanted.Texts[0], Wanted.Texts[1], Wanted.Flags[0], Wanted.Flags[1]);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleTextTransfer(bool Import) {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TTextTransferRequest Wanted = ReadTextTransfer(Request(), Cursor->KeyLength());
    if (Import) EngineSession().CheckDatabaseRight(&Cursor->Directory, drInsert);
    // Decided before any file is opened.
    const std::string File = ClientFileName(Cursor->Directory, Wanted.FileName);
    SyncPosition(*Cursor, Wanted.Position);
    if (Wanted.HasPercentHandler) InstallPercentHook(*Cursor, *this);
    std::vector<const TFieldDescriptor*> Fields;
    for (const auto& Field : Wanted.Fields) Fields.push_back(Field ? &*Field : nullptr);
    const auto Run = Import ? &TDataCursor::ImportTable : &TDataCursor::ExportTable;
    const std::uint32_t Count =
        ((*Cursor).*Run)(File, Wanted.Delimiter, std::uint16_t(Fields.size()), Fields.data(), Wanted.DateFormat,
                         Wanted.TimeFormat, Wanted.DecimalSeparator, Wanted.HeaderLine, Wanted.HasPercentHandler);
    ReplyCursorState(*this, *Cursor, [Count](TRemoteItemWriter& W) { WriteRunCount(W, Count); });
}

void TServerThread::HandleImportTable() { HandleTextTransfer(true); }

void TServerThread::HandleExportTable() { HandleTextTransfer(false); }

}  // namespace rezezo
