// TREZEZODataSet: the filter properties as cursor filters, find through
// them, the key buffers as the cursor's range, and switching the index.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_dataset.h"

namespace rezezo::dataset {

// ---- Filters ----

TFilter* TREZEZODataSet::CreateExpressionFilter(const std::string& Text, TFilterOptions Options) {
    // The text is converted before the cursor is touched, so a character the engine's code page
    // lacks raises here and leaves the filters in the cursor as they were.
    const std::string Engine = ToEngineText(Text, "the filter");
    return EngineCursor->AddFilter(nullptr, Engine.c_str(), nullptr, true, nullptr, false, true,
                                   Options.Contains(foCaseInsensitive), Options.Contains(foNoPartialCompare));
}

// Passes this as the owner, which the cursor hands back to FilterRecordCallback on each call. The
// handler itself is not bound here: FilterRecord looks up OnFilterRecord each time it runs.
TFilter* TREZEZODataSet::CreateCallbackFilter() {
    return EngineCursor->AddFilter(this, nullptr, nullptr, false, &TREZEZODataSet::FilterRecordCallback, true, true,
                                   false, false);
}

// Puts New in the slot and drops the filter that was there. New may be null, which just empties
// the slot. Callers build New first, so that a text the engine refuses throws while the old filter
// is still in its slot and in force.
void TREZEZODataSet::ReplaceFilter(TFilter*& Slot, TFilter* New) {
    const bool On = Filtered() || FindMode;
    if (On)
        CursorPosChanged();
    TFilter* Old = Slot;
    // The slot changes before the drop, so it does not point to a dropped filter even if
    // DropFilter throws.
    Slot = New;
    // The cursor takes a null filter for all of them: only real ones go.
    if (Old != nullptr)
        EngineCursor->DropFilter(Old);
    // With neither Filtered nor FindMode on, the new filter would sit in the slot inactive. The
    // time is added, not assigned, so that the expression's and the handler's share sum up;
    // callers zero FilterTime beforehand.
    if (On && New != nullptr) {
        EngineCursor->ActivateFilter(New);
        FilterTime += EngineCursor->GetFilterTime();
    }
}

// Builds both filters afresh from the current properties. ReplaceFilter activates them only when
// Filtered or FindMode is already set, so callers set their flag before calling this.
void TREZEZODataSet::ActivateFilters() {
    FilterTime = 0;
    if (EngineCursor == nullptr)
        return;
    // Filters left inactive by DeactivateFilters are still in the slots and are dropped here, so
    // switching on and off repeatedly does not pile them up in the cursor.
    ReplaceFilter(ExpressionFilter, Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), FilterOptions()));
    ReplaceFilter(CallbackFilter, OnFilterRecord() ? CreateCallbackFilter() : nullptr);
}

// Only switches the filters off. They stay in the cursor and in their slots until ReplaceFilter
// drops them.
void TREZEZODataSet::DeactivateFilters() {
    if (EngineCursor == nullptr)
        return;
    if (CallbackFilter != nullptr)
        EngineCursor->DeactivateFilter(CallbackFilter);
    if (ExpressionFilter != nullptr)
        EngineCursor->DeactivateFilter(ExpressionFilter);
}

bool TREZEZODataSet::FilterRecordCallback(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record,
                                          std::int32_t /*PhysicalRecordNumber*/) {
    return static_cast<TREZEZODataSet*>(Owner)->FilterRecord(Record, RecordSize);
}

bool TREZEZODataSet::FilterRecord(const std::uint8_t* Record, std::uint16_t Size) {
    // The cursor's bytes are its own: fields read a copy, and whatever BLOB
    // the handler opens through it is the copy's to free.
    TRecord& Copy = *FilterCopy;
    // The smaller of the two sizes bounds the copy: it reads no more than the cursor supplied and
    // writes no more than RecSize.
    std::memcpy(Copy.Data.get(), Record, std::min<std::size_t>(Size, RecSize));
    // The previous buffer and state are kept and put back at the end, because the cursor can ask
    // for a record while the dataset is in the middle of another operation.
    TRecord* SavedBuffer = FilterBuffer;
    FilterBuffer = &Copy;
    const TDataSetState Saved = SetTempState(dsFilter);
    // A handler that sets nothing accepts the record. If it throws, whatever it had assigned by
    // then is the answer.
    bool Accept = true;
    try {
        if (OnFilterRecord())
            OnFilterRecord()(this, Accept);
    } catch (...) {
        // A failing handler is shown and the scan goes on with its answer.
        InternalHandleException();
    }
    // Runs whether or not the handler failed, and in a try of its own, so that an error while
    // freeing still lets the state and buffer be restored below.
    try {
        EngineCursor->DropRecordBlobs(Copy);
    } catch (...) {
        InternalHandleException();
    }
    RestoreState(Saved);
    FilterBuffer = SavedBuffer;
    return Accept;
}

// On a closed dataset only the flag is stored. On an open one a change of value builds or
// deactivates the filters.
void TREZEZODataSet::SetFiltered(bool Value) {
    if (!Active()) {
        TREZEZOBaseDataSet::SetFiltered(Value);
        return;
    }
    CheckBrowseMode();
    if (Value != Filtered()) {
        // The flag is set before ActivateFilters because ReplaceFilter reads it to decide whether
        // the new filters become active.
        TREZEZOBaseDataSet::SetFiltered(Value);
        try {
            if (Value)
                ActivateFilters();
            else
                DeactivateFilters();
        } catch (...) {
            // A filter that cannot be built leaves the dataset unfiltered,
            // as it was.
            TREZEZOBaseDataSet::SetFiltered(!Value);
            // The expression filter may already be active when the handler's filter fails, so both
            // are switched off. A second error here is swallowed so that the first one is what the
            // caller sees.
            if (Value) {
                try {
                    DeactivateFilters();
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Outside the comparison on purpose of effect: setting the same value again also moves to the
    // first record.
    First();
}

// Switches the filters on for a search without touching Filtered. Switching off deactivates both
// filters whatever Filtered says, which is why FindRecord uses this only when the dataset is not
// filtered.
void TREZEZODataSet::SetFindFilters(bool Value) {
    if (!Active())
        return;
    CheckBrowseMode();
    if (Value == FindMode)
        return;
    FindMode = Value;
    if (!Value) {
        DeactivateFilters();
        return;
    }
    try {
        ActivateFilters();
    } catch (...) {
        // FindMode goes back first, so that a failed start does not make a later ReplaceFilter
        // activate filters.
        FindMode = false;
        try {
            DeactivateFilters();
        } catch (...) {
        }
        throw;
    }
}

namespace {

bool FilteringActive(const TREZEZODataSet& D) { return D.Active() && D.Filtered(); }

}  // namespace

// While filtering, the new filter is built before anything changes, and the property is stored
// last: a text that fails leaves both the old text and the old filter. While not filtering, the
// text is stored unparsed, and an error in it shows only when filtering or a search starts.
void TREZEZODataSet::SetFilter(const std::string& Value) {
    if (FilteringActive(*this)) {
        CheckBrowseMode();
        if (Value != Filter()) {
            TFilter* New = Value.empty() ? nullptr : CreateExpressionFilter(Value, FilterOptions());
            FilterTime = 0;
            ReplaceFilter(ExpressionFilter, New);
        }
    }
    TREZEZOBaseDataSet::SetFilter(Value);
    if (FilteringActive(*this))
        First();
}

void TREZEZODataSet::SetFilterOptions(TFilterOptions Value) {
    if (FilteringActive(*this)) {
        CheckBrowseMode();
        if (!(Value == FilterOptions())) {
            // The options are fixed when a filter is added, so a change means a new filter. Value
            // is passed because FilterOptions() still returns the old set here.
            TFilter* New = Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), Value);
            FilterTime = 0;
            ReplaceFilter(ExpressionFilter, New);
        }
    }
    TREZEZOBaseDataSet::SetFilterOptions(Value);
    if (FilteringActive(*this))
        First();
}

void TREZEZODataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
    if (!FilteringActive(*this)) {
        TREZEZOBaseDataSet::SetOnFilterRecord(Value);
        return;
    }
    CheckBrowseMode();
    // The handler is stored before its filter is activated, since FilterRecord calls whatever
    // OnFilterRecord holds at that moment.
    TREZEZOBaseDataSet::SetOnFilterRecord(Value);
    TFilter* New = Value ? CreateCallbackFilter() : nullptr;
    FilterTime = 0;
    ReplaceFilter(CallbackFilter, New);
    First();
}

// ---- Find ----

bool TREZEZODataSet::FindRecord(bool Restart, bool GoForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    CursorPosChanged();
    UpdateCursorPos();
    // Already filtered, the search uses the filters in force. Otherwise they are switched on for
    // this call and off again on every way out.
    const bool Switched = !Filtered() && !FindMode;
    std::vector<std::uint8_t> Before;
    // Bof and Eof together mean there is no record to stand on, hence no bookmark to compare with.
    const bool Placed = !EngineCursor->Bof() || !EngineCursor->Eof();
    if (Placed)
        EngineCursor->GetBookmark(Before);
    if (Switched)
        SetFindFilters(true);
    std::int16_t Code = 0;
    try {
        // A record the filters hide is not kept: the cursor steps to the
        // next one that passes, or back to the one before when none
        // follows. The next one is then already what a search forward
        // finds, and the one before what a search back finds.
        std::vector<std::uint8_t> Now;
        int Moved = 0;
        if (Switched && Placed && !Restart && (!EngineCursor->Bof() || !EngineCursor->Eof())) {
            EngineCursor->GetBookmark(Now);
            Moved = EngineCursor->CompareBookmarks(Now, Before);
        }
        // Take records 2, 6, 10, 14 and 18 as the ones that pass. Forward from 17, activation has
        // already moved to 18, and stepping again would miss it. Back from 17 the cursor also sits
        // on 18, so the step to the prior record is needed and gives 14.
        if ((GoForward && Moved > 0) || (!GoForward && Moved < 0)) {
            Code = 0;
        } else if (GoForward) {
            if (Restart)
                EngineCursor->SetToBegin();
            Code = EngineCursor->GetNextRecord(nullptr);
        } else {
            if (Restart)
                EngineCursor->SetToEnd();
            Code = EngineCursor->GetPriorRecord(nullptr);
        }
    } catch (...) {
        if (Switched)
            SetFindFilters(false);
        throw;
    }
    // The filters go before Resync, so the buffers around the found record are filled with
    // unfiltered neighbours.
    if (Switched)
        SetFindFilters(false);
    bool Found = false;
    // With another code there is no Resync, so the dataset keeps showing the record it was on. A
    // found record that is gone by the time of the Resync counts as not found.
    if (Code == 0) {
        try {
            Resync(TResyncMode{rmExact, rmCenter});
            Found = true;
        } catch (const EREZEZOEngineError& E) {
            if (E.ErrorCode != REZEZO_NOCURRREC)
                throw;
        }
    }
    SetFound(Found);
    if (Found)
        DoAfterScroll();
    return Found;
}

// ---- Suspending filters and ranges ----

void TREZEZODataSet::SuspendFilters() {
    // Takes the filter settings off the dataset while the cursor goes on filtering. There is one
    // Suspended set, so each call needs its ResumeFilters before the next.
    Suspended.Filtered = Filtered();
    Suspended.FindMode = FindMode;
    Suspended.Filter = Filter();
    Suspended.Options = FilterOptions();
    Suspended.Expression = ExpressionFilter;
    Suspended.Callback = CallbackFilter;
    Suspended.Time = FilterTime;
    // With the slots empty, property changes made meanwhile cannot drop or deactivate the
    // suspended filters.
    ExpressionFilter = nullptr;
    CallbackFilter = nullptr;
    FilterTime = 0;
    FindMode = false;
    // The class library's setters: the cursor's filters stay as they are.
    TREZEZOBaseDataSet::SetFiltered(false);
    TREZEZOBaseDataSet::SetFilter({});
    TREZEZOBaseDataSet::SetFilterOptions({});
    SaveKeyBuffers();
}

void TREZEZODataSet::ClearFilters() {
    // Filtering goes off first, so the setters below merely store their values instead of building
    // a filter and moving to the first record each time.
    SetFiltered(false);
    SetFindFilters(false);
    SetOnFilterRecord(nullptr);
    SetFilter({});
    SetFilterOptions({});
    ResetKeyRange();
}

void TREZEZODataSet::ResumeFilters() {
    ExpressionFilter = Suspended.Expression;
    CallbackFilter = Suspended.Callback;
    FindMode = Suspended.FindMode;
    FilterTime = Suspended.Time;
    Suspended.Expression = Suspended.Callback = nullptr;
    // The base setters again: the filters are still in the cursor, and the dataset's own setters
    // would build them a second time.
    TREZEZOBaseDataSet::SetFilter(Suspended.Filter);
    TREZEZOBaseDataSet::SetFilterOptions(Suspended.Options);
    TREZEZOBaseDataSet::SetFiltered(Suspended.Filtered);
    RestoreKeyBuffers();
    ApplyKeyRange();
}

// ---- Ranges ----

bool TREZEZODataSet::SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B) const {
    return A.Modified == B.Modified && A.FieldCount == B.FieldCount &&
           std::memcmp(A.Record->Data.get(), B.Record->Data.get(), RecSize) == 0;
}

// Buffers 1 and 2 hold the wanted start and end, 3 and 4 the ones in force. Returns true only when
// the cursor was given a range.
bool TREZEZODataSet::ApplyKeyRange() {
    if (EngineCursor == nullptr || KeyBuffers[1].Record == nullptr)
        return false;
    if (SameKeyBuffer(KeyBuffers[1], KeyBuffers[3]) && SameKeyBuffer(KeyBuffers[2], KeyBuffers[4]))
        return false;
    std::vector<std::uint8_t> Start, End;
    // An end whose buffer was not modified stays empty and is passed as null.
    if (KeyBuffers[1].Modified) {
        Start.assign(TDataCursor::KeyImageSize, 0);
        EngineCursor->BuildKey(*KeyBuffers[1].Record, Start.data());
    }
    if (KeyBuffers[2].Modified) {
        End.assign(TDataCursor::KeyImageSize, 0);
        EngineCursor->BuildKey(*KeyBuffers[2].Record, End.data());
    }
    EngineCursor->SetRange(true, Start.empty() ? nullptr : Start.data(), KeyBuffers[1].FieldCount,
                           End.empty() ? nullptr : End.data(), KeyBuffers[2].FieldCount);
    // Recorded only after SetRange succeeded; after a failure the next call tries again.
    CopyKeyBuffer(KeyBuffers[3], KeyBuffers[1]);
    CopyKeyBuffer(KeyBuffers[4], KeyBuffers[2]);
    return true;
}

// Clears only the record of the range in force. Buffers 1 and 2 keep their keys, so ApplyKeyRange
// can set the same range again.
bool TREZEZODataSet::ResetKeyRange() {
    if (EngineCursor == nullptr || !EngineCursor->RangeActive())
        return false;
    EngineCursor->ResetRange();
    InitKeyBuffer(3);
    InitKeyBuffer(4);
    return true;
}

// Fills the key buffers from another dataset's fields, the first value going to the first index
// field and so on. The cursor is not touched until ApplyKeyRange.
void TREZEZODataSet::SetLinkRange(const std::vector<TField*>& Values) {
    const TDataSetState Saved = SetTempState(dsSetKey);
    const int SavedKey = CurrentKeyBuffer;
    try {
        CurrentKeyBuffer = 1;
        InitKeyBuffer(1);
        // Set by hand, because ApplyKeyRange builds a key only from a modified buffer.
        KeyBuffers[1].Modified = true;
        for (std::size_t i = 0; i < Values.size(); ++i) {
            TField* Key = GetIndexField(int(i));
            if (Values[i]->IsNull())
                Key->Clear();
            else
                Key->SetAsVariant(Values[i]->AsVariant());
        }
        // Only as many leading index fields as there are values take part in the comparison.
        KeyBuffers[1].FieldCount = std::int32_t(Values.size());
    } catch (...) {
        CurrentKeyBuffer = SavedKey;
        RestoreState(Saved);
        throw;
    }
    CurrentKeyBuffer = SavedKey;
    RestoreState(Saved);
    // Start and end are the same key, so the range holds just the records equal to it in those
    // fields.
    CopyKeyBuffer(KeyBuffers[2], KeyBuffers[1]);
}

TField* TREZEZODataSet::GetIndexField(int Index) {
    if (Index < 0 || Index >= IndexFieldCount())
        DatabaseError("Field index out of range", this);
    const std::uint16_t Number = IndexFieldNumbers()[std::size_t(Index)];
    for (TField* Field : Fields())
        if (Field->FieldNo() == int(Number))
            return Field;
    // No field object has this number, so the rest only finds a name for the error.
    std::string Name;
    if (Number == 0xFFFF)
        Name = "RecordID";
    else if (Number == 0xFFFE)
        Name = "RecordHash";
    else {
        // A hidden field has no definition: its number names it then.
        Name = std::to_string(Number);
        for (int Def = 0; Def < FieldDefs().Count(); ++Def)
            if (FieldDefs().Items(Def)->FieldNo() == int(Number))
                Name = FieldDefs().Items(Def)->Name();
    }
    DatabaseErrorFmt("Cannot access index field '%s'", {Name}, this);
}

void TREZEZODataSet::SetIndexFieldValue(int Index, const TVariant& Value) {
    TField* Field = GetIndexField(Index);
    if (Value.IsNull())
        Field->Clear();
    else
        Field->SetAsVariant(Value);
}

void TREZEZODataSet::SwitchToIndex(const std::string& Name) {
    // The range was built from the old index's keys and must go before the index changes.
    ResetKeyRange();
    UpdateCursorPos();
    EngineCursor->SetIndexName(ToEngineText(Name, "the index name"));
    IndexFields.clear();
    IndexNoCase = false;
    KeyLen = 0;
    // The old buffers are released before the layout is computed, since bookmarks differ in size
    // from index to index and the record buffers include them.
    SetBufListSize(0);
    ComputeBufferLayout(true);
    try {
        SetBufListSize(BufferCount() + 1);
    } catch (...) {
        // Without buffers the dataset cannot stay open, so it is closed before the error goes on.
        SetState(dsInactive);
        CloseCursor();
        throw;
    }
    LoadIndexInfo();
}

void TREZEZODataSet::SaveKeyBuffers() {
    // Each buffer is emptied once copied, so the caller starts with no keys and no range on
    // record.
    for (int Index = 0; Index < KeyBufferCount; ++Index) {
        CopyKeyBuffer(SavedKeyBuffers[std::size_t(Index)], KeyBuffers[std::size_t(Index)]);
        InitKeyBuffer(Index);
    }
}

void TREZEZODataSet::RestoreKeyBuffers() {
    for (int Index = 0; Index < KeyBufferCount; ++Index)
        CopyKeyBuffer(KeyBuffers[std::size_t(Index)], SavedKeyBuffers[std::size_t(Index)]);
    // Unlike the range in force, so that the next ApplyKeyRange sets it.
    InitKeyBuffer(3);
    InitKeyBuffer(4);
}

}  // namespace rezezo::dataset
