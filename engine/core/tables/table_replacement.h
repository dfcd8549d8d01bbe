// Whole-table work that never rewrites a table file in place: new files are
// written beside the old ones and moved over them only when complete, so
// that a kill or a power cut at any moment leaves the table wholly old or
// wholly new. Names and the marker's format: table_replacement_format.h.
//
// Durability: a new file is flushed (fsync) before the step that makes it
// the table's, and the folder after every rename or delete, so the order of
// the steps on disk is the order here. Each flush, rename and delete of a
// replacement also counts as a write for FileWriteObserver, the crash
// tests' seam.
//
// Tables of a memory folder have nothing to survive: their work stays in
// place.
#pragma once

#include <string>
#include <string_view>

namespace rezezo {

class TDataDirectory;
class TDataTable;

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
