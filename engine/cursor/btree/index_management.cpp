// Choosing the active index, and adding, removing and rebuilding indexes.
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_library.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/percent_progress.h"

namespace rezezo {

namespace {

// Remove's freed pages and rebuilt primary go to a copy of the index file
// that replaces the old one only when done: a kill halfway leaves the old
// indexes. Stand runs last, also after a failure.
template <class TRemove, class TStand>
void RemovingBeside(TDataTable& T, TRemove&& Remove, TStand&& Stand) {
    // Begun outside the try, so an error here goes straight to the caller: there is no copy yet to
    // abandon, and Stand does not run.
    BeginIndexReplacement(T, false);
    try {
        Remove();
        // Finishing sits inside the try, so a failure while the copy takes the old file's place is
        // cleaned up like a failure in Remove.
        FinishIndexReplacement(T);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // The copy is given up before the buffers are discarded and Stand runs, so that standing
        // reads the old index file and not pages changed for the copy.
        AbandonIndexReplacement(T);
        RunKeeping(First, [&] { T.DiscardBuffers(false, true, true); });
        RunKeeping(First, Stand);
        std::rethrow_exception(First);
    }
    Stand();
}

}  // namespace

namespace {

// Attempts at one page or record read while the cache reports a change; an
// exclusive cursor sees none, so running out means the file is damaged.
constexpr int ReadAttempts = 16;

// Strips spaces and control characters from both ends. The cast to unsigned char keeps bytes from
// 128 up from comparing as negative and being stripped too. The result points into the caller's
// text, so it must not outlive it; a text of blanks gives an empty view.
std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    return Text;
}

}  // namespace

// ---- Selection ----

void TDataCursor::ReloadIndex(std::uint8_t Number) {
    // The open selects its index after the recreated index file's reset:
    // until then the number names none.
    if (Number != NoIndex && Number != TextIndexNumber && Number > GetIndexCount()) {
        // The number is kept although no such index exists yet, so a later reload can read it back
        // from IndexNumber and select the real index.
        IndexNumber = Number;
        IndexInfo_ = &NoIndexInfo_;
        return;
    }
    // IndexNumber is first set to something other than Number: 0 when NoIndex is wanted, otherwise
    // NoIndex. SetIndexNumber then sees a change even if the same index is reloaded, which matters
    // after its definition or root page has changed.
    IndexNumber = static_cast<std::uint8_t>(Number == NoIndex ? 0 : NoIndex);
    SetIndexNumber(Number);
}

// Selects an index by number on a local cursor and keeps the current record. Number 0 is the
// primary and secondaries run from 1 to GetIndexCount, so with a count of 3 the numbers 0 to 3
// pass and 4 raises; NoIndex and TextIndexNumber are let through as special values.
void TDataCursor::SetActiveIndex(std::uint8_t Number) {
    CheckLocal("set index");
    if (Number == IndexNumber) return;
    if (Number != NoIndex && Number != TextIndexNumber && Number > GetIndexCount())
        RaiseCursorError(REZEZO_INVALIDINDEXNAME, {}, std::to_string(Number));
    SelectKeepingRecord(Number);
}

// Switches the index inside one read bracket. The range goes first because it belongs to the old
// index; filters and range are worked out again only once the new index is selected, and
// repositioning comes last because it depends on all of these.
void TDataCursor::SelectKeepingRecord(std::uint8_t Number) {
    BeginRead();
    try {
        ClearRange();
        SetIndexNumber(Number);
        RecalcFiltersActive();
        RecalcRange();
        Reposition();
    } catch (...) {
        // An error from EndRead is collected here and dropped, so the caller gets the error that
        // interrupted the switch.
        std::exception_ptr Ignored;
        RunKeeping(Ignored, [this] { EndRead(); });
        throw;
    }
    EndRead();
}

// Finds the index by trimmed name, trying the primary first, and raises if none matches. Asking
// for the index already active returns at once, before any range is cleared. A remote cursor hands
// the number and the name as given to the server side.
void TDataCursor::SetIndexName(std::string_view Name) {
    const std::string_view Wanted = Trimmed(Name);
    if (IndexNumber != NoIndex && CompareNames(Trimmed(IndexInfo_->Name), Wanted) == 0) return;
    const std::uint8_t Count = GetIndexCount();
    for (std::uint8_t n = 0; n <= Count; ++n) {
        if (CompareNames(Trimmed(GetIndexDesc(n).Name()), Wanted) != 0) continue;
        if (IsRemote()) {
            RemoteSetIndexName(n, Name);
            return;
        }
        SelectKeepingRecord(n);
        return;
    }
    RaiseCursorError(REZEZO_INVALIDINDEXNAME, {}, Name);
}

bool TDataCursor::IndexExists(std::string_view Name) const { return OpenTable().IndexExists(Name); }

std::uint8_t TDataCursor::GetIndexCount() const { return OpenTable().GetIndexCount(); }

const TIndexDescriptor& TDataCursor::GetIndexDesc(std::uint8_t Number) const {
    return OpenTable().GetIndexDesc(Number);
}

bool TDataCursor::HasDefaultPrimaryIndex() const { return OpenTable().HasDefaultPrimaryIndex(); }

// Puts the wanted fields into a scratch descriptor and takes the first index that matches,
// starting with the primary. Longer indexes count as well, as prefixes are allowed. Number is left
// untouched when the result is false.
bool TDataCursor::FindIndexForFields(std::uint8_t Count, const std::int16_t* FieldNumbers, bool CaseInsensitive,
                                     bool MatchDescending, std::uint8_t& Number) {
    TIndexDescriptor Wanted;
    const std::uint8_t Fields = static_cast<std::uint8_t>(std::min<std::size_t>(Count, MaxKeyFields));
    Wanted.SetFieldCount(Fields);
    for (std::size_t k = 0; k < Fields; ++k) Wanted.SetFieldNumber(k, FieldNumbers[k]);
    Wanted.SetCaseInsensitive(CaseInsensitive);
    const std::uint8_t Indexes = GetIndexCount();
    for (std::uint8_t n = 0; n <= Indexes; ++n) {
        if (IndexMatchesFields(Wanted, GetIndexDesc(n), MatchDescending, true)) {
            Number = n;
            return true;
        }
    }
    return false;
}

// Compares fields position by position, so order matters: with AllowPrefix, wanted fields 3, 5
// match an index on 3, 5, 7 but not one on 5, 3.
bool TDataCursor::IndexMatchesFields(const TIndexDescriptor& Wanted, const TIndexDescriptor& Index,
                                     bool MatchDescending, bool AllowPrefix) {
    bool HasString = false;
    std::size_t Fields = 0;
    // A field number of 0 ends the list. The same pass notes whether a string field is among them,
    // since case sensitivity makes no difference to a key without strings.
    for (; Fields < MaxKeyFields && Wanted.FieldNumber(Fields) != 0; ++Fields) {
        const TFieldDescriptor* Field = GetPhysicalFieldDesc(Wanted.FieldNumber(Fields));
        if (Field != nullptr && Field->EngineDataType() == TypeString) HasString = true;
    }
    if (Wanted.FieldCount() != Index.FieldCount() && !AllowPrefix) return false;
    if (MatchDescending && Wanted.Descending() != Index.Descending()) return false;
    if (HasString && Wanted.CaseInsensitive() != Index.CaseInsensitive()) return false;
    for (std::size_t k = 0; k < Fields; ++k) {
        // An index with fewer fields than wanted fails here even when prefixes are allowed, as its
        // number past the end is 0 and the wanted one is not.
        if (Wanted.FieldNumber(k) != Index.FieldNumber(k)) return false;
        if (MatchDescending && Wanted.FieldDescending(k) != Index.FieldDescending(k)) return false;
    }
    return true;
}

// ---- Adding ----

void TDataCursor::AddPrimaryIndex(const TIndexDescriptor& Definition, bool DropDuplicates,
                                  std::optional<bool> HasPercentHandler, std::optional<bool> HasDataLostHandler) {
    // A flag left out falls back to whether this cursor has the handler set. AddIndex passes these
    // flags on only for a remote cursor; a local build looks at the handlers themselves.
    AddIndex(true, Definition, DropDuplicates, HasPercentHandler.value_or(bool(OnPercent)),
             HasDataLostHandler.value_or(bool(OnDataLost)));
}

void TDataCursor::AddSecondaryIndex(const TIndexDescriptor& Definition, bool DropDuplicates,
                                    std::optional<bool> HasPercentHandler, std::optional<bool> HasDataLostHandler) {
    AddIndex(false, Definition, DropDuplicates, HasPercentHandler.value_or(bool(OnPercent)),
             HasDataLostHandler.value_or(bool(OnDataLost)));
}

// Checks the definition first, then either sends it to the server or builds the index locally. A
// local build ends in one of three ways: finished, stopped by the handler, or failed. The last two
// bring the old index file back, but only a failure raises an error.
void TDataCursor::AddIndex(bool Primary, const TIndexDescriptor& Definition, bool DropDuplicates,
                           bool HasPercentHandler, bool HasDataLostHandler) {
    TDataTable& T = OpenTable();
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckNotReadOnly();
    const std::string Name = Primary ? std::string("Primary") : Definition.Name();
    std::uint32_t Size = 0;
    std::uint8_t Fields = 0;
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = Definition.FieldNumber(k);
        if (Number == 0) break;
        Size += KeyFieldSize(Number, GetPhysicalFieldDesc(Number));
        ++Fields;
    }
    // A primary without fields skips the size check, while a secondary without fields still has to
    // pass it.
    if ((Size > 0 || !Primary) && !KeyFieldsSizeFits(Size, T.GetIndexPageSize()))
        RaiseCursorError(REZEZO_INVALIDKEY, {}, Name);
    // A primary can be defined only over the default one or over one with key length 0; any other
    // has to be deleted first.
    if (Primary && !T.HasDefaultPrimaryIndex() && T.GetIndexDesc(0).KeyLength() != 0)
        RaiseCursorError(REZEZO_PRIMARYKEYREDEFINE, {}, Name);
    if (IsRemote()) {
        // The server builds the index; the client's copy of the definition
        // carries the key length and field count the server stores.
        TIndexDescriptor Sent = Definition;
        Sent.SetKeyLength(std::uint16_t(Primary ? Size : KeyLengthOf(Size, Definition.Unique())));
        Sent.SetFieldCount(Fields);
        return RemoteAddIndex(Primary, Sent, HasPercentHandler, HasDataLostHandler);
    }

    // The build selects other indexes as it goes, so the number is noted now for standing on it
    // again at the end.
    const std::uint8_t Previous = IndexNumber;
    // The index is built in a copy of the index file that replaces the old
    // one only when done: a kill halfway leaves the old indexes.
    // Elsewhere (memory, temporary) the live file is worked in, behind a
    // copy that a failure or a stop puts back.
    const bool Beside = ReplacesBeside(T);
    if (Beside)
        BeginIndexReplacement(T, false);
    else
        T.BackupIndexFile(Directory);
    bool Stopped = false;
    try {
        std::uint8_t Built = 0;
        if (Primary) {
            // The old default primary's pages go back to the free chain
            // before the new definition forgets its root.
            const std::uint32_t OldRoot = T.GetIndexRootPage(0);
            if (OldRoot != 0) {
                ReloadIndex(0);
                FreeIndexPages(OldRoot);
            }
            T.AddPrimaryIndex(Definition);
        } else {
            T.AddSecondaryIndex(Definition);
            // A new secondary takes the last number, so the count read after adding is its own:
            // with two secondaries before, it becomes 3. A primary stays at 0.
            Built = T.GetIndexCount();
        }
        BuildIndex(Built, DropDuplicates, Stopped);
        // A stopped build must not replace the old file, since its index covers only part of the
        // records.
        if (!Stopped) FinishIndexReplacement(T);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        AbandonIndexReplacement(T);
        if (!Beside) RunKeeping(First, [&] { T.RestoreIndexFile(Directory, false, true); });
        RunKeeping(First, [&] { T.DiscardBuffers(false, true, true); });
        RunKeeping(First, [&] { StandAtBeginOf(Previous); });
        std::rethrow_exception(First);
    }
    if (Stopped) {
        AbandonIndexReplacement(T);
        if (!Beside) T.RestoreIndexFile(Directory, false, true);
        T.DiscardBuffers(false, true, true);
    } else if (!Beside) {
        // The index is complete, so this call passes true where the stop and failure paths pass
        // false to get the old file back.
        T.RestoreIndexFile(Directory, true, true);
    }
    StandAtBeginOf(Previous);
}

// Unlike SelectKeepingRecord, this gives up the current record and goes to the beginning. It
// reloads the index even if the number is unchanged, because the file or the definitions beneath
// it may have been replaced.
void TDataCursor::StandAtBeginOf(std::uint8_t Number) {
    ClearRange();
    ReloadIndex(Number);
    RecalcFiltersActive();
    RecalcRange();
    SetToBegin();
}

// Walks the physical record slots from 1 and inserts a key for each live record. Records refused
// as duplicates are collected by number and removed after the scan.
void TDataCursor::BuildIndex(std::uint8_t Number, bool DropDuplicates, bool& Stopped) {
    // Duplicates stay in the table until the scan is through: a stop then
    // only has the index file to put back.
    (void)DropDuplicates;
    TDataTable& T = OpenTable();
    Stopped = false;
    std::vector<std::uint32_t> Duplicates;
    const std::uint32_t Physical = T.GetPhysicalRecordCount();
    TPercentProgress Progress(*this, Physical, TPercentProgress::TRounding::Truncate);
    bool StopAsking = false;
    std::vector<std::uint8_t> Key(KeyImageSize);
    ReloadIndex(NoIndex);
    if (T.GetRecordCount() > 0) {
        for (std::uint32_t i = 1; i <= Physical; ++i) {
            if (ScanRecordKey(i, Number, Key.data())) {
                bool Continue = true;
                try {
                    // For a unique index the check raises the same kind of error as a violation
                    // inside InsertKey, so both reach the one handler below.
                    if (IndexInfo_->Unique && KeyExists(Key.data())) RaiseDuplicateKey();
                    InsertKey(Key.data(), i);
                } catch (const EREZEZOEngineError& E) {
                    // Only a key violation queues the record for removal. Continue starts as true,
                    // so with no handler set, or once the handler has set StopAsking, duplicates
                    // are queued without a question.
                    const bool Duplicate = E.ErrorCode == REZEZO_KEYVIOL;
                    if (!StopAsking && OnDataLost)
                        OnDataLost.Procedure(OnDataLost.Owner, Duplicate ? 1 : 0, Duplicate ? E.what() : "",
                                             Continue, StopAsking);
                    if (Continue && Duplicate) Duplicates.push_back(i);
                } catch (const std::exception&) {
                    if (!StopAsking && OnDataLost) OnDataLost.Procedure(OnDataLost.Owner, 0, "", Continue, StopAsking);
                }
                // ScanRecordKey leaves the built index selected after a live record; the next slot
                // is read with no index selected again.
                SetIndexNumber(NoIndex);
                if (!Continue) {
                    Stopped = true;
                    return;
                }
            }
            Progress.Record(i);
        }
    }
    std::array<bool, IndexDescriptorCount> Unkeyed{};
    // The duplicates got no key in this index. Their key value there belongs to the record that
    // was kept, so deleting by that value would hit the wrong entry.
    Unkeyed[Number] = true;
    RemoveDuplicateRecords(Duplicates, Unkeyed);
    Progress.Finish();
}

// Returns true for a live record, with Key filled and Index left selected for the caller's
// InsertKey. For a deleted slot it returns false and changes neither. The sixteenth failed read
// raises.
bool TDataCursor::ScanRecordKey(std::uint32_t Number, std::uint8_t Index, std::uint8_t* Key) {
    TRecord* Record = nullptr;
    int Attempt = 0;
    while (!GetRecordBuffer(Number, Record, true, TReadDirection::Forward))
        if (++Attempt >= ReadAttempts) RaiseCursorError(REZEZO_INDEXCORRUPT);
    const bool Live = Record->GetStatus() != record_layout::StatusDeleted;
    if (Live) {
        try {
            // The index has to be selected before BuildKey, which takes no index number and works
            // from the current one.
            SetIndexNumber(Index);
            BuildKey(*Record, Key);
        } catch (...) {
            ReleaseRecordBuffer(Record);
            throw;
        }
    }
    ReleaseRecordBuffer(Record);
    return Live;
}

// Takes each record out of everything that refers to it: blobs, words, then the keys of each index
// not marked in Unkeyed. The slot is freed last, because the keys to delete are built from the
// record's contents.
void TDataCursor::RemoveDuplicateRecords(const std::vector<std::uint32_t>& Numbers,
                                         const std::array<bool, IndexDescriptorCount>& Unkeyed) {
    std::vector<std::uint8_t> Key(KeyImageSize);
    for (const std::uint32_t Number : Numbers) {
        TRecord* Record = nullptr;
        int Attempt = 0;
        while (!GetRecordBuffer(Number, Record))
            if (++Attempt >= ReadAttempts) RaiseCursorError(REZEZO_INDEXCORRUPT);
        try {
            // Emptying a memo keeps its contents as read, whose words go
            // with the string fields' words; a word index being rebuilt
            // holds none of them, and a missing word is passed over.
            if (GetBlobFieldCount() > 0) {
                ClearRecordBlobs(*Record);
                RemoveRecordWords(*Record);
                AssignBlobIds(*Record, true);
                WriteChangedBlobs();
                StoreOpenBlobs(*Record, true);
                FreeAllBlobs(false);
            } else {
                RemoveRecordWords(*Record);
            }
            const std::uint8_t Count = GetIndexCount();
            for (std::uint8_t n = 0; n <= Count; ++n) {
                if (Unkeyed[n]) continue;
                SetIndexNumber(n);
                BuildKey(*Record, Key.data());
                DeleteKey(Key.data());
            }
            SetIndexNumber(NoIndex);
            DecRecordCount();
            FreeRecordSlot(*Record);
        } catch (...) {
            ReleaseRecordBuffer(Record);
            throw;
        }
        ReleaseRecordBuffer(Record);
    }
}

// ---- Removing ----

void TDataCursor::FreeIndexPages(std::uint32_t Number) { FreeIndexPagesAt(Number, 0); }

// Frees a subtree from the bottom up. The depth limit ends the descent with an error if damaged
// pointers form a loop.
void TDataCursor::FreeIndexPagesAt(std::uint32_t Number, std::size_t Depth) {
    if (Depth >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
    // Child numbers are copied so that the page can be released before descending. No page stays
    // pinned during the recursion, and the page is pinned again once its children are gone.
    std::vector<std::uint32_t> Children;
    TPage* Page = PinIndexPage(Number);
    if (Page->IsInner())
        for (std::uint32_t e = 1; e <= Page->GetEntryCount(); ++e) Children.push_back(Page->GetEntryPointer(e));
    ReleaseIndexPage(Page);
    for (std::uint32_t Child : Children) FreeIndexPagesAt(Child, Depth + 1);
    Page = PinIndexPage(Number);
    FreeIndexPage(*Page);
    ReleaseIndexPage(Page);
}

// Frees the tree, drops the descriptor, and rebuilds index 0 if that was the one removed. The
// exclusive and read-only checks are left to the callers.
void TDataCursor::RemoveIndex(std::uint8_t Number, bool Rebuild, bool Remove) {
    TDataTable& T = OpenTable();
    // The client's table object holds descriptors only: the server frees
    // the pages and rebuilds the primary.
    if (IsRemote()) return T.DeleteIndex(Number, Remove);
    // A default primary keeps its tree: freeing it would leave index 0
    // empty over live records.
    const bool Default = Number == 0 && T.HasDefaultPrimaryIndex();
    if (Default) return;
    const std::uint8_t Previous = IndexNumber;
    const std::uint32_t Root = T.GetIndexRootPage(Number);
    if (Root != 0) {
        // The index is selected while its pages are freed, and this must come before
        // T.DeleteIndex, after which its descriptor and root can no longer be relied on.
        ReloadIndex(Number);
        FreeIndexPages(Root);
        ReloadIndex(Previous);
    }
    T.DeleteIndex(Number, Remove);
    // Index 0 has to cover all live records, so once its old definition is gone its keys are built
    // again from the record slots.
    if (Number == 0 && !Default && Rebuild) {
        ReloadIndex(0);
        RebuildPrimaryKeys();
    }
    // The active number may now lie past the last index: if 3 was active and the count falls to 2,
    // the primary takes over. Otherwise the same number is reloaded, as its descriptor may have
    // changed.
    if (IndexNumber != NoIndex && IndexNumber > T.GetIndexCount()) ReloadIndex(0);
    else ReloadIndex(IndexNumber);
}

void TDataCursor::DeleteIndex(std::string_view Name) {
    CheckExclusive();
    CheckNotReadOnly();
    const std::string_view Wanted = Trimmed(Name);
    const std::uint8_t Count = GetIndexCount();
    for (std::uint8_t n = 0; n <= Count; ++n) {
        if (CompareNames(Trimmed(GetIndexDesc(n).Name()), Wanted) != 0) continue;
        if (IsRemote()) return RemoteDeleteIndexes(n, Name);
        // The range depends on the active index, so it is cleared while that index still exists.
        // Afterwards the cursor stands at the beginning of the primary, whichever index was
        // deleted.
        ClearRange();
        RemovingBeside(OpenTable(), [&] { RemoveIndex(n, true, true); }, [this] { StandAtBeginOf(0); });
        return;
    }
    RaiseCursorError(REZEZO_INVALIDINDEXNAME, {}, Name);
}

void TDataCursor::DeleteAllIndexes() {
    CheckExclusive();
    CheckNotReadOnly();
    if (IsRemote()) return RemoteDeleteIndexes(std::nullopt, {});
    ClearRange();
    RemovingBeside(
        OpenTable(),
        [this] {
            // Counting down keeps the numbers of the indexes still to go unchanged by each
            // removal. The counter is an int because an unsigned one would stay at or above 0 and
            // the loop would not end. All removals share one replacement, so a failure brings
            // every index back.
            for (int n = GetIndexCount(); n >= 0; --n) RemoveIndex(static_cast<std::uint8_t>(n), true, true);
        },
        [this] { StandAtBeginOf(0); });
}


// ---- Rebuilding ----

void TDataCursor::RebuildPrimaryKeys() {
    // Fills index 0 from the record slots and expects its tree to be empty beforehand. Insert
    // errors are not caught here, so the first one ends the rebuild and reaches the caller.
    TDataTable& T = OpenTable();
    const std::uint8_t Previous = IndexNumber;
    const std::uint32_t Physical = T.GetPhysicalRecordCount();
    std::vector<std::uint8_t> Key(KeyImageSize);
    std::uint32_t Live = 0;
    ReloadIndex(NoIndex);
    for (std::uint32_t i = 1; i <= Physical; ++i) {
        if (!ScanRecordKey(i, 0, Key.data())) continue;
        ++Live;
        InsertKey(Key.data(), i);
        SetIndexNumber(NoIndex);
    }
    // The record count is set from what the scan found: 10 slots with 3 deleted give 7.
    T.SetRecordCount(Live);
    ReloadIndex(Previous);
}

void TDataCursor::ResetDefaultIndexes() {
    TDataTable& T = OpenTable();
    const std::uint8_t Previous = IndexNumber;
    BeginWrite();
    try {
        // A new file holds no primary definition, so the default one is
        // taken as a first definition.
        T.IndexFile.SetPrimaryIndexDesc(TIndexDescriptor::DefaultPrimary());
        // Index 0 is reloaded so that the cursor works with the definition just set before keys go
        // into it.
        ReloadIndex(0);
        RebuildPrimaryKeys();
        T.IndexFile.SetTextIndexDesc(TIndexDescriptor::TextIndex({}));
        T.IndexFile.MarkHeaderChanged();
        // The new index pages are flushed before IndexRecreated is cleared, so the flag stays set
        // if the flush fails.
        T.FlushBuffers(false, false, true);
        // Other cursors opening the table later find the defaults in place.
        T.IndexRecreated = false;
        // This can now select an index whose number ReloadIndex had only noted while the file was
        // being recreated.
        ReloadIndex(Previous);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [this] { EndWrite(); });
        std::rethrow_exception(First);
    }
    EndWrite();
}

}  // namespace rezezo
