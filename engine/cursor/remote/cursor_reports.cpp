/*
 * Fills the two reports from a cursor and the table beneath it. Both functions first fetch the
 * table through one helper, which raises an error if none is open, then copy values out one by
 * one. The results are filled in afresh at each call, so they show the cursor as it stood then.
 */
#include "engine/cursor/remote/cursor_reports.h"

#include <algorithm>

#include "engine/core/error_codes.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

TDataTable& TableOf(TDataCursor& Cursor) {
    // The dereference below relies on CheckError throwing here.
    if (Cursor.Table() == nullptr) Cursor.CheckError(REZEZO_OSENOENT);
    return *Cursor.Table();
}

}  // namespace

TCursorState CursorStateOf(TDataCursor& Cursor) {
    TDataTable& Table = TableOf(Cursor);
    TCursorState State;
    State.RecordNumber = std::uint32_t(Cursor.GetRecordNumber());
    State.PhysicalRecordNumber = std::uint32_t(Cursor.GetPhysicalRecordNumber());
    State.RecordCount = std::uint32_t(Cursor.GetRecordCount());
    State.Counters.PhysicalRecordCount = Table.GetPhysicalRecordCount();
    State.Counters.LastAutoInc = Table.GetLastAutoInc();
    State.Counters.LastUpdated = Table.GetLastUpdated();
    // The table's own count, kept beside the cursor's count above.
    State.Counters.RecordCount = Table.GetRecordCount();
    Cursor.GetBookmark(State.Key);
    State.Bof = Cursor.Bof();
    State.Eof = Cursor.Eof();
    return State;
}

TTableStructure TableStructureOf(TDataCursor& Cursor) {
    TDataTable& Table = TableOf(Cursor);
    TTableStructure Structure;
    Structure.ReadOnly = Table.ReadOnly;
    Structure.StateFlag = Table.ReadOnlyAttribute ? 1 : 0;
    TTableFileHeader Header;
    Cursor.GetDataHeader(Header, Structure.Password);
    std::copy(Header.Bytes.begin(), Header.Bytes.end(), Structure.DataHeader.begin());
    // Field numbers start at 1, so the count itself is included.
    for (int i = 1; i <= int(Table.GetFieldCount()); ++i)
        Structure.Fields.push_back(*Cursor.GetPhysicalFieldDescAt(i));
    Header = Table.GetIndexHeader();
    std::copy(Header.Bytes.begin(), Header.Bytes.end(), Structure.IndexHeader.begin());
    // The index count leaves out the primary index at 0: a count of 1 gives descriptors 0 and 1.
    for (std::uint8_t n = 0; n <= Table.GetIndexCount(); ++n) Structure.Indexes.push_back(Table.GetIndexDesc(n));
    Structure.TextIndex = Table.GetIndexDesc(TDataCursor::TextIndexNumber);
    Header = Table.GetBlobHeader();
    std::copy(Header.Bytes.begin(), Header.Bytes.end(), Structure.BlobHeader.begin());
    return Structure;
}

}  // namespace rezezo
