/*
 * Starts an append run on a result table that is open, exclusive, local, empty and outside a
 * transaction, then ends it through End or on destruction.
 */
#include "engine/sql/results/result_append_run.h"

#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo::sql {

TResultAppendRun::TResultAppendRun(TDataCursor& Result) {
    if (!Result.Exclusive || Result.IsRemote() || !Result.IsOpen()) return;
    TDataTable& Table = *Result.Table();
    TBufferedFile& Data = Table.DataFile;
    if (!Data.Opened || Data.GetUnitCount() != 0 || Table.GetInTransaction()) return;
    Data.BeginAppendRun();
    if (Data.InAppendRun()) File = &Data;
}

TResultAppendRun::~TResultAppendRun() {
    try {
        End();
    } catch (...) {
        // The caller's error is the one that passes on.
    }
}

void TResultAppendRun::End() {
    // File is cleared first, so if EndAppendRun throws, the destructor does not end the run again.
    TBufferedFile* Ending = File;
    File = nullptr;
    if (Ending) Ending->EndAppendRun();
}

}  // namespace rezezo::sql
