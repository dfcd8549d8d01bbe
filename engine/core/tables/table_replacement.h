// Whole-table work that never rewrites a table file in place: new files are
// written beside the old ones and moved over them only when complete, so
// that a kill or a power cut at any moment leaves the table wholly old or
// wholly new. Names and the marker's format: table_replacement_format.h.
//
// Durability: a new file is flushed (fsync) before the step that makes it
// the table's. A single index file is then renamed over the old one and
// the folder flushed. A whole table's new files are all flushed before its
// marker is written, flushed and its folder flushed (the commit point);
// the renames and deletes after it are repeatable from the marker and need
// no flush each: one flush of the folder after the last makes them all
// durable before the marker goes. Each flush, rename and delete of a
// replacement also counts as a write for FileWriteObserver, the crash
// tests' seam.
//
// Tables of a memory folder have nothing to survive: their work stays in
// place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rezezo {

class TDataDirectory;
class TDataTable;

// Off in the product. The maintenance benchmark sets it, on its own thread,
// to time in the same run the in-place work that replacement took over:
// tables on disk are then worked as memory tables are (nothing written
// beside, no flush, no marker, no rename over, nothing looked for at the
// open), which a kill can leave half written.
extern thread_local bool BenchmarkWorksInPlace;

// ---- The index file rebuilt beside itself ----
// From Begin on, the writes to the index of table T (open, held
// exclusively) go to a new file beside it: holding only the header and
// descriptors as they stand in memory (Empty), or a copy of the index with
// every change written first. The old file is not touched. Finish writes
// the new file whole, flushes it and renames it over the old one. Abandon
// deletes it and takes the old file back, its header and descriptors read
// again; it does nothing when no replacement is under way. Where the work
// does not go beside (ReplacesBeside), Begin empties the index in place when
// Empty and the others do nothing.
void BeginIndexReplacement(TDataTable& T, bool Empty);
// Whether T's work goes beside its files: not for a memory table, nor for a
// temporary one (scratch files that go at their close).
bool ReplacesBeside(const TDataTable& T);
void FinishIndexReplacement(TDataTable& T);
void AbandonIndexReplacement(TDataTable& T) noexcept;
bool IndexReplacementUnderway(const TDataTable& T);

// ---- A whole table ----
// The name of the new table built beside table Name (in its folder).
std::string NewTableName(std::string_view Name);
// For a new table built beside another (named by NewTableName): starts
// the write-back of what its data and BLOB files hold so far, without
// waiting, so that the disk writes them while the work goes on and the
// flush before the swap finds less to wait for. Nothing for another table.
void StartReplacementWriteBack(const TDataTable& New);
// A fill of such a table calls it after every so many records, and once
// when its records are all written.
inline constexpr std::uint32_t WriteBackRecords = 16384;
// Moves the complete table NewName of Directory over its table Name; the
// old files become backups when KeepBackup (under the upgrade's backup
// extensions when Upgrade), else they go. Both must be closed. The new
// files are flushed, then the marker written and flushed (the commit
// point), then the steps run and the marker goes.
void ReplaceTable(TDataDirectory& Directory, std::string_view Name, std::string_view NewName, bool KeepBackup,
                  bool Upgrade = false);

// At the open of table Name of the disk folder Path, before its files are
// read: the steps of a whole marker finished, a torn marker dropped with
// the new files it names.
void RecoverReplacement(const std::string& Path, std::string_view Name);
// Whether table Name of the disk folder Path has a whole marker: a swap
// that reached its commit point and was cut off, which its next open
// finishes. Such a table exists even while its data file is moved aside.
bool ReplacementPending(const std::string& Path, std::string_view Name);
// At an exclusive open, or a creation: the new files of a killed operation
// that never reached its commit point deleted.
void RemoveReplacementLeftovers(const std::string& Path, std::string_view Name);

// Before a creation under names given to T's files: raises the refusal
// of an exclusive open (11013) when another opener holds one of the
// existing files it would replace, so that nothing is written.
void CheckCreationTargets(TDataTable& T);
// The files of a table being created are written as new files (their names
// end in the new-file suffix) and published here at the table's first
// close, once written back: the index and BLOB files first, the data file
// last, since a table exists when its data file does. Creating over an
// existing table goes through the marker. Each file is opened again under
// its own name, the caches kept. Nothing happens for a table whose data
// file is not a new one.
void PublishCreatedTable(TDataTable& T);

}  // namespace rezezo
