// Whole-table maintenance on a cursor: delete, rename and empty.
#include "engine/core/data_engine.h"
#include "engine/core/text/path_names.h"
#include "engine/core/text/string_library.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

void TDataCursor::DeleteTable() {
    CommitBeforeMaintenance();
    CheckNotOpen();
    if (IsRemote()) return RemoteTableRequest(REQUEST_DELETETABLE, {TableName}, {});
    TTableFileHeader Header;
    std::string Password;
    GetDataHeader(Header, Password);
    Directory.DeleteTable(TableName);
}

void TDataCursor::RenameTable(std::string_view NewName) {
    CommitBeforeMaintenance();
    CheckNotOpen();
    // A blank name would leave the files as bare extensions, a table that
    // no listing shows any more.
    if (ExtractBareFileName(TrimBlanks(NewName), Engine().TableDataExtension).empty())
        RaiseCursorError(REZEZO_OSEACCES);
    if (IsRemote()) return RemoteTableRequest(REQUEST_RENAMETABLE, {TableName, std::string(NewName)}, {});
    TTableFileHeader Header;
    std::string Password;
    GetDataHeader(Header, Password);
    Directory.RenameTable(TableName, &Directory, false, NewName);
}

void TDataCursor::EmptyTable() {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckNotReadOnly();
    if (IsRemote()) return RemoteEmptyTable();
    TDataTable& T = OpenTable();
    // The parameters live in the index file: read before it is cut, they
    // are written back into the empty file at close.
    if (!TextParamsLoaded) LoadTextIndexParams();
    // Open values name chains of the old BLOB file.
    FreeAllBlobs(true);
    T.EmptyTable();
    TextParamsChanged = true;
    RecalcRange();
    SetToBegin();
}

void TDataCursor::RestoreHooks(const TSavedHooks& Saved) {
    OnProgress = Saved.Progress;
    OnLog = Saved.Log;
    OnPercent = Saved.Percent;
    OnDataLost = Saved.DataLost;
}

}  // namespace rezezo
