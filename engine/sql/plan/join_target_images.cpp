/*
 * Holds the data files of open, local join targets in memory once their probes have read enough
 * records, and lets them go on destruction. The constructor lists each data table once, even when
 * several joins lead to it; Consider then weighs the records read since the last judgement against
 * the file's size.
 */
#include "engine/sql/plan/join_target_images.h"

#include <algorithm>

#include "engine/core/read_lock_try.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"

namespace rezezo::sql {

TJoinTargetImages::TJoinTargetImages(TDataQuery& Query) {
    for (const auto& Source : Query.SourceTables)
        for (const auto& Join : Source->Joins) {
            TDataCursor* Cursor = Join->Target->Cursor();
            if (Cursor == nullptr || !Cursor->IsOpen() || Cursor->IsRemote()) continue;
            TDataTable* Table = Cursor->Table();
            if (Table == nullptr || std::any_of(Targets_.begin(), Targets_.end(),
                                                [Table](const TTarget& Each) { return Each.Table == Table; }))
                continue;
            Targets_.push_back({Join->Target, Table, Join->Target->RecordsRead});
        }
}

TJoinTargetImages::~TJoinTargetImages() {
    for (const TTarget& Target : Targets_)
        if (Target.Taken) Target.Table->DataFile.DropHeldImage();
}

void TJoinTargetImages::Consider() {
    for (TTarget& Target : Targets_) {
        TBufferedFile& File = Target.Table->DataFile;
        if (!File.Opened || File.HoldsImage() || Target.Table->GetInTransaction()) continue;
        const std::uint64_t Read = Target.Source->RecordsRead - Target.JudgedAt;
        const std::int64_t End = File.GetEndOffset();
        // A 1 MiB file needs 256 records: 256 * 4096 = 1048576. Failing here leaves JudgedAt
        // alone, so the reads go on adding up.
        if (End <= 0 || std::uint64_t(End) > ImageBudget || Read * BytesPerRecord < std::uint64_t(End)) continue;
        Target.JudgedAt = Target.Source->RecordsRead;
        // JudgedAt has moved already, so the next try waits for as many reads again.
        if (TableTransactionByteTaken(*Target.Table)) continue;
        if (File.HoldImage(ImageBudget, ImageWindow)) Target.Taken = true;
    }
}

}  // namespace rezezo::sql
