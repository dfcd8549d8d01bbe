/*
 * Runs a TDataSet over rows held in a vector, so that the base class can be driven without a
 * database. A row has an id, a record image and its blobs, and the id doubles as the bookmark.
 * InternalOpen lays out the record; GetRecord and the bookmark methods move Position and fill
 * buffers; edits stay in the active buffer and PendingBlobs until InternalPost stores them in
 * Rows. While WriteTarget is set, field writes go to a scratch record instead. Several methods log
 * to Calls or count their runs for tests to inspect.
 */
#include "engine/dataset/base/memory_dataset_testsupport.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {

namespace {
// A record buffer holds, in this order, the record image, the calculated fields, 8 info bytes and
// the row id. The info bytes carry the record number in bytes 0 to 3 and the bookmark flag in byte
// 4. The accessors below each compute these offsets themselves, so a change of layout must reach
// all of them.
constexpr std::int32_t InfoSize = 8;
// Must equal the size of a row's 32-bit id, which is copied whole into this space and is the
// length BookmarkValid demands.
constexpr std::int32_t BookmarkBytesOfRow = 4;

// Asks a temporary field of the same type for its data size, so the layout agrees with what the
// real field will copy. A size of 0 leaves the probe's own size in place.
std::int32_t NativeSize(const TFieldDef& Def) {
    std::unique_ptr<TField> Probe(CreateFieldOfType(nullptr, Def.DataType(), Def.Name()));
    if (Def.Size() > 0) Probe->SetSize(Def.Size());
    return Probe->DataSize();
}
}  // namespace

TMemoryDataSetForTests::TMemoryDataSetForTests(TComponent* Owner) : TDataSet(Owner) {}

// Closes here because the overrides of this class can no longer be reached once the base
// destructor runs.
TMemoryDataSetForTests::~TMemoryDataSetForTests() { Close(); }

void TMemoryDataSetForTests::InternalInitFieldDefs() {
    // Numbers run from 1 in definition order; FieldSlot relies on this when it takes FieldNo - 1
    // as index into DefOffsets.
    for (int I = 0; I < FieldDefs().Count(); ++I) FieldDefs().Items(I)->SetFieldNo(I + 1);
}

void TMemoryDataSetForTests::InternalOpen() {
    // Definitions must be filled and numbered before fields are created from them and bound.
    FieldDefs().Update();
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    DefOffsets.clear();
    ImageSize = 0;
    for (int I = 0; I < FieldDefs().Count(); ++I) {
        // Each slot is a null flag byte followed by the value. Native sizes of 4 and 41, for
        // example, give offsets 0 and 5 and an ImageSize of 47.
        DefOffsets.push_back(ImageSize);
        ImageSize += 1 + NativeSize(*FieldDefs().Items(I));
    }
    BufferSize = ImageSize + CalcFieldsSize() + InfoSize + BookmarkBytesOfRow;
    SetBookmarkSize(BookmarkBytesOfRow);
    // Rows outlive a close, so their images are fitted to the new layout; added bytes are zero,
    // which reads as null.
    for (TRow& Row : Rows) Row.Image.resize(std::size_t(ImageSize));
    for (std::vector<char>* Record : {&OldRecord, &KeyRecord, &CurRecord, &FilterRecord})
        Record->assign(std::size_t(BufferSize), 0);
    // -1 stands before the first row, so the first gmNext delivers row 0.
    Position = -1;
    Lost = false;
    CursorOpen = true;
}

void TMemoryDataSetForTests::InternalClose() {
    // Fields are unbound while they still exist; only those InternalOpen created itself are then
    // destroyed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    CursorOpen = false;
}

TRecordBuffer TMemoryDataSetForTests::AllocRecordBuffer() {
    // AllocationsLeft lets a test provoke a failed allocation: with 2, two calls succeed and the
    // third raises. A negative value means no limit.
    if (AllocationsLeft == 0) DatabaseError("Out of record buffers", this);
    if (AllocationsLeft > 0) --AllocationsLeft;
    TRecordBuffer Buffer = new char[std::size_t(BufferSize)];
    std::memset(Buffer, 0, std::size_t(BufferSize));
    return Buffer;
}

void TMemoryDataSetForTests::FreeRecordBuffer(TRecordBuffer& Buffer) {
    delete[] Buffer;
    Buffer = nullptr;
}

// Gives the row's index in Rows, or -1 when no row has the id.
int TMemoryDataSetForTests::IndexOfId(std::int32_t Id) const {
    for (std::size_t I = 0; I < Rows.size(); ++I)
        if (Rows[I].Id == Id) return int(I);
    return -1;
}

void TMemoryDataSetForTests::FillBuffer(int Index, TRecordBuffer Buffer) {
    const TRow& Row = Rows[std::size_t(Index)];
    std::memcpy(Buffer, Row.Image.data(), std::size_t(ImageSize));
    char* Info = Buffer + ImageSize + CalcFieldsSize();
    // Record numbers count from 1, row indexes from 0.
    std::int32_t Number = Index + 1;
    std::memset(Info, 0, InfoSize);
    std::memcpy(Info, &Number, sizeof Number);
    Info[4] = char(bfCurrent);
    std::memcpy(Info + InfoSize, &Row.Id, sizeof Row.Id);
    // Comes last, when the image and the bookmark of the buffer are already in place.
    GetCalcFields(Buffer);
}

// Position is the row last delivered, with -1 before the first and Count after the last. Running
// off an end parks it there, so gmPrior after grEOF delivers the last row. Buffer is filled only
// when the answer is grOK.
TGetResult TMemoryDataSetForTests::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
    ++GetRecordCalls;
    int Count = int(Rows.size());
    switch (GetMode) {
        case gmNext:
            if (Lost) {
                // Stepping back one makes the increment below land on the successor instead of
                // skipping it.
                Lost = false;  // the gone record's successor now sits at Position
                --Position;
            }
            if (Position >= Count - 1) {
                Position = Count;
                return grEOF;
            }
            ++Position;
            break;
        case gmPrior:
            // No correction is needed in this direction: the row before Position is also the one
            // before the gone record.
            Lost = false;
            if (Position <= 0) {
                Position = -1;
                return grBOF;
            }
            --Position;
            break;
        case gmCurrent:
            // A gone record cannot be read again, even though Position names a row.
            if (Lost || Position < 0 || Position >= Count) return grError;
            break;
    }
    FillBuffer(Position, Buffer);
    return grOK;
}

void TMemoryDataSetForTests::InternalSetToRecord(TRecordBuffer Buffer) { InternalGotoBookmark(GetBookmarkData(Buffer)); }

void TMemoryDataSetForTests::InternalGotoBookmark(const TBookmark& Bookmark) {
    std::int32_t Id = 0;
    // A bookmark of another length is treated as id 0.
    if (Bookmark.size() == sizeof Id) std::memcpy(&Id, Bookmark.data(), sizeof Id);
    int Index = IndexOfId(Id);
    if (Index < 0) {
        // With ids 1, 2, 3 and row 2 removed, going to 2 leaves Position at 1, the row of id 3. If
        // no id is larger, Position becomes the row count.
        Lost = true;
        // Stay where the gone record was: the first record with a larger id.
        Position = int(std::find_if(Rows.begin(), Rows.end(), [&](const TRow& R) { return R.Id > Id; }) - Rows.begin());
        return;
    }
    Lost = false;
    Position = Index;
}

TBookmarkFlag TMemoryDataSetForTests::GetBookmarkFlag(TRecordBuffer Buffer) {
    return TBookmarkFlag(Buffer[ImageSize + CalcFieldsSize() + 4]);
}

void TMemoryDataSetForTests::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) {
    Buffer[ImageSize + CalcFieldsSize() + 4] = char(Flag);
}

TBookmark TMemoryDataSetForTests::GetBookmarkData(TRecordBuffer Buffer) {
    return TBookmark(Buffer + ImageSize + CalcFieldsSize() + InfoSize, BookmarkBytesOfRow);
}

void TMemoryDataSetForTests::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
    // Copies no more than the reserved 4 bytes; a shorter bookmark leaves the remaining bytes as
    // they were.
    std::memcpy(Buffer + ImageSize + CalcFieldsSize() + InfoSize, Data.data(),
                std::min<std::size_t>(Data.size(), BookmarkBytesOfRow));
}

void TMemoryDataSetForTests::InternalInitRecord(TRecordBuffer Buffer) {
    // Zeroed null flags make every field null. The info bytes and the bookmark behind them are
    // left alone.
    std::memset(Buffer, 0, std::size_t(ImageSize + CalcFieldsSize()));
}

void TMemoryDataSetForTests::ClearCalcFields(TRecordBuffer Buffer) {
    std::memset(Buffer + ImageSize, 0, std::size_t(CalcFieldsSize()));
}

void TMemoryDataSetForTests::InternalReadRecordAt(int RecNo, TRecordBuffer Buffer) {
    ++ReadRecordAtCalls;
    // RecNo counts from 1. The check precedes any change, so a failed read leaves the cursor where
    // it was.
    if (RecNo < 1 || RecNo > int(Rows.size())) DatabaseError("Record not found", this);
    // Positions on the record, as a cursor-based implementer must.
    Position = RecNo - 1;
    Lost = false;
    FillBuffer(Position, Buffer);
}

// Read from the active buffer, not from Position, since the cursor may stand on another row than
// the one shown. 0 means there is no active buffer.
int TMemoryDataSetForTests::RecNo() const {
    TRecordBuffer Buffer = GetActiveRecBuf();
    if (!Buffer) return 0;
    std::int32_t Number;
    std::memcpy(&Number, Buffer + ImageSize + CalcFieldsSize(), sizeof Number);
    return Number;
}

void TMemoryDataSetForTests::SetRecNo(int Value) {
    CheckBrowseMode();
    // Out-of-range numbers go to the nearest end: 9 in a table of 5 rows becomes 5. The inner
    // maximum keeps the bounds in order for an empty table.
    Value = std::clamp(Value, 1, std::max(int(Rows.size()), 1));
    // Staying on the same record fires no scroll events.
    if (Rows.empty() || Value == RecNo()) return;
    DoBeforeScroll();
    Position = Value - 1;
    Lost = false;
    // The cursor was moved directly, so the base has to be told before Resync reads the records
    // around it.
    CursorPosChanged();
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

int TMemoryDataSetForTests::RecordCount() const { return int(Rows.size()); }

bool TMemoryDataSetForTests::BookmarkValid(const TBookmark& Bookmark) {
    std::int32_t Id = 0;
    if (Bookmark.size() != sizeof Id) return false;
    std::memcpy(&Id, Bookmark.data(), sizeof Id);
    return IndexOfId(Id) >= 0;
}

int TMemoryDataSetForTests::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
    // Empty bookmarks are left to the base class.
    if (A.empty() || B.empty()) return TDataSet::CompareBookmarks(A, B);
    std::int32_t IdA = 0, IdB = 0;
    std::memcpy(&IdA, A.data(), std::min(A.size(), sizeof IdA));
    std::memcpy(&IdB, B.data(), std::min(B.size(), sizeof IdB));
    int A1 = IndexOfId(IdA), B1 = IndexOfId(IdB);
    // Order follows the position in Rows, not the id, because an inserted row can stand before
    // older ones. The id of a removed row gives -1 and so sorts first.
    return A1 < B1 ? -1 : A1 > B1 ? 1 : 0;
}

char* TMemoryDataSetForTests::FieldSlot(const TField* Field, TRecordBuffer Record) const {
    // A calculated field's offset counts from the start of the calculated area, behind the image.
    if (Field->Calculated()) return Record + ImageSize + Field->Offset();
    int Def = Field->FieldNo() - 1;
    if (Def < 0 || Def >= int(DefOffsets.size())) DatabaseErrorFmt("Field '%s' not found", {Field->FieldName()});
    return Record + DefOffsets[std::size_t(Def)];
}

// Answers 0 when there is no active buffer.
std::int32_t TMemoryDataSetForTests::ActiveId() {
    std::int32_t Id = 0;
    if (ActiveBuffer()) std::memcpy(&Id, GetBookmarkData(ActiveBuffer()).data(), sizeof Id);
    return Id;
}

// Picks the record that field access works on in the current state. WriteTarget takes precedence
// over the state; nullptr means there is no record to read.
TRecordBuffer TMemoryDataSetForTests::StateBuffer() {
    if (WriteTarget) return WriteTarget;
    switch (State()) {
        case dsNewValue: return ActiveBuffer();
        // Old values exist only during an edit; otherwise the active buffer answers.
        case dsOldValue: return HasOld ? OldRecord.data() : ActiveBuffer();
        case dsCurValue: {
            int Index = IndexOfId(ActiveId());
            // A record not yet stored, or removed since, has no current value.
            if (Index < 0 || !ActiveBuffer() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return nullptr;
            std::memcpy(CurRecord.data(), Rows[std::size_t(Index)].Image.data(), std::size_t(ImageSize));
            return CurRecord.data();
        }
        case dsSetKey: return KeyRecord.data();
        case dsFilter:
            // FilterIndex must name a row before fields are read in this state.
            if (FilterIndex < 0 || FilterIndex >= int(Rows.size())) DatabaseError("No record to filter", this);
            std::memcpy(FilterRecord.data(), Rows[std::size_t(FilterIndex)].Image.data(), std::size_t(ImageSize));
            return FilterRecord.data();
        default: return GetActiveRecBuf();
    }
}

// Buffers blob data in memory and hands it to Target on destruction. Target points into
// PendingBlobs or ScratchBlobs, so a write stream must be destroyed before the post or cancel that
// clears them.
class TMemoryDataSetForTests::TBlobStream : public TMemoryStream {
public:
    TBlobStream(TMemoryDataSetForTests* Owner, TBlobField* Field, std::string* Target)
        : Owner(Owner), Field(Field), Target(Target) {}
    ~TBlobStream() override {
        // A stream opened for writing but never written to changes nothing and sends no event.
        if (!Target || !Written) return;
        Target->assign(reinterpret_cast<const char*>(Memory()), std::size_t(Size()));
        // Filling a stored record is no user edit, so the field is not marked and no event goes
        // out.
        if (Owner->WriteTarget) return;
        Field->SetModified(true);
        try {
            Owner->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
        } catch (...) {
            Owner->InternalHandleException();
        }
    }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        // Records the attempt even when Count is 0, so an empty write still replaces the blob.
        Written = Written || Target;
        return Target ? TMemoryStream::Write(Buffer, Count) : 0;
    }
    void SetSize(std::int64_t NewSize) override {
        Written = Written || Target;
        if (Target) TMemoryStream::SetSize(NewSize);
    }

private:
    TMemoryDataSetForTests* Owner;
    TBlobField* Field;
    std::string* Target;  // nullptr: a read stream
    bool Written = false;
};

// Finds the blob that matches the current state, as StateBuffer does for the record; nullptr means
// none. The pointer leads into the live maps, so it holds only until they change.
const std::string* TMemoryDataSetForTests::BlobOf(int FieldNo) {
    auto In = [FieldNo](const TBlobs& Blobs) -> const std::string* {
        auto It = Blobs.find(FieldNo);
        return It == Blobs.end() ? nullptr : &It->second;
    };
    auto Stored = [&]() -> const std::string* {
        if (!ActiveBuffer() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return nullptr;
        int Index = IndexOfId(ActiveId());
        return Index < 0 ? nullptr : In(Rows[std::size_t(Index)].Blobs);
    };
    if (WriteTarget) return In(ScratchBlobs);
    switch (State()) {
        case dsOldValue: return HasOld ? In(OldBlobs) : Stored();
        case dsCurValue: return Stored();
        case dsFilter:
            if (FilterIndex < 0 || FilterIndex >= int(Rows.size())) DatabaseError("No record to filter", this);
            return In(Rows[std::size_t(FilterIndex)].Blobs);
        case dsEdit:
        case dsInsert:
        case dsNewValue:
            // An unposted change hides the stored blob. A new record has no stored one to fall
            // back on.
            if (const std::string* Pending = In(PendingBlobs)) return Pending;
            return State() == dsInsert ? nullptr : Stored();
        default: return Stored();
    }
}

std::int64_t TMemoryDataSetForTests::GetBlobFieldData(int FieldNo, std::string& Bytes) {
    const std::string* Blob = BlobOf(FieldNo);
    Bytes = Blob ? *Blob : std::string();
    return std::int64_t(Bytes.size());
}

std::unique_ptr<TStream> TMemoryDataSetForTests::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    auto* Blob = dynamic_cast<TBlobField*>(Field);
    if (!Blob) DatabaseErrorFmt("Field '%s' is not a BLOB field", {Field->DisplayName()}, this);
    std::string* Target = nullptr;
    if (Mode != bmRead) {
        if (Field->ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", {Field->DisplayName()}, this);
        if (WriteTarget) {
            Target = &ScratchBlobs[Field->FieldNo()];
        } else {
            TDataSetState Now = State();
            if (Now != dsEdit && Now != dsInsert && Now != dsNewValue)
                DatabaseError("Table is not in edit or insert mode", this);
            // The first write stream of an edit starts the pending copy from the present value;
            // later ones go on from what is pending.
            if (!PendingBlobs.count(Field->FieldNo())) {
                const std::string* Current = BlobOf(Field->FieldNo());
                PendingBlobs[Field->FieldNo()] = Current ? *Current : std::string();
            }
            Target = &PendingBlobs[Field->FieldNo()];
        }
    }
    auto Stream = std::make_unique<TBlobStream>(this, Blob, Target);
    std::string Bytes;
    if (Mode != bmWrite) {
        GetBlobFieldData(Field->FieldNo(), Bytes);
        // Calls the base version on purpose: the override would drop the data for a read stream
        // and mark a write stream as written.
        Stream->TMemoryStream::Write(Bytes.data(), std::int64_t(Bytes.size()));
        Stream->SetPosition(0);
    } else {
        Stream->SetSize(0);  // a write stream starts empty, and counts as written
    }
    return Stream;
}

// Answers whether the field has a value. A null Buffer asks only that; for blobs Buffer is not
// filled, and an empty blob counts as null.
bool TMemoryDataSetForTests::GetFieldData(const TField* Field, void* Buffer) {
    if (dynamic_cast<const TBlobField*>(Field)) {
        const std::string* Blob = BlobOf(Field->FieldNo());
        return Blob && !Blob->empty();
    }
    TRecordBuffer Record = StateBuffer();
    if (!Record) return false;
    const char* Slot = FieldSlot(Field, Record);
    if (Slot[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, Slot + 1, std::size_t(Field->DataSize()));
    return true;
}

void TMemoryDataSetForTests::SetFieldData(TField* Field, const void* Buffer) {
    TDataSetState Now = State();
    bool Calc = Now == dsCalcFields || Now == dsInternalCalc;
    if (!WriteTarget && !Calc && Now != dsEdit && Now != dsInsert && Now != dsSetKey && Now != dsNewValue)
        DatabaseError("Table is not in edit or insert mode", this);
    TRecordBuffer Record = StateBuffer();
    if (!Record) DatabaseError("No current record", this);
    char* Slot = FieldSlot(Field, Record);
    // Runs before the slot is touched, so a rejected value leaves the record unchanged.
    Field->Validate(Buffer);
    // A null Buffer clears the field: flag and value bytes both become 0.
    Slot[0] = Buffer ? 1 : 0;
    if (Buffer)
        std::memcpy(Slot + 1, Buffer, std::size_t(Field->DataSize()));
    else
        std::memset(Slot + 1, 0, std::size_t(Field->DataSize()));
    // Calculated values and scratch writes raise no change event.
    if (WriteTarget || Calc) return;
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

// Adds a row without passing through insert and post. Values go to the data fields in field order;
// fields beyond the end of the list stay null, and surplus values are ignored.
void TMemoryDataSetForTests::AddStoredRecord(const std::vector<TVariant>& Values) {
    CheckActive();
    std::vector<char> Scratch(std::size_t(BufferSize), 0);
    ScratchBlobs.clear();
    // Lets the fields' ordinary setters write in any state, by sending them to the scratch record.
    WriteTarget = Scratch.data();
    try {
        std::size_t Next = 0;
        for (TField* Field : Fields()) {
            if (Field->FieldKind() != fkData) continue;
            if (Next < Values.size()) Field->SetAsVariant(Values[Next]);
            ++Next;
        }
    } catch (...) {
        // Left set, it would send later field access to a buffer that no longer exists.
        WriteTarget = nullptr;
        throw;
    }
    WriteTarget = nullptr;
    Rows.push_back(TRow{NextId++, std::vector<char>(Scratch.begin(), Scratch.begin() + ImageSize), ScratchBlobs});
}

void TMemoryDataSetForTests::InternalEdit() {
    Calls.push_back("InternalEdit " + std::to_string(Position + 1));
    // Keeps the record as it was for reads in dsOldValue; OldBlobs does the same for its blobs.
    std::memcpy(OldRecord.data(), ActiveBuffer(), std::size_t(BufferSize));
    int Index = IndexOfId(ActiveId());
    OldBlobs = Index < 0 ? TBlobs() : Rows[std::size_t(Index)].Blobs;
    PendingBlobs.clear();
    HasOld = true;
}

void TMemoryDataSetForTests::InternalInsert() {
    Calls.push_back("InternalInsert");
    PendingBlobs.clear();
    HasOld = false;
}

void TMemoryDataSetForTests::InitRecord(TRecordBuffer Buffer) {
    Calls.push_back("InitRecord");
    TDataSet::InitRecord(Buffer);
}

void TMemoryDataSetForTests::InternalPost() {
    Calls.push_back("InternalPost");
    // Runs before anything is stored, so an exception from it leaves Rows unchanged.
    TDataSet::InternalPost();
    TRecordBuffer Buffer = ActiveBuffer();
    std::vector<char> Image(Buffer, Buffer + ImageSize);
    int Index;
    if (State() == dsEdit) {
        Index = IndexOfId(ActiveId());
        if (Index < 0) DatabaseError("Record not found", this);
        Rows[std::size_t(Index)].Image = std::move(Image);
        // Only blobs touched during the edit are replaced; the others stay with the row.
        for (auto& [No, Bytes] : PendingBlobs) Rows[std::size_t(Index)].Blobs[No] = Bytes;
    } else {
        TBookmarkFlag Flag = GetBookmarkFlag(Buffer);
        // A record flagged bfBOF goes to the front and one flagged bfEOF to the end; otherwise it
        // goes in before the row whose id it carries, or at the end if that row is gone.
        Index = Flag == bfBOF ? 0 : Flag == bfEOF ? int(Rows.size()) : IndexOfId(ActiveId());
        if (Index < 0) Index = int(Rows.size());
        Rows.insert(Rows.begin() + Index, TRow{NextId++, std::move(Image), PendingBlobs});
    }
    Calls.push_back("Stored " + std::to_string(Index + 1));
    // Leaves the cursor on the stored row, which for an insert is its new place.
    Position = Index;
    Lost = false;
    HasOld = false;
    PendingBlobs.clear();
}

void TMemoryDataSetForTests::SetKey() {
    CheckBrowseMode();
    SetState(dsSetKey);
}

void TMemoryDataSetForTests::Post() {
    TDataSet::Post();
    // Key entry ends here if the state is still dsSetKey after the inherited call; Cancel does
    // likewise.
    if (State() == dsSetKey) SetState(dsBrowse);
}

void TMemoryDataSetForTests::Cancel() {
    TDataSet::Cancel();
    if (State() == dsSetKey) SetState(dsBrowse);
}

bool TMemoryDataSetForTests::FindRecord(bool Restart, bool GoForward) {
    // Does no search: it logs its arguments and gives the answer a test has set.
    Calls.push_back("FindRecord(" + std::to_string(int(Restart)) + "," + std::to_string(int(GoForward)) + ")");
    return FindAnswer;
}

void TMemoryDataSetForTests::InternalCancel() {
    Calls.push_back("InternalCancel");
    PendingBlobs.clear();
    HasOld = false;
}

void TMemoryDataSetForTests::InternalDelete() {
    Calls.push_back("InternalDelete " + std::to_string(Position + 1));
    if (Lost || Position < 0 || Position >= int(Rows.size())) DatabaseError("Record not found", this);
    // Position is not moved, so it now names the row that followed, or equals the row count if the
    // last was deleted.
    Rows.erase(Rows.begin() + Position);
    PendingBlobs.clear();
    HasOld = false;
}

// Makes a record vanish behind the dataset's back: Position and the buffers stay as they are, and
// the loss shows when its bookmark is next looked up. Index counts from 0 and must name an
// existing row.
void TMemoryDataSetForTests::RemoveStoredRecord(int Index) { Rows.erase(Rows.begin() + Index); }

}  // namespace rezezo::dataset
