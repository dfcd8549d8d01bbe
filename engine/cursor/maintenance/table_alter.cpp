// Altering a table: a new definition taken by the cheapest way that carries
// it, an update of the descriptors alone, a rebuild of the changed indexes
// in place, or a restructure that copies every record into a new table.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/percent_progress.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/expr/value_conversion.h"

namespace rezezo {

namespace {

// A LastAutoInc of this value in the definition means no new counter was given; AlterTable then
// puts the table's current one in its place.
constexpr std::uint32_t KeepLastAutoInc = 0xFFFFFFFF;
// Attempts at one record read while the cache reports a change; an
// exclusive cursor sees none, so running out means the file is damaged.
constexpr int ReadAttempts = 16;

// Passed to the data lost handler as plain integers, together with a text whose meaning depends on
// the cause.
enum TDataLostCause : std::int32_t {
    // Failures of no other kind; the text is empty.
    CauseOther = 0,
    // A unique index already holds the key; the text is that index's name.
    CauseDuplicate = 1,
    // A minimum, maximum or required rule of the new definition refuses the record; the text is
    // the field's name.
    CauseConstraint = 2,
    // The new definition has no field with the old field's number. It is reported per record, not
    // once per table, until the handler asks for no more questions.
    CauseDropped = 3,
    // The value has no form in the new type or does not fit its size; the text is the field's
    // name.
    CauseNotConverted = 4,
};

// Equality is what CompareNames calls equal. A difference it ignores does not force a copy of the
// table; AlterDescriptive still stores the new text.
bool SameText(const std::string& A, const std::string& B) { return CompareNames(A, B) == 0; }

// Finds a field by the number it carries, which need not be its position in the list. The pointer
// leads into Fields and holds as long as that vector is unchanged; null means no such field.
const TFieldDescriptor* FieldWithNumber(const std::vector<TFieldDescriptor>& Fields, std::int16_t Number) {
    for (const TFieldDescriptor& F : Fields)
        if (F.FieldNo() == Number) return &F;
    return nullptr;
}

// Builds a list that LocaleListsEqual can compare. Callers give both lists the definition's
// locale, which is also the table's there, since a changed locale leads to a restructure.
TLocaleStringList WordList(std::uint32_t Locale, const std::vector<std::string>& Words) {
    TLocaleStringList List;
    List.SetLocaleID(Locale);
    for (const std::string& W : Words) List.Add(W);
    return List;
}

bool IsBinaryType(std::uint8_t Type) { return Type == TypeBytes || Type == TypeVarBytes; }

// A directory opened for the run and a flag for the password it lent the
// session; both undone when the scope ends, on every path.
class TLentPassword {
public:
    // Added is set only when the password was not known to the session before, so the destructor
    // leaves alone one that the session already had.
    TLentPassword(TDataSession& Session, bool Encrypted, const std::string& Text) : Session(Session), Text(Text) {
        if (Encrypted && !Session.PasswordExists(Text)) {
            Session.AddPassword(Text);
            Added = true;
        }
    }
    // Destructors run during unwinding too, where a second exception would end the program; a
    // failing removal is therefore swallowed.
    ~TLentPassword() {
        if (!Added) return;
        try {
            Session.RemovePassword(Text);
        } catch (...) {
            // The run's own outcome is the caller's.
        }
    }
    // A copy would carry Added along and remove the password twice.
    TLentPassword(const TLentPassword&) = delete;
    TLentPassword& operator=(const TLentPassword&) = delete;

private:
    TDataSession& Session;
    // A copy of its own, so the removal names the same password that was added whatever becomes of
    // the caller's string.
    std::string Text;
    bool Added = false;
};

}  // namespace

// ---- Comparisons ----

bool TDataCursor::FieldDefChanged(const TFieldDescriptor& Old, const TFieldDescriptor& New) {
    // True when the stored records must be copied to carry the new field. The number is compared
    // as well, so fields that only change places also count as changed. What is not compared here,
    // such as the field's name, can be stored by a descriptive update.
    if (Old.FieldNo() != New.FieldNo() || Old.EngineDataType() != New.EngineDataType() ||
        Old.PhysicalSize() != New.PhysicalSize() || Old.PhysicalDecimals() != New.PhysicalDecimals() ||
        Old.Required() != New.Required() || Old.CharCase() != New.CharCase() ||
        Old.Compression() != New.Compression())
        return true;
    if (!SameText(Old.DefaultValue(), New.DefaultValue()) || !SameText(Old.MinValue(), New.MinValue()) ||
        !SameText(Old.MaxValue(), New.MaxValue()))
        return true;
    // Turning a plain integer into a counter takes a copy: the values are
    // kept and the counter raised to them.
    return New.EngineDataSubType() == SubTypeAutoInc && Old.EngineDataSubType() == 0;
}

// True when the index must be refilled to match New. Key fields are compared by number and then by
// definition, because a key built from a field whose type or size changed is no longer the same
// key. Both descriptors must use the numbers of the old table. Raises REZEZO_OUTOFRANGE when New
// names a field that Fields lacks.
bool TDataCursor::IndexDefChanged(const TIndexDescriptor& Stored, const TIndexDescriptor& New,
                                  const std::vector<TFieldDescriptor>& Fields) {
    std::array<const TFieldDescriptor*, MaxKeyFields> NewFields{};
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = New.FieldNumber(k);
        // A zero number ends the key's field list.
        if (Number == 0) break;
        // The record ID and record hash are key parts without a field descriptor, so there is
        // nothing to look up; their slot stays null and the second loop skips it too.
        if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) continue;
        NewFields[k] = FieldWithNumber(Fields, Number);
        if (NewFields[k] == nullptr) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(Number));
    }
    // The whole-index descending option orders no key, but only a rebuild
    // stores it.
    if (Stored.KeyLength() != New.KeyLength() || Stored.FieldCount() != New.FieldCount() ||
        Stored.CaseInsensitive() != New.CaseInsensitive() || Stored.Unique() != New.Unique() ||
        Stored.Compression() != New.Compression() || Stored.Descending() != New.Descending())
        return true;
    TDataTable& T = OpenTable();
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = Stored.FieldNumber(k);
        // From here on both indexes have the same number in slot k, so NewFields[k] was filled by
        // the first loop unless the number is one of the two skipped below.
        if (Number != New.FieldNumber(k) || Stored.FieldDescending(k) != New.FieldDescending(k)) return true;
        if (Number == 0) break;
        if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) continue;
        const TFieldDescriptor* Old = T.GetFieldDesc(Number);
        if (Old == nullptr || FieldDefChanged(*Old, *NewFields[k])) return true;
    }
    return false;
}

// ---- Renumbering ----

void TDataCursor::MapIndexFieldsToPositions(TIndexDescriptor& Index) {
    // Replaces the field numbers in a key by the positions of those fields. With field 2 of four
    // dropped, the new table's fields carry 1, 3 and 4; a key on field 4 becomes a key on position
    // 3.
    TDataTable& T = OpenTable();
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = Index.FieldNumber(k);
        if (Number == 0) break;
        if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) continue;
        // Zero doubles as not found and as the loop's condition, so the search stops at the first
        // match.
        int Position = 0;
        for (int p = 1; p <= T.GetFieldCount() && Position == 0; ++p)
            if (T.GetFieldDesc(p)->FieldNo() == Number) Position = p;
        if (Position == 0) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(Number));
        Index.SetFieldNumber(k, std::int16_t(Position));
    }
}

// Ends a restructure: until now the new table's fields carried the old table's numbers so that
// values could be matched, and afterwards they are numbered 1 to the field count.
void TDataCursor::RenumberFields() {
    TDataTable& T = OpenTable();
    // Key fields first: their mapping reads the numbers the fields lose.
    for (std::uint32_t n = 0; n < IndexDescriptorCount; ++n) {
        // Slots between the last index and the text index hold no index to map; the text index has
        // a fixed slot and is always mapped.
        if (n > T.GetIndexCount() && n != TextIndexNumber) continue;
        TIndexDescriptor Index = T.GetIndexDesc(n);
        MapIndexFieldsToPositions(Index);
        T.UpdateIndexDesc(n, Index);
    }
    for (int p = 1; p <= T.GetFieldCount(); ++p) T.SetFieldNumber(p, std::int16_t(p));
}

// ---- The run ----

void TDataCursor::ReadPhysicalRecord(std::uint32_t Number, TRecord& Into) {
    // Reads by physical number, deleted records included, so callers must check the status. The
    // 16th failed attempt raises REZEZO_INDEXCORRUPT.
    TRecord* Stored = nullptr;
    int Attempt = 0;
    while (!GetRecordBuffer(Number, Stored, true, TReadDirection::Forward))
        if (++Attempt >= ReadAttempts) RaiseCursorError(REZEZO_INDEXCORRUPT);
    // The cache's buffer is held only for this copy; the caller works on its own record, which
    // later reads cannot change.
    Into.Assign(*Stored);
    ReleaseRecordBuffer(Stored);
}

// Reports one loss and takes the answer into State. Without a handler, or once it has set
// StopAsking, losses are accepted silently and Continue keeps its last value.
void TDataCursor::AskDataLost(TDataLostState& State, std::int32_t Cause, std::string_view Text) {
    if (State.StopAsking || !OnDataLost) return;
    // Preset before the question, so a handler that leaves the answer untouched lets the run go
    // on.
    State.Continue = true;
    OnDataLost.Procedure(OnDataLost.Owner, Cause, Text, State.Continue, State.StopAsking);
}

// Chooses the cheapest of three ways and completes D on the way: what the caller left open is
// filled from the table, so that it does not count as a change. The cursor must be closed and
// exclusive on entry, and it is closed again on return.
void TDataCursor::AlterTable(TTableDefinition& D, bool NoBackup, bool HasPercentHandler, bool HasDataLostHandler) {
    CommitBeforeMaintenance();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    // Rounded before validation and before the comparison with the table's sizes: 1,020 becomes
    // 1,024, which is then no change to a table of 1,024-byte pages.
    D.IndexPageSize = std::uint32_t(RoundUpTo8(D.IndexPageSize));
    D.BlobBlockSize = std::uint32_t(RoundUpTo8(D.BlobBlockSize));
    ValidateTableDefinition(D, false);
    // The handler flags tell the server which callbacks to forward.
    if (IsRemote()) return RemoteAlterTable(D, NoBackup, HasPercentHandler, HasDataLostHandler);

    // The run closes the cursor, and a restructure does so midway; the caller's handlers are put
    // back on both exits.
    const TSavedHooks Hooks = SaveHooks();
    OpenCursor();
    try {
        SetActiveIndex(NoIndex);
        TDataTable& T = OpenTable();
        // Temporary files go to the same database for a memory table; on disk they go to the
        // table's own directory if the engine is set so, otherwise to the session's private one.
        TOpenDirectoryOptions Where;
        if (Directory.IsMemory())
            Where.DatabaseName = Directory.DatabaseName;
        else if (Engine().CreateTempTablesInDatabase)
            Where.Directory = Directory.Path;
        else
            Where.Directory = GetSession().GetPrivateDir();
        TDirectoryScope Temp(GetSession(), Where);

        if (D.LastAutoInc == KeepLastAutoInc) D.LastAutoInc = T.GetLastAutoInc();
        // An empty stop word list is a valid choice, hence the separate flag. The two character
        // sets below have none: an empty set there means the stored one.
        if (!D.HasStopWords) {
            D.StopWords = GetStopWords();
            D.HasStopWords = true;
        }
        if (D.SpaceChars == TCharSet{}) D.SpaceChars = GetSpaceChars();
        if (D.IncludeChars == TCharSet{}) D.IncludeChars = GetIncludeChars();

        // These settings shape the whole table, so a difference in one of them means a copy. A
        // differing field count is settled here too, before the loop below pairs the fields by
        // position.
        bool Restructure = D.Encrypted != T.IsEncrypted() || D.Password != T.GetPassword() ||
                           D.IndexPageSize != T.GetIndexPageSize() || D.BlobBlockSize != T.GetBlobBlockSize() ||
                           D.LocaleID != T.GetLocaleID() || D.Fields.size() != T.GetFieldCount();
        for (std::size_t i = 0; i < D.Fields.size() && !Restructure; ++i)
            Restructure = FieldDefChanged(*T.GetFieldDesc(int(i) + 1), D.Fields[i]);
        if (Restructure) {
            AlterRestructure(D, *Temp, NoBackup);
        } else {
            const TLocaleStringList OldWords = WordList(D.LocaleID, GetStopWords());
            const TLocaleStringList NewWords = WordList(D.LocaleID, D.StopWords);
            // A differing index count already decides for a rebuild, so the loop below compares
            // descriptors only when both sides have the same number of indexes.
            bool Rebuild = D.IndexCount != T.GetIndexCount() || !LocaleListsEqual(D.LocaleID, &OldWords, &NewWords) ||
                           D.SpaceChars != GetSpaceChars() || D.IncludeChars != GetIncludeChars();
            for (std::uint8_t n = 0; n <= D.IndexCount && !Rebuild; ++n)
                Rebuild = IndexDefChanged(T.GetIndexDesc(n), D.Indexes[n], D.Fields);
            // The text index lies outside the counted range and needs its own comparison.
            if (!Rebuild)
                Rebuild = IndexDefChanged(T.GetIndexDesc(TextIndexNumber), D.Indexes[TextIndexNumber], D.Fields);
            if (Rebuild)
                AlterRebuildIndexes(D, *Temp, NoBackup);
            else
                AlterDescriptive(D);
        }
        // A restructure has closed the cursor before its swap; this close serves the other two
        // ways.
        CloseCursor();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // A failure of the close must not replace the error that ended the run.
        RunKeeping(First, [this] { CloseCursor(); });
        RestoreHooks(Hooks);
        std::rethrow_exception(First);
    }
    RestoreHooks(Hooks);
}

// ---- Descriptive update ----

TDataTableInfo TDataCursor::TableInfoOf(const TTableDefinition& D) {
    TDataTableInfo Info;
    Info.LocaleID = D.LocaleID;
    Info.UserMajorVersion = D.UserMajorVersion;
    Info.UserMinorVersion = D.UserMinorVersion;
    Info.Description = D.Description;
    Info.IndexPageSize = D.IndexPageSize;
    Info.BlobBlockSize = D.BlobBlockSize;
    Info.LastAutoInc = D.LastAutoInc;
    return Info;
}

// Writes the descriptors and table settings without touching a record or key, so the caller must
// have ruled out changes that need either. It is also the last step of an index rebuild.
void TDataCursor::AlterDescriptive(const TTableDefinition& D) {
    TDataTable& T = OpenTable();
    for (std::size_t i = 0; i < D.Fields.size(); ++i) T.UpdateFieldDesc(int(i) + 1, D.Fields[i]);
    for (std::uint8_t n = 0; n <= D.IndexCount; ++n) T.UpdateIndexDesc(n, D.Indexes[n]);
    TDataTableInfo Info = TableInfoOf(D);
    // As in a restructure the counter is only raised: a lower one would hand
    // out values the records hold already.
    Info.LastAutoInc = std::max(Info.LastAutoInc, T.GetLastAutoInc());
    T.SetTableInfo(Info, D.Encrypted, D.Password);
}

// ---- Index rebuild ----

void TDataCursor::AlterRebuildIndexes(TTableDefinition& D, TDataDirectory& Temp, bool NoBackup) {
    // Indexes that changed are emptied and marked, then one pass over the records fills all marked
    // ones together. A handler that stops the run, or an error, brings the old index file back;
    // the table's own descriptors are written at the very end, so they still match it.
    TDataTable& T = OpenTable();
    // Beside, the old file stays whole until the new one replaces it: its
    // copy is needed only as the backup the alter keeps.
    if (!ReplacesBeside(T) || !NoBackup) T.BackupIndexFile(Temp);
    // The indexes change in a copy of the index file, which replaces the
    // old one only when done: a kill halfway leaves the old indexes.
    try {
        BeginIndexReplacement(T, false);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [&] { T.RestoreIndexFile(Temp, true, true); });
        std::rethrow_exception(First);
    }
    // Which indexes the pass must fill, by index number, the text index included.
    std::array<bool, IndexDescriptorCount> Marked{};
    bool Stopped = false;
    const auto EmptyIndex = [&](std::uint8_t n) {
        // A root of zero means the index has no pages to free.
        const std::uint32_t Root = T.GetIndexRootPage(n);
        if (Root == 0) return;
        // The index is loaded for the freeing of its pages and unloaded afterwards, since its root
        // is about to be replaced.
        ReloadIndex(n);
        FreeIndexPages(Root);
        ReloadIndex(NoIndex);
    };
    try {
        // Taken before the removals, as the loops below need the count the table started with.
        const std::uint8_t OldCount = T.GetIndexCount();
        // From the top down, so the one removed is the last: going from 5 to 3 removes 5, then 4.
        for (std::uint8_t n = OldCount; n > D.IndexCount; --n) RemoveIndex(n, false, true);
        // Going from 3 to 5 adds 5, then 4. The comparison loop below then stops at 3, the lower
        // of the two counts.
        for (std::uint8_t n = D.IndexCount; n > OldCount; --n) {
            T.ReplaceSecondaryIndex(n, D.Indexes[n]);
            Marked[n] = true;
        }
        for (std::uint8_t n = 0; n <= std::min(OldCount, D.IndexCount); ++n) {
            if (!IndexDefChanged(T.GetIndexDesc(n), D.Indexes[n], D.Fields)) continue;
            EmptyIndex(n);
            // The primary index is dropped and added again; a secondary one is replaced under its
            // number.
            if (n == 0) {
                T.DeleteIndex(0, false);
                T.AddPrimaryIndex(D.Indexes[0]);
            } else {
                T.ReplaceSecondaryIndex(n, D.Indexes[n]);
            }
            Marked[n] = true;
        }
        const TLocaleStringList OldWords = WordList(D.LocaleID, GetStopWords());
        const TLocaleStringList NewWords = WordList(D.LocaleID, D.StopWords);
        // Stop words and character sets decide which words a text yields, so a change in them
        // invalidates the stored words even if the descriptor is the same.
        if (!LocaleListsEqual(D.LocaleID, &OldWords, &NewWords) || D.SpaceChars != GetSpaceChars() ||
            D.IncludeChars != GetIncludeChars() ||
            IndexDefChanged(T.GetIndexDesc(TextIndexNumber), D.Indexes[TextIndexNumber], D.Fields)) {
            EmptyIndex(TextIndexNumber);
            T.IndexFile.SetTextIndexDesc(D.Indexes[TextIndexNumber]);
            // The parameters must be in force before the pass, which cuts the records into words
            // by them; they are saved only once the pass is through.
            SetTextIndexParams(&D.StopWords, D.SpaceChars, D.IncludeChars);
            Marked[TextIndexNumber] = true;
        }
        T.SetIndexCount(D.IndexCount);

        // If indexes were merely removed, nothing is marked and the records need not be read.
        if (std::find(Marked.begin(), Marked.end(), true) != Marked.end()) {
            const std::uint32_t Physical = T.GetPhysicalRecordCount();
            TPercentProgress Progress(*this, Physical);
            TDataLostState State;
            std::vector<std::uint32_t> Duplicates;
            std::vector<std::uint8_t> Key(KeyImageSize);
            std::unique_ptr<TRecord> Buffer = T.AllocRecord();
            ReloadIndex(NoIndex);
            for (std::uint32_t r = 1; r <= Physical; ++r) {
                ReadPhysicalRecord(r, *Buffer);
                if (Buffer->GetStatus() == record_layout::StatusDeleted) {
                    Progress.Record(r);
                    continue;
                }
                try {
                    // Uniqueness first: a duplicate gets no key anywhere.
                    for (std::uint8_t n = 0; n <= D.IndexCount; ++n) {
                        // With indexes 0 and 2 marked and a collision in 2, the check raises
                        // before index 0 has received a key. A single loop would leave that key
                        // behind.
                        if (!Marked[n] || !IsUniqueIndex(n)) continue;
                        SetIndexNumber(n);
                        BuildKey(*Buffer, Key.data());
                        if (KeyExists(Key.data())) RaiseDuplicateKey();
                    }
                    for (std::uint8_t n = 0; n <= D.IndexCount; ++n) {
                        if (!Marked[n]) continue;
                        SetIndexNumber(n);
                        BuildKey(*Buffer, Key.data());
                        InsertKey(Key.data(), r);
                    }
                    if (Marked[TextIndexNumber]) RebuildRecordWords(*Buffer);
                } catch (const EREZEZOEngineError& E) {
                    const bool Duplicate = E.ErrorCode == REZEZO_KEYVIOL;
                    // KeyExists and InsertKey work on the index selected at that moment, so the
                    // error can name the index that refused the record.
                    AskDataLost(State, Duplicate ? CauseDuplicate : CauseOther, Duplicate ? E.ErrorIndexName : "");
                    // Noted only if the run goes on; after a stop the old indexes return and the
                    // record keeps its place in them.
                    if (Duplicate && State.Continue) Duplicates.push_back(r);
                } catch (const std::exception&) {
                    AskDataLost(State, CauseOther, "");
                }
                // Reached after a failure as well, so no half-finished index selection is carried
                // into the next read.
                SetIndexNumber(NoIndex);
                if (!State.Continue) {
                    Stopped = true;
                    break;
                }
                Progress.Record(r);
            }
            // Removed only now: a stop above has the index file alone to
            // put back.
            if (!Stopped) RemoveDuplicateRecords(Duplicates, Marked);
            Progress.Finish();
        }
        if (!Stopped) {
            // Saved before the replacement is finished, so that the new file takes over with the
            // parameters its words were cut by.
            if (TextParamsChanged) SaveTextIndexParams();
            FinishIndexReplacement(T);
        }
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        AbandonIndexReplacement(T);
        // Where the live file was worked in, the copy goes back.
        RunKeeping(First, [&] { T.RestoreIndexFile(Temp, ReplacesBeside(T), true); });
        // Cached pages may describe the abandoned file and would otherwise be taken for the
        // restored one.
        RunKeeping(First, [&] { T.DiscardBuffers(false, true, true); });
        // Clearing both flags drops the parameters set for the new file: they are loaded again
        // when next needed, and nothing is left to save.
        TextParamsLoaded = false;
        TextParamsChanged = false;
        std::rethrow_exception(First);
    }
    if (Stopped) {
        AbandonIndexReplacement(T);
        T.RestoreIndexFile(Temp, ReplacesBeside(T), true);
        T.DiscardBuffers(false, true, true);
        // The parameters of the restored file stand; the new ones are
        // never written.
        TextParamsLoaded = false;
        TextParamsChanged = false;
        // A stop is not an error: the alter ends quietly, and the field and table descriptors stay
        // as they were too.
        return;
    }
    T.RestoreIndexFile(Temp, true, NoBackup);
    // Only now, with the new indexes in place, do the descriptors change.
    AlterDescriptive(D);
}

// ---- Restructure ----

void TDataCursor::AlterRestructure(TTableDefinition& D, TDataDirectory& TempFolder, bool NoBackup) {
    // Copies the records one by one into a new table, converting each value, and swaps the tables
    // at the end. Until the swap the old table is only read, so a stop or an error just deletes
    // the new one.
    TDataTable& T = OpenTable();
    // On disk the new table is built beside the old one, so that it can be
    // moved over it whole (ReplaceTable).
    const bool Beside = ReplacesBeside(T);
    TDataDirectory& Temp = Beside ? Directory : TempFolder;
    const std::string TempName = Beside ? NewTableName(TableName)
                                        : ExtractBareFileName(Temp.GetTempTableName(), Engine().TableDataExtension);
    TLentPassword Lent(GetSession(), D.Encrypted, D.Password);
    // State, Progress and Created outlive the try block because the steps after it, or its
    // handler, still need them.
    TDataLostState State;
    std::unique_ptr<TPercentProgress> Progress;
    bool Created = false;
    try {
        std::unique_ptr<TDataCursor> Target = MakePrivateCursor(Temp, TempName, TableName);
        TTableDefinition New = D;
        // A table of that name left by an earlier run is replaced instead of stopping this one.
        New.ReplaceExisting = true;
        Target->CreateTable(New);
        // Set only after the creation has succeeded, so a failed one does not lead to a deletion
        // in the handler.
        Created = true;
        // Descriptors are found by the numbers the old fields carry until
        // the renumbering.
        Target->AlterMode = true;
        OpenForCopy(*Target);
        // Narrowed again before the close, while the table is still there.
        std::optional<TFillIndexCache> Wide(std::in_place, *Target);
        // Words are keyed under the numbers the renumbering gives.
        for (int p = 1; p <= Target->GetFieldCount(); ++p)
            Target->GetFieldDescAt(p)->SetSourceFieldNo(std::uint16_t(p));
        TRecordCopier Copier(*this, *Target, {});
        const std::uint32_t Physical = T.GetPhysicalRecordCount();
        Progress = std::make_unique<TPercentProgress>(*this, Physical);
        std::unique_ptr<TRecord> Old = T.AllocRecord();
        std::unique_ptr<TRecord> Work = Target->Table()->AllocRecord();
        std::vector<std::uint8_t> Value;
        for (std::uint32_t r = 1; r <= Physical && State.Continue; ++r) {
            ReadPhysicalRecord(r, *Old);
            if (Old->GetStatus() == record_layout::StatusDeleted) {
                Progress->Record(r);
                continue;
            }
            Target->InitRecord(*Work);
            try {
                // Runs over the old fields. A field that is new in the definition is met by none
                // of them and keeps what InitRecord gave it.
                for (int p = 1; p <= GetFieldCount() && State.Continue; ++p) {
                    const TFieldDescriptor& In = *GetFieldDescAt(p);
                    const TFieldDescriptor* Out = Target->GetPhysicalFieldDesc(In.FieldNo());
                    if (Out == nullptr) {
                        AskDataLost(State, CauseDropped, In.FieldName());
                        continue;
                    }
                    // The first call, without a buffer, only asks whether the value is null; the
                    // second one fetches it.
                    bool IsNull = true;
                    GetFieldValue(In, *Old, nullptr, IsNull);
                    if (IsNull) {
                        Target->PutFieldValue(*Out, *Work, nullptr, false, false);
                        continue;
                    }
                    if (In.EngineDataType() == TypeBLOB) {
                        if (Out->EngineDataType() == TypeBLOB)
                            Copier.CopyBlob(p, *Old, Out->FieldNo(), *Work);
                        else
                            AskDataLost(State, CauseNotConverted, In.FieldName());
                        continue;
                    }
                    // The conversion works in place, so the buffer must hold the value in both its
                    // old and its new form.
                    const std::size_t Size = std::max<std::size_t>(
                        {ValueBufferSize(In.EngineDataType(), In.EngineDataSubType(), In.PhysicalSize()),
                         ValueBufferSize(Out->EngineDataType(), Out->EngineDataSubType(), Out->PhysicalSize()),
                         256});
                    Value.assign(Size, 0);
                    GetFieldValue(In, *Old, Value.data(), IsNull);
                    // A longer text or byte string than the new size holds
                    // is lost, never cut.
                    bool Fits = true;
                    // The comparison is strict to leave room for the closing zero: for a new size
                    // of 10, nine characters fit and ten are lost.
                    if (In.EngineDataType() == TypeString && Out->EngineDataType() == TypeString)
                        Fits = strnlen(reinterpret_cast<const char*>(Value.data()), In.PhysicalSize()) <
                               Out->PhysicalSize();
                    // Trailing zeros may go: from 16 bytes to 10, the value fits if bytes 10 to 15
                    // are all zero.
                    if (IsBinaryType(In.EngineDataType()) && In.PhysicalSize() > Out->PhysicalSize())
                        Fits = std::all_of(Value.begin() + Out->PhysicalSize(), Value.begin() + In.PhysicalSize(),
                                           [](std::uint8_t B) { return B == 0; });
                    bool Converted = Fits && ConvertValue(In.EngineDataType(), In.PhysicalSize(),
                                                          In.PhysicalDecimals(), Out->EngineDataType(),
                                                          Out->PhysicalSize(), Out->PhysicalDecimals(), Value.data(),
                                                          Value.size());
                    // The length of a number or date as text is known only after the conversion,
                    // so it is checked here.
                    if (Converted && Out->EngineDataType() == TypeString && In.EngineDataType() != TypeString)
                        Converted = strnlen(reinterpret_cast<const char*>(Value.data()), Value.size()) <
                                    Out->PhysicalSize();
                    if (Converted)
                        Target->PutFieldValue(*Out, *Work, Value.data(), false, false);
                    else
                        AskDataLost(State, CauseNotConverted, In.FieldName());
                }
            } catch (...) {
                std::exception_ptr First = std::current_exception();
                // Blobs already opened for the unfinished record are let go before the error
                // travels on.
                RunKeeping(First, [&] { Target->FreeAllBlobs(true); });
                std::rethrow_exception(First);
            }
            if (!State.Continue) {
                // The handler stopped within a record, which is therefore not appended.
                Target->FreeAllBlobs(true);
                break;
            }
            // The record keeps its ID across the copy; the last ID given out is carried over after
            // the loop, so new records continue from there.
            Target->SetRecordID(*Work, GetRecordID(*Old));
            try {
                Target->AppendRecord(*Work, false, true, false, true, false);
            } catch (const EREZEZOEngineError& E) {
                // A refused record is left out of the new table, and the copy goes on unless the
                // handler stops it.
                Target->FreeAllBlobs(true);
                if (E.ErrorCode == REZEZO_KEYVIOL)
                    AskDataLost(State, CauseDuplicate, E.ErrorIndexName);
                else if (E.ErrorCode == REZEZO_MINVALERR || E.ErrorCode == REZEZO_MAXVALERR ||
                         E.ErrorCode == REZEZO_REQDERR)
                    AskDataLost(State, CauseConstraint, E.ErrorFieldName);
                else
                    AskDataLost(State, CauseOther, "");
            } catch (const std::exception&) {
                Target->FreeAllBlobs(true);
                AskDataLost(State, CauseOther, "");
            }
            Target->FreeAllBlobs(true);
            if (!State.Continue) break;
            Progress->Record(r);
            if (r % WriteBackRecords == 0) StartReplacementWriteBack(*Target->Table());
        }
        // The disk writes the records while the indexes are written.
        StartReplacementWriteBack(*Target->Table());
        if (State.Continue) {
            Target->RenumberFields();
            // The higher of the two counters wins: copied values may have raised the new table's
            // own above the one in the definition.
            Target->SetLastAutoInc(std::max(Target->Table()->GetLastAutoInc(), D.LastAutoInc));
            Target->SetLastRecordID(GetLastRecordID());
        }
        Wide.reset();
        Target->CloseCursor();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // Nothing of the old table has moved yet: the new one goes.
        if (Created) RunKeeping(First, [&] { Temp.DeleteTable(TempName); });
        std::rethrow_exception(First);
    }
    // The swap needs the old table closed; the last report comes after it.
    const auto Percent = OnPercent;
    CloseCursor();
    OnPercent = Percent;
    if (!State.Continue) {
        // Stopped by the handler: the old table stays as it is.
        Temp.DeleteTable(TempName);
    } else if (Beside) {
        ReplaceTable(Directory, TableName, TempName, !NoBackup);
    } else {
        // The old table must free its name before the new one can take it: it is deleted, or
        // renamed when a backup is to be kept.
        if (Directory.IsMemory() || NoBackup)
            Directory.DeleteTable(TableName);
        else
            Directory.RenameTable(TableName, &Directory, true, TableName);
        Temp.RenameTable(TempName, &Directory, false, TableName);
    }
    Progress->Finish();
}

}  // namespace rezezo
