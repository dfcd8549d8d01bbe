/*
 * Keeps a sliding window of fetched records over a cursor that subclasses supply, and tells data
 * sources and their links when the window, the state or a field changes. The ring holds BufCount
 * records and one spare buffer; ActiveRec is the user's record in it, CurrentRecord the slot the
 * cursor stands on, or -1 when that is unknown. Navigation and editing first settle a pending
 * edit, then position the cursor, change the ring and send one event, which passes from dataset to
 * source to link. Each link shows its own part of the window, starting at FirstRecord.
 */
#include "engine/dataset/base/dataset.h"

#include <algorithm>

#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {

TDataSet::TDataSet(TComponent* Owner)
    : TComponent(Owner), Defs(std::make_unique<TFieldDefs>(this, this)), Indexes(std::make_unique<TIndexDefs>(this, this)) {}

// Set before the sources detach, Destroying makes UpdateBufferCount return at once, so no ring is
// resized in a dying dataset. Each SetDataSet(nullptr) removes its source from Sources, which ends
// the loop.
TDataSet::~TDataSet() {
    // Subclasses close in their own destructor; here only what the base owns.
    Destroying = true;
    while (!Sources.empty()) Sources.back()->SetDataSet(nullptr);
    // Owned components go first; the fields still listed afterwards belong to someone else and are
    // only told that their dataset is gone.
    DestroyComponents();
    for (TField* Field : FieldList) Field->OwnerDataSet = nullptr;
    FieldList.clear();
}

// Opening and closing.

void TDataSet::SetActive(bool Value) {
    // Setting the present value raises no events. An open reaches dsBrowse only after the first
    // records are in the ring, so links that wake up on the state change find data. A close turns
    // the state first, so links go quiet before the buffers are freed.
    if (Active() == Value) return;
    if (Value) {
        DoBeforeOpen();
        bool Opened = false;
        try {
            OpenCursor();
            Opened = true;
        } catch (...) {
            SetState(dsInactive);
            // Works for an open that failed at any step: the ring is freed in whatever size it
            // reached, and InternalClose runs only if the cursor reports itself open.
            CloseCursor();
            // Fields made for this open go with it, even when the cursor never opened.
            if (MadeDefaultFields) DestroyFields();
            throw;
        }
        if (Opened) {
            SetState(dsBrowse);
            // Outside the try block, so an exception from a handler here leaves the dataset open.
            DoAfterOpen();
            if (!IsEmpty()) DoAfterScroll();
        }
    } else {
        // The events are skipped during destruction, when a handler could reach a half-destroyed
        // owner.
        if (!ComponentState().Contains(csDestroying)) DoBeforeClose();
        SetState(dsInactive);
        CloseCursor();
        if (!ComponentState().Contains(csDestroying)) DoAfterClose();
    }
}

void TDataSet::OpenCursor() { DoInternalOpen(); }

void TDataSet::DoInternalOpen() {
    // Noted before InternalOpen, which may add fields to the list; afterwards the made ones could
    // not be told from those that existed before.
    MadeDefaultFields = FieldList.empty();
    InternalOpen();
    AtBof = true;
    AtEof = true;
    UpdateBufferCount();
    // UpdateBufferCount gives at least one record when the cursor is open. This covers the case
    // where it returned without building a ring, since the fetch below needs a spare buffer.
    if (Ring.empty()) SetBufferCount(1);
    ClearBuffers();
    CursorPosChanged();
    InternalFirst();
    GetNextRecords();
    // Fetching the first record goes through ActivateBuffers, which clears both flags, so they are
    // set after the fetch. An empty result is at both ends at once.
    AtBof = true;
    AtEof = RecCount == 0;
}

void TDataSet::CloseCursor() {
    // The buffers go back while the cursor is still open, before InternalClose may drop what
    // FreeRecordBuffer relies on.
    FreeRing();
    BufCount = 0;
    if (IsCursorOpen()) InternalClose();
    AtBof = AtEof = true;
}

void TDataSet::DoBeforeOpen() {
    if (BeforeOpen) BeforeOpen(this);
}
void TDataSet::DoAfterOpen() {
    if (AfterOpen) AfterOpen(this);
}
void TDataSet::DoBeforeClose() {
    if (BeforeClose) BeforeClose(this);
}
void TDataSet::DoAfterClose() {
    if (AfterClose) AfterClose(this);
}
void TDataSet::DoBeforeScroll() {
    if (BeforeScroll) BeforeScroll(this);
}
void TDataSet::DoAfterScroll() {
    if (AfterScroll) AfterScroll(this);
}
void TDataSet::DoOnCalcFields() {
    if (OnCalcFields) OnCalcFields(this);
}

// Must be called from inside a catch block; elsewhere std::current_exception is null.
void TDataSet::InternalHandleException() { HandleException(std::current_exception()); }

void TDataSet::InternalReadRecordAt(int, TRecordBuffer) { DatabaseError("Operation not supported", this); }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// Called before a move, an edit or an insert, so that these start from a settled record. In dsEdit
// or dsInsert it ends the edit and may therefore raise post or cancel events, or throw when the
// post fails.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    // Leaving an edit: a changed record is posted, an unchanged one dropped.
    switch (State_) {
        case dsEdit:
        case dsInsert:
            // Links write their pending text into the fields here, which can set IsModified, so
            // this must come before the test.
            UpdateRecord();
            if (IsModified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey: Post(); break;
        default: break;
    }
}

void TDataSet::SetState(TDataSetState Value) {
    if (State_ == Value) return;
    State_ = Value;
    DataEvent(deUpdateState, 0);
}

// Switches the state without an event and raises TempDepth, which keeps DataEvent from reaching
// the sources. Each call needs a RestoreState with the returned value, on the exception path too,
// or the dataset stays silent.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
    TDataSetState Prior = State_;
    State_ = Value;
    ++TempDepth;
    return Prior;
}

void TDataSet::RestoreState(TDataSetState Value) {
    State_ = Value;
    --TempDepth;
}

// The ring.

void TDataSet::FreeRing() {
    // A slot can be null when AllocRecordBuffer threw just after SetBufListSize had made room for
    // it.
    for (TRecordBuffer& Buffer : Ring)
        if (Buffer) FreeRecordBuffer(Buffer);
    Ring.clear();
    RecCount = 0;
    ActiveRec = 0;
    CurrentRecord = -1;
}

// The spare is the slot just after the fetched records, at index RecCount. Records are read into
// it first and join the window only if the read succeeds.
TRecordBuffer TDataSet::SpareBuffer() {
    TRecordBuffer Buffer = TempBuffer();
    if (!Buffer) DatabaseError("The dataset has no record buffers", this);
    return Buffer;
}

// Value counts the spare too, so a ring for 10 records is asked for with 11. A negative value
// means none.
void TDataSet::SetBufListSize(int Value) {
    std::size_t Wanted = std::size_t(std::max(Value, 0));
    if (Ring.size() == Wanted) return;
    // The ring must hold the fetched records and one spare; if it cannot, the window is given up
    // as a whole.
    if (Wanted <= std::size_t(RecCount)) {
        // The fetched records lose their buffers: none is fetched any more.
        RecCount = 0;
        ActiveRec = 0;
        CursorPosChanged();
    }
    try {
        while (Ring.size() > Wanted) {
            FreeRecordBuffer(Ring.back());
            Ring.pop_back();
        }
        while (Ring.size() < Wanted) {
            // The slot comes first, so a failing push_back has no fresh buffer to leak.
            Ring.push_back(nullptr);
            Ring.back() = AllocRecordBuffer();
        }
    } catch (...) {
        // A ring of partial size is not kept: after a failed allocation there are no buffers and
        // no fetched records.
        FreeRing();
        throw;
    }
}

// Forgets the window but keeps the buffers. Both end flags are set, which is the state of an empty
// dataset.
void TDataSet::ClearBuffers() {
    RecCount = 0;
    ActiveRec = 0;
    CurrentRecord = -1;
    AtBof = AtEof = true;
}

// Declares the buffer in slot 0 to be the one fetched record, active and under the cursor. The
// caller must have read it there already.
void TDataSet::ActivateBuffers() {
    RecCount = 1;
    ActiveRec = 0;
    CurrentRecord = 0;
    AtBof = AtEof = false;
}

// Moves one pointer and shifts those between; no record is copied. NewIndex counts after the
// removal: moving 0 to 3 in A B C D gives B C D A. ActiveRec and CurrentRecord are left for the
// caller to correct.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    TRecordBuffer Buffer = Ring[std::size_t(CurIndex)];
    Ring.erase(Ring.begin() + CurIndex);
    Ring.insert(Ring.begin() + NewIndex, Buffer);
}

void TDataSet::UpdateBufferCount() {
    if (Destroying || !IsCursorOpen()) return;
    // The link with the most rows decides: a link of 10 and one of 1 give a window of 10, and a
    // dataset without links keeps one record.
    int Count = 1;
    for (TDataSource* Source : Sources)
        for (TDataLink* Link : Source->Links) Count = std::max(Count, Link->BufferCount());
    SetBufferCount(Count);
}

void TDataSet::SetBufferCount(int Value) {
    if (!Ring.empty() && BufCount == Value) return;
    if (!Ring.empty() && BufCount > Value && RecCount > 0) {
        // Keep the records from the active one on.
        int Delta = std::max(0, ActiveRec - Value + 1);
        // With ActiveRec 7 and Value 3, Delta is 5: slots 5, 6 and 7 move to 0, 1 and 2, and
        // ActiveRec becomes 2. With ActiveRec below Value, Delta is 0 and nothing moves.
        for (int I = 0; I < Value && I + Delta < int(Ring.size()); ++I) MoveBuffer(I + Delta, I);
        ActiveRec -= Delta;
        if (CurrentRecord != -1) CurrentRecord -= Delta;
        RecCount = std::min(RecCount - Delta, Value);
        // If the cursor stood on a record that is no longer in the window, its place is unknown
        // and the next SetCurrentRecord must position it again.
        if (CurrentRecord < 0 || CurrentRecord >= RecCount) CurrentRecord = -1;
    }
    // Stays 0 while the ring is rebuilt, so a failed allocation does not leave a count without
    // buffers.
    BufCount = 0;
    SetBufListSize(Value + 1);
    BufCount = Value;
    // A larger window is filled with following records. With nothing fetched there is no record to
    // go on from, and the read is left to the caller.
    if (RecCount > 0) GetNextRecords();
    for (TDataSource* Source : Sources)
        for (TDataLink* Link : Source->Links) Link->UpdateRange();
}

// Puts the cursor on the record of a slot, and does nothing when it is there already. Index must
// name a fetched slot. An inserted record has no place of its own, so its bookmark, or the end its
// flag names, decides where the cursor goes.
void TDataSet::SetCurrentRecord(int Index) {
    if (CurrentRecord == Index) return;
    TRecordBuffer Buffer = Ring[std::size_t(Index)];
    switch (GetBookmarkFlag(Buffer)) {
        case bfCurrent:
        case bfInserted: InternalSetToRecord(Buffer); break;
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
    }
    CurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
    if (RecCount > 0) SetCurrentRecord(ActiveRec);
}

// Reads the record after the window into the spare. With room left, counting it in is enough. In a
// full window the first buffer becomes the new spare: A B C with D read turns into B C D, spare A.
// ActiveRec keeps its number then, so it names the next record, and the caller must allow for
// that.
bool TDataSet::GetNextRecord() {
    if (RecCount > 0) SetCurrentRecord(RecCount - 1);
    bool Result = GetRecord(SpareBuffer(), gmNext, true) == grOK;
    if (Result) {
        if (RecCount == 0)
            ActivateBuffers();
        else if (RecCount < BufferCount())
            ++RecCount;
        else
            MoveBuffer(0, RecCount);
        CurrentRecord = RecCount - 1;
    } else {
        // A read past the end may have moved the cursor off the last record, so its slot is no
        // longer assumed.
        CursorPosChanged();
    }
    return Result;
}

// The mirror of GetNextRecord: A B C with Z read becomes Z A B, spare C. While the window still
// grows, ActiveRec rises with the shift and stays on the same record; in a full window it keeps
// its number.
bool TDataSet::GetPriorRecord() {
    if (RecCount > 0) SetCurrentRecord(0);
    bool Result = GetRecord(SpareBuffer(), gmPrior, true) == grOK;
    if (Result) {
        if (RecCount == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(RecCount, 0);
            if (RecCount < BufferCount()) {
                ++RecCount;
                ++ActiveRec;
            }
        }
        CurrentRecord = 0;
    } else {
        CursorPosChanged();
    }
    return Result;
}

int TDataSet::GetNextRecords() {
    int Count = 0;
    while (RecCount < BufferCount() && GetNextRecord()) ++Count;
    return Count;
}

int TDataSet::GetPriorRecords() {
    int Count = 0;
    while (RecCount < BufferCount() && GetPriorRecord()) ++Count;
    return Count;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

// A positive size needs an open dataset and turns dsBrowse into dsBlockRead; other states stay as
// they are. Zero or less leaves block reading and is accepted on a closed dataset too.
void TDataSet::SetBlockReadSize(int Value) {
    if (Value > 0) {
        CheckActive();
        if (State_ == dsBrowse) SetState(dsBlockRead);
    } else if (State_ == dsBlockRead) {
        SetState(dsBrowse);
    }
    BlockRead = Value;
}

// Navigation.

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    // With RecCount at 0 the next fetch does not reposition the cursor, but reads on from where
    // InternalFirst puts it.
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // The links are told even on failure, because the window they were showing has been
        // cleared.
        AtBof = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    AtBof = true;
    AtEof = RecCount == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Fills the window backwards. Each record put in front raises ActiveRec, so the active record
// stays the last one: with 5 rows and enough records it ends at 4.
void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        AtEof = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    AtEof = true;
    AtBof = RecCount == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Returns the distance really moved, negative for backwards, and smaller than asked when an end is
// met. At the end already, or for 0, it returns 0 with no scroll events, though a pending edit has
// been settled by then.
int TDataSet::MoveBy(int Distance) {
    CheckBrowseMode();
    int Result = 0;
    if (!((Distance > 0 && !AtEof) || (Distance < 0 && !AtBof))) return 0;
    DoBeforeScroll();
    AtBof = AtEof = false;
    // Counts how far the window slid, negative for forwards. In a full window of 3 with the last
    // row active, MoveBy(2) slides twice: ScrollCount is -2 and the result 2. Steps inside the
    // window leave it at 0.
    int ScrollCount = 0;
    auto Finish = [&] {
        DataEvent(deDataSetScroll, ScrollCount);
        DoAfterScroll();
    };
    try {
        while (Distance > 0) {
            if (ActiveRec < RecCount - 1) {
                ++ActiveRec;
            } else {
                // Taken before the fetch, which may itself fill the window: only a fetch into an
                // already full one slides it.
                int Shift = RecCount < BufferCount() ? 0 : 1;
                if (GetNextRecord()) {
                    ScrollCount -= Shift;
                    ActiveRec = RecCount - 1;
                } else {
                    AtEof = true;
                    break;
                }
            }
            --Distance;
            ++Result;
        }
        while (Distance < 0) {
            if (ActiveRec > 0) {
                --ActiveRec;
            } else {
                int Shift = RecCount < BufferCount() ? 0 : 1;
                if (GetPriorRecord()) {
                    ScrollCount += Shift;
                    ActiveRec = 0;
                } else {
                    AtBof = true;
                    break;
                }
            }
            ++Distance;
            --Result;
        }
    } catch (...) {
        // The records moved so far are reported so that links match the ring; AfterScroll is left
        // out because the move did not finish.
        DataEvent(deDataSetScroll, ScrollCount);
        throw;
    }
    Finish();
    return Result;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // Resync reads from the cursor's place, so the cursor must stand on the active record first.
    UpdateCursorPos();
    InternalRefresh();
    Resync(TResyncMode());
}

// Rebuilds the window around the cursor's record. rmExact demands that very record and throws
// without it; otherwise the following and then the preceding record may stand in. The caller puts
// the cursor in place beforehand, except when nothing is fetched.
void TDataSet::Resync(TResyncMode Mode) {
    CheckActive();
    if (RecCount == 0) {
        // Nothing fetched: read from the start again.
        ClearBuffers();
        InternalFirst();
        GetNextRecords();
        AtBof = true;
        AtEof = RecCount == 0;
        DataEvent(deDataSetChange, 0);
        return;
    }
    TRecordBuffer Spare = Ring[std::size_t(RecCount - 1)];
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(Spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
    } else if (GetRecord(Spare, gmCurrent, false) != grOK && GetRecord(Spare, gmNext, false) != grOK &&
               GetRecord(Spare, gmPrior, false) != grOK) {
        // Neither the record nor a neighbour could be read, so the dataset is shown as empty.
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The number of rows wanted above the record: half the window with rmCenter, (10 - 1) / 2 = 4
    // for 10 rows, else as many as before, so it keeps its row on screen. It is read before
    // ActivateBuffers sets ActiveRec to 0.
    int Count = Mode.Contains(rmCenter) ? (BufferCount() - 1) / 2 : ActiveRec;
    MoveBuffer(RecCount - 1, 0);
    ActivateBuffers();
    try {
        while (Count > 0 && GetPriorRecord()) --Count;
        // Rows below are filled next. If the data ends before the window is full, more records
        // from above take up the rest.
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// Bookmarks.

TBookmark TDataSet::GetBookmark() {
    if (!Active() || RecCount == 0) return TBookmark();
    // A record without a settled place, such as one being inserted, gives an empty bookmark, which
    // GotoBookmark ignores.
    if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return TBookmark();
    return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    if (Bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(Bookmark);
    // rmExact makes a bookmark whose record is gone an error instead of a jump to a neighbour.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
    // An empty bookmark sorts before a filled one, and two empty ones are equal: A filled and B
    // empty gives 1 - 0 = 1.
    if (A.empty() || B.empty()) return int(!A.empty()) - int(!B.empty());
    return A.compare(B) < 0 ? -1 : A.compare(B) > 0 ? 1 : 0;
}

// Fields.

void TDataSet::AddField(TField* Field) { FieldList.push_back(Field); }

void TDataSet::RemoveField(TField* Field) {
    FieldList.erase(std::remove(FieldList.begin(), FieldList.end(), Field), FieldList.end());
}

// Compares without regard to case, and the first match in field order wins. Returns null when
// there is none; FieldByName is the form that throws.
TField* TDataSet::FindField(const std::string& Name) const {
    for (TField* Field : FieldList)
        if (SameText(Field->FieldName(), Name)) return Field;
    return nullptr;
}

TField* TDataSet::FieldByName(const std::string& Name) const {
    TField* Field = FindField(Name);
    if (!Field) DatabaseErrorFmt("Field '%s' not found", {Name}, this);
    return Field;
}

// Appends to List, so the caller clears it if needed. Names are split at semicolons, spaces around
// them are dropped and empty parts skipped: "Sifra; Naziv;" gives two fields. An unknown name
// throws with the earlier fields already in the list.
void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& Names) const {
    std::size_t Start = 0;
    // Start may equal the size, where substr gives an empty name; an empty Names passes once and
    // adds nothing.
    while (Start <= Names.size()) {
        std::size_t End = Names.find(';', Start);
        if (End == std::string::npos) End = Names.size();
        std::string Name = Names.substr(Start, End - Start);
        while (!Name.empty() && Name.front() == ' ') Name.erase(Name.begin());
        while (!Name.empty() && Name.back() == ' ') Name.pop_back();
        if (!Name.empty()) List.push_back(FieldByName(Name));
        Start = End + 1;
    }
}

void TDataSet::InitFieldDefs() { InternalInitFieldDefs(); }

// Makes one field per definition, in definition order. Only types whose length is part of the
// definition take their size from it.
void TDataSet::CreateFields() {
    for (int I = 0; I < Defs->Count(); ++I) {
        TFieldDef* Def = Defs->Items(I);
        std::unique_ptr<TField> Field(CreateFieldOfType(this, Def->DataType(), Def->Name()));
        if (Def->DataType() == ftString || Def->DataType() == ftFixedChar || Def->DataType() == ftWideString ||
            Def->DataType() == ftBytes || Def->DataType() == ftVarBytes || Def->DataType() == ftBCD ||
            Def->DataType() == ftGuid)
            Field->SetSize(Def->Size());
        Field->SetRequired(Def->Required());
        Field->SetReadOnly(Def->Attributes().Contains(faReadonly));
        Field->SetVisible(!Def->Attributes().Contains(faHiddenCol));
        Field->SetDataSet(this);
        // Until SetDataSet has returned, the pointer deletes the field if a setter throws.
        Field.release();
    }
}

// Ties fields to the definitions by name when the cursor opens, and clears the numbers of the data
// fields when Binding is false. A data field with no definition is an error; other kinds, except
// fkInternalCalc, get number -1.
void TDataSet::BindFields(bool Binding) {
    CalcSize = 0;
    for (TField* Field : FieldList) {
        if (!Binding) {
            if (Field->FieldKind() == fkData) Field->SetFieldNo(0);
            continue;
        }
        if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) {
            TFieldDef* Def = Defs->Find(Field->FieldName());
            if (!Def) DatabaseErrorFmt("Field '%s' not found", {Field->FieldName()}, this);
            Field->SetFieldNo(Def->FieldNo());
        } else {
            Field->SetFieldNo(-1);
        }
        if (Field->Calculated()) {
            // Calculated fields lie one after another, each taking one byte more than its data:
            // sizes 4 and 8 give offsets 0 and 5 and a CalcSize of 14.
            Field->SetOffset(CalcSize);
            CalcSize += Field->DataSize() + 1;
        }
    }
}

void TDataSet::DestroyFields() {
    // Collected first, because a loop over FieldList itself would break when deleted fields leave
    // it. Fields with another owner stay.
    std::vector<TField*> Owned;
    for (TField* Field : FieldList)
        if (Field->Owner() == this) Owned.push_back(Field);
    for (TField* Field : Owned) delete Field;
}

// Runs OnCalcFields for one buffer. The temporary state makes GetActiveRecBuf give that buffer, so
// fields read and write there, and the assignments neither reach the sources nor mark the record
// as modified.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
    if (CalcSize == 0) return;
    TDataSetState Saved = SetTempState(dsCalcFields);
    try {
        CalculateFields(Buffer);
    } catch (...) {
        RestoreState(Saved);
        throw;
    }
    RestoreState(Saved);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
    CalcBuf = Buffer;
    if (State_ != dsInternalCalc) ClearCalcFields(CalcBuf);
    DoOnCalcFields();
}

// Picks the buffer that field access works on. Temporary states use this to aim the fields at
// another record without touching ActiveRec. A null result means that the state has no record to
// read.
TRecordBuffer TDataSet::GetActiveRecBuf() const {
    switch (State_) {
        case dsBrowse:
        case dsBlockRead:
        case dsEdit:
        case dsInsert: return RecCount > 0 ? ActiveBuffer() : nullptr;
        case dsCalcFields:
        case dsInternalCalc: return CalcBuf;
        default: return nullptr;
    }
}

// Events.

void TDataSet::DisableControls() {
    if (DisableCount++ == 0) {
        HeldEvent = false;
        // Loops over a copy, here and in the other notifications, since a handler may attach or
        // detach a source.
        for (TDataSource* Source : std::vector<TDataSource*>(Sources)) Source->ControlsDisabledChanged(true);
    }
}

void TDataSet::EnableControls() {
    // Calls nest and only the last one takes effect; one call too many is ignored.
    if (DisableCount == 0) return;
    if (--DisableCount > 0) return;
    // States changed while disabled reach the sources first.
    for (TDataSource* Source : std::vector<TDataSource*>(Sources)) Source->UpdateState();
    for (TDataSource* Source : std::vector<TDataSource*>(Sources)) Source->ControlsDisabledChanged(false);
    // However many events were held back, one full change event stands for them all. A dataset
    // closed meanwhile sends none.
    if (HeldEvent && Active()) {
        HeldEvent = false;
        DataEvent(deDataSetChange, 0);
    }
    HeldEvent = false;
}

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info) {
    if (Event == deFieldChange) {
        TField* Field = reinterpret_cast<TField*>(Info);
        // In a temporary state State_ is neither of these, so values set during a calculation do
        // not count as an edit.
        if (State_ == dsEdit || State_ == dsInsert) IsModified = true;
        Field->Change();
        // Recalculated before the sources hear of the change, so controls repaint with the new
        // calculated values. TempDepth keeps a calculation from starting another one.
        if (AutoCalc && CalcSize > 0 && Field->FieldKind() == fkData && TempDepth == 0 && ActiveBuffer())
            GetCalcFields(ActiveBuffer());
    } else if (Event == dePropertyChange) {
        Defs->SetUpdated(false);
    }
    if (TempDepth > 0) return;
    if (DisableCount > 0) {
        // The browse check asks links to do something now and changes no data, so there is nothing
        // to repeat later.
        if (Event != deCheckBrowseMode) HeldEvent = true;
        return;
    }
    for (TDataSource* Source : std::vector<TDataSource*>(Sources)) Source->DataEvent(Event, Info);
}

// Editing.

void TDataSet::Notify(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
}

// Runs Step until it succeeds or the handler gives up. An action other than daFail and daAbort
// tries again, so Step must be repeatable. daFail, the preset answer, rethrows the original error.
void TDataSet::CheckOperation(const std::function<void()>& Step, const TDataSetErrorEvent& Event) {
    for (;;) {
        try {
            Step();
            return;
        } catch (const korvex::os::EAbort&) {
            throw;
        } catch (const std::exception& E) {
            if (!Event) throw;
            TDataAction Action = daFail;
            Event(this, E, Action);
            if (Action == daFail) throw;
            // Replaces the error with a silent abort, which still stops the caller but which
            // HandleException does not show.
            if (Action == daAbort) throw korvex::os::EAbort();
        }
    }
}

void TDataSet::Edit() {
    if (State_ == dsEdit || State_ == dsInsert) return;
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    if (IsEmpty()) DatabaseError("Cannot perform this operation on an empty dataset", this);
    Notify(BeforeEdit);
    // InternalEdit works on the cursor's record, which after scrolling need not be the active one.
    UpdateCursorPos();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    IsModified = false;
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    Notify(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    Notify(BeforeInsert);
    DoBeforeScroll();
}

// The shared end of Insert and Append, entered with the new record already in the ring as the
// active one. If OnNewRecord throws, the insert is undone and the window read again.
void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync(TResyncMode());
        throw;
    }
    // Cleared after OnNewRecord, whose default values may have set it. A new record holding only
    // defaults thus counts as unchanged, and CheckBrowseMode cancels it.
    IsModified = false;
    DataEvent(deDataSetChange, 0);
    Notify(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken while the old record is still active; Cancel uses it to find the way back.
    TBookmark Before = GetBookmark();
    // The spare buffer takes the active record's place; a full ring loses
    // its last record to the spare.
    SpareBuffer();
    // With A B C full and B active, this gives A, new, B and leaves C as the spare.
    MoveBuffer(RecCount, ActiveRec);
    TRecordBuffer Buffer = Ring[std::size_t(ActiveRec)];
    InternalInsert();
    InitRecord(Buffer);
    if (RecCount == 0)
        SetBookmarkFlag(Buffer, bfBOF);
    else
        SetBookmarkData(Buffer, Before);
    if (RecCount < BufferCount()) ++RecCount;
    // The slots have shifted and the new record is not in the cursor, so no slot can be named.
    CurrentRecord = -1;
    AtBof = AtEof = false;
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    // Called for its check alone: it throws before anything is cleared if there are no buffers.
    SpareBuffer();
    ClearBuffers();
    TRecordBuffer Buffer = Ring[0];
    InternalInsert();
    InitRecord(Buffer);
    // Makes SetCurrentRecord go to the end of the data, so GetPriorRecords below fills the rows
    // above the new record from the last one backwards. InitRecord has set bfInserted, so this
    // must follow it.
    SetBookmarkFlag(Buffer, bfEOF);
    RecCount = 1;
    ActiveRec = 0;
    CurrentRecord = -1;
    AtBof = AtEof = false;
    GetPriorRecords();
    EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Notify(OnNewRecord); }

void TDataSet::UpdateRecord() {
    if (State_ == dsInactive) return;
    DataEvent(deUpdateRecord, 0);
}

// Links hand in their text first, then the record is written. If writing fails, the dataset stays
// in its edit state with the values kept, so the user can correct them. After success the window
// is read again, since the record may have changed or moved.
void TDataSet::Post() {
    UpdateRecord();
    if (State_ != dsEdit && State_ != dsInsert) return;
    Notify(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FreeFieldBuffers();
    IsModified = false;
    SetState(dsBrowse);
    Resync(TResyncMode());
    Notify(AfterPost);
}

// Has no effect outside dsEdit and dsInsert.
void TDataSet::Cancel() {
    if (State_ != dsEdit && State_ != dsInsert) return;
    Notify(BeforeCancel);
    InternalCancel();
    FreeFieldBuffers();
    IsModified = false;
    SetState(dsBrowse);
    // Back to the record the insert stood before, or the edited one.
    CursorPosChanged();
    UpdateCursorPos();
    Resync(TResyncMode());
    Notify(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    // A record that was not yet posted is given up by cancelling it.
    if (State_ == dsInsert || State_ == dsSetKey) {
        Cancel();
        return;
    }
    if (RecCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
    // Sends only the event: the full CheckBrowseMode would post a changed record just before it is
    // deleted.
    DataEvent(deCheckBrowseMode, 0);
    Notify(BeforeDelete);
    DoBeforeScroll();
    UpdateCursorPos();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    IsModified = false;
    SetState(dsBrowse);
    // Tries the current, the next and then the prior record, so the successor normally becomes
    // active, or the predecessor when the last record was deleted.
    Resync(TResyncMode());
    Notify(AfterDelete);
    DoAfterScroll();
}

void TDataSet::InternalDelete() { DatabaseError("Operation not supported", this); }

void TDataSet::InternalAddRecord(TRecordBuffer, bool) { DatabaseError("Operation not supported", this); }

// Gives the values to the data fields in field order; calculated and lookup fields are passed over
// without using one up. Fewer values leave the remaining fields as OnNewRecord set them, and
// surplus ones are ignored.
void TDataSet::AppendRecord(const std::vector<TVariant>& Values) {
    Append();
    std::size_t Next = 0;
    for (TField* Field : FieldList) {
        if (Next >= Values.size()) break;
        if (Field->FieldKind() == fkData) Field->SetAsVariant(Values[Next++]);
    }
    Post();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& Values) {
    Insert();
    std::size_t Next = 0;
    for (TField* Field : FieldList) {
        if (Next >= Values.size()) break;
        if (Field->FieldKind() == fkData) Field->SetAsVariant(Values[Next++]);
    }
    Post();
}

// Stops at the first required, writable data field that is null and names it by its display name.
void TDataSet::CheckRequiredFields() {
    for (TField* Field : FieldList)
        if (Field->Required() && !Field->ReadOnly() && Field->FieldKind() == fkData && Field->IsNull())
            DatabaseErrorFmt("Field '%s' must have a value", {Field->DisplayName()}, this);
}

// Reads a field as if the dataset were in State, so that the buffer belonging to that state is
// used. The real state comes back on both paths, and nobody is notified.
TVariant TDataSet::GetStateFieldValue(TDataSetState State, const TField* Field) {
    TDataSetState Saved = SetTempState(State);
    TVariant Result;
    try {
        Result = Field->AsVariant();
    } catch (...) {
        RestoreState(Saved);
        throw;
    }
    RestoreState(Saved);
    return Result;
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) {
    TDataSetState Saved = SetTempState(State);
    try {
        Field->SetAsVariant(Value);
    } catch (...) {
        RestoreState(Saved);
        throw;
    }
    RestoreState(Saved);
}

// Find, locate and lookup.

bool TDataSet::Find(bool Restart, bool GoForward) {
    IsFound = FindRecord(Restart, GoForward);
    return IsFound;
}

bool TDataSet::FindRecord(bool, bool) { return false; }

// A value that is no array counts as one. "Sifra;Leto" therefore needs an array of two, and an
// unknown field name throws from GetFieldList.
void TDataSet::CheckKeyValues(const std::string& KeyFields, const TVariant& KeyValues) const {
    std::vector<TField*> Keys;
    GetFieldList(Keys, KeyFields);
    std::size_t Values = KeyValues.IsArray() ? KeyValues.Elements().size() : 1;
    if (Values != Keys.size()) DatabaseError("Number of key values does not match the number of key fields", this);
}

// This base version only checks its arguments and finds nothing; Lookup does the same and gives
// Null.
bool TDataSet::Locate(const std::string& KeyFields, const TVariant& KeyValues, TLocateOptions) {
    CheckKeyValues(KeyFields, KeyValues);
    return false;
}

TVariant TDataSet::Lookup(const std::string& KeyFields, const TVariant& KeyValues, const std::string&) {
    CheckKeyValues(KeyFields, KeyValues);
    return TVariant::Null();
}

// Links between datasets.

bool TDataSet::IsLinkedTo(const TDataSource* DataSource) const {
    const TDataSet* Target = DataSource ? DataSource->DataSet() : nullptr;
    if (!Target) return false;
    // Downward from this dataset through the detail links of its sources.
    std::vector<const TDataSet*> Seen{this}, Work{this};
    auto Visit = [&](const TDataSet* Set) {
        // Seen stops the search from running forever in a circle and from visiting a dataset twice
        // when two paths lead to it.
        if (!Set || std::find(Seen.begin(), Seen.end(), Set) != Seen.end()) return;
        Seen.push_back(Set);
        Work.push_back(Set);
    };
    while (!Work.empty()) {
        const TDataSet* Set = Work.back();
        Work.pop_back();
        if (Set == Target) return true;
        for (const TDataSource* Source : Set->Sources)
            for (TDataLink* Link : Source->Links)
                if (auto* Detail = dynamic_cast<TDetailDataLink*>(Link)) Visit(Detail->GetDetailDataSet());
    }
    // Upward from the target through the masters' sources.
    std::vector<const TDataSet*> Up;
    // Up holds the datasets already passed, so a chain of masters that loops back ends the search.
    for (const TDataSet* Set = Target; Set && std::find(Up.begin(), Up.end(), Set) == Up.end();) {
        if (Set == this) return true;
        Up.push_back(Set);
        const TDataSource* Master = Set->GetDataSource();
        Set = Master ? Master->DataSet() : nullptr;
    }
    return false;
}

void TMasterDataLink::SetFieldNames(const std::string& Value) {
    Names = Value;
    if (Active()) ActiveChanged();
}

// Resolves the master field names anew each time the link wakes up, since the fields may be
// different objects after a reopen. On an unknown name the list is emptied, so no partial key
// remains.
void TMasterDataLink::ActiveChanged() {
    MasterFields.clear();
    if (!Active()) {
        if (OnMasterDisable) OnMasterDisable(this);
        return;
    }
    try {
        DataSet()->GetFieldList(MasterFields, Names);
    } catch (...) {
        MasterFields.clear();
        throw;
    }
    if (OnMasterChange) OnMasterChange(this);
}

void TMasterDataLink::RecordChanged(TField* Field) {
    if (!Active() || DataSource()->State() == dsSetKey) return;
    // A null Field means that the whole record changed. A single field matters only if it is one
    // of the master fields.
    if (Field && std::find(MasterFields.begin(), MasterFields.end(), Field) == MasterFields.end()) return;
    if (OnMasterChange) OnMasterChange(this);
}

// Provider operations.

EUpdateError TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
    // Rethrowing is the way to look inside an exception_ptr. The new error keeps E itself as well,
    // and takes over the code of the previous error, or 0 without one.
    std::string Message;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& Error) {
        Message = ExceptionMessage(Error);
    } catch (...) {
        Message = "Unknown error";
    }
    return EUpdateError(Message, std::string(), 0, Prev ? Prev->ErrorCode() : 0, E);
}

int TDataSet::PSExecuteStatement(const std::string&, TParams*, TDataSet** ResultSet) {
    if (ResultSet) *ResultSet = nullptr;
    return 0;
}

std::unique_ptr<TIndexDefs> TDataSet::PSGetIndexDefs(TIndexOptions IndexTypes) {
    Indexes->Update();
    return SelectIndexDefs(*Indexes, IndexTypes);
}

// Returns a new list without an owner. An empty IndexTypes selects every index; otherwise one
// shared option is enough, so {ixPrimary, ixUnique} also takes an index that is only unique.
std::unique_ptr<TIndexDefs> TDataSet::SelectIndexDefs(const TIndexDefs& From, TIndexOptions IndexTypes) {
    auto Result = std::make_unique<TIndexDefs>(nullptr, nullptr);
    const TIndexOption All[] = {ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained};
    for (int I = 0; I < From.Count(); ++I) {
        TIndexDef* Def = From.Items(I);
        bool Wanted = IndexTypes.Empty();
        for (TIndexOption Option : All) Wanted = Wanted || (IndexTypes.Contains(Option) && Def->Options().Contains(Option));
        if (Wanted) Result->AddIndexDef()->Assign(Def);
    }
    Result->SetUpdated(true);
    return Result;
}

// BLOBs.

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    DatabaseError("Operation not supported", this);
}

// Replaces Bytes with the whole content and returns its length. A number that no field has gives 0
// and an empty string, the same as an empty BLOB.
std::int64_t TDataSet::GetBlobFieldData(int FieldNo, std::string& Bytes) {
    Bytes.clear();
    TField* Field = nullptr;
    for (TField* Each : FieldList)
        if (Each->FieldNo() == FieldNo) Field = Each;
    if (!Field) return 0;
    std::unique_ptr<TStream> Stream = CreateBlobStream(Field, bmRead);
    Stream->SetPosition(0);
    Bytes.resize(std::size_t(Stream->Size()));
    Stream->ReadBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    return std::int64_t(Bytes.size());
}

// Called once an edit has ended, by post, cancel or delete, to drop the BLOB contents held for it.
// BLOBs that were not modified are left alone.
void TDataSet::FreeFieldBuffers() {
    for (TField* Field : FieldList)
        if (auto* Blob = dynamic_cast<TBlobField*>(Field); Blob && Blob->Modified()) {
            Blob->SetModified(false);
            CloseBlob(Blob);
        }
}

// The quiet read.

void TDataSet::ReadRecordAt(int RecNo, const std::function<void()>& Action) {
    CheckActive();
    TRecordBuffer Buffer = SpareBuffer();
    // The read below may move the cursor, so the next fetch has to position it again.
    CursorPosChanged();
    InternalReadRecordAt(RecNo, Buffer);
    TDataSetState Saved = SetTempState(dsCalcFields);
    // Saved because the call may come from inside a calculation that still needs its own buffer.
    TRecordBuffer SavedCalc = CalcBuf;
    CalcBuf = Buffer;
    try {
        Action();
    } catch (...) {
        CalcBuf = SavedCalc;
        RestoreState(Saved);
        throw;
    }
    CalcBuf = SavedCalc;
    RestoreState(Saved);
}

void TDataSet::AddDataSource(TDataSource* Source) {
    Sources.push_back(Source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
    Sources.erase(std::remove(Sources.begin(), Sources.end(), Source), Sources.end());
    UpdateBufferCount();
}

void TDataSet::Notification(TComponent* Component, TOperation Operation) { TComponent::Notification(Component, Operation); }

// Data sources.

TDataSource::TDataSource(TComponent* Owner) : TComponent(Owner) {}

// Each link detaches itself and leaves Links, which ends the loop; the links become inactive
// before the dataset is let go.
TDataSource::~TDataSource() {
    while (!Links.empty()) Links.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

// The old dataset is left completely before the new one is joined, and the state is worked out
// last, when the new dataset already knows this source and its rows.
void TDataSource::SetDataSet(TDataSet* Value) {
    if (Set == Value) return;
    if (Set) {
        Set->RemoveFreeNotification(this);
        Set->RemoveDataSource(this);
    }
    Set = Value;
    if (Set) {
        Set->FreeNotification(this);
        Set->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
    IsEnabled = Value;
    UpdateState();
}

void TDataSource::Notification(TComponent* Component, TOperation Operation) {
    TComponent::Notification(Component, Operation);
    // The dataset is going away by itself, so the pointer is only cleared; nothing is called on it
    // any more.
    if (Operation == opRemove && Component == Set) {
        Set = nullptr;
        UpdateState();
    }
}

// A disabled source counts as inactive whatever its dataset does, and its links go inactive with
// it.
void TDataSource::UpdateState() { SetState(IsEnabled && Set ? Set->State() : dsInactive); }

void TDataSource::SetState(TDataSetState Value) {
    if (State_ == Value) return;
    TDataSetState Prior = State_;
    State_ = Value;
    // Links come before the handlers, so a handler sees controls that are already up to date.
    for (TDataLink* Link : std::vector<TDataLink*>(Links)) Link->DataEvent(deUpdateState, 0);
    if (ComponentState().Contains(csDestroying)) return;
    if (OnStateChange) OnStateChange(this);
    // Waking up also brings a first record into view, for which the dataset sends no data event of
    // its own.
    if (Prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info) {
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    // State changes are handled above, because an inactive source could not wake up if they were
    // dropped here.
    if (State_ == dsInactive) return;
    for (TDataLink* Link : std::vector<TDataLink*>(Links)) Link->DataEvent(Event, Info);
    switch (Event) {
        case deFieldChange:
            if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
            break;
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            if (OnDataChange) OnDataChange(this, nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(this);
            break;
        default: break;
    }
}

void TDataSource::ControlsDisabledChanged(bool On) {
    for (TDataLink* Link : std::vector<TDataLink*>(Links)) Link->ControlsDisabledChanged(On);
}

// A new link may need more rows than the window holds; RemoveLink can let the window shrink again.
void TDataSource::AddLink(TDataLink* Link) {
    Links.push_back(Link);
    if (Set) Set->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* Link) {
    Links.erase(std::remove(Links.begin(), Links.end(), Link), Links.end());
    if (Set) Set->UpdateBufferCount();
}

// Data links.

TDataLink::TDataLink() = default;

// Leaves the source without UpdateState, so ActiveChanged and EditingChanged are not called on an
// object being destroyed.
TDataLink::~TDataLink() {
    if (Source) {
        Source->RemoveLink(this);
        Source = nullptr;
    }
}

void TDataLink::SetDataSource(TDataSource* Value) {
    if (Source == Value) return;
    if (Source) Source->RemoveLink(this);
    Source = Value;
    if (Source) Source->AddLink(this);
    UpdateState();
}

TDataSet* TDataLink::DataSet() const { return Source ? Source->DataSet() : nullptr; }

// At least one row. An inactive link only stores the number, which UpdateState applies once the
// link becomes active.
void TDataLink::SetBufferCount(int Value) {
    Value = std::max(Value, 1);
    if (Buffers == Value) return;
    Buffers = Value;
    if (IsActive) {
        DataSet()->UpdateBufferCount();
        UpdateRange();
    }
}

int TDataLink::RecordCount() const {
    if (!IsActive) return 0;
    // The rows this link can really show: with 8 fetched records, FirstRecord 5 and 4 rows, that
    // is 3.
    return std::clamp(DataSet()->RecCount - FirstRecord, 0, Buffers);
}

int TDataLink::ActiveRecord() const { return IsActive ? DataSet()->ActiveRec - FirstRecord : 0; }

// Points the dataset at another fetched row, counted from this link's first, without an event or a
// cursor move. A caller that only wants to read that row must set the old value again afterwards.
void TDataLink::SetActiveRecord(int Value) {
    if (!IsActive) return;
    TDataSet* Set = DataSet();
    Set->ActiveRec = std::clamp(Value + FirstRecord, 0, std::max(Set->RecCount - 1, 0));
}

// Activity is settled before editing, because an inactive link cannot be editing. The range is
// computed before ActiveChanged, so an override can already ask for its rows.
void TDataLink::UpdateState() {
    bool NowActive = Source && Source->State() != dsInactive;
    if (NowActive != IsActive) {
        IsActive = NowActive;
        FirstRecord = 0;
        if (IsActive) {
            DataSet()->UpdateBufferCount();
            UpdateRange();
        }
        ActiveChanged();
    }
    bool NowEditing = IsActive && (Source->State() == dsEdit || Source->State() == dsInsert);
    if (NowEditing != IsEditing) {
        IsEditing = NowEditing;
        EditingChanged();
    }
}

// Moves FirstRecord as little as possible to keep the active record among this link's rows. With a
// window of 10, 4 rows and ActiveRec 6, Min is 3 and Max 6, so a FirstRecord of 0 becomes 3 and
// one of 5 stays.
void TDataLink::UpdateRange() {
    TDataSet* Set = DataSet();
    if (!Set) return;
    int Min = std::max(Set->ActiveRec - Buffers + 1, 0);
    int Max = std::min(std::max(Set->BufferCount() - Buffers, 0), Set->ActiveRec);
    // std::clamp needs a lower bound that is not above the upper one, which the inner max ensures.
    FirstRecord = std::clamp(FirstRecord, Min, std::max(Min, Max));
}

void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info) {
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!IsActive) return;
    switch (Event) {
        case deFieldChange:
        // Edit sends deRecordChange with 0, which arrives as a null field and means the whole
        // record.
        case deRecordChange: RecordChanged(reinterpret_cast<TField*>(Info)); break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            // Follows the slide of the window, then corrects the range. With 3 rows in a window of
            // 3 and Info -2, FirstRecord goes from 0 to -2 and back to 0, so Distance is 2: the
            // contents moved by two rows. The other two events carry 0 when this dataset sends
            // them.
            int First = FirstRecord + int(Info);
            FirstRecord = First;
            UpdateRange();
            int Distance = FirstRecord - First;
            if (Event == deDataSetChange)
                DataSetChanged();
            else if (Event == deDataSetScroll)
                DataSetScrolled(Distance);
            else
                LayoutChanged();
            break;
        }
        case deUpdateRecord: UpdateData(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        case deFocusControl: FocusControl(reinterpret_cast<TField*>(Info)); break;
        default: break;
    }
}

}  // namespace rezezo::dataset
