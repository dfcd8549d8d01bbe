// Row helpers shared by the canned SELECT's generators: a zeroed row of the
// result cursor, appending and dropping rows so that no value opened for a
// row outlives it, and a body whose restoring step runs on every exit.
#pragma once

#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "engine/core/keep_first_error.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo::sql {

inline constexpr std::string_view GroupByIndexName = "GroupBy";

inline std::unique_ptr<TRecord> NewRow(TDataCursor& Cursor) {
    auto Row = Cursor.Table()->AllocRecord();
    Row->SetSize(Cursor.GetRecordSize());
    std::memset(Row->Data.get(), 0, Row->DataSize);
    return Row;
}

// Body, then Restore; Restore also runs when Body fails, and the first
// failure is the one that passes on.
template <class TBody, class TRestore>
inline bool Restoring(TBody&& Body, TRestore&& Restore) {
    bool Result = false;
    try {
        Result = Body();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, Restore);
        std::rethrow_exception(First);
    }
    Restore();
    return Result;
}

// The edit compares the record with the one read: read it first.
inline void DeleteCurrentRow(TDataCursor& Cursor, TRecord& Work) {
    Cursor.GetCurRecord(Work, false);
    Cursor.GetCurRecord(Work, true);
    Cursor.DeleteRecord(Work, false);
}

inline void DeleteLastRow(TDataCursor& Cursor, TRecord& Work) {
    Cursor.SetToEnd();
    if (Cursor.GetPriorRecord(Work.Data.get()) != 0) return;
    DeleteCurrentRow(Cursor, Work);
}

inline void AppendRow(TDataCursor& Cursor, TRecord& Row, bool ComputeHash) {
    try {
        Cursor.AppendRecord(Row, false, ComputeHash, false, false, false);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [&] { Cursor.DropRecordBlobs(Row); });
        std::rethrow_exception(First);
    }
    Cursor.FreeRecordBlobs(Row);
}

// A row that is not kept lets go of the values opened for it.
inline void DiscardRow(TDataCursor& Cursor, TRecord& Row) {
    if (Cursor.GetBlobFieldCount() != 0) Cursor.DropRecordBlobs(Row);
}

}  // namespace rezezo::sql
